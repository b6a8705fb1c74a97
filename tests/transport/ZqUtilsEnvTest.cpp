// Local time under a process TZ (run through tvx_env_test entries with TZ set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "transport/base/ZqUtils.h"

namespace tvx {
namespace {

// TVX_EXPECT_OFFSET holds the zone's offset in seconds for the whole year (no DST).
TEST(ZqTimeEnv, LocalUnixTimeAddsTheZoneOffset) {
  const char* expected = std::getenv("TVX_EXPECT_OFFSET");
  ASSERT_NE(expected, nullptr);
  int64_t offset = std::stoll(expected);
  int64_t before = time(nullptr);
  int64_t local = GetLocalUnixTime();
  int64_t after = time(nullptr);
  EXPECT_GE(local - offset, before);
  EXPECT_LE(local - offset, after);
  EXPECT_DOUBLE_EQ(GetLocalTimeZoneOffset(), static_cast<double>(offset) / 86400.0);
}

}  // namespace
}  // namespace tvx
