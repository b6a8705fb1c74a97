// The parameters of a statement: the binding plan, the value conversions from the C types to
// the engine's values, the execution of parameter sets and data at execution.
#include "odbc/ODBC_Params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "access/QVAccessCommand.h"
#include "core/QVTypes.h"
#include "memdata/MemUtils.h"
#include "odbc/ODBCDataTypeMap.h"
#include "odbc/ODBC_DataTypeMap.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SNoSQLiteCommand{"odbc_params.snosqlitecommand", "Parameters need an SQLite command"};
inline constexpr TResString SParamValueChanged{"odbc_params.sparamvaluechanged", "Parameter %s changed during the execution"};
inline constexpr TResString SParamCountChanged{"odbc_params.sparamcountchanged", "The statement has more parameters than were bound"};
// clang-format on

// The column size of SQL_WVARCHAR without a declared length, until the catalog answers one.
constexpr int32_t cDefaultWVarCharSize = 4000;
constexpr int64_t cDefaultParam = -5;  // SQL_DEFAULT_PARAM

template <typename T>
T Load(const uint8_t* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

const uint8_t* Advance(const void* Base, uint64_t By) {
  if (!Base) return nullptr;
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(Base) + By);
}

bool IsAtExecLength(int64_t Length) {
  return Length == SQL_DATA_AT_EXEC || Length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// How a C type is read: source kind and integer width; false for types without a path.
bool SourceOf(int16_t CType, TParamSource& Source, uint8_t& Width) {
  Width = 0;
  switch (CType) {
    case SQL_C_CHAR:
      Source = psChar;
      return true;
    case SQL_C_WCHAR:
      Source = psWChar;
      return true;
    case SQL_C_BINARY:
      Source = psBinary;
      return true;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      Source = psSigned, Width = 1;
      return true;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      Source = psSigned, Width = 2;
      return true;
    case SQL_C_SLONG:
    case SQL_C_LONG:
      Source = psSigned, Width = 4;
      return true;
    case SQL_C_SBIGINT:
      Source = psSigned, Width = 8;
      return true;
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
      Source = psUnsigned, Width = 1;
      return true;
    case SQL_C_USHORT:
      Source = psUnsigned, Width = 2;
      return true;
    case SQL_C_ULONG:
      Source = psUnsigned, Width = 4;
      return true;
    case SQL_C_UBIGINT:
      Source = psUnsigned, Width = 8;
      return true;
    case SQL_C_FLOAT:
      Source = psFloat;
      return true;
    case SQL_C_DOUBLE:
      Source = psDouble;
      return true;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      Source = psDate;
      return true;
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      Source = psTime;
      return true;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      Source = psTimestamp;
      return true;
    case SQL_C_NUMERIC:
      Source = psNumeric;
      return true;
    case SQL_C_GUID:
      Source = psGuid;
      return true;
    default:
      if (CType >= SQL_C_INTERVAL_YEAR && CType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        Source = psInterval;
        Width = static_cast<uint8_t>(CType - 100);
        return true;
      }
      return false;
  }
}

// The interval kinds of years and months; the others count days and time.
bool IsYearMonthKind(int32_t Kind) { return Kind == 1 || Kind == 2 || Kind == 7; }

// The engine's form of a parameter of SQL type SQLType, with the range of integer types.
void TargetOf(int16_t SQLType, TParamPlan& Plan) {
  auto Range = [&](int64_t Min, uint64_t Max) {
    Plan.Target = ptInteger;
    Plan.Min = Min;
    Plan.Max = Max;
  };
  Plan.IntervalKind = SQLType >= SQL_INTERVAL_YEAR && SQLType <= SQL_INTERVAL_MINUTE_TO_SECOND
                          ? static_cast<uint8_t>(SQLType - 100)
                          : 0;
  // A signed integer type takes the unsigned C type of its width as its own.
  const bool Unsigned = Plan.Source == psUnsigned && Plan.CType != SQL_C_BIT;
  switch (SQLType) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      Plan.Target = ptBlob;
      break;
    case SQL_BIT:
      Range(0, 1);
      break;
    case SQL_TINYINT:
      if (Unsigned && Plan.Width == 1)
        Range(0, UINT8_MAX);
      else
        Range(INT8_MIN, INT8_MAX);
      break;
    case SQL_SMALLINT:
      if (Unsigned && Plan.Width == 2)
        Range(0, UINT16_MAX);
      else
        Range(INT16_MIN, INT16_MAX);
      break;
    case SQL_INTEGER:
      if (Unsigned && Plan.Width == 4)
        Range(0, UINT32_MAX);
      else
        Range(INT32_MIN, INT32_MAX);
      break;
    case SQL_BIGINT:
      if (Unsigned && Plan.Width == 8)
        Range(0, UINT64_MAX);
      else
        Range(INT64_MIN, INT64_MAX);
      break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      Plan.Target = ptReal;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      Plan.Target = ptNumeric;
      break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      Plan.Target = ptDate;
      break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      Plan.Target = ptTime;
      break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      Plan.Target = ptTimestamp;
      break;
    default:  // character types, GUID, intervals and the others: text
      Plan.Target = ptText;
      break;
  }
}

// Whether values of Source can reach Target.
bool HasPath(TParamSource Source, TParamTarget Target) {
  switch (Source) {
    case psChar:
    case psWChar:
      return true;
    case psBinary:
      return Target == ptText || Target == ptBlob;
    case psSigned:
    case psUnsigned:
    case psFloat:
    case psDouble:
    case psNumeric:
      return Target == ptText || Target == ptInteger || Target == ptReal || Target == ptNumeric;
    case psDate:
      return Target == ptText || Target == ptDate || Target == ptTimestamp;
    case psTime:
      return Target == ptText || Target == ptTime;
    case psTimestamp:
      return Target == ptText || Target == ptDate || Target == ptTime || Target == ptTimestamp;
    case psGuid:
      return Target == ptText;
    case psInterval:  // numbers only from a single field, checked with the kind
      return Target == ptText || Target == ptInteger || Target == ptNumeric;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Date and time values

struct TStamp {
  int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fraction = 0;  // nanoseconds
};

bool IsLeap(int32_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

bool ValidDate(const TStamp& T) {
  static constexpr int8_t Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (T.Year < 1 || T.Year > 9999 || T.Month < 1 || T.Month > 12 || T.Day < 1) return false;
  return T.Day <= Days[T.Month - 1] + (T.Month == 2 && IsLeap(T.Year) ? 1 : 0);
}

bool ValidTime(const TStamp& T) {
  return T.Hour >= 0 && T.Hour < 24 && T.Minute >= 0 && T.Minute < 60 && T.Second >= 0 &&
         T.Second < 60 && T.Fraction < 1000000000u;
}

void PutDigits(std::string& Out, int32_t Value, int32_t Digits) {
  char Buffer[12];
  for (int32_t I = Digits - 1; I >= 0; --I) {
    Buffer[I] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  }
  Out.append(Buffer, static_cast<size_t>(Digits));
}

void FormatDate(std::string& Out, const TStamp& T) {
  PutDigits(Out, T.Year, 4);
  Out += '-';
  PutDigits(Out, T.Month, 2);
  Out += '-';
  PutDigits(Out, T.Day, 2);
}

// "hh:nn:ss" with the fraction in microseconds, its trailing zeros dropped.
void FormatTime(std::string& Out, const TStamp& T, bool WithFraction) {
  PutDigits(Out, T.Hour, 2);
  Out += ':';
  PutDigits(Out, T.Minute, 2);
  Out += ':';
  PutDigits(Out, T.Second, 2);
  const uint32_t Micro = T.Fraction / 1000;
  if (!WithFraction || Micro == 0) return;
  std::string Digits;
  PutDigits(Digits, static_cast<int32_t>(Micro), 6);
  while (Digits.back() == '0') Digits.pop_back();
  Out += '.';
  Out += Digits;
}

std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// Exactly Count digits at S[At].
bool ReadDigits(std::string_view S, size_t& At, size_t Count, int32_t& Value) {
  if (At + Count > S.size()) return false;
  Value = 0;
  for (size_t I = 0; I < Count; ++I) {
    const char C = S[At + I];
    if (C < '0' || C > '9') return false;
    Value = Value * 10 + (C - '0');
  }
  At += Count;
  return true;
}

bool ReadTimeText(std::string_view S, size_t& At, TStamp& T) {
  if (!ReadDigits(S, At, 2, T.Hour) || At >= S.size() || S[At++] != ':' ||
      !ReadDigits(S, At, 2, T.Minute) || At >= S.size() || S[At++] != ':' ||
      !ReadDigits(S, At, 2, T.Second))
    return false;
  if (At < S.size() && S[At] == '.') {
    ++At;
    uint32_t Scale = 100000000;
    size_t Start = At;
    for (; At < S.size() && S[At] >= '0' && S[At] <= '9'; ++At) {
      T.Fraction += static_cast<uint32_t>(S[At] - '0') * Scale;
      Scale /= 10;
    }
    if (At == Start) return false;
  }
  return ValidTime(T);
}

// Date, time or timestamp text; HasDate and HasTime tell which parts it had.
bool ParseStamp(std::string_view S, TStamp& T, bool& HasDate, bool& HasTime) {
  S = Trimmed(S);
  size_t At = 0;
  HasDate = HasTime = false;
  if (S.size() >= 5 && S[2] == ':') {
    HasTime = ReadTimeText(S, At, T);
    return HasTime && At == S.size();
  }
  if (!ReadDigits(S, At, 4, T.Year) || At >= S.size() || S[At++] != '-' ||
      !ReadDigits(S, At, 2, T.Month) || At >= S.size() || S[At++] != '-' ||
      !ReadDigits(S, At, 2, T.Day) || !ValidDate(T))
    return false;
  HasDate = true;
  if (At == S.size()) return true;
  if (S[At] != ' ' && S[At] != 'T') return false;
  ++At;
  HasTime = ReadTimeText(S, At, T);
  return HasTime && At == S.size();
}

// The engine text of a date-time value for Target.
TSQLState FormatStamp(TParamTarget Target, const TStamp& T, bool HasDate, bool HasTime,
                      std::string& Out) {
  Out.clear();
  switch (Target) {
    case ptDate:
      if (HasTime && (T.Hour || T.Minute || T.Second || T.Fraction)) return ss22008;
      FormatDate(Out, T);
      return ssSuccess;
    case ptTime:
      if (!HasTime) return ss07006;
      FormatTime(Out, T, false);
      return T.Fraction ? ss22008 : ssSuccess;
    default:  // timestamp and text
      if (!HasDate && Target == ptTimestamp) return ss07006;
      if (HasDate) FormatDate(Out, T);
      if (HasTime || Target == ptTimestamp) {
        if (HasDate) Out += ' ';
        FormatTime(Out, T, true);
      }
      return ssSuccess;
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

template <typename T>
void AppendNumber(std::string& Out, T Value) {
  char Buffer[40];
  auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  Out.append(Buffer, Result.ptr);
}

// A number of the text: an integer when it has only digits, else a double. False for anything
// that is not a numeric literal.
bool ParseNumber(std::string_view S, bool& IsInteger, int64_t& Integer, double& Real) {
  S = Trimmed(S);
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const char* End = S.data() + S.size();
  auto I = std::from_chars(S.data(), End, Integer);
  if (I.ec == std::errc() && I.ptr == End) {
    IsInteger = true;
    Real = static_cast<double>(Integer);
    return true;
  }
  auto D = std::from_chars(S.data(), End, Real, std::chars_format::general);
  if (D.ec != std::errc() || D.ptr != End || !std::isfinite(Real)) return false;
  IsInteger = false;
  return true;
}

TSQLState RealToInteger(double Real, const TParamPlan& Plan, TParamValue& Value) {
  if (!std::isfinite(Real)) return ss22003;
  const double Whole = std::trunc(Real);
  if (Whole < static_cast<double>(Plan.Min) || Whole >= 9223372036854775808.0 ||
      (Plan.Max < static_cast<uint64_t>(INT64_MAX) && Whole > static_cast<double>(Plan.Max)))
    return ss22003;
  Value.Kind = TParamValue::vkInteger;
  Value.Integer = static_cast<int64_t>(Whole);
  return Whole != Real ? ss01S07 : ssSuccess;
}

// An unsigned magnitude beyond the 64-bit signed range is kept exact as text.
TSQLState UnsignedValue(uint64_t U, TParamPlan& Plan, TParamValue& Value) {
  if (U <= static_cast<uint64_t>(INT64_MAX)) {
    Value.Kind = TParamValue::vkInteger;
    Value.Integer = static_cast<int64_t>(U);
    return ssSuccess;
  }
  Plan.Scratch.clear();
  AppendNumber(Plan.Scratch, U);
  Value.Kind = TParamValue::vkText;
  Value.Data = Plan.Scratch.data();
  Value.Size = Plan.Scratch.size();
  return ssSuccess;
}

void TextValue(TParamPlan& Plan, TParamValue& Value) {
  Value.Kind = TParamValue::vkText;
  Value.Data = Plan.Scratch.data();
  Value.Size = Plan.Scratch.size();
}

// An integer value for Plan's target.
TSQLState FromInteger(bool Negative, int64_t Signed, uint64_t Unsigned, TParamPlan& Plan,
                      TParamValue& Value) {
  switch (Plan.Target) {
    case ptInteger:
      if (Negative ? Signed < Plan.Min : Unsigned > Plan.Max) return ss22003;
      if (Negative) {
        Value.Kind = TParamValue::vkInteger;
        Value.Integer = Signed;
        return ssSuccess;
      }
      return UnsignedValue(Unsigned, Plan, Value);
    case ptReal:
      Value.Kind = TParamValue::vkReal;
      Value.Real = Negative ? static_cast<double>(Signed) : static_cast<double>(Unsigned);
      return ssSuccess;
    case ptNumeric:
      if (Negative) {
        Value.Kind = TParamValue::vkInteger;
        Value.Integer = Signed;
        return ssSuccess;
      }
      return UnsignedValue(Unsigned, Plan, Value);
    default:  // text
      Plan.Scratch.clear();
      if (Negative)
        AppendNumber(Plan.Scratch, Signed);
      else
        AppendNumber(Plan.Scratch, Unsigned);
      TextValue(Plan, Value);
      return ssSuccess;
  }
}

TSQLState FromReal(double Real, bool IsFloat, TParamPlan& Plan, TParamValue& Value) {
  switch (Plan.Target) {
    case ptInteger:
      return RealToInteger(Real, Plan, Value);
    case ptReal:
    case ptNumeric:
      Value.Kind = TParamValue::vkReal;
      Value.Real = Real;
      return ssSuccess;
    default:  // text: the shortest digits that read back to the same value
      Plan.Scratch.clear();
      if (IsFloat)
        AppendNumber(Plan.Scratch, static_cast<float>(Real));
      else
        AppendNumber(Plan.Scratch, Real);
      TextValue(Plan, Value);
      return ssSuccess;
  }
}

// Text (UTF-8 at Text) for Plan's target; Text may be the plan's scratch buffer.
TSQLState FromText(const char* Text, size_t Size, TParamPlan& Plan, TParamValue& Value) {
  const std::string_view S(Text ? Text : "", Text ? Size : 0);
  switch (Plan.Target) {
    case ptText:
    case ptBlob:
      Value.Kind = Plan.Target == ptText ? TParamValue::vkText : TParamValue::vkBlob;
      Value.Data = S.data();
      Value.Size = S.size();
      return ssSuccess;
    case ptInteger:
    case ptReal:
    case ptNumeric: {
      bool IsInteger = false;
      int64_t Integer = 0;
      double Real = 0;
      if (!ParseNumber(S, IsInteger, Integer, Real)) return ss22018;
      if (Plan.Target == ptNumeric) {
        // Decimal text keeps its digits; the column's affinity decides its storage.
        if (IsInteger)
          return FromInteger(Integer < 0, Integer, static_cast<uint64_t>(Integer), Plan, Value);
        const std::string_view Number = Trimmed(S);
        Value.Kind = TParamValue::vkText;
        Value.Data = Number.data();
        Value.Size = Number.size();
        return ssSuccess;
      }
      if (IsInteger)
        return FromInteger(Integer < 0, Integer, static_cast<uint64_t>(Integer), Plan, Value);
      return FromReal(Real, false, Plan, Value);
    }
    default: {
      TStamp T;
      bool HasDate = false, HasTime = false;
      if (!ParseStamp(S, T, HasDate, HasTime)) return ss22018;
      // Parsed: the text may have been in the scratch buffer, which now takes the result.
      TSQLState State = FormatStamp(Plan.Target, T, HasDate, HasTime, Plan.Scratch);
      if (State == ss07006) return ss22018;
      TextValue(Plan, Value);
      return State;
    }
  }
}

TSQLState FromStamp(const TStamp& T, bool HasDate, bool HasTime, TParamPlan& Plan,
                    TParamValue& Value) {
  const bool Valid = (!HasDate || ValidDate(T)) && (!HasTime || ValidTime(T));
  // ODBC's C-to-SQL tables: an impossible value is 22007 into a date-time type, 22008 into
  // a character type.
  if (!Valid) return Plan.Target == ptText ? ss22008 : ss22007;
  TSQLState State = FormatStamp(Plan.Target, T, HasDate, HasTime, Plan.Scratch);
  if (State > cLastWarning) return State;
  TextValue(Plan, Value);
  return State;
}

// ---------------------------------------------------------------------------------------------
// Intervals

// The fields after the leading one stay within their units (ODBC's interval literal rules).
bool ValidIntervalFields(const TODBCInterval& I, int32_t Kind) {
  const bool Seconds = Kind == 6 || Kind == 10 || Kind == 12 || Kind == 13;
  if (I.Sign < 0 || I.Sign > 1 || (Seconds && I.Slot[4] >= 1000000)) return false;
  switch (Kind) {
    case 7:
      return I.Slot[1] < 12;
    case 8:
      return I.Slot[1] < 24;
    case 9:
      return I.Slot[1] < 24 && I.Slot[2] < 60;
    case 10:
      return I.Slot[1] < 24 && I.Slot[2] < 60 && I.Slot[3] < 60;
    case 11:
      return I.Slot[2] < 60;
    case 12:
      return I.Slot[2] < 60 && I.Slot[3] < 60;
    case 13:
      return I.Slot[3] < 60;
    default:
      return true;
  }
}

// An interval of the plan's kind: its literal text (in the kind of an interval SQL type), or
// the value of a single field as a number.
TSQLState FromInterval(const TODBCInterval& Source, TParamPlan& Plan, TParamValue& Value) {
  const int32_t Kind = Plan.Width;
  if (!ValidIntervalFields(Source, Kind)) return ss22015;
  using C = TSQLODBCDataConverters;
  if (Plan.Target == ptInteger || Plan.Target == ptNumeric) {
    int64_t Whole = 0;
    const TConvertStatus Status = C::IntervalToInt64(Source, Kind, Whole);
    if (Status == csInvalidDataMapping) return ss07006;
    if (Plan.Target == ptNumeric && Status == csFractionTruncated) {
      // Seconds keep their fraction as exact decimal text.
      Plan.Scratch.clear();
      if (Source.Sign == 1) Plan.Scratch += '-';
      AppendNumber(Plan.Scratch, Source.Slot[3]);
      std::string Digits;
      PutDigits(Digits, static_cast<int32_t>(Source.Slot[4]), cIntervalFractionDigits);
      while (Digits.back() == '0') Digits.pop_back();
      Plan.Scratch += '.';
      Plan.Scratch += Digits;
      TextValue(Plan, Value);
      return ssSuccess;
    }
    const TSQLState State =
        FromInteger(Whole < 0, Whole, static_cast<uint64_t>(Whole), Plan, Value);
    return State == ssSuccess && Status == csFractionTruncated ? ss01S07 : State;
  }
  TODBCInterval Text = Source;
  int32_t TextKind = Kind;
  if (Plan.IntervalKind && Plan.IntervalKind != Kind) {
    // Another kind of the same class: a field it lacks must be 0 (22015).
    bool Write = false;
    const TConvertStatus Status =
        C::IntervalToInterval(Source, Kind, Text, Plan.IntervalKind, false, Write);
    if (Status == csInvalidDataMapping) return ss07006;
    if (Status != csSuccess || !Write) return ss22015;
    TextKind = Plan.IntervalKind;
  }
  Plan.Scratch.clear();
  C::IntervalToText(Text, TextKind, std::numeric_limits<int32_t>::max(), Plan.Scratch);
  TextValue(Plan, Value);
  return ssSuccess;
}

}  // namespace

// Where every value of the source reaches the target unchanged.
TParamFast FastPathOf(const TParamPlan& Plan) {
  switch (Plan.Source) {
    case psSigned:
      if (Plan.Target != ptInteger) return pfNone;
      if (Plan.Width == 8 && Plan.Min == INT64_MIN && Plan.Max >= static_cast<uint64_t>(INT64_MAX))
        return pfInt64;
      if (Plan.Width == 4 && Plan.Min <= INT32_MIN && Plan.Max >= static_cast<uint64_t>(INT32_MAX))
        return pfInt32;
      return pfNone;
    case psDouble:
      return Plan.Target == ptReal || Plan.Target == ptNumeric ? pfDouble : pfNone;
    case psChar:
      return Plan.Target == ptText ? pfText : pfNone;
    case psBinary:
      return pfBytes;
    default:
      return pfNone;
  }
}

namespace {

// The plan's fast conversion of a value of Size bytes at Data; false where the plan has none.
// Only the fields of the value's kind are written.
inline bool ConvertFast(const TParamPlan& Plan, const uint8_t* Data, uint64_t Size,
                        TParamValue& Value, TSQLState& State) {
  State = ssSuccess;
  switch (Plan.Fast) {
    case pfNone:
      return false;
    case pfInt32:
      Value.Kind = TParamValue::vkInteger;
      Value.Integer = Load<int32_t>(Data);
      return true;
    case pfInt64:
      Value.Kind = TParamValue::vkInteger;
      Value.Integer = Load<int64_t>(Data);
      return true;
    case pfDouble:
      Value.Kind = TParamValue::vkReal;
      Value.Real = Load<double>(Data);
      return true;
    case pfText:
      if (Plan.MaxUnits && Size > Plan.MaxUnits) {
        State = ss22001;
        return true;
      }
      Value.Kind = TParamValue::vkText;
      Value.Data = Data ? reinterpret_cast<const char*>(Data) : "";
      Value.Size = Data ? Size : 0;
      return true;
    case pfBytes:
      if (Plan.MaxUnits && Size > Plan.MaxUnits) {
        State = ss22001;
        return true;
      }
      Value.Kind = TParamValue::vkBlob;
      Value.Data = reinterpret_cast<const char*>(Data);
      Value.Size = Size;
      return true;
  }
  return false;
}

TSQLState ConvertGeneral(TParamPlan& Plan, const uint8_t* Data, uint64_t Size, TParamValue& Value);

}  // namespace

TSQLState ConvertParamValue(TParamPlan& Plan, const uint8_t* Data, int64_t Length,
                            TParamValue& Value) {
  Value = TParamValue();
  const auto Size = static_cast<uint64_t>(Length);
  TSQLState State;
  if (ConvertFast(Plan, Data, Size, Value, State)) return State;
  return ConvertGeneral(Plan, Data, Size, Value);
}

namespace {

TSQLState ConvertGeneral(TParamPlan& Plan, const uint8_t* Data, uint64_t Size, TParamValue& Value) {
  if (!HasPath(Plan.Source, Plan.Target)) return ss07006;
  switch (Plan.Source) {
    case psChar:
      if (Plan.MaxUnits && Size > Plan.MaxUnits) return ss22001;
      return FromText(reinterpret_cast<const char*>(Data), Size, Plan, Value);
    case psWChar: {
      const uint64_t Units = Size / 2;
      if (Plan.MaxUnits && Units > Plan.MaxUnits) return ss22001;
      // Pieces join before decoding, so a pair split across pieces stays one character.
      std::u16string_view W;
      if (Units && reinterpret_cast<uintptr_t>(Data) % alignof(char16_t) == 0) {
        W = std::u16string_view(reinterpret_cast<const char16_t*>(Data), Units);
      } else if (Units) {
        Plan.Wide.resize(Units);
        std::memcpy(Plan.Wide.data(), Data, Units * 2);
        W = Plan.Wide;
      }
      Plan.Scratch.resize(Units * 3);
      Plan.Scratch.resize(EncodeUtf8Into(W, Plan.Scratch.data()));
      if (Plan.Target == ptBlob) {
        Value.Kind = TParamValue::vkBlob;
        Value.Data = Plan.Scratch.data();
        Value.Size = Plan.Scratch.size();
        return ssSuccess;
      }
      return FromText(Plan.Scratch.data(), Plan.Scratch.size(), Plan, Value);
    }
    case psBinary:
      // ODBC copies binary C data unchanged, whatever the SQL type.
      if (Plan.MaxUnits && Size > Plan.MaxUnits) return ss22001;
      Value.Kind = TParamValue::vkBlob;
      Value.Data = reinterpret_cast<const char*>(Data);
      Value.Size = Size;
      return ssSuccess;
    case psSigned: {
      int64_t V = 0;
      switch (Plan.Width) {
        case 1:
          V = Load<int8_t>(Data);
          break;
        case 2:
          V = Load<int16_t>(Data);
          break;
        case 4:
          V = Load<int32_t>(Data);
          break;
        default:
          V = Load<int64_t>(Data);
          break;
      }
      return FromInteger(V < 0, V, static_cast<uint64_t>(V), Plan, Value);
    }
    case psUnsigned: {
      uint64_t V = 0;
      switch (Plan.Width) {
        case 1:
          V = Load<uint8_t>(Data);
          break;
        case 2:
          V = Load<uint16_t>(Data);
          break;
        case 4:
          V = Load<uint32_t>(Data);
          break;
        default:
          V = Load<uint64_t>(Data);
          break;
      }
      return FromInteger(false, 0, V, Plan, Value);
    }
    case psFloat:
      return FromReal(Load<float>(Data), true, Plan, Value);
    case psDouble:
      return FromReal(Load<double>(Data), false, Plan, Value);
    case psDate: {
      const auto D = Load<SQL_DATE_STRUCT>(Data);
      TStamp T;
      T.Year = D.year, T.Month = D.month, T.Day = D.day;
      return FromStamp(T, true, false, Plan, Value);
    }
    case psTime: {
      const auto D = Load<SQL_TIME_STRUCT>(Data);
      TStamp T;
      T.Hour = D.hour, T.Minute = D.minute, T.Second = D.second;
      return FromStamp(T, false, true, Plan, Value);
    }
    case psTimestamp: {
      const auto D = Load<SQL_TIMESTAMP_STRUCT>(Data);
      TStamp T;
      T.Year = D.year, T.Month = D.month, T.Day = D.day;
      T.Hour = D.hour, T.Minute = D.minute, T.Second = D.second;
      T.Fraction = D.fraction;
      return FromStamp(T, true, true, Plan, Value);
    }
    case psNumeric: {
      const auto N = Load<TSQLNumericStruct>(Data);
      TSQLODBCDataConverters::NumericToText(N, '.', Plan.Scratch);
      return FromText(Plan.Scratch.data(), Plan.Scratch.size(), Plan, Value);
    }
    case psGuid: {
      const auto G = Load<SQLGUID>(Data);
      static constexpr char Hex[] = "0123456789ABCDEF";
      auto Put = [&](uint64_t V, int32_t Digits) {
        for (int32_t I = Digits - 1; I >= 0; --I) Plan.Scratch += Hex[(V >> (I * 4)) & 15];
      };
      Plan.Scratch.clear();
      Put(G.Data1, 8);
      Plan.Scratch += '-';
      Put(G.Data2, 4);
      Plan.Scratch += '-';
      Put(G.Data3, 4);
      Plan.Scratch += '-';
      for (int32_t I = 0; I < 8; ++I) {
        if (I == 2) Plan.Scratch += '-';
        Put(G.Data4[I], 2);
      }
      TextValue(Plan, Value);
      return ssSuccess;
    }
    case psInterval:
      return FromInterval(LoadODBCInterval(Data), Plan, Value);
  }
  return ss07006;
}

}  // namespace

bool PlanValueConversion(int16_t CType, int16_t SQLType, uint16_t DataType, uint16_t SubType,
                         TParamPlan& Plan) {
  Plan.CType = CType;
  if (Plan.CType == SQL_C_DEFAULT) {
    // The default C type of the value's type; numeric values travel as text.
    Plan.CType = DataTypeToCType(DataType, SubType);
    if (Plan.CType == SQL_C_NUMERIC || !SourceOf(Plan.CType, Plan.Source, Plan.Width))
      Plan.CType = SQL_C_CHAR;
  }
  if (!SourceOf(Plan.CType, Plan.Source, Plan.Width)) return false;
  TargetOf(SQLType, Plan);
  if (!HasPath(Plan.Source, Plan.Target)) return false;
  if (Plan.Source == psInterval) {
    // Numbers take a single field; an interval type takes a kind of the same class. Bits and
    // GUIDs take no interval.
    if (SQLType == SQL_BIT || SQLType == SQL_GUID) return false;
    if (Plan.Target != ptText && Plan.Width > 6) return false;
    if (Plan.IntervalKind && IsYearMonthKind(Plan.IntervalKind) != IsYearMonthKind(Plan.Width))
      return false;
  }
  const int16_t Fixed = GetCTypeSize(Plan.CType);
  Plan.FixedSize = Fixed > 0 ? static_cast<uint64_t>(Fixed) : 0;
  Plan.Fast = FastPathOf(Plan);
  return true;
}

namespace {

// ReadBufferValue without clearing the value first: a value of a fast plan that comes with its
// length (or has a fixed size) is converted at once.
inline TSQLState ReadBuffer(TParamPlan& Plan, const uint8_t* Data, int64_t Length,
                            TParamValue& Value) {
  if (Data && (Length >= 0 || (Length == SQL_NTS && Plan.FixedSize))) {
    TSQLState State;
    if (ConvertFast(Plan, Data, Plan.FixedSize ? Plan.FixedSize : static_cast<uint64_t>(Length),
                    Value, State))
      return State;
  }
  return ReadBufferValue(Plan, Data, Length, Value);
}

}  // namespace

TSQLState ReadBufferValue(TParamPlan& Plan, const uint8_t* Data, int64_t Length,
                          TParamValue& Value) {
  Value = TParamValue();
  if (Length == cDefaultParam) return ss07S01;
  if (Length < 0 && Length != SQL_NTS) return ssHY090;
  if (!Data) {
    // Only an empty string may come without a buffer.
    if ((Plan.Source == psChar || Plan.Source == psWChar) && Length == 0) {
      Value.Kind = TParamValue::vkText;
      Value.Data = "";
      return ssSuccess;
    }
    return ssHY009;
  }
  if (Plan.FixedSize) {
    Length = static_cast<int64_t>(Plan.FixedSize);
  } else if (Length == SQL_NTS) {
    // A text without its terminating zero ends with its buffer, when the buffer's length is
    // known.
    const uint64_t Room = Plan.BufferLength ? Plan.BufferLength : UINT64_MAX;
    if (Plan.Source == psChar) {
      uint64_t Bytes = 0;
      while (Bytes < Room && Data[Bytes] != 0) ++Bytes;
      Length = static_cast<int64_t>(Bytes);
    } else if (Plan.Source == psWChar) {
      uint64_t Units = 0;
      while ((Units + 1) * 2 <= Room && Load<char16_t>(Data + Units * 2) != 0) ++Units;
      Length = static_cast<int64_t>(Units * 2);
    } else {
      Length = static_cast<int64_t>(Plan.BufferLength);
    }
  }
  return ConvertParamValue(Plan, Data, Length, Value);
}

void ResetPieces(TParamPlan& Plan) noexcept {
  Plan.Pieces.clear();
  Plan.PieceCount = 0;
  Plan.PieceNull = false;
}

TSQLState AppendPiece(TParamPlan& Plan, const void* Data, int64_t Length) {
  if (Length == cDefaultParam) return ss07S01;
  // A null value is one piece: nothing joins it (HY020, attempt to concatenate a null value).
  if (Length == SQL_NULL_DATA) {
    if (Plan.PieceCount) return ssHY020;
    Plan.PieceNull = true;
    Plan.PieceCount = 1;
    return ssSuccess;
  }
  if (Length < 0 && Length != SQL_NTS) return ssHY090;
  if (Plan.PieceNull) return ssHY020;
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  if (Plan.FixedSize) {
    // A fixed-size value comes in one piece.
    if (Plan.PieceCount) return ssHY019;
    if (!Bytes) return ssHY009;
    Plan.Pieces.assign(reinterpret_cast<const char*>(Bytes), Plan.FixedSize);
    Plan.PieceCount = 1;
    return ssSuccess;
  }
  uint64_t Size = static_cast<uint64_t>(Length);
  if (Length == SQL_NTS) {
    if (!Bytes) return ssHY009;
    if (Plan.Source == psWChar) {
      Size = 0;
      while (Load<char16_t>(Bytes + Size) != 0) Size += 2;
    } else if (Plan.Source == psChar) {
      Size = std::strlen(reinterpret_cast<const char*>(Bytes));
    } else {
      return ssHY090;
    }
  }
  if (Size && !Bytes) return ssHY009;
  if (Size) Plan.Pieces.append(reinterpret_cast<const char*>(Bytes), Size);
  ++Plan.PieceCount;
  return ssSuccess;
}

TSQLState ReadPieces(TParamPlan& Plan, TParamValue& Value) {
  Value = TParamValue();
  Value.Kind = TParamValue::vkNull;
  if (Plan.PieceNull || Plan.PieceCount == 0) return ssSuccess;
  if (Plan.FixedSize && Plan.Pieces.size() < Plan.FixedSize) return ssHY090;
  return ConvertParamValue(Plan, reinterpret_cast<const uint8_t*>(Plan.Pieces.data()),
                           static_cast<int64_t>(Plan.Pieces.size()), Value);
}

// ---------------------------------------------------------------------------------------------
// The plan

bool TODBCParams::BuildPlan(int32_t Number, TAppDesc& App, TIPDesc& Imp, TParamPlan& Plan) {
  Plan.Number = Number;
  Plan.Output = Imp.GetParameterType() == SQL_PARAM_OUTPUT;
  if (!Imp.IsConsistent()) {
    FStmt.PostState(ssHY021);
    return false;
  }
  if (Plan.Output) return true;
  if (!App.DataPointer && !App.OctetLengthPointer) {
    FStmt.PostState(ss07002);
    return false;
  }
  if (!PlanValueConversion(App.GetConciseType(), Imp.GetConciseType(),
                           static_cast<uint16_t>(Imp.DataType), static_cast<uint16_t>(Imp.SubType),
                           Plan)) {
    FStmt.PostState(ss07006);
    return false;
  }
  // A column size of 0 sets no limit.
  Plan.MaxUnits =
      Plan.Target == ptText || Plan.Target == ptBlob ? static_cast<uint64_t>(Imp.ValueSize) : 0;
  const int64_t Octets = App.GetOctetLength();
  Plan.BufferLength = Octets > 0 ? static_cast<uint64_t>(Octets) : 0;
  Plan.DataBase = static_cast<const uint8_t*>(App.DataPointer);
  Plan.IndicatorBase = static_cast<const uint8_t*>(App.IndicatorPointer);
  Plan.LengthBase = static_cast<const uint8_t*>(App.OctetLengthPointer);
  return true;
}

namespace {

TParamBindingKey BindingKey(const TAppDesc& App, const TIPDesc& Imp) {
  TParamBindingKey Key;
  Key.Data = App.DataPointer;
  Key.Indicator = App.IndicatorPointer;
  Key.Length = App.OctetLengthPointer;
  Key.OctetLength = App.OctetLength;
  Key.AppLength = App.Length;
  Key.AppType = App.Type;
  Key.AppCode = App.IntervalCode;
  Key.ImpLength = Imp.Length;
  Key.ValueSize = Imp.ValueSize;
  Key.ImpType = Imp.Type;
  Key.ImpCode = Imp.IntervalCode;
  Key.Precision = Imp.Precision;
  Key.Scale = Imp.Scale;
  Key.DataType = Imp.DataType;
  Key.ParameterType = Imp.ParameterType;
  return Key;
}

}  // namespace

// The plans are decided again only when a binding changed since the last execution. While
// neither parameter descriptor changed (same descriptors, same epochs) the keys are not read.
bool TODBCParams::BuildPlans(int32_t Count) {
  TODBCDescriptors& Apd = FStmt.GetAPD();
  TODBCDescriptors& Ipd = FStmt.GetIPD();
  // Neither descriptor changed since the plans were decided: only the bind offset is read.
  if (FKeyAPD == &Apd && FKeyIPD == &Ipd && FKeyAPDEpoch == Apd.GetEpoch() &&
      FKeyIPDEpoch == Ipd.GetEpoch() && FAddressesValid &&
      FPlans.size() == static_cast<size_t>(Count) && FKeys.size() == static_cast<size_t>(Count)) {
    const SQLLEN* At = Apd.GetBindOffsetPointer();
    const auto Offset =
        static_cast<uint64_t>(At ? Load<SQLLEN>(reinterpret_cast<const uint8_t*>(At)) : 0);
    if (Offset != FAddressOffset) {
      ResolveAddresses(Offset);
      FAddressOffset = Offset;
    }
    return true;
  }
  return RebuildPlans(Count);
}

// Compares the bindings with the keys and decides the plans again where they changed.
bool TODBCParams::RebuildPlans(int32_t Count) {
  TODBCDescriptors& Apd = FStmt.GetAPD();
  TODBCDescriptors& Ipd = FStmt.GetIPD();
  auto App = [&](int32_t I) -> TAppDesc& { return static_cast<TAppDesc&>(Apd.GetRecord(I + 1)); };
  auto Imp = [&](int32_t I) -> TIPDesc& { return static_cast<TIPDesc&>(Ipd.GetRecord(I + 1)); };
  auto Key = [&](int32_t I) {
    return BindingKey(static_cast<const TAppDesc&>(Apd.ReadRecord(I + 1)),
                      static_cast<const TIPDesc&>(Ipd.ReadRecord(I + 1)));
  };
  bool Same = FKeys.size() == static_cast<size_t>(Count) &&
              FPlans.size() == static_cast<size_t>(Count) && FKeyAPD == &Apd &&
              FKeyBindType == Apd.GetBindType();
  if (!Same || FKeyIPD != &Ipd || FKeyAPDEpoch != Apd.GetEpoch() ||
      FKeyIPDEpoch != Ipd.GetEpoch()) {
    for (int32_t I = 0; Same && I < Count; ++I) Same = FKeys[static_cast<size_t>(I)] == Key(I);
  }
  if (!Same) {
    ++FPlansVersion;
    FKeys.clear();
    FPlans.resize(static_cast<size_t>(Count));
    for (int32_t I = 0; I < Count; ++I) {
      TParamPlan& Plan = FPlans[static_cast<size_t>(I)];
      // The buffers keep their room from execution to execution.
      std::string Scratch = std::move(Plan.Scratch), Pieces = std::move(Plan.Pieces);
      std::u16string Wide = std::move(Plan.Wide);
      Plan = TParamPlan();
      Plan.Scratch = std::move(Scratch);
      Plan.Pieces = std::move(Pieces);
      Plan.Wide = std::move(Wide);
      if (!BuildPlan(I + 1, App(I), Imp(I), Plan)) {
        // A refused binding leaves no plans behind for the next execution to take as decided.
        FPlans.clear();
        FAddressesValid = false;
        return false;
      }
    }
    for (int32_t I = 0; I < Count; ++I) FKeys.push_back(Key(I));
    FHasOutputs = std::any_of(FPlans.begin(), FPlans.end(),
                              [](const TParamPlan& Plan) { return Plan.Output; });
    FPlainPlans = std::all_of(FPlans.begin(), FPlans.end(), [](const TParamPlan& Plan) {
      return Plan.Output || Plan.Fast != pfNone;
    });
    FKeyAPD = &Apd;
    FKeyBindType = Apd.GetBindType();
  }
  FKeyIPD = &Ipd;
  FKeyAPDEpoch = Apd.GetEpoch();
  FKeyIPDEpoch = Ipd.GetEpoch();
  // The pieces and the values kept are reset by each set's read (PutParamSet), before a value
  // is bound or a piece taken.
  // The bind offset is read once per execution; the addresses follow it and the plans.
  uint64_t Offset = 0;
  if (const void* At = Apd.GetBindOffsetPointer()) {
    SQLLEN BindOffset;
    std::memcpy(&BindOffset, At, sizeof BindOffset);
    Offset = static_cast<uint64_t>(BindOffset);
  }
  if (!Same || !FAddressesValid || Offset != FAddressOffset) {
    ResolveAddresses(Offset);
    FAddressOffset = Offset;
    FAddressesValid = true;
  }
  return true;
}

// Null tests look at the pointers as bound.
void TODBCParams::ResolveAddresses(uint64_t Offset) {
  TODBCDescriptors& Apd = FStmt.GetAPD();
  const bool RowWise = Apd.GetBindType() != SQL_BIND_BY_COLUMN;
  for (TParamPlan& Plan : FPlans) {
    if (Plan.Output) continue;
    Plan.Data = Advance(Plan.DataBase, Offset);
    Plan.Indicator = Advance(Plan.IndicatorBase, Offset);
    Plan.Length = Advance(Plan.LengthBase, Offset);
    Plan.DataStride = RowWise ? static_cast<uint64_t>(Apd.GetBindType())
                              : (Plan.FixedSize ? Plan.FixedSize : Plan.BufferLength);
    Plan.LengthStride = RowWise ? static_cast<uint64_t>(Apd.GetBindType()) : sizeof(SQLLEN);
  }
}

// ---------------------------------------------------------------------------------------------
// Values of a set

namespace {

// The length set Set's value comes with: the octet length as bound, else the C type's size or
// SQL_NTS; Null when the indicator reads SQL_NULL_DATA.
inline int64_t SetLength(const TParamPlan& Plan, uint64_t Set, bool& Null) {
  const uint64_t At = Set * Plan.LengthStride;
  Null = Plan.Indicator && Load<SQLLEN>(Plan.Indicator + At) == SQL_NULL_DATA;
  if (Plan.Length) return Load<SQLLEN>(Plan.Length + At);
  return Plan.FixedSize ? static_cast<int64_t>(Plan.FixedSize) : SQL_NTS;
}

// Text or bytes converted into the plan's scratch buffer, which the next value overwrites.
bool InScratch(const TParamPlan& Plan, const TParamValue& Value) {
  return (Value.Kind == TParamValue::vkText || Value.Kind == TParamValue::vkBlob) && Value.Size &&
         !Plan.Scratch.empty() && Value.Data >= Plan.Scratch.data() &&
         Value.Data < Plan.Scratch.data() + Plan.Scratch.size();
}

}  // namespace

bool TODBCParams::IsAtExec(const TParamPlan& Plan, uint64_t Set) const {
  if (Plan.Output || !Plan.Length) return false;
  bool Null = false;
  const int64_t Length = SetLength(Plan, Set, Null);
  return !Null && IsAtExecLength(Length);
}

bool TODBCParams::AnyAtExec() const {
  for (const TParamPlan& Plan : FPlans) {
    if (Plan.Output || !Plan.Length) continue;
    for (uint64_t Set = 0, At = 0; Set < FSetCount; ++Set, At += Plan.LengthStride)
      if (IsAtExecLength(Load<SQLLEN>(Plan.Length + At)) &&
          !(Plan.Indicator && Load<SQLLEN>(Plan.Indicator + At) == SQL_NULL_DATA))
        return true;
  }
  return false;
}

TSQLState TODBCParams::ReadValue(TParamPlan& Plan, uint64_t Set, int64_t Length, bool Null,
                                 TParamValue& Value) {
  if (Plan.Output || Null) {
    Value.Kind = TParamValue::vkNull;
    return ssSuccess;
  }
  if (IsAtExecLength(Length)) return ReadPieces(Plan, Value);
  return ReadBuffer(Plan, Plan.Data ? Plan.Data + Set * Plan.DataStride : nullptr, Length, Value);
}

TSQLState TODBCParams::ReadValue(TParamPlan& Plan, uint64_t Set, TParamValue& Value) {
  bool Null = false;
  const int64_t Length = Plan.Output ? 0 : SetLength(Plan, Set, Null);
  return ReadValue(Plan, Set, Length, Null, Value);
}

// Reads set Set's value where the execution binds it from. One execution per set binds the
// values its check has just read; a batch keeps those that do not live in the scratch buffer,
// which the next set overwrites, and reads the others again as it binds them.
TSQLState TODBCParams::ReadAndKeep(TParamPlan& Plan, uint64_t Set, int64_t Length, bool Null) {
  TParamValue& Kept = FBatch
                          ? FBatchValues[Set * FPlans.size() + static_cast<size_t>(Plan.Number - 1)]
                          : Plan.Ready;
  const TSQLState State = ReadValue(Plan, Set, Length, Null, Kept);
  if (State > cLastWarning)
    Kept.Kind = TParamValue::vkUnread;
  else if (!FBatch)
    Plan.ReadySet = Set;
  else if (InScratch(Plan, Kept))
    Kept.Kind = TParamValue::vkUnread;
  return State;
}

// The values supplied at execution for Set, checked once they are complete.
TSQLState TODBCParams::CheckAtExecValues(uint64_t Set) {
  TSQLState Highest = ssSuccess;
  for (TParamPlan& Plan : FPlans) {
    if (!IsAtExec(Plan, Set)) continue;
    bool Null = false;
    const int64_t Length = SetLength(Plan, Set, Null);
    const TSQLState State = ReadAndKeep(Plan, Set, Length, Null);
    if (State == ssSuccess) continue;
    FStmt.AddError(static_cast<int64_t>(Set + 1), Plan.Number, State, {});
    Highest = std::max(Highest, State);
  }
  if (Highest > cLastWarning)
    SetStatus(Set, SQL_PARAM_ERROR);
  else if (Highest > ssSuccess)
    SetStatus(Set, SQL_PARAM_SUCCESS_WITH_INFO);
  return Highest;
}

TSQLState TODBCParams::PutParamSet(uint64_t Set) {
  TSQLState Highest = ssSuccess;
  for (TParamPlan& Plan : FPlans) {
    ResetPieces(Plan);
    Plan.ReadySet = UINT64_MAX;
    bool Null = false;
    const int64_t Length = Plan.Output ? 0 : SetLength(Plan, Set, Null);
    if (!Plan.Output && !Null && IsAtExecLength(Length)) {
      FStmt.FState = ssNeedParamData;
      continue;
    }
    const TSQLState State = ReadAndKeep(Plan, Set, Length, Null);
    if (State == ssSuccess) continue;
    FStmt.AddError(static_cast<int64_t>(Set + 1), Plan.Number, State, {});
    if (State > Highest) Highest = State;
  }
  FPutNumber = 0;
  SetStatus(Set, Highest == ssSuccess      ? SQL_PARAM_SUCCESS
                 : Highest <= cLastWarning ? SQL_PARAM_SUCCESS_WITH_INFO
                                           : SQL_PARAM_ERROR);
  if (FStmt.FState != ssNeedParamData && Highest <= cLastWarning) FStmt.FState = ssBoundParams;
  return Highest;
}

// A set whose plans all take their values as they stand, each value checked, read and bound
// in one step. The checks are those of PutParamSet that such a value can fail, made on its
// length and indicator; a value that passes them converts with success. Any other value
// (no buffer, at execution, SQL_DEFAULT_PARAM, another negative length, too long) refuses the
// set, which is then read by PutParamSet: nothing has run, nothing was posted.
bool TODBCParams::BindPlainRow(TSQLiteCommand& Command, sqlite3_stmt* Statement, int32_t First,
                               int32_t Count) {
  if (First != 0 || static_cast<size_t>(Count) != FPlans.size()) return false;
  TSQLite3API& Api = Command.GetSQLiteConnection()->GetAPI();
  auto* Keep = FCopyValues ? SQLITE_TRANSIENT : SQLITE_STATIC;
  const uint64_t Set = FSet;
  for (int32_t I = 0; I < Count; ++I) {
    TParamPlan& Plan = FPlans[static_cast<size_t>(I)];
    if (Plan.PieceCount) ResetPieces(Plan);
    Plan.ReadySet = UINT64_MAX;
    const int32_t Index = I + 1;
    const uint64_t At = Set * Plan.LengthStride;
    int32_t Rc = 0;
    if (Plan.Output || (Plan.Indicator && Load<SQLLEN>(Plan.Indicator + At) == SQL_NULL_DATA)) {
      Rc = Api.sqlite3_bind_null(Statement, Index);
      if (Rc != 0) Command.CheckError(Rc);
      continue;
    }
    if (!Plan.Data) return false;
    const uint8_t* Data = Plan.Data + Set * Plan.DataStride;
    int64_t Length = Plan.Length
                         ? Load<SQLLEN>(Plan.Length + At)
                         : (Plan.FixedSize ? static_cast<int64_t>(Plan.FixedSize) : SQL_NTS);
    if (Length < 0 && Length != SQL_NTS) return false;
    switch (Plan.Fast) {
      case pfInt32:
        Rc = Api.sqlite3_bind_int64(Statement, Index, Load<int32_t>(Data));
        break;
      case pfInt64:
        Rc = Api.sqlite3_bind_int64(Statement, Index, Load<int64_t>(Data));
        break;
      case pfDouble:
        Rc = Api.sqlite3_bind_double(Statement, Index, Load<double>(Data));
        break;
      case pfText:
      case pfBytes:
        if (Length == SQL_NTS) {
          // Text ends at its zero within the buffer's length; bytes fill the buffer.
          if (Plan.Fast == pfText) {
            const uint64_t Room = Plan.BufferLength ? Plan.BufferLength : UINT64_MAX;
            uint64_t Bytes = 0;
            while (Bytes < Room && Data[Bytes] != 0) ++Bytes;
            Length = static_cast<int64_t>(Bytes);
          } else {
            Length = static_cast<int64_t>(Plan.BufferLength);
          }
        }
        if (Plan.MaxUnits && static_cast<uint64_t>(Length) > Plan.MaxUnits) return false;
        if (Length > std::numeric_limits<int>::max())
          Rc = SQLITE_TOOBIG;
        else if (Plan.Fast == pfText)
          Rc = Api.sqlite3_bind_text(Statement, Index,
                                     Length ? reinterpret_cast<const char*>(Data) : "",
                                     static_cast<int>(Length), Keep);
        else if (Length == 0)
          Rc = Api.sqlite3_bind_zeroblob(Statement, Index, 0);
        else
          Rc = Api.sqlite3_bind_blob(Statement, Index, Data, static_cast<int>(Length), Keep);
        break;
      case pfNone:
        return false;
    }
    if (Rc != 0) Command.CheckError(Rc);
  }
  return true;
}

bool TODBCParams::BindRow(TSQLiteCommand& Command, sqlite3_stmt* Statement, int32_t First,
                          int32_t Count, int32_t Row) {
  if (FPlainSet) return BindPlainRow(Command, Statement, First, Count);
  TSQLite3API& Api = Command.GetSQLiteConnection()->GetAPI();
  const uint64_t Set = FBatch ? (FUsedSets.empty() ? static_cast<uint64_t>(Row)
                                                   : FUsedSets[static_cast<size_t>(Row)])
                              : FSet;
  // A query reads its parameters again as it is fetched, after the call has returned.
  auto* Keep = FCopyValues ? SQLITE_TRANSIENT : SQLITE_STATIC;
  if (First < 0 || Count < 0 ||
      static_cast<size_t>(First) + static_cast<size_t>(Count) > FPlans.size())
    throw Exception(SParamCountChanged);
  const TParamValue* Kept = FBatch ? &FBatchValues[Set * FPlans.size()] : nullptr;
  TParamValue Read;
  for (int32_t I = 0; I < Count; ++I) {
    TParamPlan& Plan = FPlans[static_cast<size_t>(First + I)];
    const TParamValue* Value = Kept ? Kept + First + I : &Plan.Ready;
    if (Value->Kind == TParamValue::vkUnread || (!Kept && Plan.ReadySet != Set)) {
      if (ReadValue(Plan, Set, Read) > cLastWarning)
        throw Exception(SParamValueChanged, {std::to_string(Plan.Number)});
      Value = &Read;
    }
    int32_t Rc = 0;
    const int32_t Index = I + 1;
    switch (Value->Kind) {
      case TParamValue::vkUnread:  // never after ReadValue
      case TParamValue::vkNull:
        Rc = Api.sqlite3_bind_null(Statement, Index);
        break;
      case TParamValue::vkInteger:
        Rc = Api.sqlite3_bind_int64(Statement, Index, Value->Integer);
        break;
      case TParamValue::vkReal:
        Rc = Api.sqlite3_bind_double(Statement, Index, Value->Real);
        break;
      case TParamValue::vkText:
        if (Value->Size > static_cast<size_t>(std::numeric_limits<int>::max()))
          Rc = SQLITE_TOOBIG;
        else
          Rc = Api.sqlite3_bind_text(Statement, Index, Value->Size ? Value->Data : "",
                                     static_cast<int>(Value->Size), Keep);
        break;
      case TParamValue::vkBlob:
        if (Value->Size > static_cast<size_t>(std::numeric_limits<int>::max()))
          Rc = SQLITE_TOOBIG;
        else if (Value->Size == 0)
          Rc = Api.sqlite3_bind_zeroblob(Statement, Index, 0);
        else
          Rc = Api.sqlite3_bind_blob(Statement, Index, Value->Data, static_cast<int>(Value->Size),
                                     Keep);
        break;
    }
    if (Rc != 0) Command.CheckError(Rc);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sets

bool TODBCParams::IsIgnored(uint64_t Set) const {
  auto* Operations = static_cast<const uint8_t*>(FStmt.GetAPD().ArrayStatusPointer);
  return Operations &&
         Load<SQLUSMALLINT>(Operations + Set * sizeof(SQLUSMALLINT)) == SQL_PARAM_IGNORE;
}

void TODBCParams::SetStatus(uint64_t Set, SQLUSMALLINT Status) const {
  if (FPlans.empty()) return;
  if (auto* Statuses = static_cast<uint8_t*>(FStmt.GetIPD().ArrayStatusPointer))
    std::memcpy(Statuses + Set * sizeof Status, &Status, sizeof Status);
}

void TODBCParams::StoreProcessed(uint64_t Count) const {
  if (FPlans.empty()) return;
  if (void* Processed = FStmt.GetIPD().RowsProcessedPointer) {
    const SQLULEN N = Count;
    std::memcpy(Processed, &N, sizeof N);
  }
}

void TODBCParams::SizeCoreParams(int32_t Count) {
  TQVCommand& Command = *FStmt.GetRecordSet().GetCommand();
  for (int32_t I = 0; I < Command.Params.Count(); ++I) {
    TParamDesc* Param = Command.Params.GetItem(I);
    if (Param->GetArraySize() != Count) Param->SetArraySize(Count);
  }
}

// Output parameters get no value from the engine: their indicators read SQL_NULL_DATA.
void TODBCParams::WriteOutputs(uint64_t Set) {
  if (!FHasOutputs) return;
  for (TParamPlan& Plan : FPlans) {
    if (!Plan.Output) continue;
    const auto& App = static_cast<const TAppDesc&>(FStmt.GetAPD().ReadRecord(Plan.Number));
    if (void* Indicator = App.GetIndicatorAddress(Set)) {
      const SQLLEN Null = SQL_NULL_DATA;
      std::memcpy(Indicator, &Null, sizeof Null);
    } else if (App.DataPointer) {
      FStmt.AddError(static_cast<int64_t>(Set + 1), Plan.Number, ss22002, {});
    }
  }
}

namespace {

// One parameter's values over the sets of a batch, for a plan whose conversion is the fast one
// F: false at the first value it does not take as it stands (a length it must resolve, a
// missing buffer, a value too long), which the general read then handles.
template <TParamFast F>
bool ReadFastColumnAs(const TParamPlan& Plan, const std::vector<uint64_t>& Sets,
                      TParamValue* Column, size_t Stride) {
  for (const uint64_t Set : Sets) {
    TParamValue& Kept = Column[Set * Stride];
    const uint64_t At = Set * Plan.LengthStride;
    if (Plan.Indicator && Load<SQLLEN>(Plan.Indicator + At) == SQL_NULL_DATA) {
      Kept.Kind = TParamValue::vkNull;
      continue;
    }
    if (!Plan.Data) return false;
    const uint8_t* Data = Plan.Data + Set * Plan.DataStride;
    const int64_t Length = Plan.Length ? Load<SQLLEN>(Plan.Length + At) : SQL_NTS;
    if constexpr (F == pfText || F == pfBytes) {
      const auto Size = static_cast<uint64_t>(Length);
      if (Length < 0 || (Plan.MaxUnits && Size > Plan.MaxUnits)) return false;
      Kept.Kind = F == pfText ? TParamValue::vkText : TParamValue::vkBlob;
      Kept.Data = reinterpret_cast<const char*>(Data);
      Kept.Size = Size;
    } else {
      if (Length < 0 && Length != SQL_NTS) return false;
      if constexpr (F == pfDouble) {
        Kept.Kind = TParamValue::vkReal;
        Kept.Real = Load<double>(Data);
      } else {
        Kept.Kind = TParamValue::vkInteger;
        Kept.Integer = F == pfInt32 ? Load<int32_t>(Data) : Load<int64_t>(Data);
      }
    }
  }
  return true;
}

bool ReadFastColumn(const TParamPlan& Plan, const std::vector<uint64_t>& Sets, TParamValue* Column,
                    size_t Stride) {
  if (Plan.Output) return false;
  switch (Plan.Fast) {
    case pfNone:
      return false;
    case pfInt32:
      return ReadFastColumnAs<pfInt32>(Plan, Sets, Column, Stride);
    case pfInt64:
      return ReadFastColumnAs<pfInt64>(Plan, Sets, Column, Stride);
    case pfDouble:
      return ReadFastColumnAs<pfDouble>(Plan, Sets, Column, Stride);
    case pfText:
      return ReadFastColumnAs<pfText>(Plan, Sets, Column, Stride);
    case pfBytes:
      return ReadFastColumnAs<pfBytes>(Plan, Sets, Column, Stride);
  }
  return false;
}

}  // namespace

// A batch's values read parameter by parameter over all its sets, as PutParamSet reads them.
// False, with nothing posted, as soon as a value has a state to report: the sets are then read
// one by one instead.
bool TODBCParams::ReadBatchColumns(bool& Ignored) {
  FUsedSets.clear();
  for (uint64_t Set = 0; Set < FSetCount; ++Set) {
    if (IsIgnored(Set))
      Ignored = true;
    else
      FUsedSets.push_back(Set);
  }
  const size_t Stride = FPlans.size();
  for (TParamPlan& Plan : FPlans) {
    ResetPieces(Plan);
    Plan.ReadySet = UINT64_MAX;
    TParamValue* Column = FBatchValues.data() + (Plan.Number - 1);
    if (ReadFastColumn(Plan, FUsedSets, Column, Stride)) continue;
    for (const uint64_t Set : FUsedSets) {
      TParamValue& Kept = Column[Set * Stride];
      bool Null = false;
      const int64_t Length = Plan.Output ? 0 : SetLength(Plan, Set, Null);
      if (ReadValue(Plan, Set, Length, Null, Kept) != ssSuccess) return false;
      if (InScratch(Plan, Kept)) Kept.Kind = TParamValue::vkUnread;
    }
  }
  for (uint64_t Set = 0; Set < FSetCount; ++Set)
    SetStatus(Set, Ignored && IsIgnored(Set) ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS);
  FPutNumber = 0;
  if (!FUsedSets.empty()) FStmt.FState = ssBoundParams;
  return true;
}

// One core batch: every set is read and checked first; a set in error, or an engine failure,
// leaves nothing written.
void TODBCParams::RunBatch() {
  TQVRecordSet& Rs = FStmt.GetRecordSet();
  if (Rs.Active) Rs.Close();
  // Grows only: the same array sizes reuse the room of the last execution.
  if (FBatchValues.size() < FSetCount * FPlans.size())
    FBatchValues.resize(FSetCount * FPlans.size());
  bool Failed = false, Ignored = false;
  if (!ReadBatchColumns(Ignored)) {
    // Read again set by set, so that each record goes with its set in order.
    FUsedSets.clear();
    Ignored = false;
    for (uint64_t Set = 0; Set < FSetCount; ++Set) {
      if (IsIgnored(Set)) {
        SetStatus(Set, SQL_PARAM_UNUSED);
        Ignored = true;
        continue;
      }
      if (PutParamSet(Set) > cLastWarning) Failed = true;
      FUsedSets.push_back(Set);
    }
  }
  StoreProcessed(FSetCount);
  if (Failed) {
    // Nothing runs: the sets without an error of their own stay unused.
    for (uint64_t Set : FUsedSets)
      if (FStmt.GetRowMaxState(static_cast<int64_t>(Set + 1)) <= cLastWarning)
        SetStatus(Set, SQL_PARAM_UNUSED);
    FStmt.FState = ssExecuted;
    FStmt.FRowCount = 0;
    return;
  }
  if (FUsedSets.empty()) {
    FStmt.FState = ssExecuted;
    FStmt.FRowCount = 0;
    return;
  }
  // Without ignored sets, batch row r is set r.
  const auto Used = static_cast<int32_t>(FUsedSets.size());
  if (!Ignored) FUsedSets.clear();
  SizeCoreParams(Used);
  FCoreSingle = false;
  try {
    FStmt.ExecuteAndOpen(Used);
  } catch (const std::exception& E) {
    // Interrupted (SQLCancel from another thread): the call reports the cancel.
    auto* Core = dynamic_cast<const EQVError*>(&E);
    if (Core && (Core->ErrorCode & 0xFF) == 9) throw;
    // The core batch has rolled back its rows; the failing set is the first not executed.
    const auto Failing = static_cast<size_t>(
        std::clamp(FStmt.GetRecordSet().GetCommand()->BatchExecuted, 0, Used - 1));
    const uint64_t Set = FUsedSets.empty() ? Failing : FUsedSets[Failing];
    for (uint64_t S = 0; S < FSetCount; ++S)
      if (!IsIgnored(S)) SetStatus(S, S == Set ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED);
    FStmt.AddError(static_cast<int64_t>(Set + 1), SQL_NO_COLUMN_NUMBER, ssHY000, E.what());
    FStmt.FState = ssExecuted;
    FStmt.FRowCount = 0;
    return;
  }
  for (uint64_t Set = 0; Set < FSetCount; ++Set)
    if (!IsIgnored(Set)) WriteOutputs(Set);
}

// The run stops at set FSet: the sets after it are never read.
void TODBCParams::StopSets() const {
  StoreProcessed(FSet + 1);
  for (uint64_t Set = FSet + 1; Set < FSetCount; ++Set) SetStatus(Set, SQL_PARAM_UNUSED);
}

// One execution per set; a set in error stops the run, a warning does not.
void TODBCParams::RunSets() {
  if (!FCoreSingle) {
    SizeCoreParams(1);
    FCoreSingle = true;
  }
  // A set in error: it is not executed, and neither are the sets after it.
  auto Stop = [this] {
    StopSets();
    FStmt.FState = ssExecuted;
    FStmt.FRowCount = FRowTotal;
  };
  for (; FSet < FSetCount; ++FSet) {
    if (IsIgnored(FSet)) {
      SetStatus(FSet, SQL_PARAM_UNUSED);
      StoreProcessed(FSet + 1);
      continue;
    }
    TQVRecordSet& Rs = FStmt.GetRecordSet();
    if (Rs.Active) Rs.Close();
    const bool Plain = FStmt.FState != ssBoundParams && PlainSetAllowed();
    if (!Plain) {
      const TSQLState State =
          FStmt.FState == ssBoundParams ? CheckAtExecValues(FSet) : PutParamSet(FSet);
      if (State > cLastWarning) return Stop();
      if (FStmt.FState == ssNeedParamData) return;
    }
    try {
      if (!Plain || !ExecuteChange(true)) {
        if (Plain) {
          if (PutParamSet(FSet) > cLastWarning) return Stop();
          if (FStmt.FState == ssNeedParamData) return;
        }
        ExecuteChange(false);
      }
    } catch (...) {
      // The failing set changed nothing: the count is the earlier sets' (not a former run's).
      FStmt.FRowCount = FRowTotal;
      SetStatus(FSet, SQL_PARAM_ERROR);
      StopSets();
      throw;
    }
    if (FStmt.FState == ssExecuted) FRowTotal += std::max<int64_t>(FStmt.FRowCount, 0);
    WriteOutputs(FSet);
    StoreProcessed(FSet + 1);
  }
  // Every set of a change was ignored: the run is over, and it changed nothing.
  if ((FStmt.FState == ssSqlParsed || FStmt.FState == ssPrepared) && !FStmt.ReturnsResultSet())
    FStmt.FState = ssExecuted;
  if (FStmt.FState == ssExecuted) FStmt.FRowCount = FRowTotal;
}

// The record set adds nothing to a prepared change that returns no rows on a writable
// connection: the command runs as the record set would run it (one iteration, no offset), and
// its own count is the row count.
bool TODBCParams::DirectChange() const {
  const TQVRecordSet& Rs = FStmt.GetRecordSet();
  return FDirect && Rs.Prepared && FCommand->GetStatement() && !FStmt.ReturnsResultSet();
}

// The set's values are bound as the command binds them (BindPlainRow), when every plan takes
// them as they stand and the text is one statement, which is bound before anything runs.
bool TODBCParams::PlainSetAllowed() const { return FPlain && DirectChange(); }

// Plain: the set's values are read as they are bound; false when they were refused, with
// nothing run. Otherwise the values read by PutParamSet; anything but a direct change goes
// the general way.
bool TODBCParams::ExecuteChange(bool Plain) {
  if (!Plain && !DirectChange()) {
    FStmt.ExecuteAndOpen(1);
    return true;
  }
  TSQLiteCommand& Command = *FCommand;
  if (Plain) {
    // What PutParamSet leaves for a set without diagnostics.
    FPutNumber = 0;
    SetStatus(FSet, SQL_PARAM_SUCCESS);
    FStmt.FState = ssBoundParams;
  }
  struct TPlainEnd {
    bool& Plain;
    ~TPlainEnd() { Plain = false; }
  } PlainEnd{FPlainSet};
  FPlainSet = Plain;
  Command.BatchIters = 1;
  Command.BatchOffset = 0;
  Command.Execute();
  if (Command.ValuesRefused) return false;
  FStmt.GetRecordSet().FetchCanceled = false;
  FStmt.FState = ssExecuted;
  FStmt.FRowCount = Command.GetRowsAffected();
  return true;
}

void TODBCParams::DecideExecution() {
  TODBCStatement& S = FStmt;
  FDecided = false;
  FCoreSingle = false;
  TQVCommand* Core = S.GetRecordSet().GetCommand();
  if (Core != FCoreCommand) {
    FCommand = dynamic_cast<TSQLiteCommand*>(Core);
    FCoreCommand = Core;
  }
  TSQLiteCommand* Command = FCommand;
  if (!Command) throw Exception(SNoSQLiteCommand);
  Command->ParamBinder = FPlans.empty() ? nullptr : this;
  S.ApplyCursorType();
  // A change that returns rows (RETURNING) is stepped as a cursor: it runs set by set, and
  // its values are copied as for a query. Compiling the text runs nothing.
  if (!FPlans.empty() && !S.GetRecordSet().Prepared) S.GetRecordSet().Prepare();
  sqlite3_stmt* Compiled = FPlans.empty() ? nullptr : Command->GetStatement();
  const bool ReturnsRows =
      Compiled && Command->GetSQLiteConnection()->GetAPI().sqlite3_column_count(Compiled) > 0;
  const TParsedSQLType Type = Command->ParsedSQLType;
  const bool Change = (Type == qtInsert || Type == qtUpdate || Type == qtDelete) && !ReturnsRows;
  FBatch = FSetCount > 1 && Change && !AnyAtExec();
  FCopyValues = !Change;
  TODBCConnection& Conn = S.GetConnection();
  FDirect = Change && !FBatch && !Conn.IsReadOnly();
  FPlain = FPlainPlans && FDirect && Compiled && Command->SingleStatement();
  // The connection's own transaction, which the engine's state is compared with.
  TSQLiteConnection* Lite = Command->GetSQLiteConnection();
  const bool Own = Lite && Lite == Conn.GetCoreConnection() && !Conn.HasImplicitTransactions();
  FTransaction = Own ? &Lite->GetInternalTransaction() : nullptr;
  FEngine = Own ? &Lite->GetAPI() : nullptr;
  // The batch test reads the lengths of every set: an array is decided at each execution.
  if (FPlans.empty() || FSetCount > 1 || !Compiled || !S.GetRecordSet().Prepared) return;
  FDecided = true;
  FDecidedPlans = FPlansVersion;
  FDecidedStamp = Command->PrepareStamp;
  FDecidedType = Type;
  // A connection class without a read-only mode is never read-only: its mode is not asked again.
  FReadOnlyMode = Conn.SupportsReadOnlyMode();
  FDecidedReadOnly = FReadOnlyMode && Conn.IsReadOnly();
}

// The decision was made on the same compiled statement of the same command, with the same
// plans, for one set; only the access mode is read again.
bool TODBCParams::DecisionStands(const TODBCConnection& Conn) const {
  const TQVRecordSet& Rs = FStmt.GetRecordSet();
  return FDecided && FSetCount == 1 && FDecidedPlans == FPlansVersion &&
         Rs.GetCommand() == FCoreCommand && Rs.Prepared && FCommand->GetStatement() &&
         FCommand->PrepareStamp == FDecidedStamp && FCommand->ParsedSQLType == FDecidedType &&
         FDecidedReadOnly == (FReadOnlyMode && Conn.IsReadOnly());
}

// While the engine has a transaction open and the core transaction knows it, the connection
// would only read the same state again: nothing is started.
bool TODBCParams::StartTransaction(TODBCConnection& Conn) {
  if (Conn.GetAutoCommit()) return false;
  if (FTransaction && FTransaction->InTransaction && FEngine->Handle &&
      FEngine->sqlite3_get_autocommit(FEngine->Handle) == 0)
    return false;
  return Conn.StartTransactionIfNeeded();
}

void TODBCParams::Execute() {
  TODBCStatement& S = FStmt;
  TODBCConnection& Conn = S.GetConnection();
  if (S.FState == ssExecuted) S.FState = ssPrepared;
  const bool NewRun = S.FState == ssSqlParsed || S.FState == ssPrepared;
  if (NewRun) {
    S.FDeferredPrepare = false;
    const int32_t Count = S.GetParamCount();
    if (S.GetAPD().GetCount() < S.GetIPD().GetCount() || S.GetIPD().GetCount() < Count) {
      S.PostState(ss07002);
      return;
    }
    FSet = 0;
    FPutNumber = 0;
    FRowTotal = 0;
    if (!BuildPlans(Count)) return;
    // Without parameters the array size means nothing: one run, no statuses.
    FSetCount = FPlans.empty() ? 1 : std::max<uint64_t>(S.GetAPD().GetArraySize(), 1);
    if (DecisionStands(Conn)) {
      FCommand->ParamBinder = this;
      S.ApplyCursorType();
    } else {
      DecideExecution();
    }
    FStarted = StartTransaction(Conn);
  }
  try {
    if (FBatch)
      RunBatch();
    else
      RunSets();
  } catch (...) {
    S.FState = ssExecuted;
    if (FStarted) Conn.RollbackTransaction();
    throw;
  }
  if (S.FState == ssNeedParamData) return;
  if (S.GetMaxState() <= cLastWarning) Conn.CommitOnAutoCommit();
}

// ---------------------------------------------------------------------------------------------
// Data at execution

void TODBCParams::SetState(TStatementState State) noexcept { FStmt.FState = State; }

void TODBCParams::ClearProgress() noexcept {
  FPutNumber = 0;
  for (TParamPlan& Plan : FPlans) {
    ResetPieces(Plan);
    Plan.ReadySet = UINT64_MAX;
  }
}

bool TODBCParams::NextDataAtExec(SQLPOINTER& Token) {
  if (FStmt.FState != ssNeedParamData) return false;
  for (auto N = static_cast<size_t>(FPutNumber); N < FPlans.size(); ++N) {
    const TParamPlan& Plan = FPlans[N];
    if (!IsAtExec(Plan, FSet)) continue;
    FPutNumber = Plan.Number;
    // The token is the value pointer as bound for the set, the offset added.
    Token = const_cast<uint8_t*>(Plan.Data ? Plan.Data + FSet * Plan.DataStride : nullptr);
    return true;
  }
  return false;
}

void TODBCParams::PutData(SQLPOINTER Data, SQLLEN Length) {
  if (FStmt.FState != ssNeedParamData || FPutNumber < 1 ||
      static_cast<size_t>(FPutNumber) > FPlans.size())
    return FStmt.PostState(ssHY010);
  const TSQLState State = AppendPiece(FPlans[static_cast<size_t>(FPutNumber - 1)], Data, Length);
  if (State != ssSuccess) FStmt.PostState(State);
}

// ---------------------------------------------------------------------------------------------
// The statement's side

TODBCParams& TODBCStatement::GetParams() {
  if (!FParams) FParams = std::make_unique<TODBCParams>(*this);
  return *FParams;
}

void TODBCStatement::ExecuteParamSet() { GetParams().Execute(); }

// ---------------------------------------------------------------------------------------------
// Exports

namespace {

bool IsBusyState(TStatementState State) {
  return State == ssInactive || State == ssNeedParamData || State == ssParamDataAvailable ||
         State == ssNeedColumnData;
}

bool IsNumericSQLType(int16_t T) {
  return T == SQL_NUMERIC || T == SQL_DECIMAL || T == SQL_FLOAT || T == SQL_REAL || T == SQL_DOUBLE;
}

// The time kinds whose decimal digits are fractional-second digits.
bool HasSecondsDigits(int16_t T) {
  return T == SQL_TIME || T == SQL_TIMESTAMP || T == SQL_TYPE_TIME || T == SQL_TYPE_TIMESTAMP ||
         T == SQL_INTERVAL_SECOND || T == SQL_INTERVAL_DAY_TO_SECOND ||
         T == SQL_INTERVAL_HOUR_TO_SECOND || T == SQL_INTERVAL_MINUTE_TO_SECOND;
}

int16_t Clamp16(SQLULEN Value) { return static_cast<int16_t>(std::min<SQLULEN>(Value, INT16_MAX)); }

}  // namespace

SQLRETURN BindParameterExport(SQLHSTMT Statement, SQLUSMALLINT ParameterNumber,
                              SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                              SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                              SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue,
                              SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    // While data is due the run holds the bound addresses: a new binding would leave it
    // reading a buffer the application may already have freed.
    if (IsDataDue(Stmt.GetState())) return Fail(Stmt, ssHY010);
    if (ParameterNumber == 0) return Fail(Stmt, ss07009);
    if (InputOutputType != SQL_PARAM_INPUT && InputOutputType != SQL_PARAM_INPUT_OUTPUT &&
        InputOutputType != SQL_PARAM_OUTPUT)
      return Fail(Stmt, ssHY105);
    if (!IsValidCType(ValueType)) return Fail(Stmt, ssHY003);
    if (!IsValidSQLType(ParameterType)) return Fail(Stmt, ssHY004);
    if (BufferLength < 0) return Fail(Stmt, ssHY090);
    // Precision and digits out of range are refused rather than cut to their low bits.
    if ((ParameterType == SQL_NUMERIC || ParameterType == SQL_DECIMAL) &&
        (ColumnSize > 64 || DecimalDigits < 0 || static_cast<SQLULEN>(DecimalDigits) > ColumnSize))
      return Fail(Stmt, ssHY104);
    if (HasSecondsDigits(ParameterType) && (DecimalDigits < 0 || DecimalDigits > 9))
      return Fail(Stmt, ssHY104);
    TODBCDescriptors& Apd = Stmt.GetAPD();
    TODBCDescriptors& Ipd = Stmt.GetIPD();
    if (Apd.GetCount() < ParameterNumber) Apd.SetCount(ParameterNumber);
    if (Ipd.GetCount() < ParameterNumber) Ipd.SetCount(ParameterNumber);
    auto& Imp = static_cast<TIPDesc&>(Ipd.GetRecord(ParameterNumber));
    Imp.SetParameterType(InputOutputType);
    Imp.SetConciseType(ParameterType);
    if (IsNumericSQLType(ParameterType)) {
      Imp.SetPrecision(Clamp16(ColumnSize));
      Imp.SetScale(DecimalDigits);
    } else if (ParameterType == SQL_INTEGER || ParameterType == SQL_SMALLINT ||
               ParameterType == SQL_BIGINT || ParameterType == SQL_TINYINT) {
      Imp.SetPrecision(Clamp16(ColumnSize));
    } else {
      // The value size of a variable-length type is four times its length: a column size
      // beyond what that can hold means no limit all the same.
      Imp.SetLength(static_cast<int64_t>(std::min<SQLULEN>(ColumnSize, INT64_MAX / 4)));
      if (HasSecondsDigits(ParameterType)) Imp.SetPrecision(DecimalDigits);
    }
    Imp.ResetBinding();
    auto& App = static_cast<TAppDesc&>(Apd.GetRecord(ParameterNumber));
    App.SetConciseType(ValueType);
    App.SetOctetLength(BufferLength);
    App.ResetBinding();
    if (!App.IsConsistent(ParameterValue)) return Fail(Stmt, ssHY021);
    App.IndicatorPointer = StrLenOrInd;
    App.OctetLengthPointer = StrLenOrInd;
    App.ClearRowStates();
    return cReturnFromState;
  });
}

SQLRETURN NumParamsExport(SQLHSTMT Statement, SQLSMALLINT* ParameterCount) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (Stmt.GetState() == ssInactive) return Fail(Stmt, ssHY010);
    if (ParameterCount) *ParameterCount = static_cast<SQLSMALLINT>(Stmt.GetParamCount());
    return SQL_SUCCESS;
  });
}

SQLRETURN DescribeParamExport(SQLHSTMT Statement, SQLUSMALLINT ParameterNumber,
                              SQLSMALLINT* DataType, SQLULEN* ParameterSize,
                              SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (IsBusyState(Stmt.GetState())) return Fail(Stmt, ssHY010);
    if (Stmt.GetConnection().SupportsAutoIPD() && Stmt.IsDeferredPrepare() &&
        !Stmt.DoDeferredPrepare())
      return SQL_ERROR;
    TODBCDescriptors& Ipd = Stmt.GetIPD();
    if (ParameterNumber == 0 || ParameterNumber > Ipd.GetCount()) return Fail(Stmt, ss07009);
    auto& Imp = static_cast<TIPDesc&>(Ipd.GetRecord(ParameterNumber));
    if (Imp.Type == 0) {
      const TODBCMetaData* Meta = Stmt.GetConnection().GetMetaData();
      int32_t Size = Meta ? Meta->GetColumnSize(SQL_WVARCHAR, 0, 0, true) : 0;
      if (Size <= 0) Size = cDefaultWVarCharSize;
      Imp.SetConciseType(SQL_WVARCHAR);
      Imp.SetLength(Size);
    }
    const int16_t Type = Imp.GetConciseType();
    if (DataType) *DataType = Type;
    if (ParameterSize)
      *ParameterSize = IsNumericSQLType(Type)
                           ? static_cast<SQLULEN>(Imp.GetPrecision())
                           : static_cast<SQLULEN>(std::max<int64_t>(Imp.GetLength(), 0));
    if (DecimalDigits)
      *DecimalDigits = HasSecondsDigits(Type) ? Imp.GetPrecision() : Imp.GetScale();
    if (Nullable) *Nullable = SQL_NULLABLE;
    return cReturnFromState;
  });
}

SQLRETURN ParamDataExport(SQLHSTMT Statement, SQLPOINTER* Value) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    const TStatementState State = Stmt.GetState();
    if (State == ssNeedColumnData) return SetPosParamData(Stmt, Value);
    if (State != ssNeedParamData && State != ssParamDataAvailable) return Fail(Stmt, ssHY010);
    TODBCParams& Params = Stmt.GetParams();
    SQLPOINTER Token = nullptr;
    if (Params.NextDataAtExec(Token)) {
      if (Value) *Value = Token;
      return SQL_NEED_DATA;
    }
    if (Stmt.GetMaxState() > cLastWarning) return SQL_ERROR;
    switch (Stmt.GetState()) {
      case ssNeedParamData: {
        Params.SetState(ssBoundParams);
        const SQLRETURN Rc = Stmt.ExecuteStatement();
        if (Rc == SQL_NEED_DATA && Params.NextDataAtExec(Token) && Value) *Value = Token;
        return Rc;
      }
      case ssParamDataAvailable:
        Params.SetState(ssExecuted);
        return SQL_NO_DATA;
      default:
        return Fail(Stmt, ssHY010);
    }
  });
}

SQLRETURN PutDataExport(SQLHSTMT Statement, SQLPOINTER Data, SQLLEN StrLenOrInd) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (Stmt.GetState() == ssNeedColumnData) return SetPosPutData(Stmt, Data, StrLenOrInd);
    if (Stmt.GetState() != ssNeedParamData) return Fail(Stmt, ssHY010);
    Stmt.GetParams().PutData(Data, StrLenOrInd);
    return cReturnFromState;
  });
}

}  // namespace tvx
