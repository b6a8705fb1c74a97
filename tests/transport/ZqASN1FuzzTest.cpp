// Replays the ASN.1 fuzz corpus and seeded mutations of it through the fuzz target, so that
// the Release and sanitizer builds check the properties the target asserts (it aborts when
// one breaks).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

// The target itself, built into this test so that no build file outside this folder changes.
#include "fuzz/ASN1Fuzz.cpp"

namespace {

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  const std::filesystem::path dir =
      std::filesystem::path(TVX_TEST_DATA_DIR) / ".." / ".." / ".." / "fuzz" / "corpus" / "ASN1";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(ZqASN1Fuzz, CorpusAndMutationsKeepTheProperties) {
  auto corpus = Corpus();
  ASSERT_GE(corpus.size(), 10u);
  std::mt19937 rng(4545);
  size_t runs = 0;
  for (const auto& seed : corpus) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    ++runs;
    for (int i = 0; i < 400; ++i) {
      std::vector<uint8_t> m = seed;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && m.size() > 1; ++e) {
        size_t at = 1 + rng() % (m.size() - 1);
        switch (rng() % 5) {
          case 0:
            m[at] = static_cast<uint8_t>(rng());
            break;
          case 1:
            m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
          case 2:
            m.resize(at);
            break;
          case 3:
            m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
          default:
            // Lengths and tags sit on small values: nudge one by one.
            m[at] = static_cast<uint8_t>(m[at] + ((rng() & 1) ? 1 : -1));
        }
      }
      EXPECT_EQ(LLVMFuzzerTestOneInput(m.data(), m.size()), 0);
      ++runs;
    }
  }
  EXPECT_EQ(runs, corpus.size() * 401);
}

}  // namespace
