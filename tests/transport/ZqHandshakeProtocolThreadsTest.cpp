// The protocol class registry read and written from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "transport/tls/ZqHandshakeProtocol.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;

template <int Kind>
class TSlotProtocol final : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition&,
                                                  TCipherPart) override {
    return nullptr;
  }
  void PRF(std::span<const uint8_t>, std::span<const uint8_t>, std::string_view) override {}
  void WriteFinished(THandshakeMessage&) override {}
  void VerifyFinished(std::span<const uint8_t>) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return nullptr; }
  P GetProtocol() const override { return P::spSsl3; }
};

TEST(HandshakeProtocolThreads, RegistryReadsSeeOnlyRegisteredClasses) {
  const THandshakeProtocolClass* saved = THandshakeProtocolService::FindProtocolClass(P::spSsl3);
  const THandshakeProtocolClass* a = &THandshakeProtocolClassOf<TSlotProtocol<0>>::Instance();
  const THandshakeProtocolClass* b = &THandshakeProtocolClassOf<TSlotProtocol<1>>::Instance();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2 == 0) {
          THandshakeProtocolService::RegisterProtocolClass(P::spSsl3, (i + t) % 3 ? a : b);
        } else {
          const auto* c = THandshakeProtocolService::FindProtocolClass(P::spSsl3);
          if (c != a && c != b && c != saved) ++wrong;
          // The other slots are not disturbed.
          if (THandshakeProtocolService::FindProtocolClass(P::spTls12) == a) ++wrong;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  THandshakeProtocolService::RegisterProtocolClass(P::spSsl3, saved);
  EXPECT_EQ(THandshakeProtocolService::FindProtocolClass(P::spSsl3), saved);
}

}  // namespace
}  // namespace tvx
