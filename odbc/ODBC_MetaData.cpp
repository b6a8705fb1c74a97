// The size rules of the catalog object: column size, display size, octet length, decimal
// digits and radix per ODBC SQL type.
#include "odbc/ODBC_MetaData.h"

#include <sqlext.h>

#include <algorithm>

namespace tvx {

namespace {

constexpr int32_t cMaxInt32 = 2147483647;
// Above this, twice the length no longer fits a 32-bit octet length.
constexpr int32_t cMaxDoubled = 1073741823;

int32_t Or(int32_t Length, int32_t Default) noexcept { return Length > 0 ? Length : Default; }

// A + B for B >= 0, at most the 32-bit limit: declared lengths and scales come from outside.
int32_t Plus(int32_t A, int32_t B) noexcept { return A > cMaxInt32 - B ? cMaxInt32 : A + B; }

// A fixed size plus the seconds' fraction digits (and their point) when there are any.
int32_t WithFraction(int32_t Base, int32_t Scale) noexcept {
  return Scale > 0 ? Plus(Base + 1, Scale) : Base;
}

// A decimal's precision with its sign and point.
int32_t DecimalWidth(int32_t Length) noexcept { return Length > 0 ? Plus(Length, 2) : 21; }

int32_t Doubled(int32_t Length) noexcept { return Length > cMaxDoubled ? cMaxInt32 : 2 * Length; }

bool IsIntervalSQLType(int16_t T) noexcept {
  return T >= SQL_INTERVAL_YEAR && T <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The size of a type whose column size and display size agree; -1 for the others.
int32_t SharedSize(int16_t SQLType, int32_t Scale) noexcept {
  switch (SQLType) {
    case SQL_BIT:
      return 1;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return WithFraction(8, Scale);
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return WithFraction(19, Scale);
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
      return 6;
    case SQL_INTERVAL_SECOND:
      return WithFraction(6, Scale);
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      return 9;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      return 12;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return WithFraction(15, Scale);
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return WithFraction(12, Scale);
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return WithFraction(9, Scale);
    case SQL_GUID:
      return 36;
    default:
      return -1;
  }
}

// The declared length of a text or binary type, or the type's largest length; -1 for the
// other types.
int32_t TextLength(const TODBCMetaData& Meta, int16_t SQLType, int32_t Length) {
  switch (SQLType) {
    case SQL_CHAR:
      return Or(Length, Meta.GetMaxCharLength());
    case SQL_WCHAR:
      return Or(Length, Meta.GetMaxWCharLength());
    case SQL_BINARY:
      return Or(Length, Meta.GetMaxBinaryLength());
    case SQL_VARCHAR:
      return Or(Length, Meta.GetMaxVarCharLength());
    case SQL_WVARCHAR:
      return Or(Length, Meta.GetMaxWVarCharLength());
    case SQL_VARBINARY:
      return Or(Length, Meta.GetMaxVarBinaryLength());
    case SQL_LONGVARCHAR:
      return Or(Length, Meta.GetMaxLongVarCharLength());
    case SQL_WLONGVARCHAR:
      return Or(Length, Meta.GetMaxWLongVarCharLength());
    case SQL_LONGVARBINARY:
      return Or(Length, Meta.GetMaxLongVarBinaryLength());
    default:
      return -1;
  }
}

bool IsBinary(int16_t T) noexcept {
  return T == SQL_BINARY || T == SQL_VARBINARY || T == SQL_LONGVARBINARY;
}

bool IsWide(int16_t T) noexcept {
  return T == SQL_WCHAR || T == SQL_WVARCHAR || T == SQL_WLONGVARCHAR;
}

}  // namespace

int32_t TODBCMetaData::GetMaxWLongVarCharLength() const {
  return std::min(GetMaxLongVarCharLength(), cMaxDoubled);
}

int32_t TODBCMetaData::GetColumnSize(int16_t SQLType, int32_t Length, int32_t Scale,
                                     bool Unsigned) const {
  if (const int32_t Text = TextLength(*this, SQLType, Length); Text >= 0) return Text;
  switch (SQLType) {
    case SQL_UNKNOWN_TYPE:
      if (Length > 0) return Length;
      return ReportMaxSizeForUnknownLength() ? GetMaxLongVarCharLength() : 0;
    case SQL_TINYINT:
      return 3;
    case SQL_SMALLINT:
      return 5;
    case SQL_INTEGER:
      return 10;
    case SQL_BIGINT:
      return Unsigned ? 20 : 19;
    case SQL_REAL:
      return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 15;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return Or(Length, 19);
    default: {
      const int32_t Size = SharedSize(SQLType, Scale);
      return Size >= 0 ? Size : Length;
    }
  }
}

int32_t TODBCMetaData::GetBufferLength(int16_t SQLType, int32_t Length, int32_t Scale,
                                       bool Unsigned) const {
  if (const int32_t Text = TextLength(*this, SQLType, Length); Text >= 0)
    return IsBinary(SQLType) ? Doubled(Text) : Text;
  switch (SQLType) {
    case SQL_UNKNOWN_TYPE:
      return Length;
    // A sign takes one more character.
    case SQL_TINYINT:
      return Unsigned ? 3 : 4;
    case SQL_SMALLINT:
      return Unsigned ? 5 : 6;
    case SQL_INTEGER:
      return Unsigned ? 10 : 11;
    case SQL_BIGINT:
      return 20;
    case SQL_REAL:
      return 14;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 24;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return DecimalWidth(Length);
    default: {
      const int32_t Size = SharedSize(SQLType, Scale);
      return Size >= 0 ? Size : Length;
    }
  }
}

void TODBCMetaData::GetTypeColumnSize(Variant& Value, int16_t SQLType, int32_t Length) const {
  if (const int32_t Text = TextLength(*this, SQLType, Length); Text >= 0) {
    // Two bytes a character: 64-bit, except that a doubled long text stops at the 32-bit limit.
    if (SQLType == SQL_WLONGVARCHAR)
      Value = int64_t{Doubled(Text)};
    else if (IsWide(SQLType))
      Value = int64_t{2} * Text;
    else
      Value = Text;
    return;
  }
  switch (SQLType) {
    case SQL_TINYINT:
      Value = int32_t{1};
      return;
    case SQL_SMALLINT:
      Value = int32_t{2};
      return;
    case SQL_INTEGER:
    case SQL_REAL:
      Value = int32_t{4};
      return;
    case SQL_BIGINT:
      Value = int32_t{20};
      return;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      Value = int32_t{8};
      return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      Value = DecimalWidth(Length);
      return;
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
      Value = int32_t{6};
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
      Value = int32_t{16};
      return;
    default:
      if (IsIntervalSQLType(SQLType))
        Value = int32_t{34};
      else
        Value = Null();
  }
}

void TODBCMetaData::GetDecimalDigits(Variant& Value, int16_t SQLType, int32_t Scale) const {
  switch (SQLType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      Value = int32_t{0};
      return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      Value = Scale;
      return;
    default:
      Value = Null();
  }
}

void TODBCMetaData::GetNumPrecRadix(Variant& Value, int16_t SQLType) const {
  switch (SQLType) {
    case SQL_BIT:
      Value = int32_t{2};
      return;
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      Value = int32_t{10};
      return;
    default:
      Value = Null();
  }
}

}  // namespace tvx
