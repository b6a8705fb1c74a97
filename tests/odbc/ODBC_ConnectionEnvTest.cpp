// The connection's format settings under the environment's locale (run with LC_ALL set by its
// CTest entry): the driver's fixed ISO formats, unless a "Regional..." key asks for the locale's.
#include <gtest/gtest.h>

#include "ConnectFixture.h"
#include "core/RtlDateTime.h"

namespace tvx::test {
namespace {

class ConnectionLocale : public ConnectFixture {};

TEST_F(ConnectionLocale, FixedFormatsUnlessARegionalKeyAsks) {
  struct TCase {
    const char* Extra;
    char Decimal;
    bool IsoDates;
  };
  for (TCase C : {TCase{"", '.', true}, TCase{";RegionalNumberSettings=True", ',', true},
                  TCase{";RegionalDateTimeSettings=True", '.', false}}) {
    SCOPED_TRACE(C.Extra);
    ASSERT_EQ(DriverConnect(Open("t.db") + C.Extra), SQL_SUCCESS) << DbcDiag();
    std::shared_ptr<const TFormatSettings> S = Conn().GetFormatSettings();
    EXPECT_EQ(S->DecimalSeparator, C.Decimal);
    TDateTime Day = EncodeDate(2024, 3, 9);
    if (C.IsoDates) {
      EXPECT_EQ(S->ShortDateFormat, "yyyy-mm-dd");
      EXPECT_EQ(S->LongTimeFormat, "hh:nn:ss");
      EXPECT_EQ(FormatDateTime(S->ShortDateFormat, Day, *S), "2024-03-09");
      EXPECT_EQ(S->ShortMonthNames[0], "JAN");
    } else {
      // de_DE: "%d.%m.%Y".
      EXPECT_EQ(S->DateSeparator, '.');
      EXPECT_EQ(FormatDateTime(S->ShortDateFormat, Day, *S), "09.03.2024");
      EXPECT_EQ(S->LongMonthNames[2], "M\xC3\xA4rz");
    }
    ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace tvx::test
