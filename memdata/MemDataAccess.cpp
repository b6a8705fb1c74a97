// TData: typed field access (values, lengths and null indicators in record buffers), stored
// dates, child fields and blob access.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/QVFunctionsBcd.h"
#include "core/QVFunctionsEncoding.h"
#include "core/RtlDateTime.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataObjects.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemUtils.h"

namespace tvx {

namespace {

constexpr int32_t cDayOfDateTimeZero = 693594;  // day number of 1899-12-30
constexpr double cTwoPow50 = 1125899906842624.0;

bool IsTrimmed(const TData& Data, bool IsFixed) noexcept {
  return IsFixed ? Data.TrimFixedChar : Data.TrimVarChar;
}

// The byte of the null indicator of Field.
uint8_t* IndicatorAddr(const TData& Data, uint8_t* RecBuf, const TFieldDesc* Field) noexcept {
  if (Field->FieldDescKind == fdkCalculated)
    return RecBuf + Data.Layout.RecordSize + Data.Layout.CalcDataSize + Field->ActualFieldNo - 1;
  return RecBuf + Data.Layout.DataSize + Field->FieldNo - 1;
}

// Frees a temporary child-value buffer unless its owner keeps it.
struct TChildValue {
  void* Addr = nullptr;
  uint16_t Len = 0;
  bool IsBlank = true;
  bool NoFree = true;
  ~TChildValue() {
    if (!NoFree) std::free(Addr);
  }
};

// A fixed-size value: the common widths as single moves, not a library call per value.
void CopyFixed(void* Dest, const void* Src, size_t Size) noexcept {
  switch (Size) {
    case 1:
      std::memcpy(Dest, Src, 1);
      break;
    case 2:
      std::memcpy(Dest, Src, 2);
      break;
    case 4:
      std::memcpy(Dest, Src, 4);
      break;
    case 8:
      std::memcpy(Dest, Src, 8);
      break;
    default:
      std::memcpy(Dest, Src, Size);
      break;
  }
}

}  // namespace

// ---- cuts that keep whole characters ----

int32_t TData::CutUtf8(const char* Text, int32_t Len, int32_t Limit) noexcept {
  if (Len <= Limit) return Len;
  if (Limit <= 0) return 0;
  int32_t n = Limit;
  // The first dropped byte continues a character: drop that character whole.
  while (n > 0 && (static_cast<uint8_t>(Text[n]) & 0xC0) == 0x80) --n;
  return n;
}

int32_t TData::CutUtf16(const char16_t* Text, int32_t Len, int32_t Limit) noexcept {
  if (Len <= Limit) return Len;
  if (Limit <= 0) return 0;
  const auto Last = LoadAt<char16_t>(Text, static_cast<size_t>(Limit - 1) * 2);
  return (Last >= 0xD800 && Last <= 0xDBFF) ? Limit - 1 : Limit;
}

namespace {

template <typename TChar>
int32_t AddCRImpl(const TChar* Src, int32_t SrcCount, TChar* Dest, int32_t DestCount) {
  int32_t i = 0;
  int32_t j = 0;
  while (i < SrcCount && j < DestCount) {
    const TChar c = Src[i];
    if (c == 0) break;
    if (c == TChar('\r') && i + 1 < SrcCount && Src[i + 1] == TChar('\n')) {
      Dest[j++] = c;
      if (j < DestCount) Dest[j++] = TChar('\n');
      i += 2;
    } else if (c == TChar('\n')) {
      Dest[j++] = TChar('\r');
      if (j < DestCount) Dest[j++] = TChar('\n');
      ++i;
    } else {
      Dest[j++] = c;
      ++i;
    }
  }
  return j;
}

}  // namespace

int32_t AddCRString(const char* ASource, int32_t SourceCount, char* Dest, int32_t DestCount) {
  int32_t n = AddCRImpl(ASource, SourceCount, Dest, DestCount);
  // A cut inside a UTF-8 character drops the character.
  if (n == DestCount && n > 0) {
    int32_t k = n - 1;
    while (k > 0 && (static_cast<uint8_t>(Dest[k]) & 0xC0) == 0x80) --k;
    const auto Lead = static_cast<uint8_t>(Dest[k]);
    const int32_t Need = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
    if (k + Need > n) n = k;
  }
  Dest[n] = 0;
  return n;
}

int32_t AddCRUnicode(const char16_t* ASource, int32_t SourceCount, char16_t* Dest,
                     int32_t DestCount) {
  int32_t n = AddCRImpl(ASource, SourceCount, Dest, DestCount);
  if (n == DestCount && n > 0 && Dest[n - 1] >= 0xD800 && Dest[n - 1] <= 0xDBFF) --n;
  Dest[n] = 0;
  return n;
}

// ---- stored dates ----

void TDataClass::GetDateFromBuf(const void* Buf, void* Date, bool, TDateFormat Format) const {
  const double d = LoadAt<double>(Buf);
  switch (Format) {
    case dfMSecs:
      StoreAt<double>(Date, 0, TimeStampToMSecs(DateTimeToTimeStamp(d)));
      break;
    case dfDateTime:
      std::memcpy(Date, Buf, sizeof(double));
      break;
    case dfTime:
      StoreAt<int32_t>(Date, 0, DateTimeToTimeStamp(d).Time);
      break;
    case dfDate:
      StoreAt<int32_t>(Date, 0, DateTimeToTimeStamp(d).Date);
      break;
  }
}

void TDataClass::PutDateToBuf(void* Buf, const void* Date, bool, TDateFormat Format) const {
  double d = 0.0;
  switch (Format) {
    case dfMSecs: {
      const double MSecs = std::trunc(LoadAt<double>(Date));
      d = TimeStampToDateTime(MSecsToTimeStamp(MSecs));
      break;
    }
    case dfDateTime:
      d = LoadAt<double>(Date);
      break;
    case dfTime:
      d = TimeStampToDateTime(TTimeStamp{LoadAt<int32_t>(Date), cDayOfDateTimeZero});
      break;
    case dfDate:
      d = TimeStampToDateTime(TTimeStamp{0, LoadAt<int32_t>(Date)});
      break;
  }
  StoreAt<double>(Buf, 0, d);
}

// ---- null indicators ----

bool TData::GetNull(TFieldDesc* Field, uint8_t* RecBuf) {
  if (Field->HasParent()) return GetChildFieldIsNull(Field, RecBuf);
  uint8_t* Ind = IndicatorAddr(*this, RecBuf, Field);
  if (*Ind != 1) return false;
  if (Field->IsBlob()) {
    auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(RecBuf + Field->DataOffset));
    if (Blob && Blob->GetSize() > 0) {
      *Ind = 0;
      return false;
    }
  }
  return true;
}

void TData::SetNull(TFieldDesc* Field, uint8_t* RecBuf, bool Value) {
  if (Field->HasParent()) {
    SetChildFieldValue(Field, RecBuf, nullptr, 0);
    return;
  }
  *IndicatorAddr(*this, RecBuf, Field) = Value ? 1 : 0;
  if (Value && Field->IsBlob())
    if (auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(RecBuf + Field->DataOffset)))
      Blob->Clear();
}

void TData::InitRecord(uint8_t* RecBuf) {
  if (HasComplexFields && Layout.RecordSize > 0)
    std::memset(RecBuf, 0, static_cast<size_t>(Layout.RecordSize));
  uint8_t* const Indicators = RecBuf + Layout.DataSize - 1;
  for (const uint16_t No : RecordPlan().NullFieldNos) Indicators[No] = 1;
}

// ---- plain fields ----

namespace {

// The plain kind of a laid-out field, from its own attributes.
TPlainKind PlainKindOf(const TFieldDesc& Field) noexcept {
  if (Field.HasParent() || Field.FieldDescKind == fdkCalculated || Field.FieldNo == 0 ||
      Field.IsBlob() || Field.HasSharedObject() || Field.IsComplex() ||
      Field.GetDataType() != Field.TFieldDesc::GetDataType())
    return pkNone;
  switch (Field.TFieldDesc::GetDataType()) {
    case fdtInt8:
    case fdtInt16:
    case fdtInt32:
    case fdtInt64:
    case fdtUInt8:
    case fdtUInt16:
    case fdtUInt64:
    case fdtSingle:
    case fdtCurrency:
    case fdtBCD:
    case fdtBoolean:
      if (Field.HasValueLen() || Field.Size <= 0) return pkNone;
      return Field.Size == 8 ? pkFixed8 : Field.Size == 4 ? pkFixed4 : pkFixed;
    case fdtFloat:
      return Field.HasValueLen() || Field.Size != 8 ? pkNone : pkFloat;
    case fdtString:
      return Field.HasValueLen() && Field.DataOffset == Field.Offset + 2 ? pkString : pkNone;
    default:
      return pkNone;
  }
}

}  // namespace

void TData::PlanFields() {
  // A new layout may have moved field numbers that no descriptor change announced.
  FRecordPlan.List = nullptr;
  if (!Fields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i)
    if (TFieldDesc* Field = Fields->Items(i)) Field->SetPlainKind(PlainKindOf(*Field));
}

[[gnu::noinline]] uint16_t TData::GetPlainText(const TFieldDesc& Field, const uint8_t* RecBuf,
                                               char* Out) const {
  const uint16_t Len = LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field.Offset));
  std::memcpy(Out, RecBuf + Field.DataOffset, Len);
  Out[Len] = 0;
  if (Len == 0 || !IsTrimmed(*this, Field.Fixed)) return Len;
  return static_cast<uint16_t>(TrimRightBuffer(Out, Len));
}

[[gnu::noinline]] void TData::PutPlainText(const TFieldDesc& Field, uint8_t* RecBuf,
                                           const char* Text, uint16_t ValueLen) {
  const int32_t n = CutUtf8(Text, ValueLen, static_cast<int32_t>(Field.GetLength()));
  uint8_t* Dest = RecBuf + Field.DataOffset;
  std::memcpy(Dest, Text, static_cast<size_t>(n));
  Dest[n] = 0;
  StoreAt<uint16_t>(RecBuf, static_cast<size_t>(Field.Offset), static_cast<uint16_t>(n));
}

void TData::GetPlainField(const TFieldDesc& Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                          bool& IsBlank) {
  DestLen = 0;
  IsBlank = RecBuf[Layout.DataSize + Field.FieldNo - 1] == 1;
  // A plain field holds no object: a null value copies nothing.
  if (!Dest || IsBlank) return;
  const uint8_t* Src = RecBuf + Field.DataOffset;
  switch (Field.GetPlainKind()) {
    case pkFixed8:
    case pkFloat:
      std::memcpy(Dest, Src, 8);
      break;
    case pkFixed4:
      std::memcpy(Dest, Src, 4);
      break;
    case pkString:
      DestLen = GetPlainText(Field, RecBuf, static_cast<char*>(Dest));
      break;
    default:
      std::memcpy(Dest, Src, static_cast<size_t>(Field.Size));
      break;
  }
}

void TData::PutPlainField(TFieldDesc& Field, uint8_t* RecBuf, const void* ValueAddr,
                          uint16_t ValueLen, bool NoRound) {
  uint8_t* Dest = RecBuf + Field.DataOffset;
  switch (Field.GetPlainKind()) {
    case pkFixed8:
      std::memcpy(Dest, ValueAddr, 8);
      break;
    case pkFixed4:
      std::memcpy(Dest, ValueAddr, 4);
      break;
    case pkFloat: {
      const double v = LoadAt<double>(ValueAddr);
      StoreAt<double>(Dest, 0, NoRound || Field.Scale == 0 ? v : RoundToScale(Field.Scale, v));
      break;
    }
    case pkString:
      PutPlainText(Field, RecBuf, static_cast<const char*>(ValueAddr), ValueLen);
      break;
    default:
      std::memcpy(Dest, ValueAddr, static_cast<size_t>(Field.Size));
      break;
  }
  RecBuf[Layout.DataSize + Field.FieldNo - 1] = 0;
}

// ---- reading ----

void TData::GetField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                     bool NeedConvert, bool& IsBlank) {
  if (Field->GetPlainKind() != pkNone && !(FValueHooks & cReadHooks))
    return GetPlainField(*Field, RecBuf, Dest, DestLen, IsBlank);
  GetHookedField(Field, RecBuf, Dest, DestLen, NeedConvert, IsBlank);
}

[[gnu::noinline]] void TData::GetHookedField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest,
                                             uint16_t& DestLen, bool NeedConvert, bool& IsBlank) {
  DestLen = 0;
  IsBlank = GetNull(Field, RecBuf);
  if (!Dest) return;
  // The type is asked only where it decides something: a virtual call per value otherwise.
  if (IsBlank) {
    const uint16_t DataType = Field->GetDataType();
    if (!(Field->HasSharedObject() && DataType != fdtExtString && DataType != fdtExtWideString &&
          DataType != fdtExtVarBytes && DataType != fdtVariant))
      return;
  }
  if (Field->HasParent()) {
    TChildValue Child;
    GetChildFieldValue(Field, RecBuf, Child.Addr, Child.Len, Child.IsBlank, Child.NoFree);
    DestLen = Child.Len;
    if (Child.Addr)
      GetFieldData(Field, static_cast<uint8_t*>(Child.Addr), DestLen, Dest, NeedConvert);
  } else {
    if (Field->HasValueLen())
      DestLen = LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field->Offset));
    GetFieldData(Field, RecBuf + Field->DataOffset, DestLen, Dest, NeedConvert);
  }
  if (IsBlank || DestLen == 0 || !IsTrimmed(*this, Field->Fixed)) return;
  const uint16_t DataType = Field->GetDataType();
  if (DataType == fdtString || DataType == fdtExtString)
    DestLen = static_cast<uint16_t>(TrimRightBuffer(static_cast<char*>(Dest), DestLen));
  else if (DataType == fdtWideString || DataType == fdtExtWideString)
    DestLen = static_cast<uint16_t>(TrimRightBufferW(static_cast<char16_t*>(Dest), DestLen));
}

void TData::GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest, bool) {
  const uint16_t DataType = Field->GetDataType();
  switch (DataType) {
    case fdtString:
    case fdtExtString: {
      const char* Text = DataType == fdtExtString ? LoadPtrAt<const char>(Src, 0)
                                                  : reinterpret_cast<const char*>(Src);
      auto* Out = static_cast<char*>(Dest);
      if (!Text) {
        Len = 0;
        Out[0] = 0;
      } else if (NeedConvertEOL()) {
        Len = static_cast<uint16_t>(AddCRString(Text, Len, Out, Field->GetLength()));
      } else {
        std::memcpy(Out, Text, Len);
        Out[Len] = 0;
      }
      break;
    }
    case fdtWideString:
    case fdtExtWideString: {
      // Inline UTF-16 values sit at even offsets (the layout aligns them).
      const char16_t* Text = DataType == fdtExtWideString ? LoadPtrAt<const char16_t>(Src, 0)
                                                          : reinterpret_cast<const char16_t*>(Src);
      auto* Out = static_cast<char16_t*>(Dest);
      if (!Text) {
        Len = 0;
        Out[0] = 0;
      } else if (NeedConvertEOL()) {
        Len = static_cast<uint16_t>(AddCRUnicode(Text, Len, Out, Field->GetLength()));
      } else {
        std::memcpy(Out, Text, static_cast<size_t>(Len) * 2);
        Out[Len] = 0;
      }
      break;
    }
    case fdtUInt32:
      std::memcpy(Dest, Src, 4);
      break;
    case fdtFMTBCD:
      std::memcpy(Dest, Src, 34);
      break;
    case fdtDate:
      GetDateFromBuf(Src, Dest, Field->HasParent(), dfDate);
      break;
    case fdtTime:
      GetDateFromBuf(Src, Dest, Field->HasParent(), dfTime);
      break;
    case fdtDateTime:
      GetDateFromBuf(Src, Dest, Field->HasParent(), dfMSecs);
      break;
    case fdtBytes:
      std::memcpy(Dest, Src, Len);
      break;
    case fdtVarBytes:
    case fdtExtVarBytes: {
      const uint8_t* Bytes = DataType == fdtExtVarBytes ? LoadPtrAt(Src, 0) : Src;
      if (!Bytes) Len = 0;
      StoreAt<uint16_t>(Dest, 0, Len);
      if (Len) std::memcpy(static_cast<uint8_t*>(Dest) + 2, Bytes, Len);
      break;
    }
    case fdtGuid:
      std::memcpy(Dest, Src, Len);
      static_cast<char*>(Dest)[Len] = 0;
      break;
    case fdtVariant: {
      auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(Src));
      *static_cast<Variant*>(Dest) = Obj ? Obj->Value : Variant();
      break;
    }
    default:
      CopyFixed(Dest, Src, Field->IsBlob() ? 8 : static_cast<size_t>(Field->Size));
      break;
  }
}

void* TData::GetMappedDataBuf(TFieldDesc*, void* DataBuf, uint16_t&, uint16_t&, bool&, bool&,
                              bool&) {
  return DataBuf;
}

// ---- writing ----

void TData::PutField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr, uint16_t ValueLen,
                     bool Flag, bool NoRound) {
  if (Field->GetPlainKind() != pkNone && ValueAddr && !Field->Constraint &&
      !(FValueHooks & cWriteHooks))
    return PutPlainField(*Field, RecBuf, ValueAddr, ValueLen, NoRound);
  PutHookedField(Field, RecBuf, ValueAddr, ValueLen, Flag, NoRound);
}

[[gnu::noinline]] void TData::PutHookedField(TFieldDesc* Field, uint8_t* RecBuf,
                                             const void* ValueAddr, uint16_t ValueLen, bool Flag,
                                             bool NoRound) {
  if (Field->Constraint && !Field->Constraint->UsesOtherFields)
    CheckConstraint(Field, RecBuf, ValueAddr, ValueLen, Field->Constraint);
  if (!ValueAddr) {
    SetNull(Field, RecBuf, true);
  } else {
    if (Field->HasParent()) {
      SetChildFieldValue(Field, RecBuf, ValueAddr, ValueLen);
      return;
    }
    uint8_t* LenAddr = Field->HasValueLen() ? RecBuf + Field->Offset : nullptr;
    PutFieldData(Field, RecBuf + Field->DataOffset, LenAddr, ValueAddr, ValueLen, Flag, NoRound);
    SetNull(Field, RecBuf, false);
  }
  SetNullBit(Field, RecBuf, true);
}

void TData::PutFieldData(TFieldDesc* Field, uint8_t* Dest, uint8_t* LenAddr, const void* ValueAddr,
                         uint16_t ValueLen, bool, bool NoRound) {
  const uint16_t DataType = Field->GetDataType();
  // Only text and byte values are cut to the length: a virtual call the other types skip.
  const auto Limit = [Field] { return static_cast<int32_t>(Field->GetLength()); };
  auto SetLen = [LenAddr](int32_t n) {
    if (LenAddr) StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(n));
  };
  switch (DataType) {
    case fdtString:
    case fdtExtString: {
      const auto* Text = static_cast<const char*>(ValueAddr);
      const int32_t n = CutUtf8(Text, ValueLen, Limit());
      if (DataType == fdtExtString) {
        StringHeap->DisposeBuf(LoadPtrAt<void>(Dest, 0));
        StorePtrAt(Dest, 0, nullptr);
        StorePtrAt(Dest, 0, StringHeap->AllocStr(Text, n));
      } else {
        std::memcpy(Dest, Text, static_cast<size_t>(n));
        Dest[n] = 0;
      }
      SetLen(n);
      break;
    }
    case fdtWideString:
    case fdtExtWideString: {
      const auto* Units = static_cast<const char16_t*>(ValueAddr);
      const int32_t n = CutUtf16(Units, ValueLen, Limit());
      if (DataType == fdtExtWideString) {
        StringHeap->DisposeBuf(LoadPtrAt<void>(Dest, 0));
        StorePtrAt(Dest, 0, nullptr);
        StorePtrAt(Dest, 0, StringHeap->AllocWideStr(Units, n));
      } else {
        std::memcpy(Dest, Units, static_cast<size_t>(n) * 2);
        StoreAt<char16_t>(Dest, static_cast<size_t>(n) * 2, u'\0');
      }
      SetLen(n);
      break;
    }
    case fdtFloat: {
      const double v = LoadAt<double>(ValueAddr);
      StoreAt<double>(Dest, 0, NoRound ? v : RoundToScale(Field->Scale, v));
      break;
    }
    case fdtDate:
      PutDateToBuf(Dest, ValueAddr, Field->HasParent(), dfDate);
      break;
    case fdtTime:
      PutDateToBuf(Dest, ValueAddr, Field->HasParent(), dfTime);
      break;
    case fdtDateTime:
      PutDateToBuf(Dest, ValueAddr, Field->HasParent(), dfMSecs);
      break;
    case fdtBytes: {
      const int32_t n = std::min<int32_t>(ValueLen, Limit());
      std::memcpy(Dest, ValueAddr, static_cast<size_t>(n));
      SetLen(n);
      break;
    }
    case fdtGuid: {
      const int32_t n = std::min<int32_t>(ValueLen, Limit());
      std::memcpy(Dest, ValueAddr, static_cast<size_t>(n));
      Dest[n] = 0;
      SetLen(n);
      break;
    }
    case fdtVarBytes:
    case fdtExtVarBytes: {
      if (!ValueAddr) {
        if (DataType == fdtExtVarBytes) {
          StringHeap->DisposeBuf(LoadPtrAt<void>(Dest, 0));
          StorePtrAt(Dest, 0, nullptr);
        }
        SetLen(0);
        break;
      }
      const uint16_t Given = LoadAt<uint16_t>(ValueAddr);
      const int32_t n = std::min<int32_t>(Given, Limit());
      const auto* Bytes = static_cast<const uint8_t*>(ValueAddr) + 2;
      if (DataType == fdtExtVarBytes) {
        StringHeap->DisposeBuf(LoadPtrAt<void>(Dest, 0));
        StorePtrAt(Dest, 0, nullptr);
        void* Block = StringHeap->NewBuf(n);
        if (n > 0) std::memcpy(Block, Bytes, static_cast<size_t>(n));
        StorePtrAt(Dest, 0, Block);
      } else {
        std::memcpy(Dest, Bytes, static_cast<size_t>(n));
      }
      SetLen(n);
      break;
    }
    case fdtVariant: {
      auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(Dest));
      if (!Obj)
        MemDataAssert(Format(ResText(SObjectForFieldNil), {Field->Name, Field->FieldNo - 1}));
      Obj->Value = *static_cast<const Variant*>(ValueAddr);
      break;
    }
    default:
      std::memcpy(Dest, ValueAddr, Field->IsBlob() ? 8 : static_cast<size_t>(Field->Size));
      break;
  }
}

double TData::RoundToScale(int32_t Scale, double Value) {
  if (Scale <= 0) return Value;
  const int Class = std::fpclassify(Value);
  if (Class == FP_ZERO || Class == FP_SUBNORMAL || Class == FP_NAN || Class == FP_INFINITE)
    return Value;
  if (std::fabs(Value) >= cTwoPow50) return Value;
  const double Pow = PowerOfTen(static_cast<uint32_t>(Scale));
  const double y = Value * Pow;
  if (y == std::trunc(y)) return Value;
  return (Value > 0 ? std::trunc(y + 0.5) : std::trunc(y - 0.5)) / Pow;
}

// ---- child fields ----

TFieldDesc* TData::GetChildFieldPath(TFieldDesc* Field, std::string& Path) const {
  Path.clear();
  TFieldDesc* Top = Field;
  while (Top && Top->GetParentField()) {
    TFieldDesc* Parent = Top->GetParentField();
    if (Path.empty())
      Path = Top->Name;
    else if (Parent->GetDataType() == fdtArray || Top->GetDataType() == fdtArray)
      Path = Top->Name + Path;
    else
      Path = Top->Name + "." + Path;
    Top = Parent;
  }
  return Top;
}

namespace {

TDBObject* ParentObject(uint8_t* RecBuf, const TFieldDesc* Top) {
  return static_cast<TDBObject*>(TData::GetObjectFromBuf(RecBuf + Top->DataOffset));
}

}  // namespace

void TData::GetChildFieldValue(TFieldDesc* Field, uint8_t* RecBuf, void*& ValueAddr,
                               uint16_t& ValueLen, bool& IsBlank, bool& NoFree) {
  ValueAddr = nullptr;
  ValueLen = 0;
  IsBlank = true;
  NoFree = true;
  std::string Path;
  TFieldDesc* Top = GetChildFieldPath(Field, Path);
  TDBObject* Obj = ParentObject(RecBuf, Top);
  if (!Obj) return;
  bool Native = true;
  Obj->GetAttributeValue(Path, ValueAddr, IsBlank, Native);
  NoFree = Native;
}

bool TData::GetChildFieldIsNull(TFieldDesc* Field, uint8_t* RecBuf) {
  std::string Path;
  TFieldDesc* Top = GetChildFieldPath(Field, Path);
  TDBObject* Obj = ParentObject(RecBuf, Top);
  return !Obj || Obj->GetAttrIsNull(Path);
}

void TData::SetChildFieldValue(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                               uint16_t ValueLen) {
  std::string Path;
  TFieldDesc* Top = GetChildFieldPath(Field, Path);
  if (TDBObject* Obj = ParentObject(RecBuf, Top)) Obj->SetAttributeValue(Path, ValueAddr, ValueLen);
}

uint8_t* TData::GetFieldBuf(uint8_t* RecBuf, TFieldDesc* Field, uint8_t*& LenAddr) const {
  LenAddr = Field->HasValueLen() ? RecBuf + Field->Offset : nullptr;
  return RecBuf + Field->DataOffset;
}

void* TData::GetFieldValueAddress(uint8_t* RecBuf, TFieldDesc* Field, uint16_t& Len, bool& IsBlank,
                                  bool& NoFree) {
  NoFree = true;
  if (Field->HasParent()) {
    void* Addr = nullptr;
    GetChildFieldValue(Field, RecBuf, Addr, Len, IsBlank, NoFree);
    return Addr;
  }
  IsBlank = GetNull(Field, RecBuf);
  Len = Field->HasValueLen() ? LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field->Offset)) : 0;
  return RecBuf + Field->DataOffset;
}

void* TData::GetMappedFieldBuf(TFieldDesc* Field, uint8_t* RecBuf, uint16_t& DataLen,
                               uint16_t& DataType, bool& HasParent, bool& IsFixed, bool& IsBlank,
                               bool& NoFree) {
  DataType = Field->GetDataType();
  HasParent = Field->HasParent();
  IsFixed = Field->Fixed;
  NoFree = true;
  DataLen = 0;
  if (HasParent) {
    void* Addr = nullptr;
    GetChildFieldValue(Field, RecBuf, Addr, DataLen, IsBlank, NoFree);
    return Addr;
  }
  IsBlank = GetNull(Field, RecBuf);
  if (IsBlank && !(Field->HasSharedObject() && DataType != fdtExtString &&
                   DataType != fdtExtWideString && DataType != fdtExtVarBytes))
    return nullptr;
  if (Field->HasValueLen()) DataLen = LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field->Offset));
  return GetMappedDataBuf(Field, RecBuf + Field->DataOffset, DataLen, DataType, HasParent, IsFixed,
                          NoFree);
}

bool TData::IsSameFieldType(const TFieldDesc* Field1, const TFieldDesc* Field2) const {
  if (Field1->GetDataType() != Field2->GetDataType() || Field1->IsBlob()) return false;
  return Field1->GetDataType() != fdtBytes || Field1->GetLength() == Field2->GetLength();
}

// ---- blobs ----

TBlob* TData::GetBlob(TFieldDesc* Field, uint8_t* RecBuf) {
  if (!Field->IsBlob()) throw Exception(SNeedBlobType);
  TSharedObject* Obj = GetFieldObject(Field, RecBuf);
  if (!Obj) MemDataAssert(Format(ResText(SObjectForFieldNil), {Field->Name, Field->FieldNo - 1}));
  TBlob* Blob = Obj->AsBlob();
  if (!Blob) throw EInvalidCast(ResText(SInvalidBlob));
  return Blob;
}

void TData::SetBlob(TFieldDesc* Field, uint8_t* RecBuf, TBlob* Blob) {
  if (!Field->IsBlob()) throw Exception(SNeedBlobType);
  SetObjectToBuf(RecBuf + Field->DataOffset, Blob);
}

namespace {

// Shows a blob's rollback content for a scope when asked and it is not shown already.
class TRollbackView {
 public:
  TRollbackView(TBlob& Blob, bool Show) : FBlob(Blob) {
    if (Show && !Blob.GetUseRollback() && Blob.HasRollback()) {
      Blob.SetUseRollback(true);
      FShown = true;
    }
  }
  ~TRollbackView() {
    if (FShown) FBlob.SetUseRollback(false);
  }
  TRollbackView(const TRollbackView&) = delete;
  TRollbackView& operator=(const TRollbackView&) = delete;

 private:
  TBlob& FBlob;
  bool FShown = false;
};

}  // namespace

uint32_t TData::ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest,
                         bool FromRollback, bool AsUnicode) {
  TRollbackView View(*Blob, FromRollback);
  if (AsUnicode == Blob->IsUnicode()) return Blob->Read(Position, Count, Dest);
  if (AsUnicode) {
    // UTF-16 bytes from 8-bit content.
    const uint32_t From = Blob->TranslatePositionToAnsi(Position);
    const uint32_t Upto = Count ? Blob->TranslatePositionToAnsi(Position + Count) : 0;
    std::string Bytes(Count ? Upto - From : Blob->GetSize() - std::min(From, Blob->GetSize()),
                      '\0');
    const uint32_t Got = Blob->Read(From, static_cast<uint32_t>(Bytes.size()), Bytes.data());
    Bytes.resize(Got);
    const std::u16string Wide = DecodeUtf8(Bytes);
    const uint32_t Out = static_cast<uint32_t>(Wide.size() * 2);
    std::memcpy(Dest, Wide.data(), Out);
    return Out;
  }
  const uint32_t From = Blob->TranslatePositionToUni(Position);
  const uint32_t Upto = Count ? Blob->TranslatePositionToUni(Position + Count) : 0;
  std::u16string Units(
      (Count ? Upto - From : Blob->GetSize() - std::min(From, Blob->GetSize())) / 2, u'\0');
  const uint32_t Got = Blob->Read(From, static_cast<uint32_t>(Units.size() * 2), Units.data());
  Units.resize(Got / 2);
  const std::string Text = EncodeUtf8(Units);
  std::memcpy(Dest, Text.data(), Text.size());
  return static_cast<uint32_t>(Text.size());
}

uint32_t TData::ReadBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                              void* Dest, bool FromRollback, bool AsUnicode) {
  return ReadBlob(GetBlob(Field, RecBuf), Position, Count, Dest, FromRollback, AsUnicode);
}

void TData::WriteBlob(TBlob* Blob, uint32_t Position, uint32_t Count, const void* ASource,
                      bool AsUnicode) {
  Blob->SetCached(true);
  if (AsUnicode == Blob->IsUnicode()) {
    Blob->Write(Position, Count, ASource);
  } else if (!AsUnicode) {
    const std::u16string Wide =
        DecodeUtf8(std::string_view(static_cast<const char*>(ASource), Count));
    Blob->Write(Blob->TranslatePositionToUni(Position), static_cast<uint32_t>(Wide.size() * 2),
                Wide.data());
  } else {
    std::u16string Units(Count / 2, u'\0');
    std::memcpy(Units.data(), ASource, Units.size() * 2);
    const std::string Text = EncodeUtf8(Units);
    Blob->Write(Blob->TranslatePositionToAnsi(Position), static_cast<uint32_t>(Text.size()),
                Text.data());
  }
}

void TData::WriteBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                           const void* ASource, bool AsUnicode) {
  WriteBlob(GetBlob(Field, RecBuf), Position, Count, ASource, AsUnicode);
  if (FValueHooks & vhSetNull)
    SetNull(Field, RecBuf, false);
  else
    TData::SetNull(Field, RecBuf, false);
}

uint32_t TData::TruncateBlob(TBlob* Blob, uint32_t Size, bool AsUnicode) {
  Blob->SetCached(true);
  if (AsUnicode != Blob->IsUnicode())
    Size = AsUnicode ? Blob->TranslatePositionToAnsi(Size) : Blob->TranslatePositionToUni(Size);
  Blob->Truncate(Size);
  return Size;
}

uint32_t TData::TruncateBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Size,
                                  bool AsUnicode) {
  const uint32_t Used = TruncateBlob(GetBlob(Field, RecBuf), Size, AsUnicode);
  if (Used == 0) SetNull(Field, RecBuf, true);
  return Used;
}

uint32_t TData::GetBlobSizeOf(TBlob* Blob, bool FromRollback, bool AsUnicode) {
  TRollbackView View(*Blob, FromRollback);
  if (AsUnicode == Blob->IsUnicode()) return Blob->GetSize();
  return AsUnicode ? Blob->GetSizeUni() : Blob->GetSizeAnsi();
}

uint32_t TData::GetBlobSize(TFieldDesc* Field, uint8_t* RecBuf, bool FromRollback, bool AsUnicode) {
  if (GetNull(Field, RecBuf)) return 0;
  return GetBlobSizeOf(GetBlob(Field, RecBuf), FromRollback, AsUnicode);
}

void TData::SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback, bool AsUnicode) {
  TRollbackView View(*Blob, FromRollback);
  if (AsUnicode == Blob->IsUnicode()) {
    Blob->SetSize(NewSize);
  } else if (AsUnicode) {
    const uint32_t Uni = Blob->GetSizeUni();
    if (Uni < NewSize)
      Blob->SetSize(Blob->GetSize() + (NewSize - Uni) / 2);
    else
      Blob->SetSize(Blob->TranslatePositionToAnsi(NewSize));
  } else {
    const uint32_t Ansi = Blob->GetSizeAnsi();
    if (Ansi < NewSize)
      Blob->SetSize(Blob->GetSize() + (NewSize - Ansi) * 2);
    else
      Blob->SetSize(Blob->TranslatePositionToUni(NewSize));
  }
}

void TData::SetBlobSizeField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t NewSize,
                             bool FromRollback, bool AsUnicode) {
  SetNull(Field, RecBuf, false);
  SetBlobSize(GetBlob(Field, RecBuf), NewSize, FromRollback, AsUnicode);
}

void TData::GetBlobAsVariant(TBlob* Blob, Variant& Value) {
  if (!Blob || Blob->IsNull()) {
    Value = Variant::Null();
    return;
  }
  const std::vector<uint8_t> Bytes = Blob->GetAsBytes();
  Value = Variant::FromBytes(Bytes);
}

}  // namespace tvx
