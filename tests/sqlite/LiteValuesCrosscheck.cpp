// Cross-checks with Debian's sqlite3 tools: the client library's version against the sqlite3
// shell, and Unix seconds and Julian days against the engine's own strftime and julianday.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses.h"

namespace tvx {
namespace {

std::string RunCommand(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(Command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(LiteValuesCrosscheck, ClientLibraryVersionIsTheShells) {
  const std::string shell = RunCommand("sqlite3 --version 2>/dev/null");
  if (shell.empty()) GTEST_SKIP() << "sqlite3 shell missing";
  TSQLite3API api;
  api.ClientLibrary = "libsqlite3.so.0";
  api.Load();
  EXPECT_EQ(shell.substr(0, shell.find(' ')), api.sqlite3_libversion());
}

TEST(LiteValuesCrosscheck, UnixSecondsAndJulianDaysAsTheEngineReadsThem) {
  const std::string python = "/usr/bin/python3";
  const char* instants[] = {"2021-03-04 05:06:07", "1970-01-01 00:00:10", "2038-01-19 03:14:07",
                            "1901-12-13 20:45:52", "2000-02-29 12:00:00"};
  for (const char* instant : instants) {
    SCOPED_TRACE(instant);
    const std::string out =
        RunCommand(python +
                   " -c \"import sqlite3;r=sqlite3.connect(':memory:').execute("
                   "\\\"select strftime('%s','" +
                   instant + "'), julianday('" + instant +
                   "')\\\").fetchone();print(r[0]);print(repr(r[1]))\" 2>/dev/null");
    if (out.empty()) GTEST_SKIP() << "python3 with sqlite3 missing";
    const std::string seconds = out.substr(0, out.find('\n'));
    const std::string julian = out.substr(out.find('\n') + 1);
    uint32_t ns;
    bool failed;
    const TDateTime fromText =
        TextToDateTime(fdtDateTime, instant, '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, ns, failed);
    ASSERT_FALSE(failed);
    const TDateTime fromSeconds =
        TextToDateTime(fdtDateTime, seconds, '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, ns, failed);
    const TDateTime fromJulian =
        TextToDateTime(fdtDateTime, julian, '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, ns, failed);
    EXPECT_NEAR(fromSeconds, fromText, 1e-6);
    EXPECT_NEAR(fromJulian, fromText, 1e-6);
  }
}

}  // namespace
}  // namespace tvx
