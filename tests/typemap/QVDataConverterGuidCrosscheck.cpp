// Cross-check of the GUID converters against Python's uuid module: text to bytes equals
// UUID.bytes, bytes to GUID text equals the braced upper-case text.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "common/TestTools.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

// Each output line holds three space-separated fields: the input text, the 16 bytes as hex and the
// expected braced text. Odd rounds put braces around the input, so 500 values go through each
// accepted form, while the third field always has braces.
constexpr const char* kUuidScript = R"PY(
import uuid
for i in range(1000):
    u = uuid.uuid4()
    text = "{" + str(u) + "}" if i % 2 else str(u)
    print(text, u.bytes.hex(), "{" + str(u).upper() + "}")
)PY";

TEST(GuidCrosscheck, PythonUuid) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  test::TTempDir dir;
  const auto path = dir / "uuids.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(kUuidScript, f);
  std::fclose(f);
  const auto r =
      test::RunCommandWithInput(test::DebianPython() + " " + test::ShellQuote(path.string()), "");
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream lines(r.Output);
  std::string text, hex, braced;
  int n = 0;
  // The loop ends at the first line that lacks a field. The later check for 1000 rounds catches an
  // empty or short output, which would otherwise pass without a comparison.
  while (lines >> text >> hex >> braced) {
    ++n;
    uint8_t bytes[16];
    TConvertInfo info;
    info.Source = text.c_str();
    info.SourceLen = static_cast<int32_t>(text.size());
    info.Dest = bytes;
    info.DestLen = 16;
    ASSERT_EQ(C::GuidToBytes(info), csSuccess) << text;
    EXPECT_EQ(test::ToHex(bytes, 16), hex) << text;
    // One byte more than the 38 characters of braced text; DestLen counts the 38 alone.
    char guid[39] = {};
    TConvertInfo back;
    back.Source = bytes;
    back.SourceLen = 16;
    back.Dest = guid;
    back.DestLen = 38;
    ASSERT_EQ(C::BytesToGuid(back), csSuccess) << text;
    EXPECT_EQ(std::string(guid, 38), braced);
  }
  EXPECT_EQ(n, 1000);
}

}  // namespace
}  // namespace tvx
