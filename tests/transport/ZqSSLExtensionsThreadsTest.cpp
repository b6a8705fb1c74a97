// The extension class table and the GREASE generator are process-wide: their first use and
// every later one from several threads at once give the same classes and valid values.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqSSLExtensions.h"

namespace tvx {
namespace {

TEST(ZqTlsExtensionsThreads, ClassTableAndBlocksFromManyThreads) {
  const TBytes block = test::Hex("0014 0A0A 0000 0017 0000 002B 0003 020304 4444 0001 7F");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        int32_t index = -1;
        const auto& c = TTLSHelloExtensions::ClassByCode(0x7A7A, index);
        if (index != static_cast<int32_t>(TTLSExtensionType::etGrease) ||
            std::string(c.ClassName()) != "TTLSGreaseExtension")
          ++failures;
        TTLSHelloExtensions l;
        test::ReadBlock(l, block, true);
        if (l.GetCount() != 4 || l.Find<TTLSSupportedVersionsExtension>() == nullptr) ++failures;
        const TZqGreaseType g = RandomGreaseType();
        if (g == TZqGreaseType::gtNone || static_cast<int>(g) > 16) ++failures;
        if (test::WriteBlock(l, false).size() != 508) ++failures;  // padded to 512 with header
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tvx
