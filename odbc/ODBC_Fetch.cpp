// SQLFetch of single rows, SQLGetData into character, wide, binary, integer and floating
// targets, SQLDescribeCol and SQLColAttribute.
#include "odbc/ODBC_Fetch.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "access/QVAccessFields.h"
#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataBlock.h"
#include "memdata/MemDataConvert.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemUtils.h"
#include "odbc/ODBCDataTypeMap.h"
#include "odbc/ODBC_GetDataPlain.h"
#include "odbc/ODBC_Keyset.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {

namespace {

enum TTargetKind : uint8_t {
  tkChar,
  tkWide,
  tkBinary,
  tkSigned,
  tkUnsigned,
  tkFloat,
  tkBit,
  tkDate,
  tkTime,
  tkTimeStamp,
  tkNumeric,
  tkGuid,
  tkInterval
};

struct TTargetType {
  SQLSMALLINT CType;
  TTargetKind Kind;
  uint8_t Size;  // bytes of a fixed-size target
};

// The C types this fetch path writes.
// clang-format off
constexpr TTargetType cTargetTypes[] = {
    {SQL_C_CHAR,      tkChar,     0}, {SQL_C_WCHAR,    tkWide,     0},
    {SQL_C_BINARY,    tkBinary,   0},
    {SQL_C_STINYINT,  tkSigned,   1}, {SQL_C_UTINYINT, tkUnsigned, 1},
    {SQL_C_SSHORT,    tkSigned,   2}, {SQL_C_USHORT,   tkUnsigned, 2},
    {SQL_C_SLONG,     tkSigned,   4}, {SQL_C_ULONG,    tkUnsigned, 4},
    {SQL_C_SBIGINT,   tkSigned,   8}, {SQL_C_UBIGINT,  tkUnsigned, 8},
    {SQL_C_FLOAT,     tkFloat,    4}, {SQL_C_DOUBLE,   tkFloat,    8},
    {SQL_C_BIT,       tkBit,      1},
    {SQL_C_TYPE_DATE, tkDate,     6}, {SQL_C_DATE,     tkDate,     6},
    {SQL_C_TYPE_TIME, tkTime,     6}, {SQL_C_TIME,     tkTime,     6},
    {SQL_C_TYPE_TIMESTAMP, tkTimeStamp, 16}, {SQL_C_TIMESTAMP, tkTimeStamp, 16},
    {SQL_C_NUMERIC,   tkNumeric, 19}, {SQL_C_GUID,     tkGuid,     16},
    {SQL_C_INTERVAL_YEAR,   tkInterval, 28}, {SQL_C_INTERVAL_MONTH,  tkInterval, 28},
    {SQL_C_INTERVAL_DAY,    tkInterval, 28}, {SQL_C_INTERVAL_HOUR,   tkInterval, 28},
    {SQL_C_INTERVAL_MINUTE, tkInterval, 28}, {SQL_C_INTERVAL_SECOND, tkInterval, 28},
    {SQL_C_INTERVAL_YEAR_TO_MONTH,    tkInterval, 28},
    {SQL_C_INTERVAL_DAY_TO_HOUR,      tkInterval, 28},
    {SQL_C_INTERVAL_DAY_TO_MINUTE,    tkInterval, 28},
    {SQL_C_INTERVAL_DAY_TO_SECOND,    tkInterval, 28},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE,   tkInterval, 28},
    {SQL_C_INTERVAL_HOUR_TO_SECOND,   tkInterval, 28},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, tkInterval, 28},
};
// clang-format on

// The entry of each C type code from -28 to 113, -1 for none: one lookup per value.
constexpr int cCTypeLow = -28, cCTypeHigh = 113;
constexpr auto cTargetIndex = [] {
  std::array<int8_t, cCTypeHigh - cCTypeLow + 1> Index{};
  Index.fill(-1);
  for (size_t I = 0; I < std::size(cTargetTypes); ++I)
    Index[static_cast<size_t>(cTargetTypes[I].CType - cCTypeLow)] = static_cast<int8_t>(I);
  return Index;
}();

const TTargetType* FindTarget(SQLSMALLINT CType) noexcept {
  if (CType < cCTypeLow || CType > cCTypeHigh) return nullptr;
  const int8_t I = cTargetIndex[static_cast<size_t>(CType - cCTypeLow)];
  return I < 0 ? nullptr : &cTargetTypes[I];
}

bool IsIntegerSQLType(int16_t T) noexcept {
  return T == SQL_TINYINT || T == SQL_SMALLINT || T == SQL_INTEGER || T == SQL_BIGINT;
}

// SQL_C_DEFAULT: the C type of the column's SQL type.
SQLSMALLINT DefaultCType(int16_t SQLType) noexcept {
  switch (SQLType) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_TINYINT:
      return SQL_C_STINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_DATE:
      return SQL_C_DATE;
    case SQL_TIME:
      return SQL_C_TIME;
    case SQL_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    default:
      return SQL_C_CHAR;
  }
}

// The signedness of the plain integer C types follows the column.
SQLSMALLINT SignedCType(SQLSMALLINT CType, const TIRDesc& Column) {
  const bool Unsigned = IsIntegerSQLType(Column.GetConciseType()) && !Column.IsSigned();
  switch (CType) {
    case SQL_C_TINYINT:
      return Unsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_C_SHORT:
      return Unsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_C_LONG:
      return Unsigned ? SQL_C_ULONG : SQL_C_SLONG;
    default:
      return CType;
  }
}

bool IsBinarySQLType(int16_t T) noexcept {
  return T == SQL_BINARY || T == SQL_VARBINARY || T == SQL_LONGVARBINARY;
}

// The C type a request for CType on column N resolves to (SQL_C_DEFAULT and the signedness of
// the plain integer types follow the column), kept per column for the open cursor: the column's
// types are looked up once, not once per value.
SQLSMALLINT PlannedCType(TODBCStatement& Stmt, int32_t N, SQLSMALLINT CType, const TIRDesc& Col) {
  std::vector<TODBCColumnPlan>& Plans = Stmt.GetColumnPlans();
  if (Plans.size() <= static_cast<size_t>(N)) Plans.resize(static_cast<size_t>(N) + 1);
  TODBCColumnPlan& Plan = Plans[static_cast<size_t>(N)];
  if (Plan.AppType != CType || Plan.CType == 0) {
    Plan.AppType = CType;
    Plan.Binary = IsBinarySQLType(Col.GetConciseType());
    if (CType == SQL_C_DEFAULT) CType = DefaultCType(Col.GetConciseType());
    Plan.CType = SignedCType(CType, Col);
  }
  return Plan.CType;
}

// The class of target a plain copy knows.
TPlainTarget PlainTargetOf(const TTargetType& T) noexcept {
  switch (T.Kind) {
    case tkChar:
      return ptChar;
    case tkWide:
      return ptWide;
    case tkBinary:
      return ptBinary;
    case tkSigned:
      return ptSigned;
    case tkUnsigned:
      return ptUnsigned;
    case tkBit:
      return ptBit;
    case tkFloat:
      return ptFloat;
    default:
      return ptOther;
  }
}

// What SQLGetData on column Column for CType resolves to: kept per column until the C type or a
// row descriptor changes, so that a row's calls look nothing up.
const TODBCGetDataPlan& GetDataPlan(TODBCStatement& Stmt, TODBCGetDataState& S, SQLUSMALLINT Column,
                                    SQLSMALLINT CType) {
  const TODBCDescriptors& ARD = Stmt.GetARD();
  const TODBCDescriptors& IRD = Stmt.GetIRD();
  if (S.Plans.size() <= Column) S.Plans.resize(static_cast<size_t>(Column) + 1);
  TODBCGetDataPlan& P = S.Plans[Column];
  if (P.AppType == CType && P.ARD == &ARD && P.IRD == &IRD && P.ARDEpoch == ARD.GetEpoch() &&
      P.IRDEpoch == IRD.GetEpoch())
    return P;
  const auto& Col = static_cast<const TIRDesc&>(IRD.ReadRecord(Column));
  P = TODBCGetDataPlan{};
  P.AppType = CType;
  P.ARD = &ARD;
  P.IRD = &IRD;
  P.ARDEpoch = ARD.GetEpoch();
  P.IRDEpoch = IRD.GetEpoch();
  P.Col = &Col;
  P.Binary = IsBinarySQLType(Col.GetConciseType());
  const TTargetType* T = FindTarget(
      SignedCType(CType == SQL_C_DEFAULT ? DefaultCType(Col.GetConciseType()) : CType, Col));
  P.Target = T;
  if (T && Col.Field) PlanPlainCopy(Stmt.GetRecordSet(), *Col.Field, PlainTargetOf(*T), T->Size, P);
  return P;
}

constexpr char cHexDigits[] = "0123456789ABCDEF";

// The variant of a value read by the direct readers, for the conversions only it offers.
void MakeVariant(TODBCGetDataState& S) {
  switch (S.Source) {
    case skSigned:
      S.Value = Variant(S.Signed);
      break;
    case skUnsigned:
      S.Value = Variant(S.Unsigned);
      break;
    case skDouble:
      S.Value = Variant(S.Double);
      break;
    case skText:
      S.Value = Variant(std::string_view(S.SourceData, S.SourceSize));
      break;
    case skBytes:
      S.Value = Variant::FromBytes({reinterpret_cast<const uint8_t*>(S.SourceData), S.SourceSize});
      break;
    default:
      return;
  }
  S.Source = skVariant;
}

void ToHex(const uint8_t* Bytes, size_t Count, std::string& Text) {
  Text.resize(Count * 2);
  for (size_t I = 0; I < Count; ++I) {
    Text[2 * I] = cHexDigits[Bytes[I] >> 4];
    Text[2 * I + 1] = cHexDigits[Bytes[I] & 15];
  }
}

void ViewText(TODBCGetDataState& S) {
  S.View = S.Text.data();
  S.ViewUnits = S.Text.size();
}

void ViewWide(TODBCGetDataState& S) {
  S.View = reinterpret_cast<const char*>(S.Wide.data());
  S.ViewUnits = S.Wide.size();
}

// The units of a number's text that a piece may not cut: its sign and digits before the point.
// A text with an exponent (or a NAN or INF) has no fraction that could be cut alone.
size_t WholeUnits(std::string_view Text) noexcept {
  if (Text.find_first_of("eENI") != std::string_view::npos) return Text.size();
  return std::min(Text.find_first_of(".,"), Text.size());
}

// The value in the form of a variable-length target: UTF-8 text (bytes as hex digits), UTF-16,
// or the bytes themselves. Text and bytes of the record are read where they are; a conversion
// goes into the state's buffers.
void LoadVariable(TODBCGetDataState& S, TTargetKind Kind, bool BinaryColumn) {
  S.Form = Kind == tkWide ? 2 : 1;
  S.Whole = 0;
  S.OnePiece = false;
  if (S.Source == skText || S.Source == skBytes) {
    const bool Bytes = S.Source == skBytes;
    if (Bytes && Kind != tkBinary) {
      ToHex(reinterpret_cast<const uint8_t*>(S.SourceData), S.SourceSize, S.Text);
      if (Kind == tkWide) {
        S.Wide.assign(S.Text.begin(), S.Text.end());
        ViewWide(S);
      } else {
        ViewText(S);
      }
    } else if (Kind == tkWide) {
      S.Wide.resize(LiteUtf16Length(S.SourceData, S.SourceSize));
      LiteUtf8ToUtf16(S.SourceData, S.SourceSize, S.Wide.data(), S.Wide.size());
      ViewWide(S);
    } else {
      S.View = S.SourceData;
      S.ViewUnits = S.SourceSize;
    }
    return;
  }
  // Whole numbers as text: their decimal digits, without a variant.
  if ((S.Source == skSigned || S.Source == skUnsigned) && Kind != tkBinary && !BinaryColumn) {
    char Digits[24];
    char* End = S.Source == skSigned
                    ? std::to_chars(Digits, Digits + sizeof Digits, S.Signed).ptr
                    : std::to_chars(Digits, Digits + sizeof Digits, S.Unsigned).ptr;
    S.Text.assign(Digits, End);
    S.Whole = S.Text.size();
    S.OnePiece = true;
    if (Kind == tkWide) {
      S.Wide.assign(S.Text.begin(), S.Text.end());
      ViewWide(S);
    } else {
      ViewText(S);
    }
    return;
  }
  MakeVariant(S);
  // Binary columns may reach the variant as a byte array or as a string of the raw bytes.
  const Variant& V = S.Value.Deref();
  if ((V.IsByteArray() || BinaryColumn) && Kind != tkBinary) {
    const std::vector<uint8_t> Bytes = V.IsByteArray() ? V.AsBytes() : [&] {
      const std::string Raw = V.AsString();
      return std::vector<uint8_t>(Raw.begin(), Raw.end());
    }();
    ToHex(Bytes.data(), Bytes.size(), S.Text);
    if (Kind == tkWide) S.Wide.assign(S.Text.begin(), S.Text.end());
  } else if (V.IsByteArray()) {
    const std::vector<uint8_t> Bytes = V.AsBytes();
    S.Text.assign(Bytes.begin(), Bytes.end());
  } else if (V.VarType() == varBoolean) {
    S.Text = V.AsBoolean() ? "1" : "0";  // a bit's text, not the variant's "True"
    if (Kind == tkWide) S.Wide.assign(S.Text.begin(), S.Text.end());
  } else if (V.IsNumeric() || VarIsFMTBcd(V)) {
    // A number's text may lose fraction digits only; its bytes, nothing.
    S.Text = V.AsString();
    S.Whole = Kind == tkBinary ? S.Text.size() : WholeUnits(S.Text);
    S.OnePiece = true;
    if (Kind == tkWide) S.Wide.assign(S.Text.begin(), S.Text.end());
  } else if (Kind == tkWide) {
    S.Wide = V.AsWideString();
  } else {
    S.Text = V.AsString();
  }
  if (Kind == tkWide)
    ViewWide(S);
  else
    ViewText(S);
}

// Writes the next piece of a variable-length value: as much as fits, a terminating zero for
// text, and through Length what was left to return before the call, in bytes.
TSQLState WriteVariable(TODBCGetDataState& S, TTargetKind Kind, void* Target, SQLLEN BufferLength,
                        SQLLEN* Length) {
  const size_t Unit = Kind == tkWide ? 2 : 1;
  const size_t Total = S.ViewUnits;
  const size_t Left = Total - std::min(S.Offset, Total);
  const size_t Zero = Kind == tkBinary ? 0 : 1;
  const size_t Units = static_cast<size_t>(BufferLength) / Unit;
  const size_t Room = Units > Zero ? Units - Zero : 0;
  // A number whose whole part does not fit is out of range, and nothing is written.
  if (S.Offset == 0 && Room < S.Whole) return ss22003;
  const size_t Count = std::min(Left, Room);
  if (Count) std::memcpy(Target, S.View + S.Offset * Unit, Count * Unit);
  if (Zero && Units > 0) std::memset(static_cast<char*>(Target) + Count * Unit, 0, Unit);
  if (Length) *Length = static_cast<SQLLEN>(Left * Unit);
  S.Offset += Count;
  S.Done = Count == Left || S.OnePiece;
  return Count < Left ? ss01004 : ssSuccess;
  return ssSuccess;
}

template <typename T>
void Store(void* Target, T Value) noexcept {
  std::memcpy(Target, &Value, sizeof(T));
}

// Indicators and lengths of row-wise arrays lie where the row layout and the bind offset put
// them, aligned or not.
void StoreLen(SQLLEN* Target, SQLLEN Value) noexcept { std::memcpy(Target, &Value, sizeof Value); }

// A date, time or timestamp target from a timestamp, a date value or a text in the fixed
// "yyyy-mm-dd hh:nn:ss.f" forms; 22018 for anything else.
TSQLState WriteDateTime(const Variant& V, const TTargetType& T, void* Target) {
  TSQLTimeStamp TS{};
  if (V.IsString()) {
    const std::string Text = V.AsString();
    TDateTime DT = 0;
    uint32_t Nanoseconds = 0;
    if (!LiteParseFixedDateTime(Text, '-', ':', DT, Nanoseconds)) return ss22018;
    TS = DateTimeToSQLTimeStamp(DT);
    TS.Fractions = Nanoseconds;
  } else {
    try {
      TS = VarToSQLTimeStamp(V);
    } catch (const std::exception&) {
      return ss22018;
    }
  }
  if (T.Kind == tkTimeStamp) {
    std::memcpy(Target, &TS, sizeof TS);
    return ssSuccess;
  }
  const uint16_t Parts[3] = {T.Kind == tkDate ? TS.Year : TS.Hour,
                             T.Kind == tkDate ? TS.Month : TS.Minute,
                             T.Kind == tkDate ? TS.Day : TS.Second};
  std::memcpy(Target, Parts, sizeof Parts);
  // A time of day or a fraction left out of the target.
  const bool Cut =
      T.Kind == tkDate ? (TS.Hour || TS.Minute || TS.Second || TS.Fractions) : TS.Fractions != 0;
  return Cut ? ss01S07 : ssSuccess;
}

TSQLState StoreFloat(double D, const TTargetType& T, void* Target) {
  if (T.Size == 4) {
    if (std::isfinite(D) && std::fabs(D) > std::numeric_limits<float>::max()) return ss22003;
    Store(Target, static_cast<float>(D));
  } else {
    Store(Target, D);
  }
  return ssSuccess;
}

// An integer or bit target; long double holds every 64-bit integer exactly.
TSQLState StoreInteger(long double Value, const TTargetType& T, void* Target) {
  if (std::isnan(Value)) return ss22018;
  const long double Whole = std::trunc(Value);
  long double Low = 0, High = 1;
  if (T.Kind == tkSigned) {
    High = std::ldexp(1.0L, T.Size * 8 - 1) - 1;
    Low = -High - 1;
  } else if (T.Kind == tkUnsigned) {
    High = std::ldexp(1.0L, T.Size * 8) - 1;
  }
  // Only whole digits lost are out of range; a bit takes [0, 2).
  if (Whole < Low || Whole > High || (T.Kind == tkBit && Value < 0)) return ss22003;
  if (T.Kind == tkSigned) {
    const int64_t I = static_cast<int64_t>(Whole);
    switch (T.Size) {
      case 1:
        Store(Target, static_cast<int8_t>(I));
        break;
      case 2:
        Store(Target, static_cast<int16_t>(I));
        break;
      case 4:
        Store(Target, static_cast<int32_t>(I));
        break;
      default:
        Store(Target, I);
    }
  } else {
    const uint64_t U = static_cast<uint64_t>(Whole);
    switch (T.Size) {
      case 1:
        Store(Target, static_cast<uint8_t>(U));
        break;
      case 2:
        Store(Target, static_cast<uint16_t>(U));
        break;
      case 4:
        Store(Target, static_cast<uint32_t>(U));
        break;
      default:
        Store(Target, U);
    }
  }
  return Whole != Value ? ss01S07 : ssSuccess;
}

// The state a converter's status gives for a row or value.
TSQLState ConvertStatusToSQLState(TConvertStatus Status) noexcept {
  // clang-format off
  static constexpr TSQLState cStates[cConvertStatusCount] = {
      ssSuccess, ss01004, ss01004, ss01S07, ss01S07, ss07006, ss07006, ss07006,
      ss22003,   ss22003, ss22003, ss22018, ss22018, ss22018, ss22018, ss22018,
      ss22018,   ss22018};
  // clang-format on
  return Status < cConvertStatusCount ? cStates[Status] : ss22018;
}

// SQL_INTERVAL_STRUCT of the target's kind from a whole number (a single-field kind) or from
// the interval text form.
TSQLState WriteInterval(TODBCGetDataState& S, const TTargetType& T, void* Target) {
  const int32_t Kind = T.CType - 100;
  TODBCInterval Value;
  TConvertStatus Status = csSuccess;
  if (S.Source == skSigned || S.Source == skUnsigned) {
    if (S.Source == skUnsigned && S.Unsigned > static_cast<uint64_t>(INT64_MAX)) return ss22015;
    const int64_t N = S.Source == skSigned ? S.Signed : static_cast<int64_t>(S.Unsigned);
    Status = TSQLODBCDataConverters::Int64ToInterval(N, Value, Kind, false);
  } else {
    MakeVariant(S);
    const Variant& V = S.Value.Deref();
    if (!V.IsString()) return ss22018;
    Status = TSQLODBCDataConverters::TextToInterval(V.AsString(), Kind, Value);
  }
  if (Status == csValueOverflow || Status == csValueOutOfRange) return ss22015;
  const TSQLState State = ConvertStatusToSQLState(Status);
  if (SQLReturnFromState(State) == SQL_ERROR) return State;
  StoreODBCInterval(Target, Value);
  return State;
}

// SQL_NUMERIC_STRUCT with the target's precision and scale; SQL_GUID from its text or its 16
// bytes.
TSQLState WriteNumericOrGuid(TODBCGetDataState& S, const TTargetType& T, void* Target) {
  if (T.Kind == tkInterval) return WriteInterval(S, T, Target);
  if (T.Kind == tkGuid) {
    TSQLGuid Guid{};
    if (S.Source == skBytes && S.SourceSize == sizeof Guid) {
      std::memcpy(&Guid, S.SourceData, sizeof Guid);
    } else {
      MakeVariant(S);
      const Variant& V = S.Value.Deref();
      if (!V.IsString() || !TSQLODBCDataConverters::TextToGuid(V.AsString(), Guid)) return ss22018;
    }
    std::memcpy(Target, &Guid, sizeof Guid);
    return ssSuccess;
  }
  TSQLNumericStruct Num{};
  TConvertStatus Status = csSuccess;
  if (S.Source == skSigned) {
    Status = TSQLODBCDataConverters::Int64ToNumeric(S.Signed, S.Scale, Num);
  } else if (S.Source == skUnsigned) {
    Status = TSQLODBCDataConverters::UInt64ToNumeric(S.Unsigned, S.Scale, Num);
  } else {
    std::string Text;
    if (S.Source == skDouble) {
      char Buf[64];
      const auto End = std::to_chars(Buf, Buf + sizeof Buf, S.Double, std::chars_format::fixed);
      Text.assign(Buf, End.ptr);
    } else {
      MakeVariant(S);
      try {
        Text = S.Value.Deref().AsString();
      } catch (const std::exception&) {
        return ss22018;
      }
    }
    Status = TSQLODBCDataConverters::TextToNumeric(Text, S.Precision, S.Scale, Num);
  }
  std::memcpy(Target, &Num, sizeof Num);
  return ConvertStatusToSQLState(Status);
}

// Writes a fixed-size value. Numbers out of the target's range are 22003, fractions cut off
// an integer 01S07, texts that are not numbers 22018.
TSQLState WriteFixed(TODBCGetDataState& S, const TTargetType& T, void* Target) {
  if (T.Kind >= tkNumeric) return WriteNumericOrGuid(S, T, Target);
  // A signed number into a signed target of its width (the common case): no conversion.
  if (S.Source == skSigned && T.Kind == tkSigned && (T.Size == 8 || T.Size == 4)) {
    if (T.Size == 8) {
      Store(Target, S.Signed);
      return ssSuccess;
    }
    if (S.Signed < INT32_MIN || S.Signed > INT32_MAX) return ss22003;
    Store(Target, static_cast<int32_t>(S.Signed));
    return ssSuccess;
  }
  if (T.Kind < tkDate && (S.Source == skSigned || S.Source == skUnsigned || S.Source == skDouble)) {
    const long double Value = S.Source == skSigned     ? static_cast<long double>(S.Signed)
                              : S.Source == skUnsigned ? static_cast<long double>(S.Unsigned)
                                                       : static_cast<long double>(S.Double);
    if (T.Kind == tkFloat) return StoreFloat(static_cast<double>(Value), T, Target);
    return StoreInteger(Value, T, Target);
  }
  MakeVariant(S);
  const Variant& V = S.Value.Deref();
  if (T.Kind >= tkDate) return WriteDateTime(V, T, Target);
  try {
    if (T.Kind == tkFloat) return StoreFloat(V.AsDouble(), T, Target);
    // Whole numbers exactly, others through a double.
    // True is 1 at this edge, not the variant's -1.
    if (V.VarType() == varBoolean) return StoreInteger(V.AsBoolean() ? 1 : 0, T, Target);
    if (V.IsFloat() || V.IsString())
      return StoreInteger(static_cast<long double>(V.AsDouble()), T, Target);
    if (V.VarType() == varUInt64)
      return StoreInteger(static_cast<long double>(V.AsUInt64()), T, Target);
    return StoreInteger(static_cast<long double>(V.AsInt64()), T, Target);
  } catch (const std::exception&) {
    return ss22018;
  }
}

bool IsBusy(TStatementState State) {
  return State == ssInactive || State == ssNeedParamData || State == ssParamDataAvailable ||
         State == ssNeedColumnData;
}

// The describe functions' common checks: the deferred prepare and the column number. Null
// when the call must end with SQL_ERROR (the state is posted).
TIRDesc* DescribedColumn(TODBCStatement& Stmt, SQLUSMALLINT Column) {
  if (IsBusy(Stmt.GetState())) {
    Stmt.PostState(ssHY010);
    return nullptr;
  }
  if (Stmt.IsDeferredPrepare() && !Stmt.IsModification() && !Stmt.DoDeferredPrepare())
    return nullptr;
  TODBCDescriptors& IRD = Stmt.GetIRD();
  if (IRD.GetCount() == 0) {
    Stmt.PostState(ss07005);
    return nullptr;
  }
  if (Column == 0 || Column > IRD.GetCount()) {
    Stmt.PostState(ss07009);
    return nullptr;
  }
  return &static_cast<TIRDesc&>(IRD.GetRecord(Column));
}

// Reads the value of a plain field straight from the record (no variant): numbers, text and
// bytes in the record, the content of an 8-bit blob. False for the other fields.
bool ReadDirect(TQVRecordSet& Rs, TODBCGetDataState& S, TQVFieldDesc& F, uint8_t* Data) {
  if (F.HasParent() || F.MapConverter || Rs.SmartFetchState != sfNone ||
      Rs.GetEncryptBitsOffset() >= 0 || Rs.TrimVarChar || (Rs.TrimFixedChar && F.Fixed))
    return false;
  const uint16_t Type = F.GetDataType();
  const bool Known = (Type >= fdtInt8 && Type <= fdtFloat) || Type == fdtString ||
                     Type == fdtExtString || Type == fdtBytes || Type == fdtVarBytes ||
                     Type == fdtExtVarBytes || Type == fdtBlob || Type == fdtMemo;
  if (!Known) return false;
  // An SQLite record's null byte answers alone but for a blob marked NULL (its content decides).
  const bool Null = S.Notes && !F.IsBlob() && F.FieldDescKind == fdkData
                        ? S.Notes->BoundValueIsNull(Data, &F)
                        : Rs.GetNull(&F, Data);
  if (Null) {
    S.IsNull = true;
    return true;
  }
  const uint8_t* Buf = Data + F.DataOffset;
  const uint16_t Len = F.HasValueLen() ? LoadAt<uint16_t>(Data, static_cast<size_t>(F.Offset)) : 0;
  auto Run = [&](TSourceKind Kind, const void* P, size_t N) {
    S.Source = Kind;
    S.SourceData = static_cast<const char*>(P);
    S.SourceSize = P ? N : 0;
    return true;
  };
  switch (Type) {
    case fdtInt8:
      S.Signed = LoadAt<int8_t>(Buf);
      break;
    case fdtInt16:
      S.Signed = LoadAt<int16_t>(Buf);
      break;
    case fdtInt32:
      S.Signed = LoadAt<int32_t>(Buf);
      break;
    case fdtInt64:
      S.Signed = LoadAt<int64_t>(Buf);
      break;
    case fdtUInt8:
      S.Unsigned = LoadAt<uint8_t>(Buf);
      break;
    case fdtUInt16:
      S.Unsigned = LoadAt<uint16_t>(Buf);
      break;
    case fdtUInt32:
      S.Unsigned = LoadAt<uint32_t>(Buf);
      break;
    case fdtUInt64:
      S.Unsigned = LoadAt<uint64_t>(Buf);
      break;
    case fdtSingle:
      S.Double = LoadAt<float>(Buf);
      break;
    case fdtFloat:
      S.Double = LoadAt<double>(Buf);
      break;
    case fdtString:
    case fdtBytes:
    case fdtVarBytes:
      return Run(Type == fdtString ? skText : skBytes, Buf, Len);
    case fdtExtString:
    case fdtExtVarBytes:
      return Run(Type == fdtExtString ? skText : skBytes, LoadPtrAt<const char>(Buf, 0), Len);
    default: {  // fdtBlob, fdtMemo
      auto* Blob = static_cast<TBlob*>(TData::GetObjectFromBuf(Buf));
      if (!Blob || Blob->IsNull()) {
        S.IsNull = true;
        return true;
      }
      if (Blob->IsUnicode() || Blob->HasRollback()) return false;
      S.Raw.resize(Blob->GetSize());
      S.Raw.resize(Blob->Read(0, static_cast<uint32_t>(S.Raw.size()), S.Raw.data()));
      return Run(Type == fdtBlob ? skBytes : skText, S.Raw.data(), S.Raw.size());
    }
  }
  S.Source = Type <= fdtInt64 ? skSigned : Type <= fdtUInt64 ? skUnsigned : skDouble;
  return true;
}

// The record set whose value notes are read, looked up once per record set.
void ResolveNotes(TODBCGetDataState& S, const TQVRecordSet& Rs) {
  if (S.NotesOwner == &Rs) return;
  S.NotesOwner = &Rs;
  S.Notes = dynamic_cast<const TSQLiteRecordSet*>(&Rs);
}

// Reads column Column of the row Item into S, once per column.
void LoadColumn(TODBCStatement& Stmt, TODBCGetDataState& S, const TIRDesc& Col, int32_t Column,
                const void* Item) {
  S.Reset();
  if (!Col.Field) throw std::logic_error("column without a field");
  auto* Data = TItemHeader::Data(const_cast<uint8_t*>(static_cast<const uint8_t*>(Item)));
  S.Column = Column;
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  ResolveNotes(S, Rs);
  // A value the record could not hold as it came: out of range, or kept whole beside it.
  if (S.Notes && S.Notes->HasValueNotes())
    if (const TSQLiteRecordSet::TValueNote* Note = S.Notes->FindValueNote(Data, Col.Field)) {
      S.OutOfRange = S.IsNull = Note->OutOfRange;
      if (!Note->OutOfRange) {
        S.Source = Note->Bytes ? skBytes : skText;
        S.SourceData = Note->Whole.data();
        S.SourceSize = Note->Whole.size();
      }
      return;
    }
  if (ReadDirect(Rs, S, *Col.Field, Data)) return;
  Rs.GetFieldAsVariant(Col.Field, Data, S.Value);
  S.IsNull = S.Value.Deref().IsNull() || S.Value.IsEmpty();
}

// Writes the value held in S into Target: the next piece of a variable-length value, or the
// whole fixed-size value. Length receives the length to return, in bytes.
TSQLState WriteValue(TODBCGetDataState& S, const TTargetType& T, bool BinaryColumn, void* Target,
                     SQLLEN BufferLength, SQLLEN& Length) {
  if (T.Size == 0) {
    const uint8_t Form = T.Kind == tkWide ? 2 : 1;
    if (S.Form != Form) {
      if (S.Form != 0) S.Offset = 0;
      LoadVariable(S, T.Kind, BinaryColumn);
    }
    return WriteVariable(S, T.Kind, Target, BufferLength, &Length);
  }
  const TSQLState Result = WriteFixed(S, T, Target);
  Length = T.Size;
  S.Done = true;
  return Result;
}

// A bookmark target: SQL_C_BOOKMARK, or a variable bookmark or default type with room for 8
// bytes.
bool IsBookmarkTarget(SQLSMALLINT CType, SQLLEN BufferLength) noexcept {
  return CType == SQL_C_UBIGINT ||
         ((CType == SQL_C_VARBOOKMARK || CType == SQL_C_DEFAULT) && BufferLength >= 8);
}

void WriteBookmark(uint64_t Bookmark, void* Data, SQLLEN* Indicator, SQLLEN* OctetLength) {
  std::memcpy(Data, &Bookmark, sizeof Bookmark);
  if (Indicator) StoreLen(Indicator, 0);
  if (OctetLength) StoreLen(OctetLength, sizeof Bookmark);
}

}  // namespace

TSQLState WriteBookmarkColumn(TODBCStatement& Stmt, const void* Item, uint64_t Row) {
  auto* App = static_cast<TAppDesc*>(Stmt.GetARD().GetBookmarkRecordIfAny());
  if (!App || !App->DataPointer) return ssSuccess;
  if (!IsBookmarkTarget(App->GetConciseType(), App->GetOctetLength())) return ssHY003;
  WriteBookmark(Stmt.GetBookmarks()->GetBookmark(Item), App->GetDataAddress(Row),
                static_cast<SQLLEN*>(App->GetIndicatorAddress(Row)),
                static_cast<SQLLEN*>(App->GetOctetLengthAddress(Row)));
  return ssSuccess;
}

namespace {

// Whether the engine's value of the column's field is already the C value of the binding, so
// that the row fetch may write it into the application's array itself.
bool IsDirectBinding(TODBCStatement& Stmt, int32_t N, const TAppDesc& App, const TIRDesc& Col) {
  const TQVFieldDesc* F = Col.Field;
  if (!F || !App.DataPointer || F->MapConverter || F->HasParent() || F->FieldDescKind != fdkData)
    return false;
  const SQLSMALLINT CType = PlannedCType(Stmt, N, App.GetConciseType(), Col);
  // Text and bytes as the engine holds them, unless the record set would change them first.
  const TQVRecordSet& Rs = Stmt.GetRecordSet();
  const bool Plain = Rs.SmartFetchState == sfNone && Rs.GetEncryptBitsOffset() < 0 &&
                     !Rs.TrimVarChar && !(Rs.TrimFixedChar && F->Fixed);
  // clang-format off
  switch (F->GetDataType()) {
    case fdtString:
    case fdtExtString:
    case fdtMemo:   return Plain && CType == SQL_C_CHAR;
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes:
    case fdtBlob:   return Plain && CType == SQL_C_BINARY;
    case fdtInt16:  return CType == SQL_C_SSHORT;
    case fdtUInt16: return CType == SQL_C_USHORT;
    case fdtInt32:  return CType == SQL_C_SLONG;
    case fdtUInt32: return CType == SQL_C_ULONG;
    case fdtInt64:  return CType == SQL_C_SBIGINT;
    case fdtSingle: return CType == SQL_C_FLOAT;
    case fdtFloat:  return CType == SQL_C_DOUBLE;
    default:        return false;
  }
  // clang-format on
}

// Makes the plan of a bound column for its binding as it is now.
void MakeBindingPlan(TODBCStatement& Stmt, int32_t N, const TODBCDescriptors& ARD,
                     const TAppDesc& App, const TIRDesc& Col, int64_t BindOffset,
                     TODBCColumnPlan& P) {
  P.App = &App;
  P.Col = &Col;
  P.DataPointer = App.DataPointer;
  P.IndicatorPointer = App.IndicatorPointer;
  P.OctetLengthPointer = App.OctetLengthPointer;
  P.OctetLength = App.OctetLength;
  P.Length = App.Length;
  P.Type = App.Type;
  P.IntervalCode = App.IntervalCode;
  P.BindType = ARD.GetBindType();
  P.BindOffsetPointer = ARD.GetBindOffsetPointer();
  P.BindOffset = BindOffset;
  P.Data = static_cast<uint8_t*>(App.GetDataAddress(0));
  P.Indicator = static_cast<uint8_t*>(App.GetIndicatorAddress(0));
  P.OctetLengthAt = static_cast<uint8_t*>(App.GetOctetLengthAddress(0));
  // A negative octet length (the descriptor takes any) is no room.
  P.Room = std::max<int64_t>(App.GetOctetLength(), 0);
  const bool RowWise = ARD.GetBindType() != SQL_BIND_BY_COLUMN;
  P.DataStride = static_cast<uint64_t>(RowWise ? ARD.GetBindType() : P.Room);
  P.LengthStride = RowWise ? static_cast<uint64_t>(ARD.GetBindType()) : sizeof(SQLLEN);
  P.BoundCType = PlannedCType(Stmt, N, App.GetConciseType(), Col);
  P.Target = FindTarget(P.BoundCType);
  P.Direct = IsDirectBinding(Stmt, N, App, Col);
}

// Brings the plan of each bound column up to date, made again only where the binding, the
// bind type or the bind offset changed; an unbound column has none. Answers the columns
// 1..Count that may have a plan. While neither row descriptor changed (same descriptors, same
// epochs) and the bind offset is the same, the records are not looked at.
int32_t RefreshBindingPlans(TODBCStatement& Stmt) {
  const TODBCDescriptors& ARD = Stmt.GetARD();
  const TODBCDescriptors& IRD = Stmt.GetIRD();
  // The offset's target may change without a call, so it is read every time.
  int64_t Offset = 0;
  if (ARD.GetBindOffsetPointer()) std::memcpy(&Offset, ARD.GetBindOffsetPointer(), sizeof Offset);
  TODBCRowset& Set = Stmt.GetRowsetForPlans();
  if (Set.PlanARD == &ARD && Set.PlanIRD == &IRD && Set.PlanARDEpoch == ARD.GetEpoch() &&
      Set.PlanIRDEpoch == IRD.GetEpoch() && Set.PlanOffset == Offset)
    return Set.PlanCount;
  const int32_t Count = std::min(ARD.GetCount(), IRD.GetCount());
  Set.DirectHandedTo = nullptr;
  std::vector<TODBCColumnPlan>& Plans = Set.Plans;
  if (Plans.size() <= static_cast<size_t>(Count)) Plans.resize(static_cast<size_t>(Count) + 1);
  for (int32_t N = 1; N <= Count; ++N) {
    TODBCColumnPlan& P = Plans[static_cast<size_t>(N)];
    const auto& App = static_cast<const TAppDesc&>(ARD.ReadRecord(N));
    if (!App.DataPointer) {
      P.App = nullptr;
      continue;
    }
    const auto& Col = static_cast<const TIRDesc&>(IRD.ReadRecord(N));
    const bool Same = P.App == &App && P.Col == &Col && P.DataPointer == App.DataPointer &&
                      P.IndicatorPointer == App.IndicatorPointer &&
                      P.OctetLengthPointer == App.OctetLengthPointer &&
                      P.OctetLength == App.OctetLength && P.Length == App.Length &&
                      P.Type == App.Type && P.IntervalCode == App.IntervalCode &&
                      P.BindType == ARD.GetBindType() &&
                      P.BindOffsetPointer == ARD.GetBindOffsetPointer() && P.BindOffset == Offset;
    if (!Same) MakeBindingPlan(Stmt, N, ARD, App, Col, Offset, P);
  }
  Set.PlanARD = &ARD;
  Set.PlanIRD = &IRD;
  Set.PlanARDEpoch = ARD.GetEpoch();
  Set.PlanIRDEpoch = IRD.GetEpoch();
  Set.PlanOffset = Offset;
  Set.PlanCount = Count;
  return Count;
}

// Row Row of a buffer whose row 0 is at Base, nil when there is none.
template <typename T>
T* RowOf(uint8_t* Base, uint64_t Row, uint64_t Stride) noexcept {
  return Base ? reinterpret_cast<T*>(Base + Row * Stride) : nullptr;
}

// Hands the bound arrays of the direct bindings to the record set for the next block (row 0
// of the rowset at the arrays' start); the other fields get none. True when any column is.
bool BindDirectBuffers(TODBCStatement& Stmt, int32_t Count) {
  TODBCDescriptors& IRD = Stmt.GetIRD();
  std::vector<TODBCColumnPlan>& Plans = Stmt.GetColumnPlans();
  const TQVRecordSet& Rs = Stmt.GetRecordSet();
  // An SQLite record keeps NULL of a direct column in its null byte alone.
  const bool NullByte =
      Rs.SmartFetchState == sfNone && dynamic_cast<const TSQLiteRecordSet*>(&Rs) != nullptr;
  bool Any = false;
  TODBCRowset& Set = Stmt.GetRowsetForPlans();
  Set.DirectIndicators.clear();
  Set.DirectOnly = NullByte;
  for (int32_t N = 1; N <= IRD.GetCount(); ++N) {
    TODBCColumnPlan* P =
        N <= Count && Plans[static_cast<size_t>(N)].App ? &Plans[static_cast<size_t>(N)] : nullptr;
    TQVFieldDesc* F = P ? static_cast<const TIRDesc*>(P->Col)->Field
                        : static_cast<const TIRDesc&>(IRD.ReadRecord(N)).Field;
    if (!F) {
      if (P) Set.DirectOnly = false;
      continue;
    }
    if (!P || !P->Direct) {
      F->ExtDataBuf = nullptr;
      F->ExtLenBuf = nullptr;
      if (P) Set.DirectOnly = false;
      continue;
    }
    F->ExtDataBuf = P->Data;
    F->ExtDataSize = static_cast<int64_t>(P->DataStride);
    F->ExtDataRoom = P->Room;
    F->ExtLenBuf = reinterpret_cast<int64_t*>(P->OctetLengthAt);
    F->ExtLenSize = static_cast<int64_t>(P->LengthStride);
    P->NullOffset =
        NullByte && F->FieldDescKind == fdkData ? Rs.Layout.DataSize + F->FieldNo - 1 : -1;
    if (P->NullOffset >= 0)
      Set.DirectIndicators.push_back(
          {N, P->NullOffset, P->Indicator, P->LengthStride, P->Indicator != P->OctetLengthAt});
    else
      Set.DirectOnly = false;
    Any = true;
  }
  Set.DirectOnly = Set.DirectOnly && Any;
  Set.DirectNullTest = false;
  if (Set.DirectOnly) {
    // The null bytes follow the record's data, one a field: an 8-byte window inside the
    // record covers every direct column's when they lie close together.
    int32_t Low = INT32_MAX, High = -1;
    bool Separate = false;
    for (const TODBCDirectIndicator& D : Set.DirectIndicators) {
      Low = std::min(Low, D.NullOffset);
      High = std::max(High, D.NullOffset);
      Separate = Separate || D.Separate;
    }
    const int32_t End = Rs.Layout.RecordSize;
    const int32_t Base = std::min(Low, End - 8);
    if (!Separate && Base >= 0 && High - Base < 8 && High < End) {
      uint8_t Mask[8] = {};
      for (const TODBCDirectIndicator& D : Set.DirectIndicators) Mask[D.NullOffset - Base] = 0xFF;
      std::memcpy(&Set.DirectNullMask, Mask, sizeof Mask);
      Set.DirectNullBase = Base;
      Set.DirectNullTest = true;
    }
  }
  return Any;
}

// What the direct columns of one row read from its record, looked up once for the row.
struct TDirectRow {
  TQVRecordSet& Rs;
  uint8_t* Data;                  // the record of the row
  const TSQLiteRecordSet* Notes;  // nil: not an SQLite record set
  bool AnyNotes;                  // some value of the block has a note
  bool NullByte;                  // NULL is the record's null byte alone
};

TDirectRow DirectRowOf(TODBCStatement& Stmt, TODBCGetDataState& S, const void* Item) {
  TQVRecordSet& Rs = Stmt.GetRecordSet();
  ResolveNotes(S, Rs);
  return {Rs, TItemHeader::Data(const_cast<uint8_t*>(static_cast<const uint8_t*>(Item))), S.Notes,
          S.Notes && S.Notes->HasValueNotes(), S.Notes && Rs.SmartFetchState == sfNone};
}

// A column the row fetch wrote itself: only its indicator is left to set.
TSQLState FinishDirectColumn(const TDirectRow& R, const TIRDesc& Col, SQLLEN* Indicator,
                             SQLLEN* OctetLength) {
  TSQLState State = ssSuccess;
  if (R.AnyNotes)
    if (const TSQLiteRecordSet::TValueNote* Note = R.Notes->FindValueNote(R.Data, Col.Field)) {
      if (Note->OutOfRange) return ss22003;
      if (Note->Cut) State = ss01004;  // the buffer holds what fit, the length is the whole one
    }
  const bool Null =
      R.NullByte ? R.Notes->BoundValueIsNull(R.Data, Col.Field) : R.Rs.GetNull(Col.Field, R.Data);
  if (Null) {
    if (!Indicator) return ss22002;
    StoreLen(Indicator, SQL_NULL_DATA);
  } else if (Indicator && Indicator != OctetLength) {
    StoreLen(Indicator, 0);
  }
  return State;
}

// Whether a row of direct columns only may need WriteDirectIndicators: false when its null
// bytes show no NULL and no indicator is separate.
inline bool DirectNulls(const TODBCRowset& Set, const uint8_t* Data) noexcept {
  if (!Set.DirectNullTest) return true;
  uint64_t Nulls = 0;
  std::memcpy(&Nulls, Data + Set.DirectNullBase, sizeof Nulls);
  return (Nulls & Set.DirectNullMask) != 0;
}

// Row Row of a rowset whose bound columns are all direct, with no value noted in its block:
// the row fetch wrote every value and its length, so NULLs and separate indicators are left.
TSQLState WriteDirectIndicators(TODBCStatement& Stmt, const TODBCRowset& Set, const uint8_t* Data,
                                uint64_t Row) {
  TSQLState Worst = ssSuccess;
  for (const TODBCDirectIndicator& D : Set.DirectIndicators) {
    auto* Indicator = RowOf<SQLLEN>(D.Indicator, Row, D.Stride);
    if (Data[D.NullOffset] == 1) {
      if (Indicator) {
        StoreLen(Indicator, SQL_NULL_DATA);
      } else {
        Stmt.AddError(static_cast<int64_t>(Row) + 1, D.Column, ss22002, {});
        Worst = ss22002;
      }
    } else if (D.Separate && Indicator) {
      StoreLen(Indicator, 0);
    }
  }
  return Worst;
}

// The bound columns 1..Count of row Row, by their plans.
TSQLState WriteBoundRow(TODBCStatement& Stmt, int32_t Count, const void* Item, uint64_t Row,
                        bool Direct) {
  const std::vector<TODBCColumnPlan>& Plans = Stmt.GetColumnPlans();
  TODBCGetDataState& S = Stmt.GetDataState();
  TSQLState Worst = ssSuccess;
  const TDirectRow DirectRow = DirectRowOf(Stmt, S, Item);
  if (Direct && !DirectRow.AnyNotes && Stmt.GetRowset().DirectOnly)
    return DirectNulls(Stmt.GetRowset(), DirectRow.Data)
               ? WriteDirectIndicators(Stmt, Stmt.GetRowset(), DirectRow.Data, Row)
               : ssSuccess;
  bool Loaded = false;  // S holds a value to forget
  for (int32_t N = 1; N <= Count; ++N) {
    const TODBCColumnPlan& P = Plans[static_cast<size_t>(N)];
    if (!P.App) continue;
    const auto& Col = *static_cast<const TIRDesc*>(P.Col);
    auto* Indicator = RowOf<SQLLEN>(P.Indicator, Row, P.LengthStride);
    auto* OctetLength = RowOf<SQLLEN>(P.OctetLengthAt, Row, P.LengthStride);
    if (Direct && P.Direct && P.NullOffset >= 0 && !DirectRow.AnyNotes) {
      // The row fetch wrote the value and its length: a NULL or a separate indicator is left.
      if (DirectRow.Data[P.NullOffset] == 1) {
        if (Indicator) {
          StoreLen(Indicator, SQL_NULL_DATA);
        } else {
          Stmt.AddError(static_cast<int64_t>(Row) + 1, N, ss22002, {});
          Worst = std::max(Worst, ss22002);
        }
      } else if (Indicator && Indicator != OctetLength) {
        StoreLen(Indicator, 0);
      }
      continue;
    }
    if (Direct && Col.Field && Col.Field->ExtDataBuf) {
      const TSQLState State = FinishDirectColumn(DirectRow, Col, Indicator, OctetLength);
      if (State != ssSuccess) Stmt.AddError(static_cast<int64_t>(Row) + 1, N, State, {});
      Worst = std::max(Worst, State);
      continue;
    }
    void* Data = RowOf<void>(P.Data, Row, P.DataStride);
    const auto* T = static_cast<const TTargetType*>(P.Target);
    LoadColumn(Stmt, S, Col, N, Item);
    Loaded = true;
    TSQLState State = ssSuccess;
    if (!T) {
      State = ssHYC00;
    } else if (S.OutOfRange) {
      State = ss22003;
    } else if (S.IsNull) {
      if (Indicator)
        StoreLen(Indicator, SQL_NULL_DATA);
      else
        State = ss22002;
    } else {
      SQLLEN Length = 0;
      if (T->Kind == tkNumeric) {
        const auto& App = *static_cast<const TAppDesc*>(P.App);
        S.Precision = App.GetPrecision();
        S.Scale = App.GetScale();
      }
      State = WriteValue(S, *T, P.Binary, Data, P.Room, Length);
      if (SQLReturnFromState(State) != SQL_ERROR) {
        if (OctetLength) StoreLen(OctetLength, Length);
        if (Indicator && Indicator != OctetLength) StoreLen(Indicator, 0);
      }
    }
    if (State != ssSuccess) Stmt.AddError(static_cast<int64_t>(Row) + 1, N, State, {});
    Worst = std::max(Worst, State);
  }
  if (Loaded) S.Reset();
  return Worst;
}

}  // namespace

TSQLState WriteBoundColumns(TODBCStatement& Stmt, const void* Item, uint64_t Row, bool Direct) {
  return WriteBoundRow(Stmt, RefreshBindingPlans(Stmt), Item, Row, Direct);
}

namespace {

SQLUSMALLINT RowStatusOf(TSQLState Worst) noexcept {
  if (Worst == ssSuccess) return SQL_ROW_SUCCESS;
  return SQLReturnFromState(Worst) == SQL_ERROR ? SQL_ROW_ERROR : SQL_ROW_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN BindColExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLSMALLINT TargetType,
                        SQLPOINTER Target, SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    const TStatementState State = Stmt.GetState();
    if (State == ssNeedParamData || State == ssNeedColumnData || State == ssParamDataAvailable)
      return Fail(Stmt, ssHY010);
    if (!IsValidCType(TargetType)) return Fail(Stmt, ssHY003);
    if (BufferLength < 0) return Fail(Stmt, ssHY090);
    if (Column == 0 && !Stmt.UsesBookmarks()) return Fail(Stmt, ss07006);
    TODBCDescriptors& ARD = Stmt.GetARD();
    if (!Target) {
      if (Column == 0) {
        ARD.FreeBookmarkRecord();
        return cReturnFromState;
      }
      // Unbinding: the highest record goes, with the unbound records below it.
      if (Column > ARD.GetCount()) return cReturnFromState;
      auto& App = static_cast<TAppDesc&>(ARD.GetRecord(Column));
      App.DataPointer = nullptr;
      App.IndicatorPointer = App.OctetLengthPointer = nullptr;
      int32_t Count = ARD.GetCount();
      while (Count > 0 && !static_cast<TAppDesc&>(ARD.GetRecord(Count)).DataPointer) --Count;
      ARD.SetCount(Count);
      return cReturnFromState;
    }
    if (Column > ARD.GetCount()) ARD.SetCount(Column);
    auto& App =
        static_cast<TAppDesc&>(Column == 0 ? ARD.GetBookmarkRecord() : ARD.GetRecord(Column));
    App.SetConciseType(TargetType);
    App.SetOctetLength(BufferLength);
    App.IndicatorPointer = App.OctetLengthPointer = StrLenOrInd;
    if (!App.IsConsistent(Target)) return Fail(Stmt, ssHY003);
    return cReturnFromState;
  });
}

void ClearDirectBuffers(TQVRecordSet& Rs) noexcept {
  if (!Rs.Fields) return;
  for (int32_t I = 0; I < Rs.Fields->Count(); ++I) {
    auto* F = static_cast<TQVFieldDesc*>(Rs.Fields->Items(I));
    F->ExtDataBuf = nullptr;
    F->ExtDataRoom = -1;
    F->ExtLenBuf = nullptr;
  }
}

void TODBCStatement::ApplyRowsetSize() {
  const uint64_t Rows = GetFetchRows();
  bool Direct = FRecordSet->GetDirectBuffers() && Rows == FARD->GetArraySize();
  const bool Huge = Rows >= (uint64_t{1} << 31);
  const int32_t FetchRows = Huge ? INT32_MAX : static_cast<int32_t>(Rows);
  if (Huge) Direct = false;
  if (FRecordSet->FetchRows != FetchRows) FRecordSet->SetProp(prFetchRows, Variant(FetchRows));
  FRecordSet->SetDirectBuffers(Direct);
  if (!Direct && FRecordSet->UniDirectional) FRecordSet->SetProp(prUniDirectional, Variant(false));
}

bool TODBCStatement::FetchRowset(TFetchKind Kind, int64_t Offset) {
  ApplyRowsetSize();
  if ((FCursorType == 0 && Kind != fkNext) || (Kind == fkBookmark && !FUseBookmarks) ||
      Kind > fkBookmark) {
    PostState(ssHY106);
    return false;
  }
  TQVRecordSet& Rs = *FRecordSet;
  const uint64_t Size = FARD->GetArraySize();
  TODBCRowset& Set = FRowset;
  FGetData.Reset();
  FCurrentRow = 0;
  const int32_t Bound = RefreshBindingPlans(*this);

  auto AtFirst = [&] {
    const PItemHeader Item = Rs.GetCurrentItem();
    return Item && !TItemHeader::GetPrev(Item);
  };
  auto MoveForward = [&](uint64_t Count) {
    for (uint64_t I = 0; I < Count && !Rs.GetEof(); ++I) Rs.GetNextRecord(nullptr);
  };
  // Back Count records; past the first one the cursor is before the result.
  auto MoveBack = [&](uint64_t Count) {
    for (uint64_t I = 0; I < Count && !Rs.GetBof(); ++I) Rs.GetPriorRecord(nullptr);
  };
  // Back up to a rowset's worth, stopping at the first record once the cursor has moved.
  auto BackOneRowset = [&] {
    for (uint64_t I = 0; I < Size && !Rs.GetBof(); ++I) {
      if (I > 0 && AtFirst()) break;
      Rs.GetPriorRecord(nullptr);
    }
  };
  // The first row of the last rowset that can still be made current; its row number, or -1.
  auto GotoRowsetStart = [&]() -> int64_t {
    for (uint64_t R = 0; R < Set.Fetched && R < Set.Rows.size(); ++R)
      if (Rs.GotoItem(static_cast<PItemHeader>(const_cast<void*>(Set.Rows[R].Item))))
        return static_cast<int64_t>(R);
    return -1;
  };

  // The steps back of a negative offset (the most negative one included).
  const uint64_t Back = Offset < 0 ? 0 - static_cast<uint64_t>(Offset) : 0;
  const void* Previous = FCurrentItem;
  const void* First = nullptr;
  uint64_t Available = Size;
  const bool Blocks = Kind == fkNext && Rs.UniDirectional;
  if (Blocks) {
    // Each block is one rowset; the first may have come with the opening.
    bool Have = !Set.Started && Rs.GetFirstItem();
    Set.Direct = false;
    if (!Have && FState != ssFetched) {
      // Without data retrieval a fetch only positions: no array is handed to the row fetch.
      // The arrays stay with the fields from block to block while the plans stand; arrays
      // handed for an earlier block let the record set refill its block in place.
      bool Stand = false;
      if (FRetrieveData && Rs.DirectBuffersInForce()) {
        Stand = Set.DirectHandedTo == &Rs;
        if (!Stand) {
          Set.DirectAny = BindDirectBuffers(*this, Bound);
          Set.DirectHandedTo = &Rs;
        }
        Set.Direct = Set.DirectAny;
      } else if (!FRetrieveData) {
        ClearDirectBuffers(Rs);
        Set.DirectHandedTo = nullptr;
      }
      // The block is read into the last rowset's records and dropped when the read fails:
      // no row of that rowset stays current.
      FCurrentItem = nullptr;
      Set.Fetched = 0;
      const int32_t Refetched = Stand ? Rs.RefetchBlock() : -1;
      Have = (Refetched >= 0 ? Refetched > 0 : Rs.FetchBlock(false)) && Rs.GetFirstItem();
    }
    if (Have) {
      First = Rs.GetFirstItem();
      Available = static_cast<uint64_t>(Rs.RowsFetched);
      // A block read in place usually leaves its first row current already.
      if (Rs.GetCurrentItem() != First || Rs.GetBof() || Rs.GetEof())
        Rs.GotoItem(static_cast<PItemHeader>(const_cast<void*>(First)));
    } else {
      FState = ssFetched;
    }
  } else {
    Set.Direct = false;
    // PRIOR and LAST: where the rowset ends (none: at the end of the result).
    PItemHeader BackEnd = nullptr;
    switch (Kind) {
      case fkNext:
        if (Rs.GetBof() || !Set.Started || (Set.Fetched > 0 && Set.Rows[Set.Fetched - 1].Item))
          Rs.GetNextRecord(nullptr);
        break;
      case fkPrior:
        if (Set.Fetched > 0 && Set.Rows.size() > 1) GotoRowsetStart();
        BackEnd = Rs.GetEof() ? nullptr : Rs.GetCurrentItem();
        BackOneRowset();
        break;
      case fkFirst:
        Rs.SetToBegin();
        Rs.GetNextRecord(nullptr);
        break;
      case fkLast:
        Rs.SetToEnd();
        BackOneRowset();
        break;
      case fkAbsolute:
        if (Offset >= 0) {
          Rs.SetToBegin();
          MoveForward(static_cast<uint64_t>(Offset));
        } else {
          Rs.SetToEnd();
          MoveBack(Back);
        }
        break;
      case fkRelative: {
        const int64_t Start = GotoRowsetStart();
        if (Offset > 0)
          MoveForward(static_cast<uint64_t>(Start <= 0 ? Offset : Offset - 1));
        else
          MoveBack(Back);
        break;
      }
      default: {  // fkBookmark
        uint64_t Bookmark = 0;
        if (FFetchBookmarkPointer) std::memcpy(&Bookmark, FFetchBookmarkPointer, sizeof Bookmark);
        const void* Item = FBookmarks->GetItem(Bookmark);
        if (!Item || !Rs.GotoItem(static_cast<PItemHeader>(const_cast<void*>(Item)))) {
          PostState(ssHY111);
          return false;
        }
        if (Offset > 0)
          MoveForward(static_cast<uint64_t>(Offset));
        else
          MoveBack(Back);
        break;
      }
    }
    LoadKeyedRows(Rs, Size);
    if (Kind == fkPrior || Kind == fkLast) LoadKeyedRowsBefore(Rs, Size, BackEnd);
    First = Rs.GetCurrentItem();
  }
  // A forward-only cursor keeps only the block it is in (bookmarks name items of the blocks
  // behind, so they stay while bookmarks are on).
  if (!Rs.GetDirectBuffers() && FCursorType == 0 && !FUseBookmarks && Previous && Previous != First)
    Rs.FreeBlocksAfterCurrent();

  FCurrentItem = First;
  Set.Started = true;
  Set.Fetched = Set.ErrorRows = 0;
  Set.Rows.assign(Size, TODBCRowStatus{});
  // A block the row fetch wrote for direct columns only, with no value noted: each row is
  // left its indicators, with no look at the plans.
  bool DirectRows = false;
  if (Blocks && Set.Direct && Set.DirectOnly && FRetrieveData) {
    ResolveNotes(FGetData, Rs);
    DirectRows = FGetData.Notes && !FGetData.Notes->HasValueNotes();
  }
  auto* StatusArray = static_cast<SQLUSMALLINT*>(FImplicitIRD->ArrayStatusPointer);
  const void* Item = First;
  for (uint64_t Row = 0; Row < Size; ++Row) {
    TODBCRowStatus& Entry = Set.Rows[Row];
    if (Item && Row < Available) {
      Entry.Item = Item;
      // A block read in place keeps the numbers of its first rows: the row's place in the
      // result is counted here.
      if (Blocks)
        TItemHeader::SetOrder(static_cast<PItemHeader>(const_cast<void*>(Item)),
                              static_cast<int32_t>(Set.RowsBefore + Row + 1));
      TSQLState Worst = ssSuccess;
      if (FUseBookmarks) {
        const TSQLState State = WriteBookmarkColumn(*this, Item, Row);
        if (State != ssSuccess) AddError(static_cast<int64_t>(Row) + 1, 0, State, {});
        Worst = State;
      }
      if (DirectRows) {
        const uint8_t* Data = TItemHeader::Data(static_cast<const uint8_t*>(Item));
        if (DirectNulls(Set, Data))
          Worst = std::max(Worst, WriteDirectIndicators(*this, Set, Data, Row));
      } else if (FRetrieveData) {
        Worst = std::max(Worst, WriteBoundRow(*this, Bound, Item, Row, Set.Direct));
      }
      Entry.Status = RowStatusOf(Worst);
      if (Entry.Status == SQL_ROW_ERROR) ++Set.ErrorRows;
      ++Set.Fetched;
      if (Row + 1 < Size) {
        if (Blocks) {
          Item = TItemHeader::GetNext(static_cast<PItemHeader>(const_cast<void*>(Item)));
        } else {
          Rs.GetNextRecord(nullptr);
          LoadCurrentKeyedRow(Rs);
          Item = Rs.GetCurrentItem();
        }
      }
    }
    if (StatusArray) StatusArray[Row] = Entry.Status;
  }
  if (Blocks) Set.RowsBefore += Set.Fetched;
  if (FImplicitIRD->RowsProcessedPointer)
    *static_cast<SQLULEN*>(FImplicitIRD->RowsProcessedPointer) = Set.Fetched;
  if (Blocks && First) FState = ssFetching;
  return true;
}

namespace {

// The fetch exports' state checks: SQL_ERROR when the cursor cannot fetch (posted).
bool CanFetch(TODBCStatement& Stmt) {
  const TStatementState State = Stmt.GetState();
  if (IsBusy(State)) {
    Stmt.PostState(ssHY010);
    return false;
  }
  if (State < ssFetching) {
    Stmt.PostState(ss24000);
    return false;
  }
  return true;
}

// The rowset and the fetch's result. Every error a filled rowset carries belongs to a row, and
// the rows that did not fail are valid: SQL_ERROR only when every row failed, no data only
// when no row came.
SQLRETURN RunFetch(TODBCStatement& Stmt, TFetchKind Kind, int64_t Offset) {
  if (!Stmt.FetchRowset(Kind, Offset)) return SQL_ERROR;
  const TODBCRowset& Set = Stmt.GetRowset();
  if (Set.Fetched > 0 && Set.ErrorRows == Set.Fetched) return SQL_ERROR;
  if (Set.Fetched == 0) return SQL_NO_DATA;
  return Stmt.GetMaxState() == ssSuccess ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

bool FetchKindOf(SQLSMALLINT Orientation, TFetchKind& Kind) noexcept {
  switch (Orientation) {
    case SQL_FETCH_NEXT:
      Kind = fkNext;
      return true;
    case SQL_FETCH_PRIOR:
      Kind = fkPrior;
      return true;
    case SQL_FETCH_FIRST:
      Kind = fkFirst;
      return true;
    case SQL_FETCH_LAST:
      Kind = fkLast;
      return true;
    case SQL_FETCH_ABSOLUTE:
      Kind = fkAbsolute;
      return true;
    case SQL_FETCH_RELATIVE:
      Kind = fkRelative;
      return true;
    case SQL_FETCH_BOOKMARK:
      Kind = fkBookmark;
      return true;
    default:
      return false;
  }
}

SQLRETURN RunFetchScroll(TODBCStatement& Stmt, SQLSMALLINT Orientation, SQLLEN Offset) {
  if (!CanFetch(Stmt)) return SQL_ERROR;
  TFetchKind Kind = fkNext;
  if (!FetchKindOf(Orientation, Kind)) return Fail(Stmt, ssHY106);
  return RunFetch(Stmt, Kind, Offset);
}

}  // namespace

SQLRETURN FetchExport(SQLHSTMT Statement) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) {
    return CanFetch(Stmt) ? RunFetch(Stmt, fkNext, 0) : SQL_ERROR;
  });
}

SQLRETURN FetchScrollExport(SQLHSTMT Statement, SQLSMALLINT Orientation, SQLLEN Offset) noexcept {
  return Guarded<TODBCStatement>(
      Statement, [&](TODBCStatement& Stmt) { return RunFetchScroll(Stmt, Orientation, Offset); });
}

SQLRETURN ExtendedFetchExport(SQLHSTMT Statement, SQLUSMALLINT Orientation, SQLLEN Offset,
                              SQLULEN* RowCount, SQLUSMALLINT* RowStatus) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    TODBCDescriptors& ARD = Stmt.GetARD();
    // The rowset size of SQLExtendedFetch stands in for the array size during the call.
    struct TArraySize {
      TODBCDescriptors& ARD;
      uint64_t Kept;
      ~TArraySize() { ARD.SetArraySize(Kept); }
    } Restore{ARD, ARD.GetArraySize()};
    ARD.SetArraySize(Stmt.GetRowsetSize());
    SQLRETURN Result = RunFetchScroll(Stmt, static_cast<SQLSMALLINT>(Orientation), Offset);
    const TODBCRowset& Set = Stmt.GetRowset();
    if (RowCount) *RowCount = Set.Fetched;
    if (RowStatus)
      for (size_t R = 0; R < Set.Rows.size(); ++R) RowStatus[R] = Set.Rows[R].Status;
    if (Result == SQL_ERROR && Set.Fetched > 0 && Set.ErrorRows == Set.Fetched)
      Result = SQL_SUCCESS_WITH_INFO;
    if (Set.ErrorRows > 0) {
      Stmt.PostState(ss01S01);
      if (RowStatus)
        for (size_t R = 0; R < Set.Fetched && R < Set.Rows.size(); ++R)
          if (RowStatus[R] == SQL_ROW_SUCCESS_WITH_INFO) RowStatus[R] = SQL_ROW_SUCCESS;
    }
    return Result;
  });
}

SQLRETURN GetDataExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLSMALLINT TargetType,
                        SQLPOINTER Target, SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    const TStatementState State = Stmt.GetState();
    // Before an execution there is no cursor to read (HY010); after one, no row (24000).
    if (IsBusy(State) || State < ssExecuted) return Fail(Stmt, ssHY010);
    if (State < ssFetching) return Fail(Stmt, ss24000);
    TODBCDescriptors& IRD = Stmt.GetIRD();
    if (Column > IRD.GetCount()) return Fail(Stmt, ss07009);
    if (!Target) return Fail(Stmt, ssHY009);
    if (BufferLength < 0) return Fail(Stmt, ssHY090);
    const void* Item = Stmt.GetCurrentItem();
    if (!Item) return Fail(Stmt, ss24000);
    if (Column == 0) {
      if (!Stmt.UsesBookmarks()) return Fail(Stmt, ss07009);
      if (!IsBookmarkTarget(TargetType, BufferLength)) return Fail(Stmt, ssHY003);
      WriteBookmark(Stmt.GetBookmarks()->GetBookmark(Item), Target, nullptr, StrLenOrInd);
      return cReturnFromState;
    }
    SQLSMALLINT CType = TargetType;
    if (CType == SQL_ARD_TYPE) {
      if (Column > Stmt.GetARD().GetCount()) return Fail(Stmt, ss07009);
      CType = Stmt.GetARD().ReadRecord(Column).GetConciseType();
    }
    TODBCGetDataState& S = Stmt.GetDataState();
    const TODBCGetDataPlan& P = GetDataPlan(Stmt, S, Column, CType);
    const auto& Col = *static_cast<const TIRDesc*>(P.Col);
    // A column the last block wrote into the application's array only: its record slot was
    // never filled.
    if (Stmt.GetRowset().Direct && Col.Field && Col.Field->ExtDataBuf) return Fail(Stmt, ss07009);
    const auto* T = static_cast<const TTargetType*>(P.Target);
    if (!T) return Fail(Stmt, IsValidCType(CType) ? ssHYC00 : ssHY003);

    if (S.Column != Column) {
      // A plain value goes straight from the record into the target.
      TPlainResult Plain = prGeneral;
      const TQVRecordSet& Rs = Stmt.GetRecordSet();
      if (P.Copy != pcNone && P.RecordSet == &Rs && Rs.SmartFetchState == sfNone &&
          !static_cast<const TSQLiteRecordSet&>(Rs).HasValueNotes()) {
        SQLLEN Length = 0;
        const uint8_t* Data = TItemHeader::Data(static_cast<const uint8_t*>(Item));
        Plain = CopyPlain(P, S, Data, Target, BufferLength, Length);
        if (Plain == prDone) {
          S.Reset();
          S.Column = Column;
          S.Done = true;
          if (StrLenOrInd) StoreLen(StrLenOrInd, Length);
          return SQL_SUCCESS;
        }
      }
      if (Plain == prNull) {
        S.Reset();
        S.IsNull = true;
      } else if (Plain == prGeneral) {
        LoadColumn(Stmt, S, Col, Column, Item);
      }
      S.Column = Column;
    } else if (S.Done) {
      return SQL_NO_DATA;
    }
    if (S.OutOfRange) return Fail(Stmt, ss22003);
    if (S.IsNull) {
      if (!StrLenOrInd) return Fail(Stmt, ss22002);
      StoreLen(StrLenOrInd, SQL_NULL_DATA);
      S.Done = true;
      return SQL_SUCCESS;
    }
    SQLLEN Length = 0;
    // A numeric target takes its precision and scale from the column's binding, if any.
    if (T->Kind == tkNumeric && Column <= Stmt.GetARD().GetCount()) {
      const TODBCBaseDescriptor& App = Stmt.GetARD().ReadRecord(Column);
      if (App.GetConciseType() == SQL_C_NUMERIC) {
        S.Precision = App.GetPrecision();
        S.Scale = App.GetScale();
      }
    }
    const TSQLState Result = WriteValue(S, *T, P.Binary, Target, BufferLength, Length);
    if (SQLReturnFromState(Result) == SQL_ERROR) {
      S.Done = false;
      return Fail(Stmt, Result);
    }
    if (StrLenOrInd) StoreLen(StrLenOrInd, Length);
    if (Result == ssSuccess) return SQL_SUCCESS;
    Stmt.PostState(Result);
    return cReturnFromState;
  });
}

SQLRETURN DescribeColExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLCHAR* Name,
                            SQLSMALLINT BufferLength, SQLSMALLINT* NameLength,
                            SQLSMALLINT* DataType, SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                            SQLSMALLINT* Nullable) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (BufferLength < 0) return Fail(Stmt, ssHY090);
    TIRDesc* Col = DescribedColumn(Stmt, Column);
    if (!Col) return SQL_ERROR;
    size_t Length = 0;
    Stmt.PostState(
        WriteOutString(Col->GetTextAttribute(SQL_DESC_NAME), Name, BufferLength, Length));
    StoreLength(NameLength, Length);
    if (DataType) *DataType = Col->GetConciseType();
    if (ColumnSize) *ColumnSize = static_cast<SQLULEN>(std::max<int64_t>(Col->GetColumnSize(), 0));
    if (DecimalDigits) *DecimalDigits = Col->GetScale();
    if (Nullable) *Nullable = Col->GetNullable();
    return cReturnFromState;
  });
}

SQLRETURN ColAttributeExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLUSMALLINT Field,
                             SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                             SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (Field == SQL_DESC_COUNT) {
      if (IsBusy(Stmt.GetState())) return Fail(Stmt, ssHY010);
      if (Stmt.IsDeferredPrepare() && !Stmt.IsModification() && !Stmt.DoDeferredPrepare())
        return SQL_ERROR;
      if (NumericAttribute) *NumericAttribute = Stmt.GetIRD().GetCount();
      return cReturnFromState;
    }
    TIRDesc* Col = DescribedColumn(Stmt, Column);
    if (!Col) return SQL_ERROR;
    auto Number = [&](int64_t Value) {
      if (NumericAttribute) *NumericAttribute = static_cast<SQLLEN>(Value);
      return cReturnFromState;
    };
    switch (Field) {
      case SQL_DESC_CONCISE_TYPE:
        return Number(Col->GetConciseType());
      case SQL_DESC_TYPE:
        return Number(Col->GetType());
      case SQL_DESC_LENGTH:
        return Number(Col->GetColumnSize());
      case SQL_DESC_OCTET_LENGTH:
        return Number(Col->GetOctetLength());
      case SQL_DESC_PRECISION:
        return Number(Col->GetPrecision());
      case SQL_DESC_SCALE:
        return Number(Col->GetScale());
      case SQL_DESC_NUM_PREC_RADIX:
        return Number(Col->GetNumPrecRadix());
      case SQL_DESC_DATETIME_INTERVAL_CODE:
        return Number(Col->GetDateTimeIntervalCode());
      case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        return Number(Col->GetDateTimeIntervalPrecision());
      case SQL_DESC_DISPLAY_SIZE:
        return Number(Col->GetDisplaySize());
      case SQL_DESC_NULLABLE:
        return Number(Col->GetNullable());
      case SQL_DESC_UNSIGNED:
        return Number(Col->IsSigned() ? SQL_FALSE : SQL_TRUE);
      case SQL_DESC_ROWVER:
        return Number(SQL_FALSE);
      case SQL_DESC_FIXED_PREC_SCALE:
      case SQL_DESC_CASE_SENSITIVE:
      case SQL_DESC_UNNAMED:
      case SQL_DESC_UPDATABLE:
      case SQL_DESC_SEARCHABLE:
      case SQL_DESC_AUTO_UNIQUE_VALUE:
        return Number(Col->GetNumericAttribute(static_cast<SQLSMALLINT>(Field)));
      case SQL_DESC_NAME:
      case SQL_DESC_LABEL:
      case SQL_DESC_BASE_COLUMN_NAME:
      case SQL_DESC_BASE_TABLE_NAME:
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_SCHEMA_NAME:
      case SQL_DESC_CATALOG_NAME:
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_LOCAL_TYPE_NAME:
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX: {
        if (BufferLength < 0) return Fail(Stmt, ssHY090);
        size_t Length = 0;
        Stmt.PostState(WriteOutString(Col->GetTextAttribute(static_cast<SQLSMALLINT>(Field)),
                                      static_cast<SQLCHAR*>(CharacterAttribute), BufferLength,
                                      Length));
        StoreLength(StringLength, Length);
        return cReturnFromState;
      }
      default:
        return Fail(Stmt, ssHY091);
    }
  });
}

}  // namespace tvx
