// Base64 and hex against Python's base64 and binascii.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/TestTools.h"
#include "core/QVBase64.h"
#include "core/QVFunctionsHex.h"

namespace tvx {
namespace {

// Python encodes prefixes of one random input and the driver must produce the same text, then
// decode it back. Lengths 0 to 5 cover each padding case; 57 bytes fill one 76-character MIME line
// exactly and 58 begin a second.
TEST(Base64Crosscheck, PythonAgreesOnEncodingAndDecoding) {
  std::string py = test::DebianPython();
  if (py.empty()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  // For each length: the plain text, the one-line encoding and the MIME form with line breaks.
  const char* script =
      "import sys, base64\n"
      "data = sys.stdin.buffer.read()\n"
      "for n in (0, 1, 2, 3, 4, 5, 57, 58, 100, 1000, 4099):\n"
      "    part = data[:n]\n"
      "    print(part.hex(), base64.b64encode(part).decode(), "
      "base64.encodebytes(part).hex())\n";
  std::string input(4099, '\0');
  for (auto& c : input) c = char(rng());
  auto r = test::RunCommandWithInput(py + " -c " + test::ShellQuote(script), input);
  ASSERT_EQ(r.ExitCode, 0);
  size_t lines = 0;
  size_t pos = 0;
  while (pos < r.Output.size()) {
    size_t end = r.Output.find('\n', pos);
    std::string line = r.Output.substr(pos, end - pos);
    pos = end + 1;
    std::string plainHex = line.substr(0, line.find(' '));
    std::string rest = line.substr(line.find(' ') + 1);
    std::string b64 = rest.substr(0, rest.find(' '));
    // The MIME form travels as hex because its own line breaks would split the output line. For
    // length 0 all three fields are empty and the two blanks still separate them.
    std::string mime = test::FromHex(rest.substr(rest.find(' ') + 1));
    std::string plain = test::FromHex(plainHex);
    SCOPED_TRACE(plain.size());
    TBytes p(plain.begin(), plain.end());
    TBytes enc = TBase64::Encode(p);
    EXPECT_EQ(std::string(enc.begin(), enc.end()), b64);
    EXPECT_EQ(TBase64::Decode(TBytes(mime.begin(), mime.end())), p);
    EXPECT_EQ(BytesToHex(p), plainHex);
    TBytes back;
    HexToBytes(back, plainHex);
    EXPECT_EQ(back, p);
    ++lines;
  }
  // Without this count, empty output would pass with nothing compared.
  EXPECT_EQ(lines, 11u);
}

}  // namespace
}  // namespace tvx
