// Value texts: declared-type sizes, date and time texts and numbers, fractions, zone offsets,
// storage classes and the texts of date and time parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "LiteTestConnection.h"
#include "memdata/MemDataBlob.h"

namespace tvx {
namespace {

// Checks the SQLite value conversions against tables of literal cases: free functions that read or
// write texts, then the TSQLiteTypes object that a test connection hands out. The table loops name
// the current case with SCOPED_TRACE and preset output arguments to wrong values, so that an
// output the call leaves alone fails too. Failures come in two forms, a flag or an exception, and
// the tests keep them apart. MessageOfCall turns a raised Exception into its message, so a test
// can compare the exact text.
template <typename F>
std::string MessageOfCall(F&& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return E.Message;
  }
  // A call that raises nothing yields this text, so the comparison fails readably instead of
  // passing unnoticed.
  return "(nothing raised)";
}

// The name goes in as the whole declaration and comes back cut at the bracket, with a blank before
// the bracket kept. A size that is absent, not a number or too large for 32 bits is reported as
// -1, each part on its own: "N( 5 , y )" gives length 5 and scale -1.
TEST(LiteValues, ParseTypeSize) {
  const struct {
    const char* Declared;
    const char* Name;
    int32_t Length, Scale;
  } cases[] = {{"DECIMAL(10, 2)", "DECIMAL", 10, 2},
               {"VARCHAR (20)", "VARCHAR ", 20, -1},
               {"TEXT", "TEXT", -1, -1},
               {"NUMERIC(x)", "NUMERIC", -1, -1},
               {"N( 5 , y )", "N", 5, -1},
               {"N)(3", "N)", -1, -1},
               {"N(99999999999)", "N", -1, -1},
               {"N(", "N(", -1, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Declared);
    std::string name = k.Declared;
    // Starting from 0 proves that the -1 results are written by the call.
    int32_t length = 0, scale = 0;
    ParseTypeSize(name, length, scale);
    EXPECT_EQ(name, k.Name);
    EXPECT_EQ(length, k.Length);
    EXPECT_EQ(scale, k.Scale);
  }
}

// Fixes the separators and formats, so the cases vary only in type, text and the UnixJulian
// switch.
TDateTime Read(uint16_t Type, const char* Text, bool UnixJulian, uint32_t& Ns, bool& Failed) {
  return TextToDateTime(Type, Text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", UnixJulian, Ns, Failed);
}

// The returned value holds whole seconds and Ns the fraction, so ".25" gives 250000000. With
// UnixJulian a bare number counts from 1970 or is a Julian day: 1614834367 is 18690 days and 18367
// seconds, thus 2021-03-04 05:06:07, and 2459277.5 is midnight of the same day. Without it, 44259
// is the TDateTime itself.
TEST(LiteValues, TextToDateTime) {
  const struct {
    uint16_t Type;
    const char* Text;
    bool UnixJulian;
    TDateTime Expected;
    uint32_t Ns;
    bool Failed;
  } cases[] = {{fdtDateTime, "2021-03-04 05:06:07.25", true, EncodeDateTime(2021, 3, 4, 5, 6, 7, 0),
                250000000, false},
               {fdtDateTime, "2021-03-04 05:06:07.123456789Z", true,
                EncodeDateTime(2021, 3, 4, 5, 6, 7, 0), 123456789, false},
               {fdtDateTime, "2021-03-04 05:06:07,5", true, EncodeDateTime(2021, 3, 4, 5, 6, 7, 0),
                500000000, false},
               {fdtDate, "2021-03-04", true, EncodeDate(2021, 3, 4), 0, false},
               {fdtDateTime, "1614834367", true, EncodeDateTime(2021, 3, 4, 5, 6, 7, 0), 0, false},
               {fdtDateTime, "2459277.5", true, EncodeDate(2021, 3, 4), 0, false},
               {fdtDateTime, "44259", false, 44259.0, 0, false},
               {fdtDateTime, "44259.5", false, 44259.5, 0, false},
               {fdtTime, "2021-03-04 12:00:00", true, 0.5, 0, false},
               {fdtDate, "2021-03-04 12:00:00", true, EncodeDate(2021, 3, 4), 0, false},
               {fdtDateTime, "2021-13-45", true, 0, 0, true},
               {fdtDateTime, "a-b-c", true, 0, 0, true},
               {fdtDateTime, "7", true, 0, 0, false},
               {fdtDateTime, "", true, 0, 0, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Text);
    // Both outputs start out wrong, ns as 1 and failed as the opposite of the expected flag.
    uint32_t ns = 1;
    bool failed = !k.Failed;
    const TDateTime value = Read(k.Type, k.Text, k.UnixJulian, ns, failed);
    // The tolerance is about 86 microseconds, so a quarter second left in the value as well as in
    // Ns would fail.
    EXPECT_NEAR(value, k.Expected, 1e-9);
    EXPECT_EQ(ns, k.Ns);
    EXPECT_EQ(failed, k.Failed);
  }
  // Unlike "2021-13-45", which only sets the flag, these texts must raise. 4102444800 and
  // -2147483649 lie outside the signed 32-bit range.
  for (const char* text : {"10:20", "4102444800", "abc", "1e5x", "-2147483649", "7.E3027"}) {
    SCOPED_TRACE(text);
    uint32_t ns;
    bool failed;
    EXPECT_THROW(Read(fdtDateTime, text, true, ns, failed), EConvertError);
  }
}

// The second argument of FractionToText is the number of digits the value stands for, so 5 of 3
// digits needs leading zeros. Trailing zeros go, and a zero fraction gives no point either.
TEST(LiteValues, FractionAndZoneTexts) {
  EXPECT_EQ(FractionToText(5, 3), ".005");
  EXPECT_EQ(FractionToText(123000000, 9), ".123");
  EXPECT_EQ(FractionToText(0, 9), "");
  EXPECT_EQ(FractionToText(250, 3), ".25");
  // Either part may carry the sign: -5 and 30 mean "-05:30", while a zero hour leaves it to the
  // minutes, as in "-00:30". A zero offset has no text.
  const struct {
    int16_t H, M;
    const char* Text;
  } zones[] = {{-5, 30, "-05:30"}, {2, 0, "+02:00"}, {0, -30, "-00:30"},
               {0, 30, "+00:30"},  {0, 0, ""},       {14, 0, "+14:00"}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.Text);
    EXPECT_EQ(TimeZoneOffsetToText(z.H, z.M, ':'), z.Text);
  }
}

TEST(LiteValues, TimeStampOffsetTextWithExplicitFormats) {
  TSQLTimeStampOffset ts{};
  // The zone offset keeps its colon although the time separator is a point.
  ParseTimeStampOffsetText(ts, "2021/03/04 05.06.07 +02:00", '/', '.', "yyyy/mm/dd", "hh.nn.ss");
  EXPECT_EQ(ts.Year, 2021);
  EXPECT_EQ(ts.Day, 4);
  EXPECT_EQ(ts.Second, 7);
  EXPECT_EQ(ts.TimeZoneHour, 2);
  // The process settings are untouched.
  EXPECT_EQ(DefaultFormatSettings().DateSeparator, '-');
  EXPECT_THROW(ParseTimeStampOffsetText(ts, "not a time", '-', ':', "yyyy-mm-dd", "hh:nn:ss"),
               EConvertError);
}

// Date and time types are stored as text, so only the flag tells them from plain strings.
TEST(LiteValues, StorageClassesAndVariantTypes) {
  auto c = test::TTestLiteConnection::Create();
  TSQLiteTypes& types = c->GetTypes();
  const struct {
    uint16_t Type;
    int32_t Class;
    bool IsDateTime;
  } cases[] = {{fdtInt8, cLiteInteger, false},     {fdtBoolean, cLiteInteger, false},
               {fdtUInt64, cLiteText, false},      {fdtUInt8, cLiteText, false},
               {fdtFloat, cLiteFloat, false},      {fdtFMTBCD, cLiteFloat, false},
               {fdtSingle, cLiteText, false},      {fdtBlob, cLiteBlob, false},
               {fdtDate, cLiteText, true},         {fdtODBCTime, cLiteText, true},
               {fdtSQLTimeStamp, cLiteText, true}, {fdtString, cLiteText, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Type);
    bool isDateTime = !k.IsDateTime;
    EXPECT_EQ(types.GetStorageClass(k.Type, isDateTime), k.Class);
    EXPECT_EQ(isDateTime, k.IsDateTime);
  }
  EXPECT_EQ(types.GetDataTypeByVarType(varSmallint), fdtInt16);
  EXPECT_EQ(types.GetDataTypeByVarType(varByte), fdtInt8);
  EXPECT_EQ(types.GetDataTypeByVarType(varDate), fdtDateTime);
  EXPECT_EQ(types.GetDataTypeByVarType(varByteArray), fdtVarBytes);
  // These two variant types have no field type of their own here and give 0.
  EXPECT_EQ(types.GetDataTypeByVarType(varString), 0);
  EXPECT_EQ(types.GetDataTypeByVarType(varUInt64), 0);
}

TEST(LiteValues, DateAndTimeParameterTexts) {
  auto c = test::TTestLiteConnection::Create();
  TSQLiteTypes& types = c->GetTypes();
  // The 250 milliseconds show up only where the scale lets them: scale 0 drops them from the time,
  // scale 3 writes ".25".
  const TDateTime dt = EncodeDateTime(2021, 3, 4, 5, 6, 7, 250);
  EXPECT_EQ(types.ValueToText(fdtDate, 0, Variant(dt)), "2021-03-04");
  EXPECT_EQ(types.ValueToText(fdtTime, 0, Variant(dt)), "05:06:07");
  EXPECT_EQ(types.ValueToText(fdtDateTime, 3, Variant(dt)), "2021-03-04 05:06:07.25");
  // Here the fraction is in nanoseconds and is written even though the scale passed is 0.
  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 123000000};
  EXPECT_EQ(types.ValueToText(fdtSQLTimeStamp, 0, VarSQLTimeStampCreate(ts)),
            "2021-03-04 05:06:07.123");
  // The last two members are the zone's hour and minute, so the sign sits on the minute alone.
  const TSQLTimeStampOffset tso{2021, 3, 4, 5, 6, 7, 0, 0, -30};
  EXPECT_EQ(types.ValueToText(fdtSQLTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(tso)),
            "2021-03-04 05:06:07 -00:30");
  EXPECT_EQ(types.ValueToText(fdtInt32, 0, Variant(int32_t(42))), "42");
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Lets unique_ptr give up a shared object through Release instead of delete.
struct TBlobRelease {
  void operator()(TSharedObject* Object) const { Object->Release(); }
};

TEST(LiteValues, EngineTextsAndBlobsOfValues) {
  auto c = test::TTestLiteConnection::Create();
  TSQLiteTypes& types = c->GetTypes();
  std::unique_ptr<TBlob, TBlobRelease> blob(new TBlob());
  blob->SetAsString("caf\xC3\xA9");
  Variant blobRef;
  blob->GetAsVariant(blobRef);
  // A variant that refers to an object other than a blob, for the refusals below.
  std::unique_ptr<TVariantObject, TBlobRelease> other(new TVariantObject(Variant(1)));
  Variant otherRef;
  other->GetAsVariant(otherRef);

  EXPECT_EQ(types.VarToText(Variant(int32_t(12))), "12");
  EXPECT_EQ(types.VarToText(blobRef), "caf\xC3\xA9");
  EXPECT_EQ(types.VarToText(Variant(u"\u00E9")), "\xC3\xA9");
  // Switching the connection to Unicode must not change the text read from the blob.
  c->UseUnicode = true;
  EXPECT_EQ(types.VarToText(blobRef), "caf\xC3\xA9");
  EXPECT_EQ(MessageOfCall([&] { types.VarToText(otherRef); }), "Cannot convert type");

  // The leading zero byte shows that the length does not come from a terminator.
  const std::vector<uint8_t> bytes = {0, 1, 255};
  EXPECT_EQ(types.ValueToBlob(Variant::FromBytes(bytes)), bytes);
  EXPECT_EQ(types.ValueToBlob(blobRef), (std::vector<uint8_t>{'c', 'a', 'f', 0xC3, 0xA9}));
  EXPECT_EQ(types.ValueToBlob(Variant("ab")), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(MessageOfCall([&] { types.ValueToBlob(otherRef); }), "Cannot convert type");
}

}  // namespace
}  // namespace tvx
