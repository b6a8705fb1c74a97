// The shared curve tables (named curves, the Ed25519 base table) built on first use from
// several threads at once: every thread gets the same results.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transport/crypto/ZqCurve25519.h"
#include "transport/crypto/ZqECC.h"

namespace tvx {
namespace {

TEST(ZqKeysThreads, FirstUseFromSeveralThreads) {
  constexpr int cThreads = 8;
  std::vector<std::vector<uint8_t>> points(cThreads), sigs(cThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t) {
    threads.emplace_back([t, &points, &sigs] {
      const auto name = static_cast<TZqECName>(1 + (t % 4) * 3);  // a few curves at once
      const TZqECCurve& c = TZqECCurve::Get(name);
      (void)c;
      const TZqECCurve& p256 = TZqECCurve::Get(TZqECName::secp256r1);
      points[t] = p256.EncodePoint(p256.Multiply(p256.Generator(), TBigInteger(12345)));
      uint8_t seed[32] = {7}, pub[32];
      std::vector<uint8_t> sig(64);
      const uint8_t msg[3] = {1, 2, 3};
      Curve25519::Ed25519PublicKey(pub, seed);
      Curve25519::Ed25519Sign(sig.data(), msg, seed, pub);
      sigs[t] = sig;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < cThreads; ++t) {
    EXPECT_EQ(points[t], points[0]);
    EXPECT_EQ(sigs[t], sigs[0]);
  }
  uint8_t seed[32] = {7}, pub[32];
  Curve25519::Ed25519PublicKey(pub, seed);
  const uint8_t msg[3] = {1, 2, 3};
  EXPECT_TRUE(Curve25519::Ed25519Verify(sigs[0], msg, pub));
}

}  // namespace
}  // namespace tvx
