// TData: field values to and from variants, by data type.
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemUtils.h"

namespace tvx {

namespace {

constexpr int32_t cDayOfDateTimeZero = 693594;
constexpr double cMSecsPerDay = 86400000.0;
constexpr double cInvalidODBCDate = -693593.99999999;
constexpr size_t cMaxNumberText = 255;
constexpr const char* cEmptyGuid = "{00000000-0000-0000-0000-000000000000}";

[[noreturn]] void CannotConvert() { throw EConvertError(SCannotConvertType); }

// Codes 2 to 6 and 16 to 21.
bool IsNumericCode(TVarType T) noexcept {
  return (T >= varSmallint && T <= varCurrency) || (T >= varShortInt && T <= varUInt64);
}
bool IsTextCode(TVarType T) noexcept { return T == varOleStr || T == varString || T == varUString; }

int64_t ParseInteger(const std::string& Text, int64_t Min, int64_t Max, TVarType Target) {
  int64_t v = 0;
  if (!TryStrToInt64(Trim(Text), v)) throw EConvertError(SInvalidInteger, {Text});
  if (v < Min || v > Max)
    throw EVariantOverflowError(SVarTypeRangeCheck2,
                                {VarTypeAsText(varString), VarTypeAsText(Target)});
  return v;
}

double ParseFloat(const std::string& Text) {
  std::string s = Trim(Text);
  const char Sep = DefaultFormatSettings().DecimalSeparator;
  if (Sep != '.')
    for (char& c : s)
      if (c == Sep) c = '.';
  double v = 0;
  const char* First = s.data();
  if (!s.empty() && s[0] == '+') ++First;
  const auto [Ptr, Ec] = std::from_chars(First, s.data() + s.size(), v);
  if (s.empty() || Ec != std::errc() || Ptr != s.data() + s.size())
    throw EConvertError(SInvalidFloat, {Text});
  return v;
}

bool ParseBoolean(const std::string& Text) {
  const std::string s = Trim(Text);
  if (SameText(s, "True")) return true;
  if (SameText(s, "False")) return false;
  int64_t v = 0;
  if (TryStrToInt64(s, v)) return v != 0;
  throw EConvertError(SInvalidBoolean, {Text});
}

// The integer of a numeric or text value within [Min, Max]; other values cannot convert.
int64_t IntegerOf(const Variant& V, int64_t Min, int64_t Max, TVarType Target) {
  const TVarType T = V.VarType();
  if (IsTextCode(T)) return ParseInteger(V.AsString(), Min, Max, Target);
  if (!IsNumericCode(T)) CannotConvert();
  if (T == varUInt64) {
    const uint64_t u = V.AsUInt64();
    if (u > static_cast<uint64_t>(Max))
      throw EVariantOverflowError(SVarTypeRangeCheck2, {VarTypeAsText(T), VarTypeAsText(Target)});
    return static_cast<int64_t>(u);
  }
  const int64_t v = V.AsInt64();
  if (v < Min || v > Max)
    throw EVariantOverflowError(SVarTypeRangeCheck2, {VarTypeAsText(T), VarTypeAsText(Target)});
  return v;
}

// The inline form of the heap types, as a provider's mapped buffer holds them.
uint16_t InlineType(uint16_t DataType) noexcept {
  switch (DataType) {
    case fdtExtString:
      return fdtString;
    case fdtExtWideString:
      return fdtWideString;
    case fdtExtVarBytes:
      return fdtVarBytes;
    default:
      return DataType;
  }
}

std::string_view TrimmedView(const char* P, int32_t Len, bool Trim) {
  if (!P) return {};
  if (Trim)
    while (Len > 0 && (P[Len - 1] == ' ' || P[Len - 1] == '\0')) --Len;
  return {P, static_cast<size_t>(Len)};
}

std::u16string TrimmedWide(const uint8_t* P, int32_t Len, bool Trim) {
  if (!P) return {};
  std::u16string W(static_cast<size_t>(Len), u'\0');
  std::memcpy(W.data(), P, static_cast<size_t>(Len) * 2);
  if (Trim)
    while (!W.empty() && (W.back() == u' ' || W.back() == u'\0')) W.pop_back();
  return W;
}

}  // namespace

// ---- reading ----

void TData::GetFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                              bool UseRollback) {
  if (GetNull(Field, RecBuf)) {
    Value = Variant::Null();
    return;
  }
  if (Field->HasParent()) {
    void* Addr = nullptr;
    uint16_t Len = 0;
    bool IsBlank = true;
    bool NoFree = true;
    GetChildFieldValue(Field, RecBuf, Addr, Len, IsBlank, NoFree);
    const TValueBufRelease Later(Addr, NoFree);
    if (!Addr || IsBlank) {
      Value = Variant::Null();
      return;
    }
    GetDataAsVariant(Addr, Len, Field->GetDataType(), Field->GetSubDataType(), true, Field->Fixed,
                     Value, UseRollback);
    return;
  }
  const uint16_t Len =
      Field->HasValueLen() ? LoadAt<uint16_t>(RecBuf, static_cast<size_t>(Field->Offset)) : 0;
  GetDataAsVariant(RecBuf + Field->DataOffset, Len, Field->GetDataType(), Field->GetSubDataType(),
                   Field->HasParent(), Field->Fixed, Value, UseRollback);
}

void TData::GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType, uint16_t,
                             bool HasParent, bool IsFixed, Variant& Value, bool UseRollback) {
  const auto* Buf = static_cast<const uint8_t*>(DataBuf);
  const bool Trim = IsFixed ? TrimFixedChar : TrimVarChar;
  switch (DataType) {
    case fdtString:
      Value = Variant(TrimmedView(reinterpret_cast<const char*>(Buf), DataLen, Trim));
      break;
    case fdtExtString:
      Value = Variant(TrimmedView(LoadPtrAt<const char>(Buf, 0), DataLen, Trim));
      break;
    case fdtWideString:
      Value = Variant(TrimmedWide(Buf, DataLen, Trim));
      break;
    case fdtExtWideString:
      Value = Variant(TrimmedWide(LoadPtrAt(Buf, 0), DataLen, Trim));
      break;
    case fdtInt8:
      Value = Variant(LoadAt<int8_t>(Buf));
      break;
    case fdtInt16:
      Value = Variant(LoadAt<int16_t>(Buf));
      break;
    case fdtInt32:
      Value = Variant(LoadAt<int32_t>(Buf));
      break;
    case fdtInt64:
      Value = Variant(LoadAt<int64_t>(Buf));
      break;
    case fdtUInt8:
      Value = Variant(LoadAt<uint8_t>(Buf));
      break;
    case fdtUInt16:
      Value = Variant(LoadAt<uint16_t>(Buf));
      break;
    case fdtUInt32:
      Value = Variant(LoadAt<uint32_t>(Buf));
      break;
    case fdtUInt64:
      Value = Variant(LoadAt<uint64_t>(Buf));
      break;
    case fdtSingle:
      Value = Variant(static_cast<double>(LoadAt<float>(Buf)));
      break;
    case fdtFloat:
    case fdtCurrency:
      Value = Variant(LoadAt<double>(Buf));
      break;
    case fdtExtended: {
      long double x = 0;
      std::memcpy(&x, Buf, 10);
      Value = Variant(static_cast<double>(x));
      break;
    }
    case fdtBCD:
      Value = Variant(TCurrency::FromScaled(LoadAt<int64_t>(Buf)));
      break;
    case fdtFMTBCD: {
      TBcd Bcd;
      std::memcpy(&Bcd, Buf, sizeof(TBcd));
      VarFMTBcdCreate(Value, Bcd);
      break;
    }
    case fdtDate: {
      int32_t Day = 0;
      GetDateFromBuf(Buf, &Day, HasParent, dfDate);
      Value = Variant::FromDate(static_cast<double>(Day - cDayOfDateTimeZero));
      break;
    }
    case fdtTime: {
      int32_t MSecs = 0;
      GetDateFromBuf(Buf, &MSecs, HasParent, dfTime);
      Value = Variant::FromDate(MSecs / cMSecsPerDay);
      break;
    }
    case fdtDateTime: {
      double MSecs = 0;
      GetDateFromBuf(Buf, &MSecs, HasParent, dfMSecs);
      Value = Variant::FromDate(TimeStampToDateTime(MSecsToTimeStamp(std::trunc(MSecs))));
      break;
    }
    case fdtSQLTimeStamp: {
      TSQLTimeStamp TS;
      std::memcpy(&TS, Buf, sizeof TS);
      VarSQLTimeStampCreate(Value, TS);
      break;
    }
    case fdtSQLTimeStampOffset: {
      TSQLTimeStampOffset TS;
      std::memcpy(&TS, Buf, sizeof TS);
      VarSQLTimeStampOffsetCreate(Value, TS);
      break;
    }
    case fdtBoolean:
      Value = Variant(LoadAt<uint16_t>(Buf) != 0);
      break;
    case fdtBytes:
    case fdtVarBytes:
      Value = Variant::FromBytes({Buf, DataLen});
      break;
    case fdtExtVarBytes: {
      const uint8_t* P = LoadPtrAt(Buf, 0);
      Value = Variant::FromBytes({P, P ? DataLen : size_t{0}});
      break;
    }
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo: {
      auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(Buf));
      if (!Blob) {
        Value = Variant::Null();
        break;
      }
      const bool Show = UseRollback && Blob->HasRollback() && !Blob->GetUseRollback();
      if (Show) Blob->SetUseRollback(true);
      struct TRestore {
        TBlob* B;
        bool On;
        ~TRestore() {
          if (On) B->SetUseRollback(false);
        }
      } Restore{Blob, Show};
      if (Blob->IsNull())
        Value = Variant::Null();
      else if (DataType == fdtBlob)
        Value = Variant::FromBytes(Blob->GetAsBytes());
      else if (DataType == fdtMemo)
        Value = Variant(Blob->GetAsAnsiString());
      else
        Value = Variant(Blob->GetAsWideString());
      break;
    }
    case fdtVariant: {
      auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(Buf));
      Value = Obj ? Obj->Value : Variant();
      break;
    }
    case fdtGuid:
      Value = DataLen == 0 ? Variant(cEmptyGuid)
                           : Variant(std::string_view(reinterpret_cast<const char*>(Buf), DataLen));
      break;
    case fdtODBCDate: {
      const auto D = LoadAt<TSQLDateStruct>(Buf);
      TDateTime Date = 0;
      Value =
          Variant::FromDate(TryEncodeDate(D.year, D.month, D.day, Date) ? Date : cInvalidODBCDate);
      break;
    }
    case fdtODBCTime: {
      const auto T = LoadAt<TSQLTimeStruct>(Buf);
      TDateTime Time = 0;
      if (TryEncodeTime(T.hour, T.minute, T.second, 0, Time))
        Value = Variant::FromDate(Time);
      else
        Value = Variant(int16_t{0});
      break;
    }
    case fdtODBCNumeric:
    case fdtODBCDecimal: {
      const auto Num = LoadAt<TSQLNumericStruct>(Buf);
      TBcd Bcd;
      DBNumericToBcd(Bcd, Num);
      VarFMTBcdCreate(Value, Bcd);
      break;
    }
    case fdtODBCGuid:
      Value = Variant::FromBytes({Buf, 16});
      break;
    case fdtODBCBit:
      Value = Variant(Buf[0]);
      break;
    default:
      throw EConvertError(ResText(SCannotConvertType) + " " + IntToStr(DataType));
  }
}

void TData::GetMappedFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                                    bool UseRollback, bool InlineForm) {
  TMappedValue M;
  GetMappedValue(Field, RecBuf, M);
  if (M.IsBlank || !M.Buf) {
    Value = Variant::Null();
    return;
  }
  if (InlineForm) M.DataType = InlineType(M.DataType);
  GetDataAsVariant(M.Buf, M.DataLen, M.DataType, Field->GetSubDataType(), M.HasParent, M.IsFixed,
                   Value, UseRollback);
}

void TData::GetMappedDataAsVariant(TFieldDesc* Field, void* DataBuf, uint16_t DataLen,
                                   Variant& Value, bool UseRollback, bool InlineForm) {
  uint16_t DataType = Field->GetDataType();
  bool HasParent = Field->HasParent();
  bool IsFixed = Field->Fixed;
  bool NoFree = true;
  void* Buf = GetMappedDataBuf(Field, DataBuf, DataLen, DataType, HasParent, IsFixed, NoFree);
  const TValueBufRelease Later(Buf, NoFree || Buf == DataBuf);
  if (!Buf) {
    Value = Variant::Null();
    return;
  }
  if (InlineForm) DataType = InlineType(DataType);
  GetDataAsVariant(Buf, DataLen, DataType, Field->GetSubDataType(), HasParent, IsFixed, Value,
                   UseRollback);
}

// ---- writing ----

void TData::PutFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, const Variant& Value,
                              bool NoRound) {
  const Variant& V = Value.Deref();
  if (V.IsEmpty() || V.IsNull()) {
    SetNull(Field, RecBuf, true);
  } else if (Field->HasParent()) {
    void* Addr = nullptr;
    uint16_t Len = 0;
    bool IsBlank = true;
    bool NoFree = true;
    GetChildFieldValue(Field, RecBuf, Addr, Len, IsBlank, NoFree);
    const TValueBufRelease Later(Addr, NoFree);
    if (Addr)
      PutDataAsVariant(static_cast<uint8_t*>(Addr), nullptr, Field->GetDataType(),
                       static_cast<uint16_t>(Field->Size), Field->Scale, true, V, NoRound);
  } else {
    if (Field->HasValueLen())
      PutDataAsVariant(RecBuf + Field->DataOffset, RecBuf + Field->Offset, Field->GetDataType(),
                       Field->GetLength(), Field->Scale, false, V, NoRound);
    else
      PutDataAsVariant(RecBuf + Field->DataOffset, nullptr, Field->GetDataType(),
                       static_cast<uint16_t>(Field->Size), Field->Scale, false, V, NoRound);
    SetNull(Field, RecBuf, false);
  }
  SetNullBit(Field, RecBuf, true);
}

void TData::PutDataAsVariant(uint8_t* DataBuf, uint8_t* LenAddr, uint16_t DataType, uint16_t Len,
                             uint16_t Scale, bool HasParent, const Variant& Value, bool NoRound) {
  const Variant& V = Value.Deref();
  const TVarType T = V.VarType();
  auto SetLen = [LenAddr](size_t n) {
    if (LenAddr) StoreAt<uint16_t>(LenAddr, 0, static_cast<uint16_t>(n));
  };
  auto FloatOf = [&](bool& Rounded) -> double {
    Rounded = false;
    if (T == varSmallint || T == varInteger || (T >= varShortInt && T <= varUInt64))
      return V.AsDouble();
    Rounded = !NoRound;
    if (T >= varSingle && T <= varCurrency) return V.AsDouble();
    if (IsTextCode(T)) return ParseFloat(V.AsString());
    CannotConvert();
  };
  switch (DataType) {
    case fdtString:
    case fdtExtString: {
      const std::string s = V.AsString();
      const int32_t n = CutUtf8(s.data(), static_cast<int32_t>(s.size()), Len);
      if (DataType == fdtExtString) {
        char* Block = StringHeap->AllocStr(s.data(), n);
        StringHeap->DisposeBuf(LoadPtrAt<void>(DataBuf, 0));
        StorePtrAt(DataBuf, 0, Block);
      } else {
        std::memcpy(DataBuf, s.data(), static_cast<size_t>(n));
        DataBuf[n] = 0;
      }
      SetLen(static_cast<size_t>(n));
      break;
    }
    case fdtWideString:
    case fdtExtWideString: {
      const std::u16string w = V.AsWideString();
      const int32_t n = CutUtf16(w.data(), static_cast<int32_t>(w.size()), Len);
      if (DataType == fdtExtWideString) {
        char16_t* Block = StringHeap->AllocWideStr(w.data(), n);
        StringHeap->DisposeBuf(LoadPtrAt<void>(DataBuf, 0));
        StorePtrAt(DataBuf, 0, Block);
      } else {
        std::memcpy(DataBuf, w.data(), static_cast<size_t>(n) * 2);
        StoreAt<char16_t>(DataBuf, static_cast<size_t>(n) * 2, u'\0');
      }
      SetLen(static_cast<size_t>(n));
      break;
    }
    case fdtInt8:
    case fdtUInt8: {
      const bool Signed = DataType == fdtInt8;
      const int64_t v = IntegerOf(V, Signed ? INT8_MIN : 0, Signed ? INT8_MAX : UINT8_MAX,
                                  Signed ? varShortInt : varByte);
      if (Len == 1)
        DataBuf[0] = static_cast<uint8_t>(v);
      else if (Len == 2)
        StoreAt<int16_t>(DataBuf, 0, static_cast<int16_t>(v));
      else
        MemDataAssert(ResText(SInvalidDataLen));
      break;
    }
    case fdtInt16:
      StoreAt<int16_t>(DataBuf, 0,
                       static_cast<int16_t>(IntegerOf(V, INT16_MIN, INT16_MAX, varSmallint)));
      break;
    case fdtUInt16:
      StoreAt<uint16_t>(DataBuf, 0, static_cast<uint16_t>(IntegerOf(V, 0, UINT16_MAX, varWord)));
      break;
    case fdtInt32:
      StoreAt<int32_t>(DataBuf, 0,
                       static_cast<int32_t>(IntegerOf(V, INT32_MIN, INT32_MAX, varInteger)));
      break;
    case fdtUInt32:
      StoreAt<uint32_t>(DataBuf, 0,
                        static_cast<uint32_t>(IntegerOf(V, 0, UINT32_MAX, varLongWord)));
      break;
    case fdtInt64:
      StoreAt<int64_t>(DataBuf, 0, IntegerOf(V, INT64_MIN, INT64_MAX, varInt64));
      break;
    case fdtUInt64: {
      uint64_t u = 0;
      if (T == varUInt64) {
        u = V.AsUInt64();
      } else if (IsTextCode(T)) {
        const std::string s = Trim(V.AsString());
        int64_t i = 0;
        if (TryStrToInt64(s, i))
          u = static_cast<uint64_t>(i);
        else if (!TryStrToUInt64(s, u))
          throw EConvertError(SInvalidInteger, {V.AsString()});
      } else if (IsNumericCode(T)) {
        u = static_cast<uint64_t>(V.AsInt64());
      } else {
        CannotConvert();
      }
      StoreAt<uint64_t>(DataBuf, 0, u);
      break;
    }
    case fdtSingle:
    case fdtFloat:
    case fdtCurrency: {
      bool Rounded = false;
      double v = FloatOf(Rounded);
      if (Rounded) v = RoundToScale(Scale, v);
      if (DataType == fdtSingle) {
        if (std::isfinite(v) && std::fabs(v) > 3.40282346638528859812e+38)
          throw EVariantOverflowError(SVarTypeRangeCheck2,
                                      {VarTypeAsText(T), VarTypeAsText(varSingle)});
        StoreAt<float>(DataBuf, 0, static_cast<float>(v));
      } else {
        StoreAt<double>(DataBuf, 0, v);
      }
      break;
    }
    case fdtExtended: {
      bool Rounded = false;
      long double x = FloatOf(Rounded);
      if (T == varInt64) x = static_cast<long double>(V.AsInt64());
      if (T == varUInt64) x = static_cast<long double>(V.AsUInt64());
      if (Rounded) x = RoundToScale(Scale, static_cast<double>(x));
      std::memcpy(DataBuf, &x, 10);
      break;
    }
    case fdtBCD:
      StoreAt<int64_t>(DataBuf, 0, V.AsCurrency().Scaled);
      break;
    case fdtFMTBCD: {
      const TBcd Bcd =
          VarIsFMTBcd(V) ? VarToBcd(V) : StrToBcd(V.AsString().substr(0, cMaxNumberText));
      std::memcpy(DataBuf, &Bcd, sizeof Bcd);
      break;
    }
    case fdtDate:
    case fdtTime:
    case fdtDateTime: {
      const double d = V.AsDateTime();
      PutDateToBuf(DataBuf, &d, HasParent, dfDateTime);
      break;
    }
    case fdtSQLTimeStamp: {
      const TSQLTimeStamp TS = VarToSQLTimeStamp(V);
      std::memcpy(DataBuf, &TS, sizeof TS);
      break;
    }
    case fdtSQLTimeStampOffset:
      if (VarIsSQLTimeStampOffset(V)) {
        const TSQLTimeStampOffset TS = VarToSQLTimeStampOffset(V);
        std::memcpy(DataBuf, &TS, sizeof TS);
      } else {
        const TSQLTimeStamp TS = VarToSQLTimeStamp(V);
        std::memcpy(DataBuf, &TS, sizeof TS);  // the zone bytes stay
      }
      break;
    case fdtBoolean: {
      uint16_t w = 0;
      if (T == varBoolean)
        w = V.AsBoolean() ? 1 : 0;
      else if (IsTextCode(T))
        w = ParseBoolean(V.AsString()) ? 1 : 0;
      else if (IsNumericCode(T))
        w = static_cast<uint16_t>(IntegerOf(V, INT16_MIN, UINT16_MAX, varWord));
      else
        CannotConvert();
      StoreAt<uint16_t>(DataBuf, 0, w);
      break;
    }
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes: {
      if (!V.IsByteArray()) MemDataAssert(ResText(SInvalidVType));
      const size_t n = V.ArrayElementCount();
      const auto* Src = static_cast<const uint8_t*>(V.ArrayData());
      if (DataType == fdtExtVarBytes) {
        void* Block = StringHeap->NewBuf(static_cast<int32_t>(n));
        if (n) std::memcpy(Block, Src, n);
        StringHeap->DisposeBuf(LoadPtrAt<void>(DataBuf, 0));
        StorePtrAt(DataBuf, 0, Block);
      } else {
        if (n > Len) MemDataAssert(ResText(SInvalidDataSize));
        if (n) std::memcpy(DataBuf, Src, n);
      }
      SetLen(n);
      break;
    }
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo: {
      auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(DataBuf));
      if (!Blob) MemDataAssert(ResText(SInvalidBlob));
      if (DataType == fdtWideMemo)
        Blob->SetAsWideString(V.AsWideString());
      else if (V.IsByteArray())
        Blob->SetAsBytes(V.AsBytes());
      else
        Blob->SetAsAnsiString(V.AsString());
      break;
    }
    case fdtVariant: {
      auto* Obj = static_cast<TVariantObject*>(GetObjectFromBuf(DataBuf));
      if (!Obj) MemDataAssert(ResText(SInvalidSharedObject));
      Obj->Value = V;
      break;
    }
    case fdtGuid: {
      const std::string s = V.AsString();
      const size_t n = std::min<size_t>(s.size(), Len);
      std::memcpy(DataBuf, s.data(), n);
      DataBuf[n] = 0;
      SetLen(n);
      break;
    }
    case fdtODBCNumeric:
    case fdtODBCDecimal: {
      const TBcd Bcd =
          VarIsFMTBcd(V) ? VarToBcd(V) : StrToBcd(V.AsString().substr(0, cMaxNumberText));
      TSQLNumericStruct Num{};
      BcdToDBNumeric(Num, Bcd);
      std::memcpy(DataBuf, &Num, sizeof Num);
      break;
    }
    case fdtODBCBit: {
      uint8_t b = 0;
      if (T == varBoolean)
        b = V.AsBoolean() ? 1 : 0;
      else
        b = static_cast<uint8_t>(IntegerOf(V, 0, UINT8_MAX, varByte));
      DataBuf[0] = b;
      break;
    }
    default:
      CannotConvert();
  }
}

}  // namespace tvx
