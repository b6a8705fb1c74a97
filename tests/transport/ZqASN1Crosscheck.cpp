// The ASN.1 engine against OpenSSL: certificates made by "openssl req -x509" walked element by
// element agree with "openssl asn1parse -i" in every offset, depth, header length, length,
// form and tag; DER that the engine builds parses there to the same structure; OID, INTEGER
// and time encodings equal "openssl asn1parse -genstr".
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "transport/asn1/ZqASN1.h"

namespace tvx {
namespace {

// Turns the engine's view and OpenSSL's view of the same DER into two lists of TElement and
// compares them entry by entry. Walk fills one list by parsing with the engine, level by level,
// and OpenSSLWalk fills the other from the text that asn1parse prints for a file. These lists
// cover structure only, so the last test compares whole encodings byte for byte with what OpenSSL
// generates. Each test skips itself when the openssl tool is absent.
struct TElement {
  // Counted from the start of the outermost data, not of the enclosing element.
  int64_t Offset = 0;
  int32_t Depth = 0;
  int64_t HeaderLength = 0;
  // Content bytes only, without the header.
  int64_t Length = 0;
  bool Constructed = false;
  std::string Tag;
  bool operator==(const TElement&) const = default;
};

// Prints in the style of asn1parse, so a failed comparison can be held against its output.
std::ostream& operator<<(std::ostream& Out, const TElement& E) {
  return Out << E.Offset << ":d=" << E.Depth << " hl=" << E.HeaderLength << " l=" << E.Length
             << (E.Constructed ? " cons " : " prim ") << E.Tag;
}

// The tag as asn1parse names it.
std::string TagName(uint8_t Tag) {
  // The top two bits 10 mark a context-specific tag and the low five hold its number: 0xA0 becomes
  // "cont [ 0 ]".
  if ((Tag & 0xC0) == 0x80) return "cont [ " + std::to_string(Tag & 0x1F) + " ]";
  switch (ZqASN1TypeOfTag(Tag)) {
    case dtBoolean:
      return "BOOLEAN";
    case dtInteger:
      return "INTEGER";
    case dtBit:
      return "BIT STRING";
    case dtOctetString:
      return "OCTET STRING";
    case dtNull:
      return "NULL";
    case dtObjectIdentifier:
      return "OBJECT";
    case dtEnumerated:
      return "ENUMERATED";
    case dtUTF8String:
      return "UTF8STRING";
    case dtPrintableString:
      return "PRINTABLESTRING";
    case dtIA5String:
      return "IA5STRING";
    case dtBMPString:
      return "BMPSTRING";
    case dtUTCTime:
      return "UTCTIME";
    case dtGeneralizedTime:
      return "GENERALIZEDTIME";
    case dtSequence:
      return "SEQUENCE";
    case dtSet:
      return "SET";
    default:
      // An unmapped type shows up as a difference from OpenSSL's name.
      return "?";
  }
}

// Every element of Data, parsed as a run of elements and each constructed one again inside.
void Walk(std::span<const uint8_t> Data, int64_t Base, int32_t Depth, std::vector<TElement>& Out) {
  // Compiled once and shared by all levels of the recursion. It takes elements lying back to back,
  // which is what the content of a constructed element is.
  static const auto run = TZqASN1Template::Compile("ARRAY OF ANY");
  TZqASN1Compiler c;
  // A failed assertion leaves only this call of Walk; the callers go on with a list that is too
  // short.
  ASSERT_TRUE(c.Parse(*run, Data));
  int64_t offset = Base;
  for (int32_t i = 0; i < c.GetRoot()->GetCount(); ++i) {
    TZqLexemInfo* item = c.GetRoot()->GetItem(i);
    TBytes whole = item->GetEncodedData();
    TBytes content = item->GetAsBytes();
    TElement e;
    e.Offset = offset;
    e.Depth = Depth;
    // The header is what remains of the whole element without its content: 304 - 300 = 4 for an
    // octet string of 300 bytes.
    e.HeaderLength = static_cast<int64_t>(whole.size() - content.size());
    e.Length = static_cast<int64_t>(content.size());
    // Bit 0x20 of the tag byte marks a constructed element.
    e.Constructed = (whole[0] & 0x20) != 0;
    e.Tag = TagName(whole[0]);
    Out.push_back(e);
    // The parent is already in the list, so the order is that of asn1parse. The content begins
    // after the header: a sequence at 0 with a 4-byte header has its first child at offset 4,
    // depth 1.
    if (e.Constructed) Walk(content, offset + e.HeaderLength, Depth + 1, Out);
    offset += static_cast<int64_t>(whole.size());
  }
}

std::vector<TElement> OpenSSLWalk(const std::string& File) {
  auto r = test::RunCommand("openssl asn1parse -inform DER -i -in " + test::ShellQuote(File));
  // ASSERT_EQ would not compile here, as it needs a function that returns void.
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<TElement> out;
  std::istringstream lines(r.Output);
  std::string line;
  while (std::getline(lines, line)) {
    TElement e;
    // Room for the four letters that the scan accepts and the terminator.
    char form[5] = {};
    int consumed = 0;
    long long offset, hl, length;
    int depth;
    // Five conversions count as success because %n is not counted. Lines of any other shape are
    // skipped.
    if (std::sscanf(line.c_str(), " %lld:d=%d hl=%lld l=%lld %4[a-z]:%n", &offset, &depth, &hl,
                    &length, form, &consumed) < 5)
      continue;
    e.Offset = offset;
    e.Depth = depth;
    e.HeaderLength = hl;
    e.Length = length;
    e.Constructed = std::string(form) == "cons";
    std::string rest = line.substr(static_cast<size_t>(consumed));
    rest.erase(0, rest.find_first_not_of(' '));
    // The name ends at a double blank or a colon, whichever comes first, so the single blanks in
    // "cont [ 0 ]" survive. With neither present, the rest of the line is taken.
    e.Tag = rest.substr(0, std::min(rest.find("  "), rest.find(':')));
    while (!e.Tag.empty() && e.Tag.back() == ' ') e.Tag.pop_back();
    out.push_back(e);
  }
  return out;
}

// A file that cannot be opened gives an empty result, not an error.
TBytes ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the data is written out before openssl is started on the file.
void WriteFile(const std::filesystem::path& Path, const TBytes& Data) {
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

TEST(ZqASN1Crosscheck, CertificatesWalkAsOpenSSLSeesThem) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  test::TTempDir dir;
  // Pasted into the command unquoted, so an entry can bring options of its own, as the EC one
  // does.
  const char* keys[] = {"rsa:2048", "ec -pkeyopt ec_paramgen_curve:P-256", "ed25519"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string cert = (dir / "cert.der").string();
    auto r = test::RunCommand(
        std::string("openssl req -x509 -newkey ") + key + " -nodes -keyout " +
        test::ShellQuote((dir / "key.pem").string()) +
        " -subj '/C=DE/O=Cross Check/CN=asn1.test' -days 10 "
        "-addext 'subjectAltName=DNS:asn1.test,email:a@asn1.test' -outform DER -out " +
        test::ShellQuote(cert) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TBytes der = ReadFile(cert);
    std::vector<TElement> ours;
    Walk(der, 0, 0, ours);
    std::vector<TElement> theirs = OpenSSLWalk(cert);
    // Guards against two short lists that agree only because little was listed.
    ASSERT_GT(theirs.size(), 20u);
    // Must stop the test on a difference, since the loop indexes both lists by the size of one.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "element " << i;
    // The certificate template takes it and builds it back.
    TZqASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_TEST_CERTIFICATE_DESC, der));
    EXPECT_EQ(c.Build(), der);
  }
}

TEST(ZqASN1Crosscheck, BuiltDerParsesToTheSameStructure) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  auto t = TZqASN1Template::Compile(
      "SEQ {n INT, o OID, t UTCTIME, g GENTIME, s BMPSTR, b BITSTR, e [0] SEQ {x BOOL},"
      " i [1] IMPLICIT OCTSTR, l SET OF INT, big OCTSTR, alg AlgorithmIdentifier}");
  TZqASN1Compiler c;
  c.Prepare(*t);
  // -129 is the first negative value that needs two content bytes, FF 7F.
  c.GetLexem("n")->SetAsInteger(-129);
  // The first two arcs share one number, 2 * 40 + 999 = 1079, which itself takes two bytes, 88 37.
  c.GetLexem("o")->SetAsOId("2.999.1");
  c.GetLexem("t")->SetAsDateTime(EncodeDateTime(2025, 1, 1, 12, 0, 0, 0));
  c.GetLexem("g")->SetAsDateTime(EncodeDateTime(2050, 6, 30, 23, 59, 59, 0));
  c.GetLexem("s")->SetAsString("A\xC3\xA9");
  c.GetLexem("b")->SetAsBytes(test::HexBytes("abcd"));
  c.GetLexem("e")->GetLexem("x")->SetAsBoolean(true);
  c.GetLexem("i")->SetAsBytes(test::HexBytes("0102"));
  c.GetLexem("l")->SetCount(3);
  // 300, 299 and 298 take two content bytes each, so the listing is the same in whatever order the
  // set is written.
  for (int k = 0; k < 3; ++k) c.GetLexem("l")->GetItem(k)->SetAsInteger(300 - k);
  // 300 bytes force the long length form, 82 01 2C.
  c.GetLexem("big")->SetAsBytes(TBytes(300, 0x42));
  c.GetLexem("alg")->GetLexem("Algorithm")->SetAsOId("1.2.840.113549.1.1.11");
  // Set as a complete element, header included: 05 00 is an ASN.1 NULL.
  c.GetLexem("alg")->GetLexem("Parameters")->SetEncodedData(test::HexBytes("0500"));
  TBytes der = c.Build();
  test::TTempDir dir;
  WriteFile(dir / "built.der", der);
  std::vector<TElement> ours;
  Walk(der, 0, 0, ours);
  std::vector<TElement> theirs = OpenSSLWalk((dir / "built.der").string());
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "element " << i;
}

TEST(ZqASN1Crosscheck, EncodingsEqualGenstr) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  test::TTempDir dir;
  // Each call overwrites the same file, so the bytes are read back before it returns.
  auto genstr = [&](const std::string& Spec) {
    auto path = dir / "gen.der";
    auto r = test::RunCommand("openssl asn1parse -genstr " + test::ShellQuote(Spec) +
                              " -noout -out " + test::ShellQuote(path.string()) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << Spec << ": " << r.Output;
    return ReadFile(path);
  };
  // Builds a template of a single element, with Fill setting the value on its root.
  auto ours = [](const char* Template, const std::function<void(TZqLexemInfo&)>& Fill) {
    TZqASN1Compiler c;
    c.Prepare(*TZqASN1Template::Compile(Template));
    Fill(*c.GetRoot());
    return c.Build();
  };
  for (const char* oid :
       {"2.999.1", "1.2.840.113549.1.1.11", "0.9.2342.19200300.100.1.25",
        "2.25.329800735698586629295641978511506172918", "1.3.6.1.4.1.11129.2.4.2"}) {
    SCOPED_TRACE(oid);
    // Arcs beyond 64 bits are refused here; OpenSSL takes them.
    bool wide = std::string_view(oid).size() > 40;
    TBytes theirs = genstr(std::string("OID:") + oid);
    // Text length stands in for arc size: the 2.25 entry has 44 characters and the next longest
    // 26. A new entry of more than 40 characters with small arcs would wrongly be expected to
    // raise.
    if (wide) {
      EXPECT_THROW(TZqASN1Writer::WriteOId(oid), EZqError);
      continue;
    }
    EXPECT_EQ(ours("OID", [&](auto& l) { l.SetAsOId(oid); }), theirs);
    // The way back: OpenSSL's bytes must read as the same dotted text.
    TZqASN1Compiler back;
    ASSERT_TRUE(back.Parse(*TZqASN1Template::Compile("OID"), theirs));
    EXPECT_EQ(back.GetRoot()->GetAsOId(), oid);
  }
  // Values around the points where the content grows: 127 is 7F, but 128 needs a leading zero
  // byte, 00 80, to stay positive, while -128 still fits in 80.
  for (int64_t v : {int64_t{0}, int64_t{127}, int64_t{128}, int64_t{-1}, int64_t{-128},
                    int64_t{-129}, int64_t{65535}, int64_t{9223372036854775807LL}}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(ours("INT", [&](auto& l) { l.SetAsInteger(v); }),
              genstr("INTEGER:" + std::to_string(v)));
  }
  // UTCTIME carries a two-digit year, GENTIME below all four digits.
  EXPECT_EQ(
      ours("UTCTIME", [](auto& l) { l.SetAsDateTime(EncodeDateTime(2025, 1, 1, 12, 0, 0, 0)); }),
      genstr("UTCTIME:250101120000Z"));
  EXPECT_EQ(
      ours("GENTIME", [](auto& l) { l.SetAsDateTime(EncodeDateTime(2050, 1, 1, 0, 0, 0, 0)); }),
      genstr("GENTIME:20500101000000Z"));
  EXPECT_EQ(ours("BMPSTR", [](auto& l) { l.SetAsString("Ab"); }), genstr("BMPSTRING:Ab"));
}

}  // namespace
}  // namespace tvx
