// The random generator: seeding, determinism after an explicit seed, output quality and
// concurrent use.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <thread>
#include <vector>

#include "core/QVRNG.h"

namespace tvx {
namespace {

std::vector<uint8_t> Draw(IZqRandom& r, int32_t n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  r.Random(b.data(), n);
  return b;
}

TEST(QVRNG, NonPositiveCountsLeaveTheBufferAlone) {
  TZqRandomLFSR r;
  std::vector<uint8_t> b(16, 0xAB);
  r.Random(b.data(), 0);
  r.Random(b.data(), -5);
  r.RandomBytes(b, 4, 0);
  EXPECT_EQ(b, std::vector<uint8_t>(16, 0xAB));
  EXPECT_EQ(r.GetCounter(), 0);
  r.RandomBytes(b, 4, 8);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[12], 0xAB);
  EXPECT_EQ(r.GetCounter(), 8);
  EXPECT_THROW(r.RandomBytes(b, 10, 8), EArgumentOutOfRangeException);
  EXPECT_EQ(r.GetSize(), 128);
}

TEST(QVRNG, ExplicitSeedIsDeterministicPerObject) {
  TZqRandomLFSR r, other;
  const std::vector<uint8_t> seed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  r.RandomizeBytes(seed);
  const auto a1 = Draw(r, 100), a2 = Draw(r, 37);
  r.RandomizeBytes(seed);
  EXPECT_EQ(Draw(r, 100), a1);
  EXPECT_EQ(Draw(r, 37), a2);
  EXPECT_NE(a1, a2);
  // The fixed seed likewise.
  r.Randomize(nullptr, 0, 0);
  const auto f = Draw(r, 64);
  r.Randomize(nullptr, 0, 0);
  EXPECT_EQ(Draw(r, 64), f);
  // Seeding from a stream reads it from its beginning.
  std::stringstream s(std::string(seed.begin(), seed.end()));
  s.get();
  r.RandomizeFromStream(s);
  EXPECT_EQ(Draw(r, 100), a1);
  // Another object has its own whitening key.
  other.RandomizeBytes(seed);
  EXPECT_NE(Draw(other, 100), a1);
  // A reseed from the system source leaves the seeded sequence.
  r.RandomizeBytes(seed);
  r.Randomize(nullptr, 0, -1);
  EXPECT_NE(Draw(r, 100), a1);
}

TEST(QVRNG, FreshGeneratorsDifferAndLookUniform) {
  TZqRandomLFSR a, b;
  EXPECT_NE(Draw(a, 64), Draw(b, 64));
  // Byte frequencies over 2^20 bytes: a loose chi-square bound catches a stuck register.
  const auto data = Draw(a, 1 << 20);
  std::array<double, 256> counts{};
  for (uint8_t x : data) counts[x] += 1;
  const double expected = data.size() / 256.0;
  double chi = 0;
  for (double c : counts) chi += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi, 400.0);
  // Successive draws do not repeat the register period.
  const auto x = Draw(a, 4096), y = Draw(a, 4096);
  EXPECT_NE(x, y);
}

TEST(QVRNG, TwoThreadsDrawConcurrently) {
  auto shared = std::make_shared<TZqRandomLFSR>();
  std::shared_ptr<IZqRandom> intf = shared;
  auto work = [&] {
    std::vector<uint8_t> buf(1000);
    for (int i = 0; i < 1000; ++i) intf->Random(buf.data(), static_cast<int32_t>(buf.size()));
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(shared->GetCounter(), 2000000);
}

}  // namespace
}  // namespace tvx
