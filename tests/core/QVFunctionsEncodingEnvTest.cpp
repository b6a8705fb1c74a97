// Runs in its own process with the locale variables set by its CTest entry:
// TVX_EXPECT_CODE_PAGE is the code page the locale must give, TVX_SAMPLE_UTF8_HEX a text and
// TVX_SAMPLE_ANSI_HEX its bytes in that code page, TVX_UNSET the variables to remove first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "common/TestTools.h"
#include "core/CLRClassesEncoding.h"
#include "core/QVFunctionsEncoding.h"

namespace tvx {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(LocaleEnvironment, CodePageFromTheEnvironment) {
  std::istringstream unset(Env("TVX_UNSET"));
  for (std::string name; unset >> name;) unsetenv(name.c_str());
  std::string expected = Env("TVX_EXPECT_CODE_PAGE");
  ASSERT_FALSE(expected.empty()) << "TVX_EXPECT_CODE_PAGE is not set";
  EXPECT_EQ(GetLocaleCodePage(), std::stoi(expected)) << "locale name " << GetLocaleName();
  EXPECT_EQ(GetLocaleTextEncoding().CodePage(), std::stoi(expected));

  std::string sample = test::FromHex(Env("TVX_SAMPLE_UTF8_HEX"));
  std::string ansi = test::FromHex(Env("TVX_SAMPLE_ANSI_HEX"));
  TBytes bytes = Encoding::ANSI()->GetBytes(sample);
  EXPECT_EQ(test::ToHex(bytes.data(), bytes.size()), test::ToHex(ansi));
  EXPECT_EQ(Encoding::ANSI()->GetString(bytes), sample);
  EXPECT_EQ(Utf8ToAnsi(sample), ansi);
  EXPECT_EQ(AnsiToUtf8(ansi), sample);
  // ASCII converts through the same locale code page.
  EXPECT_EQ(Encoding::ASCII()->GetBytes(sample), bytes);

  // Range conversions index the UTF-16 form and write nothing when the room is short.
  const int32_t chars = int32_t(DecodeUtf8(sample).size());
  TBytes exact(bytes.size(), 0xEE);
  EXPECT_EQ(Encoding::ANSI()->GetBytesRange(sample, 1, chars, exact, 0), int32_t(bytes.size()));
  EXPECT_EQ(exact, bytes);
  TBytes shortBuf(bytes.size() - 1, 0xEE);
  EXPECT_THROW(Encoding::ANSI()->GetBytesRange(sample, 1, chars, shortBuf, 0), EEncodingError);
  EXPECT_EQ(shortBuf, TBytes(bytes.size() - 1, 0xEE));
  EXPECT_THROW(Encoding::ANSI()->GetBytesRange(sample, 1, chars + 1, exact, 0), EEncodingError);
  EXPECT_EQ(Encoding::ANSI()->GetStringRange(bytes, 0, int32_t(bytes.size())), sample);
  EXPECT_THROW(Encoding::ANSI()->GetStringRange(bytes, 1, int32_t(bytes.size())), EEncodingError);
}

}  // namespace
}  // namespace tvx
