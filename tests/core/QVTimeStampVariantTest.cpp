#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "common/TestValues.h"
#include "core/FMTBcd.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"

namespace tvx {
namespace {

using test::TS;

TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int zh, int zm) {
  return TSQLTimeStampOffset{static_cast<uint16_t>(y),
                             static_cast<uint16_t>(mo),
                             static_cast<uint16_t>(d),
                             static_cast<uint16_t>(h),
                             static_cast<uint16_t>(mi),
                             0,
                             0,
                             static_cast<int16_t>(zh),
                             static_cast<int16_t>(zm)};
}

template <typename T>
bool Same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// First in this file: asking for the offset code first still finds the timestamp type
// registered before it.
TEST(QVTimeStampVariant, TimestampTypeRegistersFirst) {
  const TVarType offset = VarSQLTimeStampOffset();
  EXPECT_LT(VarSQLTimeStamp(), offset);
}

TEST(QVTimeStampVariant, TypesAreRegisteredOnce) {
  InitQVTimeStampVariantTypes();
  EXPECT_GE(VarSQLTimeStamp(), varFirstCustom);
  EXPECT_GE(VarSQLTimeStampOffset(), varFirstCustom);
  EXPECT_NE(VarSQLTimeStamp(), VarSQLTimeStampOffset());
  EXPECT_EQ(VarSQLTimeStamp(), VarSQLTimeStamp());
  EXPECT_NE(FindCustomVariantType(VarSQLTimeStamp()), nullptr);
}

TEST(QVTimeStampVariant, CreateTestAndRead) {
  const TSQLTimeStamp value = TS(2021, 6, 1, 12, 30, 15, 123456789);
  Variant v = VarSQLTimeStampCreate(value);
  EXPECT_TRUE(VarIsSQLTimeStamp(v));
  EXPECT_FALSE(VarIsSQLTimeStampOffset(v));
  EXPECT_TRUE(v.IsCustom());
  EXPECT_TRUE(Same(VarToSQLTimeStamp(v), value));

  Variant empty = VarSQLTimeStampCreate();
  EXPECT_TRUE(Same(VarToSQLTimeStamp(empty), NullSQLTimeStamp));

  // Empty and Null give the null record; doubles and dates decode; the rest is a cast error.
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant::Null()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant::FromDate(-1.25)), TS(1899, 12, 29, 6)));
  EXPECT_TRUE(Same(VarToSQLTimeStamp(Variant(EncodeDateTime(2020, 1, 2, 3, 4, 5, 6))),
                   TS(2020, 1, 2, 3, 4, 5, 6000000)));
  const Variant wrong[] = {Variant("2021-06-01 12:00:00"), Variant(u"2021-06-01"),
                           Variant(int32_t{5}),
                           VarSQLTimeStampOffsetCreate(TSO(2021, 6, 1, 12, 0, 2, 0))};
  for (const Variant& w : wrong) {
    SCOPED_TRACE(w.VarType());
    try {
      VarToSQLTimeStamp(w);
      FAIL();
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message, "Invalid variant type cast");
    }
  }
  // A by-reference variant is not of the type.
  Variant ref = Variant::ByRef(&v);
  EXPECT_FALSE(VarIsSQLTimeStamp(ref));
}

// The timestamp types convert to floating point (the day-fraction value) and to 8-bit text;
// every other conversion is the could-not-convert error.
TEST(QVTimeStampVariant, CastsToNumberAndText) {
  const Variant stamp = VarSQLTimeStampCreate(TS(2020, 1, 1, 12, 0, 0, 0));
  EXPECT_DOUBLE_EQ(stamp.AsDouble(), 43831.5);
  EXPECT_EQ(stamp.AsString(), "2020-01-01 12:00:00");
  EXPECT_EQ(VarSQLTimeStampCreate(TS(2020, 1, 1)).AsString(), "2020-01-01");
  const Variant offset = VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 12, 0, -3, 30));
  EXPECT_DOUBLE_EQ(offset.AsDouble(), SQLTimeStampOffsetToDateTime(TSO(2020, 1, 1, 12, 0, -3, 30)));
  EXPECT_EQ(offset.AsString(), "2020-01-01 12:00:00 -03:30");
  EXPECT_EQ(VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 12, 0, 0, -30)).AsString(),
            "2020-01-01 12:00:00 -00:30");
  EXPECT_EQ(VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 12, 0, 5, 45)).AsString(),
            "2020-01-01 12:00:00 +05:45");
  for (const Variant* v : {&stamp, &offset}) {
    EXPECT_THROW(v->AsInteger(), EVariantError);
    EXPECT_THROW(v->AsInt64(), EVariantError);
    EXPECT_THROW(v->AsBoolean(), EVariantError);
    EXPECT_THROW(v->AsWideString(), EVariantError);
  }
}

TEST(QVTimeStampVariant, RejectedValueLeavesTheVariantEmpty) {
  Variant v = VarSQLTimeStampCreate(TS(2020, 1, 1));
  EXPECT_THROW(VarSQLTimeStampCreate(v, TS(2021, 2, 29)), EConvertError);
  EXPECT_TRUE(v.IsEmpty());
  Variant o = VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 0, 0, 1, 0));
  EXPECT_THROW(VarSQLTimeStampOffsetCreate(o, TSO(2020, 1, 1, 0, 0, 14, 30)), EConvertError);
  EXPECT_TRUE(o.IsEmpty());
  EXPECT_THROW(TSQLTimeStampOffsetData("not a timestamp"), EConvertError);
  EXPECT_NO_THROW(TSQLTimeStampOffsetData("2020-01-01 10:00:00 -00:30"));
}

TEST(QVTimeStampVariant, CopyIsIndependent) {
  Variant original = VarSQLTimeStampCreate(TS(2020, 5, 6, 7, 8, 9));
  Variant copy = original;
  EXPECT_TRUE(VarIsSQLTimeStamp(copy));
  EXPECT_NE(copy.Data().VPointer, original.Data().VPointer);
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_TRUE(Same(VarToSQLTimeStamp(original), TS(2020, 5, 6, 7, 8, 9)));

  Variant offset = VarSQLTimeStampOffsetCreate(TSO(2020, 5, 6, 7, 8, -5, 30));
  Variant offsetCopy;
  offsetCopy = offset;
  offset.Clear();
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(offsetCopy), TSO(2020, 5, 6, 7, 8, -5, 30)));
}

TEST(QVTimeStampVariant, Compare) {
  EXPECT_EQ(VarCompareValue(VarSQLTimeStampCreate(TS(2020, 1, 1, 1)),
                            VarSQLTimeStampCreate(TS(2020, 1, 1, 1))),
            vcEqual);
  EXPECT_EQ(VarCompareValue(VarSQLTimeStampCreate(TS(2020, 1, 1, 1, 0, 0, 1)),
                            VarSQLTimeStampCreate(TS(2020, 1, 1, 1))),
            vcGreaterThan);
  EXPECT_EQ(
      VarCompareValue(VarSQLTimeStampCreate(TS(2019, 1, 1)), VarSQLTimeStampCreate(TS(2020, 1, 1))),
      vcLessThan);
  EXPECT_EQ(VarCompareValue(VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 10, 0, 2, 0)),
                            VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 8, 0, 0, 0))),
            vcEqual);
  EXPECT_EQ(VarCompareValue(VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 10, 0, 1, 0)),
                            VarSQLTimeStampOffsetCreate(TSO(2020, 1, 1, 8, 0, 0, 0))),
            vcGreaterThan);
  EXPECT_TRUE(VarSQLTimeStampCreate(TS(2020, 1, 1)) == VarSQLTimeStampCreate(TS(2020, 1, 1)));
}

TEST(QVTimeStampVariant, OffsetReads) {
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant()), NullSQLTimeStampOffset));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant::Null()), NullSQLTimeStampOffset));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(VarSQLTimeStampOffsetCreate()), NullSQLTimeStampOffset));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant("2021-06-01 12:00:00 +02:00")),
                   TSO(2021, 6, 1, 12, 0, 2, 0)));
  EXPECT_TRUE(Same(VarToSQLTimeStampOffset(Variant(u"2021-06-01 12:00:00 -00:30")),
                   TSO(2021, 6, 1, 12, 0, 0, -30)));
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant("2021-06-01 12:00:00 +25:00")), EConvertError);
  // A date takes the local zone.
  const TSQLTimeStampOffset local =
      VarToSQLTimeStampOffset(Variant::FromDate(EncodeDate(2021, 6, 1)));
  const int32_t m = GetUtcOffsetMinutes();
  EXPECT_EQ(local.TimeZoneHour, m / 60);
  EXPECT_EQ(
      local.TimeZoneHour * 60 + (m < 0 ? -std::abs(local.TimeZoneMinute) : local.TimeZoneMinute),
      m);
  EXPECT_EQ(local.Year, 2021);
  try {
    VarToSQLTimeStampOffset(VarSQLTimeStampCreate(TS(2021, 6, 1)));
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message, "Invalid variant type cast");
  }
  EXPECT_THROW(VarToSQLTimeStampOffset(Variant(true)), EVariantError);
}

// The first use of the timestamp, offset and BCD variant types comes from several threads at
// once: each type is registered once and every thread sees the same codes.
TEST(QVTimeStampVariant, FirstUseFromSeveralThreadsRegistersOnce) {
  std::atomic<int> bad{0};
  TVarType seen[6][3] = {};
  test::RunTogether(6, [&](int t) {
    for (int i = 0; i < 300; ++i) {
      const int first = (t + i) % 3;
      Variant v[3];
      for (int k = 0; k < 3; ++k) {
        switch ((first + k) % 3) {
          case 0:
            v[0] = VarSQLTimeStampOffsetCreate(TSO(2020, 1, 2, 3, 4, 1, 0));
            break;
          case 1:
            v[1] = VarSQLTimeStampCreate(TS(2020, 1, 2, 3, 4, 5));
            break;
          default:
            v[2] = VarFMTBcdCreate(IntegerToBcd(i));
            break;
        }
      }
      if (!VarIsSQLTimeStampOffset(v[0]) || !VarIsSQLTimeStamp(v[1])) ++bad;
      if (v[2].AsInteger() != i) ++bad;
      for (int k = 0; k < 3; ++k) seen[t][k] = v[k].VarType();
    }
  });
  EXPECT_EQ(bad.load(), 0);
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(seen[t][0], VarSQLTimeStampOffset());
    EXPECT_EQ(seen[t][1], VarSQLTimeStamp());
    EXPECT_EQ(seen[t][2], VarFMTBcd());
  }
  EXPECT_LT(VarSQLTimeStamp(), VarSQLTimeStampOffset());
  EXPECT_NE(VarFMTBcd(), VarSQLTimeStamp());
  EXPECT_NE(VarFMTBcd(), VarSQLTimeStampOffset());
}

}  // namespace
}  // namespace tvx
