// The process-wide ticket keys: threads sealing and unsealing at once while the clock forces
// rotations all see consistent key pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

std::atomic<int64_t> gNow{1700000000};
int64_t FakeClock() { return gNow.load(); }

TEST(SessionTicketsThreads, SealAndUnsealAcrossRotations) {
  auto saved = TSessionTickets::Clock;
  TSessionTickets::Clock = FakeClock;
  TSessionTickets::ClearTicketKeys();
  TZqSecurityOptions options;
  options.SessionTicketLifetime = 604800;
  std::atomic<int> failures{0};
  // The clock moves only between one thread's seal and unseal, never during them, so a
  // descheduled thread cannot see two rotations between its own calls.
  std::shared_mutex clockGate;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0 && i % 50 == 0) {
          std::unique_lock advance(clockGate);
          gNow += TSessionTickets::cKeyLifetime / 2 + 1;
        }
        std::shared_lock pair(clockGate);
        TZqSSLSessionInfo info;
        info.CipherAlgorithm = TZqSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
        info.SetMasterSecret(TBytes(48, static_cast<uint8_t>(t)));
        TZqNewSessionTicket back;
        back.Ticket = TSessionTickets::SealTicket(options, info, TZqSSLProtocol::spTls12)->Ticket;
        TZqSSLSessionInfo out;
        // Sealed moments ago: at most one rotation (made by a seal of another thread) since.
        if (!TSessionTickets::UnsealTicket(options, back, out) ||
            out.GetMasterSecret() != info.GetMasterSecret())
          ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  TSessionTickets::ClearTicketKeys();
  TSessionTickets::Clock = saved;
}

}  // namespace
}  // namespace tvx
