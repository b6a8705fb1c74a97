// Self-loop connections on several threads at once: each pair's layers register the SSL 3.0
// and TLS 1.3 classes as they are built, and TLS 1.2 and 1.3 servers seal tickets under the
// process-wide ticket keys that another thread's server then opens.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/ZqSelfLoopTestTools.h"

namespace tvx::test {
namespace {

struct TRun {
  TZqSSLProtocols Protocols;
  CA Suite;
};

// A full handshake, then a resumption by its ticket on a new pair; true when both finish
// and the second was abbreviated (SSL 3.0 gets no ticket and runs in full twice).
bool HandshakeAndResume(const TRun& Run) {
  const bool ssl3 = Run.Protocols.Contains(P::spSsl3);
  TServerSetup setup;
  setup.Protocols = Run.Protocols;
  setup.TicketCount = 1;
  TZqSSLSessionInfo saved;
  {
    TClientSetup client(Run.Protocols, {Run.Suite});
    TServerConfig server(setup);
    TSelfLoop loop(client.Options, server.Options);
    if (!loop.Handshake()) return false;
    const TBytes data(3000, 0x3C);
    if (loop.Transfer(false, data) != data) return false;
    loop.ClientLayer().GetSessionInfo().AssignTo(saved);
    saved.RemoteCertificate = nullptr;
    saved.SetResumable(true);
  }
  if (ssl3) return saved.GetTickets().GetCount() == 0;
  if (saved.GetTickets().GetCount() != 1) return false;
  TClientSetup client(Run.Protocols, {Run.Suite});
  if (!Run.Protocols.Contains(P::spTls13))
    client.Hello.FindOrAdd<TTLSSessionTicketExtension>()->Ticket =
        saved.GetTickets().GetItem(0)->Ticket;
  client.Options.ResumeSessionInfo = &saved;
  TServerConfig server(setup);
  TSelfLoop loop(client.Options, server.Options);
  return loop.Handshake() && loop.ServerLayer().GetAbbreviated();
}

TEST(ZqHandshakeSelfLoopThreads, ConcurrentPairsRegisterAndResume) {
  const std::vector<TRun> runs = {
      {{P::spSsl3}, CA::caRSA_AES_128_CBC_SHA},
      {{P::spTls12, P::spTls13}, CA::caAES_128_GCM_SHA256},
      {{P::spTls12}, CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {{P::spSsl3}, CA::caRSA_RC4_128_MD5},
  };
  constexpr int cRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const TRun& run : runs)
    threads.emplace_back([&failures, run] {
      for (int i = 0; i < cRounds; ++i)
        if (!HandshakeAndResume(run)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// While other threads register and use SSL 3.0, an end that does not enable it never agrees
// to it: a server refuses an SSL 3.0-only client, and a client refuses an SSL 3.0-only server.
TEST(ZqHandshakeSelfLoopThreads, Ssl3OnlyWhereEnabledWhileRegistered) {
  const TZqSSLProtocols ssl3{P::spSsl3}, tls{P::spTls1, P::spTls11, P::spTls12};
  struct TRefusal {
    TZqSSLProtocols Client, Server;
    bool ClientRefuses;
  };
  const TRefusal refusals[] = {{ssl3, tls, false}, {tls, ssl3, true}};
  constexpr int cRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&failures] {
    for (int i = 0; i < cRounds; ++i)
      if (!HandshakeAndResume({{P::spSsl3}, CA::caRSA_AES_128_CBC_SHA})) ++failures;
  });
  for (const TRefusal& r : refusals)
    threads.emplace_back([&failures, r] {
      for (int i = 0; i < cRounds; ++i) {
        TServerSetup setup;
        setup.Protocols = r.Server;
        TClientSetup client(r.Client, {CA::caRSA_AES_128_CBC_SHA});
        TServerConfig server(setup);
        TSelfLoop loop(client.Options, server.Options);
        const bool done = loop.Handshake();
        const TLoopFailure& f = r.ClientRefuses ? loop.ClientFailure : loop.ServerFailure;
        if (done || !f.Failed || f.Code != TZqErrorCode::seNotAgreeOnProtocol) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tvx::test
