// The system-backed random generator: range checks, and four threads drawing at once.
#include "transport/base/ZqRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core/Rtl.h"

namespace tvx {
namespace {

// Byte-value counts of a buffer stay near uniform; a stuck or repeating source fails.
void ExpectNearUniform(const std::vector<uint8_t>& Data) {
  std::array<size_t, 256> counts{};
  for (uint8_t b : Data) ++counts[b];
  double expected = static_cast<double>(Data.size()) / 256.0;
  double chi = 0;
  for (size_t c : counts)
    chi += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  // 255 degrees of freedom: the 99.9999% quantile is below 400.
  EXPECT_LT(chi, 400.0);
}

TEST(ZqRandom, FourThreadsDrawOneMegabyteEach) {
  constexpr size_t kSize = 1 << 20;
  std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(kSize, 0));
  std::vector<std::thread> threads;
  for (auto& buffer : out)
    threads.emplace_back([&buffer] {
      // Uneven pieces, through both entry points.
      size_t pos = 0;
      for (int32_t piece = 1; pos < kSize; piece = piece * 3 % 70001 + 1) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), kSize - pos));
        if (piece % 2)
          ZqRandom().RandomBytes(buffer, static_cast<int32_t>(pos), n);
        else
          ZqRandom().Random(buffer.data() + pos, n);
        pos += static_cast<size_t>(n);
      }
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectNearUniform(out[i]);
    for (size_t j = i + 1; j < out.size(); ++j) EXPECT_NE(out[i], out[j]);
  }
}

TEST(ZqRandom, RangesOutsideTheBufferRaise) {
  std::vector<uint8_t> buffer(8, 0);
  struct TCase {
    int32_t Offset, Count;
    bool Raises;
  };
  const TCase cases[] = {{0, 8, false}, {8, 0, false},  {4, 5, true},         {-1, 2, true},
                         {9, 1, true},  {0, -3, false}, {2147483647, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "," + std::to_string(c.Count));
    if (c.Raises)
      EXPECT_THROW(ZqRandom().RandomBytes(buffer, c.Offset, c.Count), EArgumentOutOfRangeException);
    else
      EXPECT_NO_THROW(ZqRandom().RandomBytes(buffer, c.Offset, c.Count));
  }
  // Seeding does not make the output repeat.
  std::vector<uint8_t> a(32), b(32);
  const uint8_t seed[4] = {1, 2, 3, 4};
  ZqRandom().RandomizeBytes(seed);
  ZqRandom().RandomBytes(a, 0, 32);
  ZqRandom().RandomizeBytes(seed);
  ZqRandom().RandomBytes(b, 0, 32);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tvx
