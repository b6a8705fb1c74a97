// The system CA store shared by connections: threads that make it on first use and validate
// chains through it at once all see one store and the same verdicts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace tvx {
namespace {

using C = TZqTLSCertificateChain;

TZqPeerCertificates Peer(const std::vector<std::string>& Names) { return test::PkiList(Names); }

TEST(TlsCertificateChainThreads, SharedSystemStore) {
  // Drops any store made earlier, so the threads below race to build it from the test folder.
  C::FinalizeSystemCAStore();
  C::SetSystemCAStorePath(test::cPki + "/store");
  struct TCase {
    std::vector<std::string> Files;
    bool Valid;
  };
  const std::vector<TCase> cases = {
      {{"leaf-rsa", "inter"}, true},
      {{"leaf-r3", "r3", "isrg-cross"}, true},
      {{"leaf-by-root2", "root2"}, false},
      {{"leaf-p256", "root", "inter"}, true},
  };
  constexpr int cThreads = 8, cRounds = 25;
  std::atomic<int> wrong{0};
  std::atomic<TZqFileStorage*> seen{nullptr};
  std::atomic<bool> sameStore{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t) {
    // t is copied because the loop changes it while the thread runs; the rest is captured by
    // reference and outlives the joins.
    threads.emplace_back([&, t] {
      TZqFileStorage* store = &C::GetSystemCAStore();
      TZqFileStorage* expected = nullptr;
      // The first thread to arrive records its pointer. For the others the exchange fails and
      // loads that pointer into expected, which must equal their own.
      if (!seen.compare_exchange_strong(expected, store) && expected != store) sameStore = false;
      for (int r = 0; r < cRounds; ++r) {
        const TCase& c = cases[static_cast<size_t>(t + r) % cases.size()];
        TZqSecurityOptions o;
        o.ChainFromPeer = true;
        o.CheckedHostName = "localhost";
        // Options and list belong to one round, as VerifyChain reorders the list; the store is
        // what the threads share.
        auto peer = Peer(c.Files);
        const bool valid = C::ReportedStatus(C::VerifyChain(peer, o), o) == csValid;
        if (valid != c.Valid) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(sameStore.load());
  // Safe only after the joins, since the threads use the store until they end.
  C::FinalizeSystemCAStore();
  C::SetSystemCAStorePath(cZqSystemCertificatePath);
}

}  // namespace
}  // namespace tvx
