// Runs in its own process with the locale variables set by its CTest entry:
// TVX_EXPECT_CODE_PAGE is the code page the locale must give, TVX_SAMPLE_UTF8_HEX a text and
// TVX_SAMPLE_ANSI_HEX its bytes in that code page, TVX_UNSET the variables to remove first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "core/CLRClassesEncoding.h"
#include "core/QVFunctionsEncoding.h"
#include "common/TestTools.h"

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
}

}  // namespace
}  // namespace tvx
