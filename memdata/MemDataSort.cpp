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

// A stable merge sort of keys that refer to records in scattered items. The merges run
// through the keys in order, so the records a few steps ahead on both sides are requested
// early (Touch); a compare then rarely waits for memory. Keys holds the result; a compare that
// raises leaves it in some order of the same keys.
template <typename TKey, typename TLess, typename TTouch>
void MergeSortKeys(std::vector<TKey>& Keys, TLess Less, TTouch Touch) {
  constexpr size_t cRun = 16;
  constexpr size_t cAhead = 8;
  const size_t n = Keys.size();
  for (size_t lo = 0; lo < n; lo += cRun) {
    const size_t hi = std::min(lo + cRun, n);
    for (size_t i = lo; i < hi; ++i) Touch(Keys[i]);
    for (size_t i = lo + 1; i < hi; ++i) {
      if (!Less(Keys[i], Keys[i - 1])) continue;
      TKey x = Keys[i];
      size_t j = i;
      do {
        Keys[j] = Keys[j - 1];
        --j;
      } while (j > lo && Less(x, Keys[j - 1]));
      Keys[j] = x;
    }
  }
  if (n <= cRun) return;
  std::vector<TKey> Other(n);
  TKey* Src = Keys.data();
  TKey* Dst = Other.data();
  for (size_t Width = cRun; Width < n; Width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * Width) {
      const size_t mid = std::min(lo + Width, n);
      const size_t hi = std::min(lo + 2 * Width, n);
      size_t i = lo;
      size_t j = mid;
      size_t k = lo;
      for (size_t d = 0; d < cAhead; ++d) {
        if (i + d < mid) Touch(Src[i + d]);
        if (j + d < hi) Touch(Src[j + d]);
      }
      while (i < mid && j < hi) {
        // Taking from the right only when it is strictly less keeps equal keys in order.
        if (Less(Src[j], Src[i])) {
          if (j + cAhead < hi) Touch(Src[j + cAhead]);
          Dst[k++] = Src[j++];
        } else {
          if (i + cAhead < mid) Touch(Src[i + cAhead]);
          Dst[k++] = Src[i++];
        }
      }
      while (i < mid) Dst[k++] = Src[i++];
      while (j < hi) Dst[k++] = Src[j++];
    }
    std::swap(Src, Dst);
  }
  if (Src != Keys.data()) Keys.swap(Other);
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

bool TMemData::SortByKeys(std::vector<PItemHeader>& Items) {
  // Columns of plain stored fields only: calculated and child values need their buffers.
  const int32_t Count = IndexFields->Count();
  if (Count > cMaxKeyColumns) return false;
  struct TKeyColumn {
    TFieldDesc* Field;
    uint16_t DataType;
    int32_t Dir;
    int32_t Invert;
    TCompareOptions Options;
  };
  TKeyColumn Columns[cMaxKeyColumns];
  for (int32_t k = 0; k < Count; ++k) {
    const TSortColumn& Column = *IndexFields->Items(k);
    TFieldDesc* Field = Column.Field;
    if (Field->FieldDescKind == fdkCalculated || Field->HasParent()) return false;
    const TCompareOptions Options = GetSortCompareOptions(Column);
    Columns[k] = {Field, Field->GetDataType(), Column.Descending ? -1 : 1,
                  (Options & coInvertNullOrder) ? -1 : 1, Options};
  }
  // Null states and value lengths are read once per record (through GetNull, so a provider's
  // own answer counts); a comparison then reads only the two values.
  struct TKey {
    PItemHeader Item;
    uint16_t Len[cMaxKeyColumns];
    uint8_t Nulls;
  };
  std::vector<TKey> Keys(Items.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    TKey& K = Keys[i];
    K.Item = Items[i];
    K.Nulls = 0;
    uint8_t* Rec = ItemData(K.Item);
    for (int32_t k = 0; k < Count; ++k) {
      TFieldDesc* Field = Columns[k].Field;
      if (GetNull(Field, Rec)) K.Nulls |= static_cast<uint8_t>(1u << k);
      K.Len[k] =
          Field->HasValueLen() ? LoadAt<uint16_t>(Rec, static_cast<size_t>(Field->Offset)) : 0;
    }
  }
  const int32_t FirstOffset = Columns[0].Field->DataOffset;
  auto Touch = [FirstOffset](const TKey& K) { __builtin_prefetch(ItemData(K.Item) + FirstOffset); };
  auto Less = [&](const TKey& A, const TKey& B) {
    for (int32_t k = 0; k < Count; ++k) {
      const TKeyColumn& C = Columns[k];
      const bool NullA = (A.Nulls >> k) & 1;
      const bool NullB = (B.Nulls >> k) & 1;
      int32_t r = 0;
      if (NullA || NullB) {
        r = NullA == NullB ? 0 : (NullA ? -C.Invert : C.Invert);
      } else {
        const int32_t Offset = C.Field->DataOffset;
        r = CompareFieldValue(ItemData(A.Item) + Offset, A.Len[k], C.DataType,
                              ItemData(B.Item) + Offset, B.Len[k], C.DataType, false,
                              C.Field->Fixed, C.Options);
      }
      if (r != 0) return r * C.Dir < 0;
    }
    return false;
  };
  MergeSortKeys(Keys, Less, Touch);
  for (size_t i = 0; i < Items.size(); ++i) Items[i] = Keys[i].Item;
  return true;
}

void TMemData::SortItems() {
  if (!FirstItem) return;
  if (!HasSortColumns() && !FetchOrderSaved) return;
  std::vector<PItemHeader> Items;
  for (PItemHeader P = FirstItem; P; P = H::GetNext(P)) Items.push_back(P);
  // The list is relinked only once the order is complete: a compare that raises leaves it
  // as it was.
  if (HasSortColumns()) {
    if (!SortByKeys(Items))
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
