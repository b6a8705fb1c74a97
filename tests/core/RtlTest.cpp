/*
 * Checks formatting, replaceable message texts, exception classes and a lock through their public
 * calls. Formatting cases are table rows that pass through FormatVec into Format, so a new rule is
 * usually covered by adding a row. Replaced message texts outlive the test that sets them, so the
 * tests that alter STestMsg and SArgumentMissing end by bringing the default back. The threaded
 * tests gather their result in a shared counter and assert on it after the joins.
 */
#include "core/Rtl.h"
#include "core/RtlSync.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace tvx {
namespace {

// The last row of Conversions passes this one-byte enum as an argument; tkSecond has the value 1
// and prints as 1 under both %d and %x.
enum TTestKind : uint8_t { tkFirst, tkSecond };

struct TFormatCase {
  const char* Format;
  std::vector<TFormatArg> Args;
  const char* Expected;
};

// The length of a braced list is fixed in the source while the vector's size is known only at run
// time, hence one branch per count. A row with more than four arguments needs a new branch,
// because default passes on just the first four.
std::string FormatVec(const char* fmt, const std::vector<TFormatArg>& args) {
  // Format takes an initializer list; spread up to four arguments.
  switch (args.size()) {
    case 0:
      return Format(fmt, {});
    case 1:
      return Format(fmt, {args[0]});
    case 2:
      return Format(fmt, {args[0], args[1]});
    case 3:
      return Format(fmt, {args[0], args[1], args[2]});
    default:
      return Format(fmt, {args[0], args[1], args[2], args[3]});
  }
}

TEST(RtlFormat, Conversions) {
  // An explicit index also moves the position for what follows: in "%1:s %s" the first takes
  // argument 1 (b) and the second goes on to argument 2 (c). A star takes its number from the list
  // ahead of the value. Under %e the precision counts significant digits, so 9.996 with %.3e
  // carries into a new leading digit and gives 1.00E+001.
  const TFormatCase cases[] = {
      {"Field %s not found", {"ID"}, "Field ID not found"},
      {"%d rows", {42}, "42 rows"},
      {"%d", {-42}, "-42"},
      {"%.4d", {-42}, "-0042"},
      {"%5d|%-5d|", {7, 7}, "    7|7    |"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"%u", {-1}, "4294967295"},
      {"%u", {int64_t{-1}}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%X", {-1}, "FFFFFFFF"},
      {"%.2x", {uint8_t{5}}, "05"},
      {"%x", {int8_t{-1}}, "FFFFFFFF"},  // small signed types widen to 32 bits
      {"%u", {int16_t{-2}}, "4294967294"},
      {"%x", {uint16_t{0xFFFF}}, "FFFF"},
      {"%x", {int64_t{-2}}, "FFFFFFFFFFFFFFFE"},
      {"%.8x", {0xBEEFu}, "0000BEEF"},
      {"%.*d", {3, 5}, "005"},
      {"%*d", {4, 5}, "   5"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%1:s %s", {"a", "b", "c"}, "b c"},
      {"%.2s|%4s|%-4s|", {"abcdef", "ab", "ab"}, "ab|  ab|ab  |"},
      {"%.2s", {"\xC3\xA9\xC3\xA9\xC3\xA9"}, "\xC3\xA9\xC3\xA9"},
      {"%3s", {"\xC3\xA9"}, "  \xC3\xA9"},
      {"100%%", {}, "100%"},
      {"%f", {3.14159}, "3.14"},
      {"%.3f", {2.0005}, "2.001"},  // 2.0005 is stored slightly above .0005
      // Halves round away from zero on the decimal digits, as the system's formatting does.
      {"%.0f", {2.5}, "3"},
      {"%.0f", {-2.5}, "-3"},
      {"%.0f", {0.5}, "1"},
      {"%.0f", {0.49}, "0"},
      {"%.2f", {0.125}, "0.13"},
      {"%.2f", {0.005}, "0.01"},
      {"%.2f", {0.004}, "0.00"},
      {"%5.1f|", {-2.25}, " -2.3|"},
      {"%.1f", {9.95}, "9.9"},  // 9.95 is stored below 9.95
      {"%.1f", {9.96}, "10.0"},
      {"%.2f", {999.995}, "1000.00"},            // stored as 999.99500000000000455
      {"%.2f", {1.005}, "1.00"},                 // stored below 1.005
      {"%.20f", {1.0}, "1.000000000000000000"},  // at most 18 decimals
      {"%.3f", {1e-20}, "0.000"},
      {"%.1n", {1e17}, "100,000,000,000,000,000.0"},
      {"%f", {123456789012345678.0}, "123456789012345680.00"},
      {"%.2e", {2.25}, "2.3E+000"},  // the precision counts all digits
      {"%.3e", {9.996}, "1.00E+001"},
      {"%.3g", {0.0012345}, "0.00123"},
      {"%.2g", {0.125}, "0.13"},
      {"%.2f", {-0.001}, "0.00"},
      {"%f", {7}, "7.00"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-1234.0}, "-1,234"},
      {"%n", {999.0}, "999.00"},
      {"%m",
       {-1234.5},
       "(\xC2\xA4"
       "1,234.50)"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.00012345}, "-1.23E-004"},
      {"%.1e", {0.0}, "0E+000"},
      {"%g", {0.5}, "0.5"},
      {"%g", {100.0}, "100"},
      {"%g", {1e20}, "1E020"},
      {"%g", {0.00001}, "0.00001"},
      {"%g", {0.000001}, "1E-006"},
      {"%.3g", {1234.0}, "1.23E003"},
      {"%g", {1.0 / 3}, "0.333333333333333"},
      {"%g", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
      {"%f", {-std::numeric_limits<double>::infinity()}, "-INF"},
      {"%p", {reinterpret_cast<const void*>(uintptr_t{0x1234})}, "0000000000001234"},
      {"%s=%d;", {"k", true}, "k=1;"},
      {"%d/%x", {TTestKind::tkSecond, TTestKind::tkSecond}, "1/1"},
  };
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(FormatVec(c.Format, c.Args), c.Expected);
  }
}

// The message quotes just the failing specifier, not the whole format. An index or position past
// the list counts as a missing argument; a wrong argument type, an unknown letter or a lone % at
// the end counts as incompatible.
TEST(RtlFormat, ErrorsRaiseConvertError) {
  struct TErr {
    const char* Format;
    std::vector<TFormatArg> Args;
    const char* Message;
  };
  const TErr cases[] = {
      {"%d", {"x"}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {1}, "Format '%s' invalid or incompatible with argument"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"a %s b %s", {"x"}, "No argument for format '%s'"},
      {"%3:d", {1}, "No argument for format '%3:d'"},
      {"%k", {1}, "Format '%k' invalid or incompatible with argument"},
      {"tail %", {1}, "Format '%' invalid or incompatible with argument"},
      {"%*d", {"w", 1}, "Format '%*d' invalid or incompatible with argument"},
  };
  for (const TErr& c : cases) {
    SCOPED_TRACE(c.Format);
    try {
      FormatVec(c.Format, c.Args);
      // Reached only if Format returned normally. ADD_FAILURE records the failure and lets the
      // loop go on with the next row.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, c.Message);
      EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
  }
}

TEST(RtlFormat, NeverUsesTheCLocale) {
  // The result must not depend on any process locale: only "." and "," appear.
  EXPECT_EQ(Format("%.1f;%n", {0.5, 12345.5}), "0.5;12,345.50");
}

// The first string is the key that ReplaceResText takes, the second the default that ResText
// returns while no replacement is set.
constexpr TResString STestMsg{"RtlTest.STestMsg", "Value %s is out of range"};
constexpr TResString SOtherMsg{"RtlTest.SOtherMsg", "Other"};

TEST(RtlResText, ReplaceAndRestore) {
  EXPECT_EQ(ResText(STestMsg), "Value %s is out of range");
  ReplaceResText("RtlTest.STestMsg", "Wert %s ausserhalb");
  EXPECT_EQ(ResText(STestMsg), "Wert %s ausserhalb");
  // The control: replacing one text must leave its neighbour at the default.
  EXPECT_EQ(ResText(SOtherMsg), "Other");
  EXPECT_EQ(Format(ResText(STestMsg), {"7"}), "Wert 7 ausserhalb");
  ReplaceResText("RtlTest.STestMsg", "");
  EXPECT_EQ(ResText(STestMsg), "Value %s is out of range");
}

// Format fetches its own error texts from the same table when it raises. The replaced text is
// formatted in turn, so its %s receives the failing specifier and yields Missing '%d'.
TEST(RtlResText, ReplacedFormatMessagesAreUsed) {
  ReplaceResText(SArgumentMissing.Name, "Missing '%s'");
  try {
    Format("%d", {});
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Missing '%d'");
  }
  // ErrorsRaiseConvertError compares against the default wording and would fail if it ran after
  // this test in the same process with the replacement still set.
  ReplaceResText(SArgumentMissing.Name, "");
}

// One thread keeps switching the text while three read it. Timing decides which wording a reader
// gets, so both are accepted and anything else, such as a half-written string, is counted.
TEST(RtlResText, ConcurrentReadersAndWriters) {
  constexpr TResString SShared{"RtlTest.SShared", "A"};
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          ReplaceResText(SShared.Name, (i % 2) ? "B" : "");
        } else {
          std::string s = ResText(SShared);
          if (s != "A" && s != "B") ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(RtlException, ClassNamesAndClone) {
  EArgumentOutOfRangeException e("bad index");
  // Going through the base reference forces the name and the copy to come from the dynamic type; a
  // sliced copy would fail the dynamic_cast below.
  const Exception& base = e;
  EXPECT_STREQ(base.ClassName(), "EArgumentOutOfRangeException");
  EXPECT_STREQ(base.what(), "bad index");
  std::unique_ptr<Exception> copy = base.Clone();
  EXPECT_STREQ(copy->ClassName(), "EArgumentOutOfRangeException");
  EXPECT_EQ(copy->Message, "bad index");
  EXPECT_NE(dynamic_cast<EArgumentException*>(copy.get()), nullptr);

  // The constructor takes the place first and the text second, and joins them in the opposite
  // order.
  EAssertionFailed a("MemData", "Bad marker");
  EXPECT_EQ(a.Message, "Bad marker (MemData)");
  EXPECT_STREQ(a.Clone()->ClassName(), "EAssertionFailed");
}

TEST(RtlSync, CriticalSectionSerialises) {
  TCriticalSection cs;
  // A plain integer on purpose: 4 x 10000 increments add up to 40000 reliably only if the guard
  // admits one thread at a time.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        TCriticalSectionGuard guard(cs);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 40000);
  cs.Enter();
  // The attempt has to come from another thread, since the holder itself may enter again.
  std::thread other([&] { EXPECT_FALSE(cs.TryEnter()); });
  other.join();
  cs.Leave();
  EXPECT_TRUE(cs.TryEnter());
  cs.Release();
}

// Entries are counted per holder: Enter makes 1, the guard 2, TryEnter 3; Leave and the end of the
// guard's scope bring it back to 1, so another thread is still refused until the final Leave.
TEST(RtlSync, CriticalSectionIsReentrant) {
  TCriticalSection cs;
  cs.Enter();
  {
    TCriticalSectionGuard nested(cs);  // the holder enters again without blocking
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
  }
  std::thread stillHeld([&] { EXPECT_FALSE(cs.TryEnter()); });
  stillHeld.join();
  cs.Leave();  // the last of the holder's entries
  std::thread freed([&] {
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
  });
  freed.join();
}

}  // namespace
}  // namespace tvx
