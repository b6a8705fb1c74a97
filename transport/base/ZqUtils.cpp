// Errors, persistent lists, collections and the time and text routines of the transport base.
#include "transport/base/ZqUtils.h"

#include <ctime>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

// clang-format off
constexpr TResString cZqErrorTexts[] = {
#define TVX_ZQ_ERROR_TEXT(Name, Res, Text) {"zqconsts.s" Res, Text},
    TVX_ZQ_ERROR_CODES(TVX_ZQ_ERROR_TEXT)
#undef TVX_ZQ_ERROR_TEXT
};
// clang-format on
static_assert(std::size(cZqErrorTexts) == static_cast<size_t>(cZqErrorCodeCount));

}  // namespace

const TResString& ZqErrorText(TZqErrorCode Code) {
  auto i = static_cast<size_t>(Code);
  return i < std::size(cZqErrorTexts) ? cZqErrorTexts[i] : cZqErrorTexts[0];
}

EZqError::EZqError(TZqErrorCode ACode) : Exception(ZqErrorText(ACode)), Code(ACode) {}

EZqError::EZqError(TZqErrorCode ACode, std::initializer_list<TFormatArg> Args)
    : Exception(ZqErrorText(ACode), Args), Code(ACode) {}

// ---- TZqPersistent ----

void TZqPersistent::RaiseAssignError(const TZqPersistent* Source) const {
  throw EZqError(TZqErrorCode::seAssignError, {Source ? Source->ClassName() : "nil", ClassName()});
}

// ---- TZqPersistentObjectList ----

const TZqPersistentClass& TZqPersistentObjectList::GetItemClassType() const {
  struct TAnyPersistent final : TZqPersistentClass {
    const char* ClassName() const override { return TZqPersistent::StaticClassName; }
    bool IsInstance(const TZqPersistent&) const override { return true; }
  };
  static const TAnyPersistent instance;
  return instance;
}

size_t TZqPersistentObjectList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw Exception(SZqListIndexError, {Index});
  return static_cast<size_t>(Index);
}

void TZqPersistentObjectList::CheckItem(const TZqPersistent* Item) const {
  if (!Item) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!GetItemClassType().IsInstance(*Item)) throw EZqError(TZqErrorCode::seInvalidObjectClass);
}

int32_t TZqPersistentObjectList::Add(std::unique_ptr<TZqPersistent> Item) {
  CheckItem(Item.get());
  FItems.push_back(std::move(Item));
  return GetCount() - 1;
}

void TZqPersistentObjectList::Clear() { FItems.clear(); }

void TZqPersistentObjectList::Delete(int32_t Index) {
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(CheckIndex(Index)));
}

int32_t TZqPersistentObjectList::IndexOf(const TZqPersistent* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

int32_t TZqPersistentObjectList::Remove(const TZqPersistent* Item) {
  int32_t index = Item ? IndexOf(Item) : -1;
  if (index >= 0) Delete(index);
  return index;
}

TZqPersistent* TZqPersistentObjectList::GetItem(int32_t Index) const {
  return FItems[CheckIndex(Index)].get();
}

void TZqPersistentObjectList::SetItem(int32_t Index, std::unique_ptr<TZqPersistent> Item) {
  size_t i = CheckIndex(Index);
  CheckItem(Item.get());
  FItems[i] = std::move(Item);
}

void TZqPersistentObjectList::Assign(const TZqPersistentObjectList& Source) {
  if (&Source == this) return;
  // Clones first, so that a failing clone leaves this list as it was.
  std::vector<std::unique_ptr<TZqPersistent>> copies;
  copies.reserve(Source.FItems.size());
  for (const auto& item : Source.FItems) {
    auto copy = item->Clone();
    CheckItem(copy.get());
    copies.push_back(std::move(copy));
  }
  FItems = std::move(copies);
}

// ---- TZqCollection ----

std::string TZqCollection::GetAsString() const {
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    if (i > 0) text += ',';
    text += static_cast<const TZqCollectionItem*>(GetItem(i))->GetAsString();
  }
  return text;
}

void TZqCollection::SetAsString(std::string_view Value) {
  std::vector<std::string> pieces;
  SplitText(pieces, Value, ',', true);
  struct TUpdateScope {
    TCollection& Collection;
    explicit TUpdateScope(TCollection& C) : Collection(C) { Collection.BeginUpdate(); }
    ~TUpdateScope() { Collection.EndUpdate(); }
  } scope(*this);
  Clear();
  for (const auto& piece : pieces) {
    auto* item = dynamic_cast<TZqCollectionItem*>(Add());
    if (!item) {
      Delete(Count() - 1);
      throw EZqError(TZqErrorCode::seInvalidObjectClass);
    }
    item->SetAsString(piece);
  }
}

// ---- TZqStreamInfo ----

void TZqStreamInfo::Assign(const TZqStreamInfo* Source) {
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  *this = *Source;
}

// ---- Routines ----

int64_t GetLocalUnixTime() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<int64_t>(now) + local.tm_gmtoff;
}

double GetLocalTimeZoneOffset() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

namespace {

bool IsSplitBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

}  // namespace

void SplitText(std::vector<std::string>& List, std::string_view Text, char Delimiter, bool Trim) {
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find(Delimiter, start);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view piece = Text.substr(start, end - start);
    if (Trim) {
      while (!piece.empty() && IsSplitBlank(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && IsSplitBlank(piece.back())) piece.remove_suffix(1);
    }
    if (!piece.empty()) List.emplace_back(piece);
    start = end + 1;
  }
}

bool TextMatchesMask(std::string_view Text, std::string_view Mask) {
  // Greedy match with one remembered star: on a mismatch the last star takes one more
  // character, which never needs more than one pass per star.
  size_t t = 0, m = 0;
  size_t starMask = std::string_view::npos, starText = 0;
  while (t < Text.size()) {
    if (m < Mask.size() && Mask[m] == '*') {
      starMask = m++;
      starText = t;
    } else if (m < Mask.size() && (Mask[m] == '?' || AsciiLower(Mask[m]) == AsciiLower(Text[t]))) {
      ++m;
      ++t;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

}  // namespace tvx
