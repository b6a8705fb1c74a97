// Collation descriptors, their engine callback, the collation manager and "UniNoCase".
#include "sqlite/LiteCollation.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/QVFunctionsEncoding.h"

namespace tvx {

using namespace LiteCollationConsts;

namespace {

// Byte order, then length: the order a comparison that fails falls back to, so that the
// engine always sees a total order.
int ByteOrder(int Length1, const void* Value1, int Length2, const void* Value2) noexcept {
  // A negative length counts as zero. memcmp is skipped when there is nothing in common, because a
  // pointer to an empty value may be null and memcmp does not accept that.
  size_t Common = static_cast<size_t>(std::max(0, std::min(Length1, Length2)));
  int Result = Common ? std::memcmp(Value1, Value2, Common) : 0;
  // memcmp promises only a sign, so it is brought to -1 or 1. "ab" against "abc" agrees on 2
  // bytes, then 2 < 3 gives -1.
  if (Result) return Result < 0 ? -1 : 1;
  return Length1 < Length2 ? -1 : Length1 > Length2 ? 1 : 0;
}

extern "C" {
// User is the descriptor that Register handed to the engine. The engine calls this from C code, so
// no exception may pass through it, and one thrown by a comparison ends here.
static int LiteCompareCallback(void* User, int Length1, const void* Value1, int Length2,
                               const void* Value2) noexcept {
  try {
    return static_cast<TCustomLiteCollationDesc*>(User)->DoCompare(Length1, Value1, Length2,
                                                                   Value2);
  } catch (...) {
    return ByteOrder(Length1, Value1, Length2, Value2);
  }
}
}

std::string_view BytesOf(int Length, const void* Value) {
  return {static_cast<const char*>(Value), static_cast<size_t>(std::max(Length, 0))};
}

std::u16string_view UnitsOf(int Length, const void* Value) {
  // The engine counts bytes, the view counts 16-bit units: 6 bytes make 3 units, and an odd last
  // byte is dropped.
  return {static_cast<const char16_t*>(Value), static_cast<size_t>(std::max(Length, 0)) / 2};
}

// The private case-mapping locale, created once and freed when the library unloads.
locale_t NoCaseLocale() {
  // A function-local static is initialised once even when threads race for it. If newlocale fails,
  // the null handle stays for the life of the process and each call raises again.
  struct TOwnedLocale {
    locale_t Handle = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    ~TOwnedLocale() {
      if (Handle) freelocale(Handle);
    }
  };
  static const TOwnedLocale Locale;
  if (!Locale.Handle) throw Exception(SNoCaseLocale);
  return Locale.Handle;
}

inline uint16_t UpperUnit(char16_t Unit, locale_t Locale) noexcept {
  // ASCII is mapped without asking the locale: 'a' (0x61) becomes 0x41.
  if (Unit < 0x80) return Unit >= u'a' && Unit <= u'z' ? Unit - 0x20 : Unit;
  wint_t Upper = towupper_l(static_cast<wint_t>(Unit), Locale);
  // An upper-case form above 0xFFFF does not fit one unit, so the unit keeps its own value.
  return Upper <= 0xFFFF ? static_cast<uint16_t>(Upper) : Unit;
}

}  // namespace

// Letters are compared in upper case, which decides where the characters between 'Z' and 'a' go:
// "ab" sorts before "a_", since 'B' is 0x42 and '_' is 0x5F.
int UniNoCaseCompare(std::u16string_view First, std::u16string_view Second) {
  locale_t Locale = NoCaseLocale();
  size_t Common = std::min(First.size(), Second.size());
  for (size_t i = 0; i < Common; ++i) {
    uint16_t A = UpperUnit(First[i], Locale), B = UpperUnit(Second[i], Locale);
    if (A != B) return A < B ? -1 : 1;
  }
  return First.size() < Second.size() ? -1 : First.size() > Second.size() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Descriptors

TCustomLiteCollationDesc::TCustomLiteCollationDesc(TLiteConnectionLink& AConnection,
                                                   std::string AName)
    : FConnection(AConnection),
      FName(std::move(AName)),
      FTextEncoding(AConnection.TextEncoding()) {}

void TCustomLiteCollationDesc::Register() {
  sqlite3* Handle = FConnection.Handle;
  // The engine takes the name as a C string, so a name with an embedded zero would be registered
  // cut short. It is refused like a missing handle.
  if (!Handle || FName.find('\0') != std::string::npos)
    throw ESQLiteError(SQLITE_MISUSE,
                       Format(ResText(SRegisterFailed), {FName, sqlite3_errstr(SQLITE_MISUSE)}));
  // The engine stores this pointer, not a copy, so the descriptor must stay at its address until
  // Unregister succeeds or another registration replaces it.
  int Rc =
      sqlite3_create_collation(Handle, FName.c_str(), FTextEncoding, this, LiteCompareCallback);
  if (Rc != SQLITE_OK)
    throw ESQLiteError(Rc, Format(ResText(SRegisterFailed), {FName, sqlite3_errmsg(Handle)}));
}

void TCustomLiteCollationDesc::Unregister() {
  sqlite3* Handle = FConnection.Handle;
  if (!Handle) return;
  // A null callback is how SQLite is told to delete a collation; name and encoding must be the
  // ones used in Register.
  int Rc = sqlite3_create_collation(Handle, FName.c_str(), FTextEncoding, nullptr, nullptr);
  if (Rc != SQLITE_OK)
    throw ESQLiteError(Rc, Format(ResText(SRegisterFailed), {FName, sqlite3_errmsg(Handle)}));
}

TLiteCollationDesc::TLiteCollationDesc(TLiteConnectionLink& AConnection, std::string AName,
                                       TLiteCompareFunction ACompareFunction)
    : TCustomLiteCollationDesc(AConnection, std::move(AName)),
      FCompareFunction(std::move(ACompareFunction)) {}

int TLiteCollationDesc::DoCompare(int Length1, const void* Value1, int Length2,
                                  const void* Value2) {
  if (TextEncoding() == SQLITE_UTF8)
    return FCompareFunction(BytesOf(Length1, Value1), BytesOf(Length2, Value2));
  // The values arrive as UTF-16 here, and both are converted again on every comparison.
  return FCompareFunction(EncodeUtf8(UnitsOf(Length1, Value1)),
                          EncodeUtf8(UnitsOf(Length2, Value2)));
}

TLiteWideCollationDesc::TLiteWideCollationDesc(TLiteConnectionLink& AConnection, std::string AName,
                                               TLiteWideCompareFunction ACompareFunction)
    : TCustomLiteCollationDesc(AConnection, std::move(AName)),
      FCompareFunction(std::move(ACompareFunction)) {}

int TLiteWideCollationDesc::DoCompare(int Length1, const void* Value1, int Length2,
                                      const void* Value2) {
  if (TextEncoding() == SQLITE_UTF16)
    return FCompareFunction(UnitsOf(Length1, Value1), UnitsOf(Length2, Value2));
  return FCompareFunction(DecodeUtf8(AnsiToUtf8(BytesOf(Length1, Value1))),
                          DecodeUtf8(AnsiToUtf8(BytesOf(Length2, Value2))));
}

// ---------------------------------------------------------------------------------------------
// TSQLiteCollationManager

TSQLiteCollationManager::TSQLiteCollationManager(TLiteConnectionLink& AConnection)
    : FConnection(AConnection) {}

TSQLiteCollationManager::~TSQLiteCollationManager() {
  try {
    // UnRegisterAll reports a refusal by throwing, and an exception must not leave a destructor.
    UnRegisterAll();
  } catch (...) {
  }
  // A descriptor the engine would not drop may still be called by a running statement: it is
  // left allocated rather than freed under the engine.
  while (!FCollations.Empty()) FCollations.ExtractAt(0).release();
}

void TSQLiteCollationManager::RegisterCollation(const std::string& Name,
                                                TLiteCompareFunction CompareFunction) {
  AddCollation(std::make_unique<TLiteCollationDesc>(FConnection, Name, std::move(CompareFunction)));
}

void TSQLiteCollationManager::RegisterAnsiCollation(const std::string& Name,
                                                    TLiteCompareFunction CompareFunction) {
  AddCollation(
      std::make_unique<TLiteAnsiCollationDesc>(FConnection, Name, std::move(CompareFunction)));
}

void TSQLiteCollationManager::RegisterWideCollation(const std::string& Name,
                                                    TLiteWideCompareFunction CompareFunction) {
  AddCollation(
      std::make_unique<TLiteWideCollationDesc>(FConnection, Name, std::move(CompareFunction)));
}

void TSQLiteCollationManager::UnRegisterCollation(const std::string& Name) {
  // An unknown name is ignored without an error.
  if (TCustomLiteCollationDesc* Desc = FindCollation(Name)) RemoveCollation(Desc);
}

void TSQLiteCollationManager::AddCollation(std::unique_ptr<TCustomLiteCollationDesc> Desc) {
  TCustomLiteCollationDesc* Old = FindCollation(Desc->Name());
  // While disconnected only the list changes; nothing is registered with an engine here.
  if (FConnection.Connected()) {
    // The engine replaces a registration of the same encoding in place, and refuses while a
    // statement uses it; one of another encoding is dropped first.
    const bool OldDropped = Old && Old->TextEncoding() != Desc->TextEncoding();
    // If this is refused, the exception leaves before the list is touched, so Old stays registered
    // and listed.
    if (OldDropped) Old->Unregister();
    try {
      Desc->Register();
    } catch (...) {
      // Old is already gone from the engine at this point, so keeping it listed would show a
      // collation that no longer exists there.
      if (OldDropped) FCollations.Remove(Old);
      throw;
    }
  }
  // Old is freed only now, when the engine no longer holds its pointer. Freeing it before Register
  // would leave the engine calling a dead descriptor.
  if (Old) FCollations.Remove(Old);
  FCollations.Add(std::move(Desc));
}

void TSQLiteCollationManager::RemoveCollation(TCustomLiteCollationDesc* Desc) {
  // A refusal throws here, before Desc is removed and freed.
  Desc->Unregister();
  FCollations.Remove(Desc);
}

TCustomLiteCollationDesc* TSQLiteCollationManager::FindCollation(const std::string& Name) const {
  for (const auto& Desc : FCollations)
    if (Desc->Name() == Name) return Desc.get();
  return nullptr;
}

void TSQLiteCollationManager::UnRegisterAll() {
  std::optional<ESQLiteError> First;
  // Runs from the end, so that deleting entry i does not shift the entries still to be visited.
  for (int32_t i = FCollations.Count() - 1; i >= 0; --i) {
    try {
      FCollations[i]->Unregister();
      FCollations.Delete(i);
    } catch (const ESQLiteError& E) {
      // Copied, because the caught object is gone once the handler ends. Only ESQLiteError is
      // collected; any other exception stops the loop at once.
      if (!First) First = E;
    }
  }
  if (First) throw *First;
}

void TSQLiteCollationManager::RegisterDefaultCollations() {
  NoCaseLocale();  // a missing locale fails here, not silently inside every comparison
  RegisterWideCollation(cUniNoCase, UniNoCaseCompare);
}

void TSQLiteCollationManager::UnRegisterDefaultCollations() { UnRegisterWideCollation(cUniNoCase); }

}  // namespace tvx
