// The size rules per SQL type: the base largest lengths and the SQLite ones, column size,
// display size, octet length, decimal digits and radix.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/ODBC_SQLiteMetaData.h"

namespace tvx::test {
namespace {

constexpr int64_t cNull = -99;  // a Null answer in the tables below

int64_t Answer(const Variant& V) { return V.IsNull() ? cNull : V.AsInt64(); }

struct TSizeCase {
  int16_t SQLType;
  int32_t Length, Scale;
  bool Unsigned;
  int32_t ColumnSize, BufferLength;
  int64_t TypeColumnSize;
};

// The SQLite lengths: char 255, varchar 4000, long text 2147483647, wide long text 1073741823.
// clang-format off
constexpr TSizeCase cSQLiteSizes[] = {
    {SQL_UNKNOWN_TYPE,       0, 0, false, 2147483647,          0,      cNull},
    {SQL_UNKNOWN_TYPE,       7, 0, false,          7,          7,      cNull},
    {SQL_CHAR,               0, 0, false,        255,        255,        255},
    {SQL_CHAR,              12, 0, false,         12,         12,         12},
    {SQL_WCHAR,              0, 0, false,        255,        255,        510},
    {SQL_BINARY,             0, 0, false,        255,        510,        255},
    {SQL_VARCHAR,            0, 0, false,       4000,       4000,       4000},
    {SQL_VARCHAR,           20, 0, false,         20,         20,         20},
    {SQL_WVARCHAR,          10, 0, false,         10,         10,         20},
    {SQL_VARBINARY,          0, 0, false,       4000,       8000,       4000},
    {SQL_LONGVARCHAR,        0, 0, false, 2147483647, 2147483647, 2147483647},
    {SQL_WLONGVARCHAR,       0, 0, false, 1073741823, 1073741823, 2147483646},
    {SQL_WLONGVARCHAR, 1073741824, 0, false, 1073741824, 1073741824, 2147483647},
    {SQL_LONGVARBINARY,      0, 0, false, 2147483647, 2147483647, 2147483647},
    {SQL_LONGVARBINARY,    100, 0, false,        100,        200,        100},
    {SQL_BIT,                0, 0, false,          1,          1,      cNull},
    {SQL_TINYINT,            0, 0, false,          3,          4,          1},
    {SQL_TINYINT,            0, 0, true,           3,          3,          1},
    {SQL_SMALLINT,           0, 0, false,          5,          6,          2},
    {SQL_INTEGER,            0, 0, false,         10,         11,          4},
    {SQL_INTEGER,            0, 0, true,          10,         10,          4},
    {SQL_BIGINT,             0, 0, false,         19,         20,         20},
    {SQL_BIGINT,             0, 0, true,          20,         20,         20},
    {SQL_REAL,               0, 0, false,          7,         14,          4},
    {SQL_DOUBLE,             0, 0, false,         15,         24,          8},
    {SQL_FLOAT,              0, 0, false,         15,         24,          8},
    {SQL_NUMERIC,            0, 0, false,         19,         21,         21},
    {SQL_DECIMAL,           10, 2, false,         10,         12,         12},
    {SQL_TYPE_DATE,          0, 0, false,         10,         10,          6},
    {SQL_TYPE_TIME,          0, 0, false,          8,          8,          6},
    {SQL_TYPE_TIME,          0, 3, false,         12,         12,          6},
    {SQL_TYPE_TIMESTAMP,     0, 3, false,         23,         23,         16},
    {SQL_TYPE_TIMESTAMP,     0, 9, false,         29,         29,         16},
    {SQL_TIMESTAMP,          0, 0, false,         19,         19,         16},
    {SQL_INTERVAL_MONTH,     0, 0, false,          6,          6,         34},
    {SQL_INTERVAL_SECOND,    0, 6, false,         13,         13,         34},
    {SQL_INTERVAL_DAY_TO_HOUR, 0, 0, false,        9,          9,         34},
    {SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, false,     12,         12,         34},
    {SQL_INTERVAL_DAY_TO_SECOND, 0, 2, false,     18,         18,         34},
    {SQL_INTERVAL_HOUR_TO_SECOND, 0, 0, false,    12,         12,         34},
    {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 1, false,  11,         11,         34},
    {SQL_GUID,               0, 0, false,         36,         36,         16},
    {1234,                  17, 0, false,         17,         17,      cNull},
    // Declared lengths and scales at the 32-bit limit stay there.
    {SQL_NUMERIC,   2147483647, 0, false, 2147483647, 2147483647, 2147483647},
    {SQL_DECIMAL,   2147483646, 0, false, 2147483646, 2147483647, 2147483647},
    {SQL_TYPE_TIMESTAMP, 0, 2147483647, false, 2147483647, 2147483647, 16},
    {SQL_INTERVAL_DAY_TO_SECOND, 0, 2147483640, false, 2147483647, 2147483647, 34},
    {SQL_VARBINARY, 2147483647, 0, false, 2147483647, 2147483647, 2147483647},
    {SQL_WVARCHAR,  2147483647, 0, false, 2147483647, 2147483647, 4294967294},
};
// clang-format on

TEST(MetaDataSizes, SQLiteSizesPerType) {
  const TODBCSqliteMetaData Meta;
  for (const TSizeCase& C : cSQLiteSizes) {
    SCOPED_TRACE(testing::Message() << "type " << C.SQLType << " length " << C.Length << " scale "
                                    << C.Scale << " unsigned " << C.Unsigned);
    EXPECT_EQ(Meta.GetColumnSize(C.SQLType, C.Length, C.Scale, C.Unsigned), C.ColumnSize);
    EXPECT_EQ(Meta.GetBufferLength(C.SQLType, C.Length, C.Scale, C.Unsigned), C.BufferLength);
    Variant V;
    Meta.GetTypeColumnSize(V, C.SQLType, C.Length);
    EXPECT_EQ(Answer(V), C.TypeColumnSize);
  }
  EXPECT_EQ(Meta.GetDisplaySize(SQL_BIGINT), 20) << "no declared length, unsigned";
  EXPECT_EQ(Meta.GetDisplaySize(SQL_VARCHAR), 4000);
}

TEST(MetaDataSizes, BaseLengthsFollowTheOverriddenOnes) {
  // The base class: no varchar length, so char, wide and binary have none either.
  const TODBCMetaData& Base = TODBCMetaData::Empty();
  EXPECT_EQ(Base.GetMaxCharLength(), 0);
  EXPECT_EQ(Base.GetMaxWLongVarCharLength(), 1073741823);
  EXPECT_EQ(Base.GetColumnSize(SQL_UNKNOWN_TYPE, 0, 0, false), 0);
  EXPECT_EQ(Base.GetColumnSize(SQL_WCHAR, 0, 0, false), 0);

  // Overriding only the varchar length moves char, wide char and binary with it.
  struct TWide : TODBCMetaData {
    int32_t GetMaxVarCharLength() const override { return 100; }
    int32_t GetMaxLongVarCharLength() const override { return 500; }
  } const Meta;
  EXPECT_EQ(Meta.GetColumnSize(SQL_CHAR, 0, 0, false), 100);
  EXPECT_EQ(Meta.GetColumnSize(SQL_WVARCHAR, 0, 0, false), 100);
  EXPECT_EQ(Meta.GetBufferLength(SQL_BINARY, 0, 0, false), 200);
  EXPECT_EQ(Meta.GetColumnSize(SQL_WLONGVARCHAR, 0, 0, false), 500);
  EXPECT_EQ(Meta.GetColumnSize(SQL_LONGVARBINARY, 0, 0, false), 500);
}

TEST(MetaDataSizes, DecimalDigitsAndRadix) {
  const TODBCSqliteMetaData Meta;
  struct TCase {
    int16_t SQLType;
    int64_t Digits, Radix;  // with a scale of 4
  };
  // clang-format off
  constexpr TCase Cases[] = {
      {SQL_INTEGER,         0,     10}, {SQL_BIGINT,          0,     10},
      {SQL_NUMERIC,         4,     10}, {SQL_DOUBLE,      cNull,     10},
      {SQL_REAL,        cNull,     10}, {SQL_BIT,         cNull,      2},
      {SQL_TYPE_TIMESTAMP,  4,  cNull}, {SQL_TYPE_DATE,   cNull,  cNull},
      {SQL_INTERVAL_SECOND, 4,  cNull}, {SQL_INTERVAL_DAY, cNull, cNull},
      {SQL_VARCHAR,     cNull,  cNull},
  };
  // clang-format on
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQLType);
    Variant V;
    Meta.GetDecimalDigits(V, C.SQLType, 4);
    EXPECT_EQ(Answer(V), C.Digits);
    Meta.GetNumPrecRadix(V, C.SQLType);
    EXPECT_EQ(Answer(V), C.Radix);
  }
}

}  // namespace
}  // namespace tvx::test
