// Compiled templates are shared: eight threads compile descriptions and texts and parse and
// build certificates at once, each with its own compiler, and all agree.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "transport/asn1/ZqASN1.h"

namespace tvx {
namespace {

TBytes Fixture(const std::string& Name) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/asn1/" + Name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ZqASN1Threads, CompileParseAndBuildAtOnce) {
  const std::vector<TBytes> certs = {Fixture("rsa-cert.der"), Fixture("p256-cert.der"),
                                     Fixture("ed25519-cert.der")};
  for (const auto& c : certs) ASSERT_FALSE(c.empty());
  std::atomic<int> go{0};
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ++go;
      while (go.load() < 8) std::this_thread::yield();
      try {
        for (int i = 0; i < 50; ++i) {
          // The first use of every description races here.
          for (int32_t d = 0; d < cZqASN1DescriptionCount; ++d)
            (void)TZqASN1Template::ForDescription(static_cast<TZqASN1Description>(d));
          const TBytes& der = certs[static_cast<size_t>(t + i) % certs.size()];
          TZqASN1Compiler c;
          if (!c.Parse(asn1_TEST_CERTIFICATE_DESC, der) || c.Build() != der) ++failures;
          auto own = TZqASN1Template::Compile("SEQ {a INT, b OPTIONAL GeneralName}");
          TZqASN1Compiler b;
          b.Prepare(*own);
          b.GetLexem("a")->SetAsInteger(t * 1000 + i);
          TZqASN1Compiler back;
          if (!back.Parse(*own, b.Build()) ||
              back.GetLexem("a")->GetAsInteger() != static_cast<uint64_t>(t * 1000 + i))
            ++failures;
          ++rounds;
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rounds.load(), 8 * 50);
}

}  // namespace
}  // namespace tvx
