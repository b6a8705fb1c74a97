// Server connections on several threads at once: each registers the TLS 1.3 class, seals
// tickets under the process-wide ticket keys and resumes from them, against openssl s_client.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/transport/ZqServerTestTools.h"

namespace tvx::test {
namespace {

TEST(ZqServerHandshakeThreads, ConcurrentServersIssueAndResumeTickets) {
  constexpr int cThreads = 4;
  std::vector<std::vector<TServerResult>> results(cThreads);
  std::vector<std::vector<std::string>> outputs(cThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      TServerSetup setup;
      setup.TicketCount = 1;
      const std::string version = t % 2 ? "-tls1_2" : "-tls1_3";
      const std::string session = cPki + "/server-threads-" + std::to_string(t) + ".pem";
      outputs[static_cast<size_t>(t)] =
          RunClients(setup, {version + " -sess_out " + session, version + " -sess_in " + session},
                     results[static_cast<size_t>(t)]);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < cThreads; ++t) {
    const auto& r = results[static_cast<size_t>(t)];
    SCOPED_TRACE(outputs[static_cast<size_t>(t)][1]);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].Done) << r[0].Error;
    EXPECT_TRUE(r[1].Done) << r[1].Error;
    EXPECT_TRUE(r[1].Abbreviated);
    EXPECT_EQ(r[1].Received, "ping\n");
  }
}

}  // namespace
}  // namespace tvx::test
