// The ASN.1 template engine: tagging, value conversions, building, stream parsing, the two
// kinds of input failure, certificates through the test template, and the OID name table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "common/TestTools.h"
#include "core/RtlStrings.h"
#include "transport/asn1/ZqASN1.h"
#include "transport/asn1/ZqOIds.h"

namespace tvx {
namespace {

using test::HexBytes;

// The span selects the ToHex overload for bytes; ChoiceIsChosenByTheAlternativeThatIsSet uses the
// one for text. Byte results are compared as lower-case hex strings, so a failure prints readable
// DER.
std::string Hex(const TBytes& Data) { return test::ToHex(std::span<const uint8_t>(Data)); }

// The code of the EZqError that F raises, or nothing.
std::optional<TZqErrorCode> CodeOf(const std::function<void()>& F) {
  // Only EZqError is turned into a code. Any other exception passes through and fails the running
  // test, so an empty result means that F returned normally.
  try {
    F();
  } catch (const EZqError& E) {
    return E.Code;
  }
  return std::nullopt;
}

// Joins the parts in the order given. Because the parameter is a list of TBytes, callers can mix
// built values with literal headers such as {0x30, 0x7E}.
TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Binary mode keeps DER octets from being changed by newline translation. A file that cannot be
// opened gives an empty result, not an exception, which is why the certificate test first asserts
// that the bytes are not empty.
TBytes Fixture(const std::string& Name) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/asn1/" + Name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream over bytes in memory that counts the bytes read from it.
class TCountingStream final : public TStream {
 public:
  explicit TCountingStream(TBytes Data) : FData(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // Clamps the request to what is left. With 10 bytes and FPos at 8, a request for 5 gives 2;
    // with FPos at 12 the remainder is -2 and the outer max turns it into 0, the end-of-stream
    // answer.
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, Size() - FPos));
    if (n) std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    // Counts bytes delivered, not bytes requested, and adds up repeated reads of the same range.
    // Seek does not touch it, so a parser that skips content by seeking keeps this number low,
    // which is what the stream test measures.
    BytesRead += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Origins other than soBeginning and soCurrent count from the end, so an offset of 0 there
    // lands on Size(). The result is not clamped; Read copes with a position past the end.
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : Size()) + Offset;
    return FPos;
  }
  void SetSize(int64_t) override {}
  int64_t Size() const { return static_cast<int64_t>(FData.size()); }
  int64_t BytesRead = 0;

 private:
  TBytes FData;
  int64_t FPos = 0;
};

// ---- Tagging ----

TEST(ZqASN1Tags, ExplicitAndImplicitTagsBuildAndParseBack) {
  // Fill receives a compiler already prepared with Template, and Der is the expected encoding in
  // hex. The same row then drives the parse back.
  struct TCase {
    const char* Template;
    std::function<void(TZqASN1Compiler&)> Fill;
    const char* Der;
  };
  // An implicit tag replaces the element's own: OCTSTR 04 becomes 80, while SEQ 30 becomes a0
  // because the constructed bit stays. An explicit tag wraps instead: 30 03 02 01 05 becomes a1 05
  // 30 03 02 01 05. ARRAY OF has no header itself, so under [6] its integers sit directly inside
  // a6.
  const TCase cases[] = {
      {"[0] IMPLICIT OCTSTR", [](auto& c) { c.GetRoot()->SetAsBytes(HexBytes("0102")); },
       "80020102"},
      {"[1] SEQ {a INT}", [](auto& c) { c.GetLexem("a")->SetAsInteger(5); },
       "a10530030201"
       "05"},
      {"[0] IMPLICIT SEQ {a INT}", [](auto& c) { c.GetLexem("a")->SetAsInteger(5); }, "a003020105"},
      {"[2] IMPLICIT SET OF INT",
       [](auto& c) {
         // The items exist only once the count is set, so SetCount has to come before GetItem.
         c.GetRoot()->SetCount(2);
         c.GetRoot()->GetItem(0)->SetAsInteger(1);
         c.GetRoot()->GetItem(1)->SetAsInteger(2);
       },
       "a206020101020102"},
      {"[3] INT", [](auto& c) { c.GetRoot()->SetAsInteger(5); }, "a303020105"},
      {"SEQ {b [4] IMPLICIT BOOL, n [5] NULL}",
       [](auto& c) {
         c.GetLexem("b")->SetAsBoolean(true);
         // Setting empty content still marks the member as filled; that is what gets 05 00 written
         // inside the a5 wrapper.
         c.GetLexem("n")->SetAsBytes({});
       },
       "30078401ffa5020500"},
      {"SEQ {x [6] ARRAY OF INT}",
       [](auto& c) {
         c.GetLexem("x")->SetCount(2);
         c.GetLexem("x")->GetItem(0)->SetAsInteger(1);
         c.GetLexem("x")->GetItem(1)->SetAsInteger(2);
       },
       "3008a606020101020102"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Template);
    auto t = TZqASN1Template::Compile(tc.Template);
    TZqASN1Compiler c;
    // Prepare creates the lexems from the template, so it must succeed before Fill looks any of
    // them up.
    ASSERT_TRUE(c.Prepare(*t));
    tc.Fill(c);
    TBytes der = c.Build();
    EXPECT_EQ(Hex(der), tc.Der);
    TZqASN1Compiler back;
    ASSERT_TRUE(back.Parse(*t, der));
    // Two separate round trips: GetEncodedData has to return the bytes as they were parsed, and
    // Build has to arrive at the same bytes from the parsed lexems.
    EXPECT_EQ(back.GetRoot()->GetEncodedData(), der);
    EXPECT_EQ(back.Build(), der);
  }
}

TEST(ZqASN1Tags, TemplateErrorsRaiseWrongDataFormat) {
  // ANY, CHOICE and ARRAY OF have no single tag of their own that an implicit tag could replace.
  // Tag number 31 is refused because a one-octet tag holds numbers up to 30. The other rows
  // include broken syntax such as an unclosed brace, a trailing comma, an empty CHOICE, text after
  // the end and an empty template.
  const char* refused[] = {
      "[0] IMPLICIT ANY",
      "[0] IMPLICIT CHOICE {a INT, b OCTSTR}",
      "[0] IMPLICIT ARRAY OF INT",
      "IMPLICIT OCTSTR",
      "[0] IMPLICIT GeneralName",
      "SEQ {a INT",
      "[31] INT",
      "FOO",
      "SEQ {a INT,}",
      "a INT b",
      "CHOICE {}",
      "SEQ {a OPTIONAL}",
      "[1] [2] INT",
      "SEQ {a INT} extra",
      "SEQ OF",
      "SEQ {a $INT}",
      "",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CodeOf([&] { TZqASN1Template::Compile(text); }), TZqErrorCode::seWrongDataFormat);
  }
}

TEST(ZqASN1Tags, NestingOfTemplatesIsBounded) {
  // The text is balanced, with 70 openings and 70 closings around one INT, so the refusal must
  // come from the depth limit and not from a syntax error.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "SEQ {a ";
  deep += "INT";
  for (int i = 0; i < 70; ++i) deep += "}";
  EXPECT_EQ(CodeOf([&] { TZqASN1Template::Compile(deep); }), TZqErrorCode::seWrongDataFormat);
}

// ---- Values ----

TEST(ZqASN1Values, ContentAsTextByType) {
  // Content holds the value octets without tag and length. Invertible is false where the text form
  // cannot be turned back into the same octets, and the write check is then skipped.
  struct TCase {
    TZqASN1DataType Type;
    const char* Content;
    const char* Text;
    bool Invertible;
  };
  // In 883701 the first two octets give 8 * 128 + 55 = 1079, which is 2 * 40 + 999, hence 2.999.
  // The BMP row d83d de00 is a surrogate pair that must become one four-byte UTF-8 character.
  // Integers print as upper-case hex without spaces, octet strings as lower-case hex with spaces,
  // and a time at midnight prints as a date alone.
  const TCase cases[] = {
      {dtInteger, "0080", "0080", true},
      {dtEnumerated, "0a", "0A", true},
      {dtBoolean, "ff", "FF", true},
      {dtObjectIdentifier, "2a864886f70d01010b", "1.2.840.113549.1.1.11", true},
      {dtObjectIdentifier, "883701", "2.999.1", true},
      {dtObjectIdentifier, "0992268993f22c640101", "0.9.2342.19200300.100.1.1", true},
      {dtBMPString, "004100e9", "A\xC3\xA9", true},
      {dtBMPString, "d83dde00", "\xF0\x9F\x98\x80", true},
      {dtUniversalString, "000000410001f600", "A\xF0\x9F\x98\x80", true},
      {dtUTF8String, "c3a9", "\xC3\xA9", true},
      {dtPrintableString, "5465737420", "Test ", true},
      {dtIA5String, "612e62", "a.b", true},
      {dtOctetString, "01ab", "01 ab", true},
      {dtBit, "abcd", "ab cd", true},
      {dtNull, "", "", true},
      {dtUTCTime, "3235303130313132303030305a", "2025-01-01 12:00:00", true},
      {dtGeneralizedTime, "32303530303130313030303030305a", "2050-01-01", true},
      // A time with a zone offset has no plain date-time: its characters stand.
      {dtUTCTime, "323530313031313230302b30313030", "2501011200+0100", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Text);
    TBytes content = HexBytes(tc.Content);
    EXPECT_EQ(TZqASN1Reader::ReadAsString(content, tc.Type), tc.Text);
    if (tc.Invertible) {
      EXPECT_EQ(Hex(TZqASN1Writer::WriteString(tc.Text, tc.Type)), tc.Content);
    }
  }
}

TEST(ZqASN1Values, AnyRecordsItsTypeFromTheUniversalTag) {
  struct TCase {
    const char* Der;
    TZqASN1DataType Type;
    const char* Text;
  };
  // The type stays dtAny for a context tag (a0), for a constructed OCTET STRING (24) and for a tag
  // number in the multi-octet form (1f 81 01). The text of such an element, and of a SEQUENCE, is
  // the hex of its content without the header.
  const TCase cases[] = {
      {"02020080", dtInteger, "0080"},
      {"0a010a", dtEnumerated, "0A"},
      {"0101ff", dtBoolean, "FF"},
      {"1e04004100e9", dtBMPString, "A\xC3\xA9"},
      {"040201ab", dtOctetString, "01 ab"},
      {"3003020105", dtSequence, "02 01 05"},
      {"a003020105", dtAny, "02 01 05"},
      {"2403040101", dtAny, "04 01 01"},
      {"1f810100", dtAny, ""},
      {"0500", dtNull, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Der);
    TZqASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_GENERIC_DESC, HexBytes(tc.Der)));
    EXPECT_EQ(c.GetRoot()->GetDataType(), tc.Type);
    EXPECT_EQ(c.GetRoot()->GetAsString(), tc.Text);
    // Recording a type must not alter the element: building again gives the input back, including
    // the three-octet tag.
    EXPECT_EQ(Hex(c.Build()), tc.Der);
  }
}

TEST(ZqASN1Values, BitStringExcludesTheUnusedBitsOctet) {
  auto t = TZqASN1Template::Compile("BITSTR");
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(*t, HexBytes("030300abcd")));
  // The first content octet, 00 here, is the count of unused bits and not data, so only ab cd is
  // returned.
  EXPECT_EQ(Hex(c.GetRoot()->GetAsBytes()), "abcd");
  // Unused bits read from the input are kept when building again.
  ASSERT_TRUE(c.Parse(*t, HexBytes("030205a0")));
  EXPECT_EQ(Hex(c.GetRoot()->GetAsBytes()), "a0");
  EXPECT_EQ(Hex(c.Build()), "030205a0");
  // New bytes reset the unused-bit count: the 05 read before gives way to 00, as the expected 03
  // 02 00 ff shows.
  c.GetRoot()->SetAsBytes(HexBytes("ff"));
  EXPECT_EQ(Hex(c.Build()), "030200ff");
  // In order: no octet for the unused-bit count, a count of 8 where 7 is the maximum, and one
  // unused bit claimed with no data octet to hold it.
  for (const char* bad : {"0300", "03020800", "030101"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { c.Parse(*t, HexBytes(bad)); }), TZqErrorCode::seWrongDataFormat);
  }
}

TEST(ZqASN1Values, IntegersReadUnsignedAndWriteMinimalTwosComplement) {
  // Value is empty where the read has to raise seCannotConvert.
  struct TRead {
    const char* Content;
    std::optional<uint64_t> Value;
  };
  // Content is taken as an unsigned number, so ff reads as 255 and not -1. The limit is eight
  // octets by length, not by value: nine octets are refused even when the first is 00 and the rest
  // would fit. Empty content is refused too.
  const TRead reads[] = {
      {"01", 1},
      {"0080", 128},
      {"ff", 255},
      {"ffffffffffffffff", std::numeric_limits<uint64_t>::max()},
      {"00ffffffffffffffff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.Content);
    std::optional<uint64_t> got;
    auto code = CodeOf([&] { got = TZqASN1Reader::ReadAsInteger(HexBytes(r.Content)); });
    // A read that raised by mistake leaves got empty, so comparing it with the expected value
    // catches that case as well.
    if (r.Value) {
      EXPECT_EQ(got, r.Value);
    } else {
      EXPECT_EQ(code, TZqErrorCode::seCannotConvert);
    }
  }
  struct TWrite {
    int64_t Value;
    const char* Der;
  };
  // The sign bit decides the length: 128 needs a leading 00 to stay positive, -128 fits in 80
  // alone, and -129 needs ff 7f. Since reading is unsigned, a negative number does not come back
  // as written: -1 is stored as ff, which reads as 255.
  const TWrite writes[] = {
      {0, "020100"},
      {127, "02017f"},
      {128, "02020080"},
      {256, "02020100"},
      {-1, "0201ff"},
      {-128, "020180"},
      {-129, "0202ff7f"},
      {std::numeric_limits<int64_t>::max(), "02087fffffffffffffff"},
      {std::numeric_limits<int64_t>::min(), "02088000000000000000"},
  };
  auto t = TZqASN1Template::Compile("INT");
  for (const auto& w : writes) {
    SCOPED_TRACE(w.Value);
    TZqASN1Compiler c;
    c.Prepare(*t);
    c.GetRoot()->SetAsInteger(w.Value);
    EXPECT_EQ(Hex(c.Build()), w.Der);
  }
  TZqASN1Compiler c;
  // An OCTSTR lexem refuses the integer accessors in both directions instead of storing or
  // returning a converted number.
  c.Prepare(*TZqASN1Template::Compile("OCTSTR"));
  EXPECT_EQ(CodeOf([&] { c.GetRoot()->SetAsInteger(1); }), TZqErrorCode::seCannotConvert);
  EXPECT_EQ(CodeOf([&] { (void)c.GetRoot()->GetAsInteger(); }), TZqErrorCode::seCannotConvert);
}

TEST(ZqASN1Values, TimesReadAsWrittenAndRefuseOtherForms) {
  struct TCase {
    TZqASN1DataType Type;
    const char* Text;
    int Year, Month, Day, Hour, Minute, Second;  // Year 0: seCannotConvert
  };
  // Two-digit years from 50 belong to the 1900s and those up to 49 to the 2000s, so 500101 is 1950
  // and 491231 is 2049. The refused rows lack seconds or the final Z, name month 13 or 30
  // February, carry a zone offset, a letter or a fraction, use a two-digit year in
  // GeneralizedTime, or have a type that is not a time.
  const TCase cases[] = {
      {dtUTCTime, "250101120000Z", 2025, 1, 1, 12, 0, 0},
      {dtUTCTime, "500101000000Z", 1950, 1, 1, 0, 0, 0},
      {dtUTCTime, "491231235959Z", 2049, 12, 31, 23, 59, 59},
      {dtGeneralizedTime, "20500101000000Z", 2050, 1, 1, 0, 0, 0},
      {dtGeneralizedTime, "99991231235959Z", 9999, 12, 31, 23, 59, 59},
      {dtUTCTime, "2501011200Z", 0, 0, 0, 0, 0, 0},
      {dtUTCTime, "250101120000", 0, 0, 0, 0, 0, 0},
      {dtUTCTime, "251301000000Z", 0, 0, 0, 0, 0, 0},
      {dtUTCTime, "250230000000Z", 0, 0, 0, 0, 0, 0},
      {dtUTCTime, "2501011200+0100", 0, 0, 0, 0, 0, 0},
      {dtUTCTime, "2501a1120000Z", 0, 0, 0, 0, 0, 0},
      {dtGeneralizedTime, "250101120000Z", 0, 0, 0, 0, 0, 0},
      {dtGeneralizedTime, "20250101120000.5Z", 0, 0, 0, 0, 0, 0},
      {dtOctetString, "250101120000Z", 0, 0, 0, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Text);
    std::string_view text = tc.Text;
    TBytes content(text.begin(), text.end());
    if (tc.Year == 0) {
      EXPECT_EQ(CodeOf([&] { TZqASN1Reader::ReadAsDateTime(content, tc.Type); }),
                TZqErrorCode::seCannotConvert);
      continue;
    }
    TDateTime dt = TZqASN1Reader::ReadAsDateTime(content, tc.Type);
    // A TDateTime is a floating-point number, so the comparison allows a few units of rounding.
    // Writing the value back must still give the exact characters.
    EXPECT_DOUBLE_EQ(dt,
                     EncodeDateTime(tc.Year, tc.Month, tc.Day, tc.Hour, tc.Minute, tc.Second, 0));
    TBytes written = TZqASN1Writer::WriteDateTime(dt, tc.Type);
    EXPECT_EQ(std::string(written.begin(), written.end()), tc.Text);
  }
  // UTCTime covers 1950 to 2049 only.
  EXPECT_EQ(CodeOf([] { TZqASN1Writer::WriteDateTime(EncodeDate(2050, 1, 1), dtUTCTime); }),
            TZqErrorCode::seCannotConvert);
  // Both dates lie one day outside the range. Their two-digit years, 50 and 49, would read back as
  // 1950 and 2049, so raising is what keeps a wrong century out of the output.
  EXPECT_EQ(CodeOf([] { TZqASN1Writer::WriteDateTime(EncodeDate(1949, 12, 31), dtUTCTime); }),
            TZqErrorCode::seCannotConvert);
}

TEST(ZqASN1Values, ObjectIdentifiers) {
  struct TCase {
    const char* Text;
    const char* Content;  // nullptr: seCannotConvert
  };
  // The first two arcs are stored as one number, 40 * first + second: 0.39 gives 27 hex and 1.0
  // gives 28 hex. Under 2 that adds 80, so 2.18446744073709551535 lands exactly on the 64-bit
  // maximum and the next value overflows. Later arcs have the full 64 bits to themselves. 1.40 is
  // refused because below roots 0 and 1 the second arc must stay under 40.
  const TCase cases[] = {
      {"2.999.1", "883701"},
      {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
      {"0.39", "27"},
      {"1.0", "28"},
      {"2.18446744073709551535", "81ffffffffffffffff7f"},
      {"1.2.18446744073709551615", "2a81ffffffffffffffff7f"},
      {"2.18446744073709551536", nullptr},
      {"1.2.18446744073709551616", nullptr},
      {"", nullptr},
      {"1", nullptr},
      {"3.1", nullptr},
      {"1.40", nullptr},
      {"1..2", nullptr},
      {"1.2.", nullptr},
      {"a.b", nullptr},
      {"1.-2", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Text);
    if (!tc.Content) {
      EXPECT_EQ(CodeOf([&] { TZqASN1Writer::WriteOId(tc.Text); }), TZqErrorCode::seCannotConvert);
      continue;
    }
    EXPECT_EQ(Hex(TZqASN1Writer::WriteOId(tc.Text)), tc.Content);
    EXPECT_EQ(TZqASN1Reader::ReadAsOId(HexBytes(tc.Content)), tc.Text);
  }
  // Two kinds of failure are kept apart. Empty content, or a last octet with its continuation bit
  // still set (86), is malformed; a complete arc that exceeds 64 bits is well formed but cannot be
  // converted.
  EXPECT_EQ(CodeOf([] { TZqASN1Reader::ReadAsOId({}); }), TZqErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([] { TZqASN1Reader::ReadAsOId(HexBytes("2a86")); }),
            TZqErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([] { TZqASN1Reader::ReadAsOId(HexBytes("82ffffffffffffffff7f")); }),
            TZqErrorCode::seCannotConvert);
  // In a template an unterminated OID is malformed input.
  auto t = TZqASN1Template::Compile("SEQ {o OID}");
  TZqASN1Compiler c;
  // Parse itself must raise for these, before the OID is read: 06 00 has no content, and 06 01 81
  // ends in the middle of an arc.
  for (const char* bad : {"30020600", "3003060181"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { c.Parse(*t, HexBytes(bad)); }), TZqErrorCode::seWrongDataFormat);
  }
}

// ---- Building ----

TEST(ZqASN1Build, LengthsAreMinimal) {
  struct TCase {
    size_t Size;
    const char* Header;
  };
  // The sizes sit on both sides of each change of form: up to 127 the length is a single octet,
  // from 128 it takes 81 and one octet, from 256 it takes 82 and two, from 65536 it takes 83 and
  // three.
  const TCase cases[] = {{0, "0400"},          {127, "047f"},     {128, "048180"},
                         {255, "0481ff"},      {256, "04820100"}, {65535, "0482ffff"},
                         {65536, "0483010000"}};
  auto t = TZqASN1Template::Compile("OCTSTR");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Size);
    TZqASN1Compiler c;
    c.Prepare(*t);
    TBytes content(tc.Size, 0x5A);
    c.GetRoot()->SetAsBytes(content);
    TBytes der = c.Build();
    EXPECT_EQ(Hex(der), tc.Header + Hex(content));
    // The offset of the root's content equals the header length. Two hex digits make one byte, so
    // the ten digits of 0483010000 mean offset 5.
    EXPECT_EQ(c.GetRoot()->GetOffset(), static_cast<int64_t>(std::strlen(tc.Header) / 2));
  }
}

TEST(ZqASN1Build, DataSizeLeavesRoomForOutsideContent) {
  auto t = TZqASN1Template::Compile("SEQ {a OCTSTR, b INT}");
  TZqASN1Compiler c;
  c.Prepare(*t);
  // Declares a length without supplying content. Build then writes the header of a and counts the
  // 1000 bytes in the enclosing lengths, but leaves the bytes themselves out.
  c.GetLexem("a")->SetDataSize(1000);
  c.GetLexem("b")->SetAsInteger(7);
  TBytes der = c.Build();
  // The inner header 04 82 03e8 declares 1000 bytes. The outer length is 4 + 1000 + 3 = 1007, or
  // 03ef, although just 11 bytes are produced. Two four-byte headers come before the gap, hence
  // offset 8.
  EXPECT_EQ(Hex(der), "308203ef048203e8020107");
  int64_t offset = c.GetLexem("a")->GetOffset();
  EXPECT_EQ(offset, 8);
  TBytes outside(1000);
  for (size_t i = 0; i < outside.size(); ++i) outside[i] = static_cast<uint8_t>(i);
  // Inserting the content at the offset turns the built bytes into a complete element; appending
  // it at the end would put it after b and break the structure.
  TBytes whole = Concat({TBytes(der.begin(), der.begin() + offset), outside,
                         TBytes(der.begin() + offset, der.end())});
  TZqASN1Compiler back;
  ASSERT_TRUE(back.Parse(*t, whole));
  EXPECT_EQ(back.GetLexem("a")->GetAsBytes(), outside);
  EXPECT_EQ(back.GetLexem("b")->GetAsInteger(), 7u);

  EXPECT_EQ(CodeOf([&] { c.GetLexem("a")->SetDataSize(-1); }), TZqErrorCode::seInvalidInputArgs);
  // A compiler without a template has nothing to build, so Build raises. GetLexem answers null in
  // that state, whereas an unknown name in a prepared template raises seLexemNotFound.
  TZqASN1Compiler empty;
  EXPECT_EQ(CodeOf([&] { empty.Build(); }), TZqErrorCode::seInternalError);
  EXPECT_EQ(empty.GetLexem("a"), nullptr);
}

TEST(ZqASN1Build, UnfilledMembersAreLeftOutAndSettersMarkParents) {
  struct TCase {
    const char* Template;
    std::function<void(TZqASN1Compiler&)> Fill;
    const char* Der;
  };
  // Setting r alone marks q and o as present, so their headers are written while p is dropped: a0
  // 07 around 30 05 around 30 03 around 02 01 01. With nothing set, o disappears but the outer SEQ
  // still writes its own header, 30 00.
  const TCase cases[] = {
      {"SEQ {a OPTIONAL INT, b INT, c OPTIONAL OCTSTR}",
       [](auto& c) { c.GetLexem("b")->SetAsInteger(7); }, "3003020107"},
      {"SEQ {o OPTIONAL [0] SEQ {p OPTIONAL INT, q OPTIONAL SEQ {r INT}}, s OPTIONAL INT}",
       [](auto& c) { c.GetLexem("o")->GetLexem("q")->GetLexem("r")->SetAsInteger(1); },
       "3009a00730053003020101"},
      {"SEQ {o OPTIONAL SEQ {p OPTIONAL INT}}", [](auto&) {}, "3000"},
      // SET OF keeps list order.
      {"SET OF INT",
       [](auto& c) {
         const int64_t values[] = {3, 1, 2};
         c.GetRoot()->SetCount(3);
         for (int i = 0; i < 3; ++i) c.GetRoot()->GetItem(i)->SetAsInteger(values[i]);
       },
       "3109020103020101020102"},
      // An empty OCTET STRING set on purpose is written.
      {"SEQ {u OPTIONAL OCTSTR}", [](auto& c) { c.GetLexem("u")->SetAsBytes({}); }, "30020400"},
      // A bare member list has no header of its own.
      {"AttrType OID, AttrValue ANY",
       [](auto& c) {
         c.GetLexem("AttrType")->SetAsOId("2.5.4.3");
         // An ANY has no type to convert text by, so the type must be set first; it also supplies
         // the tag, 13 for a PrintableString.
         c.GetLexem("AttrValue")->SetDataType(dtPrintableString);
         c.GetLexem("AttrValue")->SetAsString("Test");
       },
       "0603550403130454657374"},
      // Ready-made elements: as given, wrapped by an explicit tag, re-tagged by an implicit one.
      {"SEQ {x ANY, y [0] ANY, z [1] IMPLICIT SEQ {a INT}}",
       [](auto& c) {
         // Three treatments of a finished element: x is copied unchanged, y is wrapped as a0 03 02
         // 01 07, and z has its 30 replaced by a1 with the content untouched.
         c.GetLexem("x")->SetEncodedData(HexBytes("0500"));
         c.GetLexem("y")->SetEncodedData(HexBytes("020107"));
         c.GetLexem("z")->SetEncodedData(HexBytes("3003020105"));
       },
       "300c0500a003020107a103020105"},
      // Content octets of a structured lexem are written under its own header.
      {"SEQ {s SEQ {a INT}}", [](auto& c) { c.GetLexem("s")->SetAsBytes(HexBytes("0500")); },
       "300430020500"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Template);
    TZqASN1Compiler c;
    c.Prepare(*TZqASN1Template::Compile(tc.Template));
    tc.Fill(c);
    EXPECT_EQ(Hex(c.Build()), tc.Der);
  }
}

TEST(ZqASN1Build, SetEncodedDataTakesExactlyOneWellFormedElement) {
  TZqASN1Compiler c;
  c.Prepare(*TZqASN1Template::Compile("SEQ {x ANY}"));
  // In order: nothing at all, two elements in a row, a length that runs past the end, a tag
  // without a length, and an indefinite length.
  for (const char* bad : {"", "05000500", "3005020101", "30", "30800201010000"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf([&] { c.GetLexem("x")->SetEncodedData(HexBytes(bad)); }),
              TZqErrorCode::seWrongDataFormat);
  }
  // The refused calls must leave no trace: x is still unset after all of them.
  EXPECT_TRUE(c.GetLexem("x")->GetIsNull());
}

TEST(ZqASN1Build, ChoiceIsChosenByTheAlternativeThatIsSet) {
  auto t = TZqASN1Template::Compile("SEQ {c CHOICE {i INT, s [0] IMPLICIT OCTSTR}, n INT}");
  TZqASN1Compiler c;
  c.Prepare(*t);
  // Before a choice the member is the CHOICE itself; afterwards its chosen alternative.
  TZqLexemInfo* choice = c.GetLexem("c");
  EXPECT_EQ(choice->GetSelected(), nullptr);
  // The alternatives are reached through the saved pointer, because c.GetLexem("c") returns the
  // chosen alternative from here on and no longer the CHOICE.
  choice->GetLexem("i")->SetAsInteger(1);
  EXPECT_EQ(c.GetLexem("c")->GetName(), "i");
  // Choosing s replaces i. The built bytes hold 80 01 aa and nothing of the integer set before;
  // two alternatives are never written together.
  choice->GetLexem("s")->SetAsBytes(HexBytes("aa"));
  EXPECT_EQ(c.GetLexem("c")->GetName(), "s");
  c.GetLexem("n")->SetAsInteger(2);
  TBytes der = c.Build();
  EXPECT_EQ(Hex(der), "30068001aa020102");
  TZqASN1Compiler back;
  ASSERT_TRUE(back.Parse(*t, der));
  TZqLexemInfo* chosen = back.GetLexem("c");
  EXPECT_EQ(chosen->GetName(), "s");
  EXPECT_EQ(chosen->GetDataType(), dtOctetString);
  EXPECT_EQ(Hex(chosen->GetAsBytes()), "aa");
  // A CHOICE of unnamed alternatives is chosen by type.
  TZqASN1Compiler time;
  time.Prepare(*TZqASN1Template::Compile("SEQ {t CHOICE {UTCTIME, GENTIME}}"));
  // With no names to look up, the data type picks the alternative. It must be set before the
  // value, and GENTIME is needed here because UTCTIME cannot hold the year 2050.
  time.GetLexem("t")->SetDataType(dtGeneralizedTime);
  time.GetLexem("t")->SetAsDateTime(EncodeDate(2050, 1, 1));
  // The time has 15 characters, so its length is 0f, and with its two header octets the outer
  // length is 17, or 11 hex.
  EXPECT_EQ(Hex(time.Build()), "3011180f" + test::ToHex(std::string_view("20500101000000Z")));
}

// ---- Streams ----

TEST(ZqASN1Stream, LargeOctetStringsStayInTheStream) {
  const size_t size = 200000;
  TBytes content(size);
  // Multiplying by 7 gives a pattern that repeats after 256 bytes, so content taken from a
  // slightly wrong position does not compare equal.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7);
  struct TCase {
    size_t Prefix;
    size_t ContentSize;
  };
  // The prefix of 7 shows that parsing starts at the stream's current position and that reported
  // positions count from the start of the stream. The 1000-byte row covers content small enough to
  // be read whole.
  for (TCase tc : {TCase{0, size}, TCase{7, size}, TCase{0, 1000}}) {
    SCOPED_TRACE(tc.Prefix);
    SCOPED_TRACE(tc.ContentSize);
    auto t = TZqASN1Template::Compile("SEQ {c OCTSTR}");
    TZqASN1Compiler b;
    b.Prepare(*t);
    TBytes part(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(tc.ContentSize));
    b.GetLexem("c")->SetAsBytes(part);
    TBytes der = b.Build();
    int64_t offset = b.GetLexem("c")->GetOffset();
    TCountingStream stream(Concat({TBytes(tc.Prefix, 0xEE), der}));
    stream.SetPosition(static_cast<int64_t>(tc.Prefix));
    TZqASN1Compiler c;
    ASSERT_TRUE(c.Compile(*t, &stream));
    // Checked before GetAsBytes and Build below, since those have to fetch the content and would
    // raise the count. For 200000 bytes of content the bound proves that parsing skipped over it.
    if (tc.ContentSize > 65536) {
      EXPECT_LE(stream.BytesRead, 65536);
    }
    TZqStreamInfo info = c.GetLexem("c")->GetStreamPart();
    // The part refers to the caller's own stream and not to a copy, so the stream has to outlive
    // the use of the lexems.
    EXPECT_EQ(info.Stream, &stream);
    EXPECT_EQ(info.Position, static_cast<int64_t>(tc.Prefix) + offset);
    EXPECT_EQ(info.Count, static_cast<int64_t>(tc.ContentSize));
    EXPECT_EQ(c.GetLexem("c")->GetAsBytes(), part);
    EXPECT_EQ(c.Build(), der);
    EXPECT_EQ(c.GetRoot()->GetEncodedData(), der);
  }
  // Behind an explicit tag the part is the OCTET STRING's own content.
  TZqASN1Compiler signedContent;
  signedContent.Prepare(asn1_TEST_STREAM_CONTENT_DESC);
  signedContent.GetLexem("ContentType")->SetAsOId("1.2.840.113549.1.7.1");
  signedContent.GetLexem("Content")->SetAsBytes(content);
  TCountingStream wrapped(signedContent.Build());
  TZqASN1Compiler fromStream;
  ASSERT_TRUE(fromStream.Compile(asn1_TEST_STREAM_CONTENT_DESC, &wrapped));
  EXPECT_LE(wrapped.BytesRead, 65536);
  TZqStreamInfo part = fromStream.GetLexem("Content")->GetStreamPart();
  EXPECT_EQ(part.Position, signedContent.GetLexem("Content")->GetOffset());
  // The terms are the outer SEQUENCE header, the whole OID element (2 + 9), the explicit tag's
  // header and the OCTET STRING's header. Each of those three headers takes 5 bytes, because
  // 200000 needs three length octets after 83.
  EXPECT_EQ(part.Position, 5 + 11 + 5 + 5);
  EXPECT_EQ(part.Count, static_cast<int64_t>(size));
  EXPECT_EQ(fromStream.GetLexem("ContentType")->GetAsOId(), "1.2.840.113549.1.7.1");

  auto t = TZqASN1Template::Compile("SEQ {c OCTSTR}");
  TZqASN1Compiler memory;
  // Parsed from memory there is no stream to point to, so asking for the stream part raises.
  ASSERT_TRUE(memory.Parse(*t, HexBytes("30030401aa")));
  EXPECT_EQ(CodeOf([&] { memory.GetLexem("c")->GetStreamPart(); }), TZqErrorCode::seInternalError);
  TZqASN1Compiler none;
  // A null stream is not an error: Compile answers true and the lexems exist but are unset, as
  // after Prepare.
  EXPECT_TRUE(none.Compile(*t, nullptr));
  EXPECT_TRUE(none.GetLexem("c")->GetIsNull());
}

// ---- Input failures ----

TEST(ZqASN1Parse, MalformedInputRaisesAndMismatchesAnswerFalse) {
  auto seq = TZqASN1Template::Compile("SEQ {a INT}");
  struct TCase {
    const char* Der;
    bool Malformed;
  };
  // Malformed rows break the encoding itself and must raise. The others are sound encodings that
  // do not fit the template, or no input at all, and must answer false. The row 30050400300500
  // shows that a mismatch does not end the check: the first member has the wrong type, yet the bad
  // length behind it still decides the outcome.
  const TCase cases[] = {
      {"3005020101", true},  // length past the input
      {"308002010100"
       "00",
       true},  // indefinite length
      {"3085000000000302"
       "0101",
       true},                       // five length octets
      {"308480000000", true},       // 2^31
      {"3003020501", true},         // inner length past its parent
      {"30", true},                 // no length
      {"3081", true},               // no octet after a long length
      {"30050400300500", true},     // mismatch first, malformed later: still raises
      {"31810030020101", false},    // a non-minimal length, then a wrong tag
      {"040100", false},            // wrong tag
      {"3006020101020102", false},  // an extra member
      {"300302010100", false},      // a trailing byte
      {"3000", false},              // a missing member
      {"3003040100", false},        // a member of another type
      {"", false},                  // nothing
      {"30030201", true},           // truncated contents
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Der);
    TZqASN1Compiler c;
    // Starts as true so that the EXPECT_FALSE below passes only if Parse really returned false.
    bool parsed = true;
    auto code = CodeOf([&] { parsed = c.Parse(*seq, HexBytes(tc.Der)); });
    if (tc.Malformed) {
      EXPECT_EQ(code, TZqErrorCode::seWrongDataFormat);
    } else {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_FALSE(parsed);
    }
  }
}

TEST(ZqASN1Parse, NestingIsBoundedAlsoInsideAny) {
  // Builds from the inside out: each round wraps the bytes so far in one more SEQUENCE. The first
  // 64 levels add two bytes each, making 128 bytes; level 65 then needs the 81 length form and
  // adds three. One length octet after 81 is enough for content up to 255 bytes.
  auto nested = [](int Levels) {
    TBytes der;
    for (int i = 0; i < Levels; ++i) {
      TBytes outer{0x30};
      int64_t len = static_cast<int64_t>(der.size());
      if (len < 128) {
        outer.push_back(static_cast<uint8_t>(len));
      } else {
        outer.push_back(0x81);
        outer.push_back(static_cast<uint8_t>(len));
      }
      der.insert(der.begin(), outer.begin(), outer.end());
    }
    return der;
  };
  TZqASN1Compiler c;
  // 64 levels is the last depth accepted. The limit holds even though the template is generic and
  // names none of the inner elements.
  EXPECT_TRUE(c.Parse(asn1_GENERIC_DESC, nested(64)));
  EXPECT_EQ(c.Build(), nested(64));
  EXPECT_EQ(CodeOf([&] { c.Parse(asn1_GENERIC_DESC, nested(65)); }),
            TZqErrorCode::seWrongDataFormat);
  // Inside a member the element's own level counts too.
  auto t = TZqASN1Template::Compile("SEQ {x ANY}");
  // The outer SEQUENCE takes one level, so 63 more fit. Their 126 bytes explain the length 7E; the
  // next case holds 64 levels, 128 bytes, and so needs 81 80.
  EXPECT_TRUE(c.Parse(*t, Concat({{0x30, 0x7E}, nested(63)})));
  EXPECT_EQ(CodeOf([&] {
              c.Parse(*t, Concat({{0x30, 0x81, 0x80}, nested(64)}));
            }),
            TZqErrorCode::seWrongDataFormat);
}

TEST(ZqASN1Parse, LexemsAndOptionalMembers) {
  auto t = TZqASN1Template::Compile("SEQ {a OPTIONAL INT, b OCTSTR, c OPTIONAL [0] INT}");
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(*t, HexBytes("30020400")));
  // An absent optional member still has a lexem, which reports null, while an empty but present
  // one (04 00) does not. Only a name unknown to the template raises.
  EXPECT_TRUE(c.GetLexem("a")->GetIsNull());
  EXPECT_FALSE(c.GetLexem("b")->GetIsNull());
  EXPECT_TRUE(c.GetLexem("c")->GetIsNull());
  EXPECT_EQ(CodeOf([&] { c.GetLexem("nope"); }), TZqErrorCode::seLexemNotFound);
  EXPECT_EQ(CodeOf([&] { c.GetRoot()->GetLexem("nope"); }), TZqErrorCode::seLexemNotFound);
  ASSERT_TRUE(c.Parse(*t, HexBytes("300a0201010400a003020102")));
  EXPECT_EQ(c.GetLexem("a")->GetAsInteger(), 1u);
  EXPECT_EQ(c.GetLexem("c")->GetAsInteger(), 2u);
  // Non-minimal lengths are read, the original bytes stay readable, Build writes DER.
  TBytes loose = HexBytes(
      "3081060481000201"
      "01");
  auto t2 = TZqASN1Template::Compile("SEQ {b OCTSTR, a INT}");
  ASSERT_TRUE(c.Parse(*t2, loose));
  // The kept bytes and a fresh build differ on purpose: the input carries the lengths 81 06 and 81
  // 00, which Build shortens to 05 and 00. Code that needs the bytes as received has to use
  // GetEncodedData.
  EXPECT_EQ(c.GetRoot()->GetEncodedData(), loose);
  EXPECT_EQ(Hex(c.GetLexem("b")->GetEncodedData()), "048100");
  EXPECT_EQ(Hex(c.Build()),
            "3005040002010"
            "1");
  // A changed member is built anew, and its parents with it.
  c.GetLexem("a")->SetAsInteger(2);
  EXPECT_EQ(Hex(c.GetRoot()->GetEncodedData()), "30050400020102");
  // A range of a buffer.
  TBytes framed = Concat({HexBytes("ffff"), HexBytes("30020400"), HexBytes("ff")});
  // Offset 2 and count 4 cut the element out of its surroundings. Below, offset 5 with the same
  // count would end at 9 in a buffer of 7, which is an argument error and not a format error.
  ASSERT_TRUE(c.Parse(asn1_GENERIC_DESC, framed, 2, 4));
  EXPECT_EQ(Hex(c.GetRoot()->GetEncodedData()), "30020400");
  EXPECT_EQ(CodeOf([&] { c.Parse(asn1_GENERIC_DESC, framed, 5, 4); }),
            TZqErrorCode::seInvalidInputArgs);
}

TEST(ZqASN1Parse, ArraysAndRuns) {
  auto t = TZqASN1Template::Compile("SEQ {v INT, items ARRAY OF OCTSTR, tail OPTIONAL BOOL}");
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(*t, HexBytes("300c020101040101040102"
                                   "0101ff")));
  // ARRAY OF has no header, so the items are simply the run of 04 elements after v; the run ends
  // at the first element that does not match, here the BOOL with tag 01.
  TZqLexemInfo* items = c.GetLexem("items");
  ASSERT_TRUE(items->GetIsArray());
  ASSERT_EQ(items->GetCount(), 2);
  EXPECT_EQ(Hex(items->GetItem(1)->GetAsBytes()), "02");
  EXPECT_TRUE(c.GetLexem("tail")->GetAsBoolean());
  EXPECT_THROW(items->GetItem(2), Exception);
  // A negative count and a count on a lexem that is not an array are both refused as bad
  // arguments.
  EXPECT_EQ(CodeOf([&] { items->SetCount(-1); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { c.GetLexem("v")->SetCount(1); }), TZqErrorCode::seInvalidInputArgs);
  // Shrinking drops items from the end: 04 01 02 goes, and the outer length falls from 12 to 9.
  items->SetCount(1);
  EXPECT_EQ(Hex(c.Build()),
            "3009020101040101"
            "0101ff");
  // An empty run is accepted although items is not marked OPTIONAL; it shows as count 0 and as
  // null.
  ASSERT_TRUE(c.Parse(*t, HexBytes("3003020101")));
  EXPECT_EQ(c.GetLexem("items")->GetCount(), 0);
  EXPECT_TRUE(c.GetLexem("items")->GetIsNull());
}

// ---- Certificates and the named sub-templates ----

TEST(ZqASN1Certificate, FixturesParseReadAndBuildBack) {
  // KeyAlgorithm is the OID in the subject's public key info, not the algorithm of the signature.
  struct TCase {
    const char* File;
    const char* SubjectCN;
    const char* KeyAlgorithm;
  };
  const TCase cases[] = {
      {"rsa-cert.der", "Test Server", "1.2.840.113549.1.1.1"},
      {"p256-cert.der", "EC Test", "1.2.840.10045.2.1"},
      {"ed25519-cert.der", "Ed Test", "1.3.101.112"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.File);
    TBytes der = Fixture(tc.File);
    ASSERT_FALSE(der.empty());
    TZqASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_TEST_CERTIFICATE_DESC, der));
    TZqLexemInfo* tbs = c.GetLexem("TBSCertificate");
    // X.509 numbers its versions from 0, so the value 2 stands for v3.
    EXPECT_EQ(tbs->GetLexem("Version")->GetAsInteger(), 2u);
    TZqLexemInfo* subject = tbs->GetLexem("Subject");
    std::string cn;
    for (int32_t i = 0; i < subject->GetCount(); ++i) {
      // The subject is a list of sets of attributes. Looking at the first attribute of each set is
      // enough for these fixtures, and if several were common names the last would win.
      TZqLexemInfo* attr = subject->GetItem(i)->GetItem(0);
      if (attr->GetLexem("AttrType")->GetAsOId() == "2.5.4.3")
        cn = attr->GetLexem("AttrValue")->GetAsString();
    }
    EXPECT_EQ(cn, tc.SubjectCN);
    EXPECT_EQ(OIdToName(subject->GetItem(0)->GetItem(0)->GetLexem("AttrType")->GetAsOId()).empty(),
              false);
    EXPECT_EQ(tbs->GetLexem("SubjectPublicKeyInfo")
                  ->GetLexem("Algorithm")
                  ->GetLexem("Algorithm")
                  ->GetAsOId(),
              tc.KeyAlgorithm);
    TDateTime notBefore = tbs->GetLexem("Validity")->GetLexem("NotBefore")->GetAsDateTime();
    TDateTime notAfter = tbs->GetLexem("Validity")->GetLexem("NotAfter")->GetAsDateTime();
    // A TDateTime counts days, so the difference is the validity period in days; the tolerance is
    // under a tenth of a second.
    EXPECT_NEAR(notAfter - notBefore, 30.0, 1e-6);
    // The signed part is readable as received.
    TBytes tbsDer = tbs->GetEncodedData();
    // The signed part begins right after the certificate's own header, which is four bytes (30 82
    // and two length octets) for content of 256 to 65535 bytes. A signature covers these exact
    // bytes, so they must come back unchanged.
    EXPECT_EQ(TBytes(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(tbsDer.size())),
              tbsDer);
    EXPECT_EQ(c.Build(), der);
  }
  // The RSA fixture carries a subject alternative name: DNS and IP entries of GeneralNames.
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(asn1_TEST_CERTIFICATE_DESC, Fixture("rsa-cert.der")));
  TZqLexemInfo* exts = c.GetLexem("TBSCertificate")->GetLexem("Extensions");
  // The extension value is an OCTET STRING whose content is DER in its own right, so it is taken
  // out as bytes and parsed by a second compiler with its own template.
  TBytes san;
  for (int32_t i = 0; i < exts->GetCount(); ++i)
    if (exts->GetItem(i)->GetLexem("ExtnID")->GetAsOId() == "2.5.29.17")
      san = exts->GetItem(i)->GetLexem("ExtnValue")->GetAsBytes();
  TZqASN1Compiler names;
  ASSERT_TRUE(names.Parse(asn1_TEST_GENERAL_NAMES_DESC, san));
  ASSERT_EQ(names.GetRoot()->GetCount(), 2);
  // Each entry is a CHOICE; GetSelected gives the alternative found in the input, whose name tells
  // what kind of entry it is.
  TZqLexemInfo* dns = names.GetRoot()->GetItem(0)->GetSelected();
  TZqLexemInfo* ip = names.GetRoot()->GetItem(1)->GetSelected();
  EXPECT_EQ(dns->GetName(), "DNSName");
  EXPECT_EQ(dns->GetAsString(), "test.example");
  EXPECT_EQ(ip->GetName(), "IPAddress");
  EXPECT_EQ(ip->GetAsString(), "c0 a8 00 01");
}

TEST(ZqASN1Certificate, AlgorithmListWithImplicitSetTag) {
  TZqASN1Compiler c;
  c.Prepare(asn1_TEST_ALGORITHM_LIST_DESC);
  c.GetRoot()->SetCount(2);
  // The first entry leaves Parameters unset and the second sets it to an explicit NULL. The
  // entries therefore take 13 and 15 bytes, 28 or 1c hex together, under a2, which stands in place
  // of the SET tag.
  c.GetRoot()->GetItem(0)->GetLexem("Algorithm")->SetAsOId("2.16.840.1.101.3.4.2.1");
  c.GetRoot()->GetItem(1)->GetLexem("Algorithm")->SetAsOId("1.2.840.113549.1.1.1");
  c.GetRoot()->GetItem(1)->GetLexem("Parameters")->SetEncodedData(HexBytes("0500"));
  TBytes der = c.Build();
  EXPECT_EQ(Hex(der),
            "a21c300b0609608648016503040201"
            "300d06092a864886f70d0101010500");
  TZqASN1Compiler back;
  ASSERT_TRUE(back.Parse(asn1_TEST_ALGORITHM_LIST_DESC, der));
  // Leaving the parameters out and giving a NULL remain distinguishable after parsing: the first
  // reads as a null lexem, the second as 05 00.
  EXPECT_TRUE(back.GetRoot()->GetItem(0)->GetLexem("Parameters")->GetIsNull());
  EXPECT_EQ(Hex(back.GetRoot()->GetItem(1)->GetLexem("Parameters")->GetEncodedData()), "0500");
}

TEST(ZqASN1Descriptions, EveryDescriptionCompilesOnce) {
  // The cast relies on the descriptions being numbered from 0 without gaps up to the count. The
  // count itself is then the first value out of range, which is used at the end to check the
  // refusal.
  for (int32_t i = 0; i < cZqASN1DescriptionCount; ++i) {
    auto d = static_cast<TZqASN1Description>(i);
    SCOPED_TRACE(TZqASN1Template::DescriptionText(d));
    const TZqASN1Template& t = TZqASN1Template::ForDescription(d);
    // Equal addresses show that the second request returns the same compiled template, not a new
    // one.
    EXPECT_EQ(&t, &TZqASN1Template::ForDescription(d));
    TZqASN1Compiler c;
    EXPECT_TRUE(c.Prepare(d));
    EXPECT_NE(c.GetRoot(), nullptr);
  }
  EXPECT_EQ(
      CodeOf([] {
        TZqASN1Template::ForDescription(static_cast<TZqASN1Description>(cZqASN1DescriptionCount));
      }),
      TZqErrorCode::seInvalidInputArgs);
}

// ---- OID names ----

TEST(ZqOIds, NamesBothWays) {
  // Used in both directions; an empty string in the result column means that the lookup finds
  // nothing, which is not an error.
  struct TCase {
    const char* OId;
    const char* Name;
  };
  // The OID must match exactly: a trailing blank is not trimmed and makes the lookup fail.
  const TCase toName[] = {
      {"2.5.4.8", "S"},
      {"0.9.2342.19200300.100.1.1", "userID"},
      {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
      {"1.3.6.1.5.5.7.48.2", "CA Issuers"},
      {"1.2.3", ""},
      {"2.5.4.3 ", ""},
  };
  for (const auto& tc : toName) EXPECT_EQ(OIdToName(tc.OId), tc.Name) << tc.OId;
  // Names are looked up without regard to case, as cn and POSTALCODE show.
  const TCase toOId[] = {
      {"2.5.4.3", "cn"},
      {"2.5.4.17", "POSTALCODE"},
      {"", "x"},
      {"1.3.6.1.5.5.7.2.1", "cps"},
      {"1.3.6.1.5.5.7.48.1", "OCSP"},
      {"", ""},
  };
  for (const auto& tc : toOId) EXPECT_EQ(NameToOId(tc.Name), tc.OId) << tc.Name;
}

TEST(ZqOIds, TableHoldsUniqueNamesThatMapBack) {
  auto table = ZqOIdNames();
  // Adding or removing a table entry means changing this number too.
  EXPECT_EQ(table.size(), 28u);
  std::set<std::string> names, oids;
  for (const auto& e : table) {
    SCOPED_TRACE(e.Name);
    // Names are compared in upper case because the lookup ignores case: two names differing in
    // case alone would leave one of them without a way back to its OID.
    EXPECT_TRUE(names.insert(UpperCase(e.Name)).second);
    EXPECT_TRUE(oids.insert(std::string(e.OId)).second);
    EXPECT_EQ(OIdToName(e.OId), e.Name);
    EXPECT_EQ(NameToOId(LowerCase(e.Name)), e.OId);
    // Writing the OID proves that the table text is well formed and can be encoded, which the name
    // lookups alone would not show.
    EXPECT_NO_THROW(TZqASN1Writer::WriteOId(e.OId));
  }
}

}  // namespace
}  // namespace tvx
