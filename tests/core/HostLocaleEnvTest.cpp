// A host application that switches its whole process to German conventions (decimal comma,
// German collation) before it uses the driver: number, date and timestamp text keeps "." and
// the ISO forms, and locale-aware comparison follows the German collation. Runs under
// LC_ALL=de_DE.UTF-8 (see tests/core/CMakeLists.txt).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FMTBcd.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "core/Rtl.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "core/Variant.h"

namespace {
const char* GHostLocale = nullptr;  // what setlocale answered
}

namespace tvx {
namespace {

// CI installs the locale (scripts/setup.sh); elsewhere its absence skips the cases.
#define REQUIRE_GERMAN_PROCESS()                                                    \
  do {                                                                              \
    if (!GHostLocale) {                                                             \
      const char* ci = std::getenv("CI");                                           \
      if (ci && std::strcmp(ci, "true") == 0) FAIL() << "de_DE.UTF-8 is missing";   \
      GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/setup.sh)"; \
    }                                                                               \
  } while (0)

TEST(HostLocale, TheProcessWritesADecimalComma) {
  REQUIRE_GERMAN_PROCESS();
  // The C library now writes a comma: the cases below would fail if the driver used it.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  EXPECT_STREQ(buf, "1,5");
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

TEST(HostLocale, NumberTextKeepsThePoint) {
  REQUIRE_GERMAN_PROCESS();
  EXPECT_EQ(Format("%.2f|%n|%g|%.3e|%d", {1234.5, 1234.5, 0.25, 1.5, -7}),
            "1234.50|1,234.50|0.25|1.50E+000|-7");
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(std::string("2.5")).AsDouble(), 2.5);
  EXPECT_EQ(BcdToStr(StrToBcd("-12.5")), "-12.5");
  TBcd b;
  EXPECT_FALSE(TryStrToBcd("12,5", b));
}

TEST(HostLocale, DateAndTimestampTextKeepsTheIsoForms) {
  REQUIRE_GERMAN_PROCESS();
  const TDateTime dt = EncodeDateTime(2024, 2, 29, 13, 45, 10, 500);
  EXPECT_EQ(FormatDateTime("", dt), "2024-02-29 13:45:10");
  EXPECT_EQ(FormatDateTime("dddd, d mmmm yyyy hh:nn:ss.zzz", dt),
            "Thursday, 29 February 2024 13:45:10.500");
  EXPECT_EQ(DateTimeToHttpGmt(dt), "Thu, 29 Feb 2024 13:45:10 GMT");
  TDateTime back = 0;
  ASSERT_TRUE(TryStrToDateTime("2024-02-29 13:45:10.5", back));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", back), "2024-02-29 13:45:10.500");

  TSQLTimeStamp ts{};
  ASSERT_TRUE(TryStrToSQLTimeStamp("2024-02-29 13:45:10.123456789", ts));
  EXPECT_EQ(ts.Fractions, 123456789u);
  EXPECT_EQ(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzzzzzzzz", ts),
            "2024-02-29 13:45:10.123456789");
}

TEST(HostLocale, ComparisonFollowsTheGermanCollation) {
  REQUIRE_GERMAN_PROCESS();
  EXPECT_EQ(RtlLocaleName().rfind("de_DE", 0), 0u) << RtlLocaleName();
  // Byte order puts every umlaut after "z"; the German collation sorts it by its base letter.
  struct TCase {
    const char* Less;
    const char* Greater;
  };
  const TCase cases[] = {{"\xC3\x84pfel", "Zucker"},
                         {"\xC3\xB6l", "pl"},
                         {"Stra\xC3\x9F"
                          "e",
                          "Strasz"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Less);
    EXPECT_EQ(CompareStr(c.Less, c.Greater), 1);
    EXPECT_EQ(AnsiCompareStr(c.Less, c.Greater), -1);
    EXPECT_EQ(AnsiCompareStr(c.Greater, c.Less), 1);
  }
  EXPECT_EQ(WideCompareStr(u"\u00C4pfel", u"Zucker"), -1);
  EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F"
                          "e \xC3\xA4"),
            "STRA\xC3\x9F"
            "E \xC3\x84");
}

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  // First of all, as a host application may.
  GHostLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
