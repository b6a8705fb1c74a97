// Converters from variants: integers read as 64-bit values in their own signedness, floating
// values rounding halves to even, dates checked for a day, text and byte images, and failures
// turned into statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "common/TestTools.h"
#include "core/QVTimeStamp.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

template <typename T>
std::string Hex(T V) {
  return test::ToHex(&V, sizeof V);
}

TEST(VariantSources, Values) {
  // clang-format off
  const struct {
    Variant Value; TConvertProcedure Proc; TConvertStatus Status;
    std::string Written;  // hex; under Ignore for a failing case
  } cases[] = {
    {Variant(), C::VariantToInt32, csSuccess, Hex<int32_t>(0)},
    {Variant::Null(), C::VariantToInt32, csInvalidIntegerValue, Hex<int32_t>(0)},
    {Variant(u"300"), C::VariantToInt8, csValueOutOfRange, Hex<int8_t>(127)},
    {Variant(u" 42 "), C::VariantToInt16, csSuccess, Hex<int16_t>(42)},
    {Variant(2.5), C::VariantToInt32, csSuccess, Hex<int32_t>(2)},
    {Variant(3.5), C::VariantToInt32, csSuccess, Hex<int32_t>(4)},
    {Variant(-2.5), C::VariantToInt64, csSuccess, Hex<int64_t>(-2)},
    {Variant(int64_t{4294967301}), C::VariantToInt32, csValueOutOfRange, Hex<int32_t>(2147483647)},
    {Variant(int64_t{4294967301}), C::VariantToUInt32, csValueOutOfRange, Hex<uint32_t>(4294967295u)},
    {Variant(int64_t{-1}), C::VariantToUInt64, csValueOutOfRange, Hex<uint64_t>(0)},
    {Variant(uint64_t{18446744073709551615u}), C::VariantToUInt64, csSuccess,
     Hex<uint64_t>(18446744073709551615u)},
    {Variant(uint64_t{18446744073709551615u}), C::VariantToInt64, csValueOutOfRange,
     Hex<int64_t>(INT64_MAX)},
    {Variant(1e30), C::VariantToInt64, csValueOutOfRange, Hex<int64_t>(INT64_MAX)},
    {Variant(true), C::VariantToInt16, csSuccess, Hex<int16_t>(-1)},
    {Variant(int32_t{7}), C::VariantToBoolean, csSuccess, Hex<int16_t>(-1)},
    {Variant::Null(), C::VariantToBoolean, csInvalidBooleanValue, Hex<int16_t>(0)},
    {Variant(1.25), C::VariantToFloat, csSuccess, Hex<double>(1.25)},
    {Variant::Null(), C::VariantToFloat, csInvalidNumericValue, Hex<double>(0)},
    {Variant(int32_t{42}), C::VariantToBCD, csSuccess, Hex<int64_t>(420000)},
    {Variant::FromDate(43831.5), C::VariantToDate, csDataTruncated, Hex<int32_t>(737425)},
    {Variant::FromDate(43831.5), C::VariantToDateTime, csSuccess,
     Hex<double>(737425 * 86400000.0 + 43200000)},
    {Variant::FromDate(0.25), C::VariantToTime, csSuccess, Hex<int32_t>(21600000)},
    {Variant::FromDate(-693594), C::VariantToDate, csInvalidDateTimeValue, Hex<int32_t>(0)},
    {Variant::FromDate(-693593.5), C::VariantToDate, csDataTruncated, Hex<int32_t>(1)},
    {Variant(std::numeric_limits<double>::infinity()), C::VariantToDateTime,
     csInvalidDateTimeValue, Hex<double>(0)},
    {Variant(u"x"), C::VariantToInt32, csInvalidIntegerValue, Hex<int32_t>(0)},
    // The SQL timestamp types: floating point by their own conversion, integers refused.
    {VarSQLTimeStampCreate(TSQLTimeStamp{2020, 1, 1, 12, 0, 0, 0}), C::VariantToFloat, csSuccess,
     Hex<double>(43831.5)},
    {VarSQLTimeStampCreate(TSQLTimeStamp{2020, 1, 1, 12, 0, 0, 0}), C::VariantToInt32,
     csInvalidIntegerValue, Hex<int32_t>(0)},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message() << C::ProcedureName(c.Proc) << " vt " << c.Value.VarType()
                                      << (ignore ? " ignored" : ""));
      TVariantObject* object = new TVariantObject();
      object->Value = c.Value;
      uint8_t dest[40];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = &object;
      info.Dest = dest;
      info.DestLen = 8;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(c.Proc(info), c.Status);
      const bool written = c.Status == csSuccess || ignore;
      EXPECT_EQ(test::ToHex(dest, c.Written.size() / 2),
                written ? c.Written : std::string(c.Written.size(), 'c'));
      object->Release();
    }
  }
}

TEST(VariantSources, TextsAndBytes) {
  TStringHeap heap;
  auto run = [&](const Variant& V, TConvertProcedure Proc, int32_t DestLen, uint8_t* Dest,
                 TConvertInfo& Info) {
    TVariantObject* object = new TVariantObject();
    object->Value = V;
    Info = TConvertInfo();
    Info.StringHeap = &heap;
    Info.Source = &object;
    Info.Dest = Dest;
    Info.DestLen = DestLen;
    const TConvertStatus s = Proc(Info);
    object->Release();
    return s;
  };
  {
    // A SQL timestamp variant gives its 8-bit text; UTF-16 text is refused.
    uint8_t text[64] = {};
    TConvertInfo info;
    const Variant stamp = VarSQLTimeStampCreate(TSQLTimeStamp{2020, 1, 1, 12, 0, 0, 0});
    EXPECT_EQ(run(stamp, C::VariantToString, 40, text, info), csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "2020-01-01 12:00:00");
    EXPECT_NE(run(stamp, C::VariantToWideString, 40, text, info), csSuccess);
  }
  uint8_t dest[32];
  TConvertInfo info;
  std::memset(dest, 0xCC, sizeof dest);
  EXPECT_EQ(run(Variant(true), C::VariantToString, 16, dest, info), csSuccess);
  EXPECT_STREQ(reinterpret_cast<char*>(dest), "True");
  EXPECT_EQ(run(Variant::Null(), C::VariantToString, 16, dest, info), csSuccess);
  EXPECT_STREQ(reinterpret_cast<char*>(dest), "");
  // A BSTR's image: its units and the terminator.
  std::memset(dest, 0xCC, sizeof dest);
  EXPECT_EQ(run(Variant(u"AB"), C::VariantToBytes, 16, dest, info), csSuccess);
  EXPECT_EQ(test::ToHex(dest, 7), "410042000000cc");
  EXPECT_EQ(info.DestLen, 6);
  EXPECT_EQ(run(Variant(u"\u00e9"), C::VariantToBytes, 16, dest, info), csSuccess);
  EXPECT_EQ(info.DestLen, 4);
  // A 10-byte array into 4 bytes.
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::memset(dest, 0xCC, sizeof dest);
  EXPECT_EQ(run(Variant::FromBytes(ten), C::VariantToBytes, 4, dest, info), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xCC);
  // A variant without an image: DestLen becomes DestOffset.
  TVariantObject* object = new TVariantObject();
  TVarData d{};
  d.VType = 9;  // VT_DISPATCH, no object
  object->Value.Attach(d);
  TConvertInfo disp;
  disp.Source = &object;
  disp.Dest = dest;
  disp.DestOffset = 2;
  disp.DestLen = 16;
  EXPECT_EQ(C::VariantToBytes(disp), csInvalidDataMapping);
  EXPECT_EQ(disp.DestLen, 2);
  // Text of such a variant: csInvalidDataMapping, the empty text under Ignore.
  std::memset(dest, 0xCC, sizeof dest);
  disp.DestOffset = 0;
  disp.DestLen = 16;
  EXPECT_EQ(C::VariantToString(disp), csInvalidDataMapping);
  EXPECT_EQ(dest[0], 0xCC);
  disp.IgnoreConvertErrors = true;
  EXPECT_EQ(C::VariantToString(disp), csInvalidDataMapping);
  EXPECT_EQ(dest[0], 0);
  int32_t i = 5;
  disp.Dest = &i;
  EXPECT_EQ(C::VariantToInt32(disp), csInvalidIntegerValue);
  EXPECT_EQ(i, 0);
  object->Release();
}

}  // namespace
}  // namespace tvx
