// TMemData: sorting by IndexFieldNames: the sort columns, record comparison, sorting the list
// by relinking its items, and moving one changed record to its sorted place.
#include <algorithm>
#include <vector>

#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataList.h"

namespace tvx {

namespace {

using H = TItemHeader;

[[noreturn]] void InvalidFormat() { throw Exception(SInvalidIndexFieldNames); }

bool IsSeparator(int32_t Code, const std::string& Lexeme) {
  return Code == lcSymbol && (Lexeme == "," || Lexeme == ";");
}

}  // namespace

void TMemData::ClearIndexFields() {
  FreeCalcRecBufs();
  if (IndexFields) IndexFields->Clear();
}

void TMemData::UpdateIndexFields() {
  ClearIndexFields();
  const std::string Text = Trim(IndexFieldNames);
  if (Text.empty()) return;
  CheckIndexFieldNames();
  std::unique_ptr<TBoolParser> P = TParser::Create<TBoolParser>(Text);
  P->QuotedString = true;
  std::string Lexeme;
  int32_t Code = P->GetNext(Lexeme);
  for (;;) {
    while (IsSeparator(Code, Lexeme)) Code = P->GetNext(Lexeme);
    if (Code == lcEnd) break;
    std::string Name;
    if (Code == lcIdent || Code == lcNumber || Code == lcString) {
      Name = Lexeme;
    } else if (Code == fcBracketOpen) {
      P->OmitBlank = false;
      Code = P->GetNext(Lexeme);
      while (Code != fcBracketClose && Code != lcEnd) {
        Name += Lexeme;
        Code = P->GetNext(Lexeme);
      }
      P->OmitBlank = true;
    } else {
      InvalidFormat();
    }
    TFieldDesc* Field = FindField(Name);
    if (!Field && Name.size() > 2 && (Name.front() == '\'' || Name.front() == '"') &&
        Name.back() == Name.front()) {
      Name = Name.substr(1, Name.size() - 2);
      Field = FindField(Name);
    }
    if (!Field) throw Exception(SFieldNotFound, {Name});
    auto Column = std::make_unique<TSortColumn>();
    Column->Field = Field;
    InitSortColumn(*Column);
    TSortColumn* C = Column.get();
    IndexFields->Add(std::move(Column));
    bool HasDirection = false;
    bool HasType = false;
    for (Code = P->GetNext(Lexeme); Code == lcIdent; Code = P->GetNext(Lexeme)) {
      const std::string U = UpperCase(Lexeme);
      if (U == "ASC" || U == "DESC") {
        if (HasDirection) InvalidFormat();
        HasDirection = true;
        C->Descending = U == "DESC";
      } else if (U == "CIS" || U == "CS" || U == "BIN") {
        if (HasType) InvalidFormat();
        HasType = true;
        C->SortType = U == "CIS" ? stCaseInsensitive : U == "CS" ? stCaseSensitive : stBinary;
      } else {
        InvalidFormat();
      }
    }
    if (Code != lcEnd && !IsSeparator(Code, Lexeme)) InvalidFormat();
  }
}

void TMemData::SetIndexFieldNames(std::string_view Value) {
  if (Value == IndexFieldNames) return;
  IndexFieldNames = std::string(Value);
  if (Active) {
    UpdateIndexFields();
    SortItems();
  } else if (Prepared) {
    UpdateIndexFields();
  }
}

int32_t TMemData::CompareRecords(uint8_t* RecBuf1, uint8_t* RecBuf2) {
  bool CalcFilled = false;
  for (int32_t k = 0; k < IndexFields->Count(); ++k) {
    const TSortColumn& Column = *IndexFields->Items(k);
    TFieldDesc* Field = Column.Field;
    const int32_t Dir = Column.Descending ? -1 : 1;
    const TCompareOptions Options = GetSortCompareOptions(Column);
    uint8_t* A = RecBuf1;
    uint8_t* B = RecBuf2;
    if (Field->FieldDescKind == fdkCalculated) {
      uint8_t* C1 = CalcRecBuf(CalcRecBuf1);
      uint8_t* C2 = CalcRecBuf(CalcRecBuf2);
      if (!CalcFilled && OnGetCachedBuffer) {
        OnGetCachedBuffer(C1, RecBuf1);
        OnGetCachedBuffer(C2, RecBuf2);
      }
      CalcFilled = true;
      A = C1;
      B = C2;
    }
    int32_t r = 0;
    uint16_t Len = 0;
    bool IsBlank = false;
    bool NoFree = true;
    void* Value = GetFieldValueAddress(A, Field, Len, IsBlank, NoFree);
    const TValueBufRelease Release(Value, NoFree);
    const bool Null2 = GetNull(Field, B);
    const int32_t Invert = (Options & coInvertNullOrder) ? -1 : 1;
    if (IsBlank && Null2)
      r = 0;
    else if (IsBlank)
      r = -Invert;
    else if (Null2)
      r = Invert;
    else
      r = CompareFields(Value, Len, Field->GetDataType(), Field, B, Options);
    if (r != 0) return r * Dir;
  }
  return 0;
}

void TMemData::RelinkItems(const std::vector<PItemHeader>& Items) {
  PItemHeader Prev = nullptr;
  for (PItemHeader Item : Items) {
    H::SetPrev(Item, Prev);
    if (Prev) H::SetNext(Prev, Item);
    Prev = Item;
  }
  if (Prev) H::SetNext(Prev, nullptr);
  FirstItem = Items.empty() ? nullptr : Items.front();
  LastItem = Prev;
}

void TMemData::SortItems() {
  if (!FirstItem) return;
  if (!HasSortColumns() && !FetchOrderSaved) return;
  std::vector<PItemHeader> Items;
  for (PItemHeader P = FirstItem; P; P = H::GetNext(P)) Items.push_back(P);
  // The list is relinked only once the order is complete: a compare that raises leaves it
  // as it was.
  if (HasSortColumns()) {
    std::stable_sort(Items.begin(), Items.end(), [this](PItemHeader A, PItemHeader B) {
      return CompareRecords(ItemData(A), ItemData(B)) < 0;
    });
    RelinkItems(Items);
    ChangeRecNo(nullptr, roFull);
    return;
  }
  // Back to fetch order; items numbered 0 or below (inserted after the sort) come last.
  std::stable_sort(Items.begin(), Items.end(), [](PItemHeader A, PItemHeader B) {
    const int32_t a = H::GetFetchOrder(A);
    const int32_t b = H::GetFetchOrder(B);
    if (a <= 0 || b <= 0) return a > 0 && b <= 0;
    return a < b;
  });
  RelinkItems(Items);
  ChangeRecNo(nullptr, roFull);  // FetchOrderSaved is still True: nothing is saved
  FetchOrderSaved = false;
}

void TMemData::ExchangeItems(PItemHeader A, PItemHeader B) {
  if (A == B) return;
  PItemHeader AP = H::GetPrev(A);
  PItemHeader AN = H::GetNext(A);
  PItemHeader BP = H::GetPrev(B);
  PItemHeader BN = H::GetNext(B);
  if (AN == B) {
    H::SetNext(B, A);
    H::SetPrev(A, B);
    H::SetPrev(B, AP);
    H::SetNext(A, BN);
  } else {
    H::SetNext(B, AN);
    H::SetPrev(AN, B);
    H::SetPrev(A, BP);
    H::SetNext(BP, A);
    H::SetPrev(B, AP);
    H::SetNext(A, BN);
  }
  if (AP)
    H::SetNext(AP, B);
  else
    FirstItem = B;
  if (BN)
    H::SetPrev(BN, A);
  else
    LastItem = A;
}

void TMemData::MoveSortedRecord(int32_t Direction, PItemHeader Item) {
  if (!Item) Item = CurrentItem;
  if (Direction == 0 || !Item || !HasSortColumns()) return;
  if (Direction > 0) {
    while (PItemHeader Next = H::GetNext(Item)) {
      if (CompareRecords(ItemData(Item), ItemData(Next)) <= 0) break;
      ExchangeItems(Item, Next);
    }
  } else {
    while (PItemHeader Prev = H::GetPrev(Item)) {
      if (CompareRecords(ItemData(Item), ItemData(Prev)) >= 0) break;
      ExchangeItems(Prev, Item);
    }
  }
}

}  // namespace tvx
