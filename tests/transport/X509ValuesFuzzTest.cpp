// Replays the X.509 value fuzz corpus and seeded mutations of it through the fuzz target, so
// that the Release and sanitizer builds check the properties the target asserts (it aborts
// when one breaks).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(TVX_FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

TEST(X509ValuesFuzz, CorpusAndMutationsKeepTheProperties) {
  auto corpus = Corpus();
  ASSERT_GE(corpus.size(), 10u);
  std::mt19937 rng(4646);
  for (const auto& seed : corpus) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    for (int i = 0; i < 400; ++i) {
      std::vector<uint8_t> m = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && m.size() > 2; ++e) {
        // The selector bytes stay; the DER after them is mutated.
        const size_t at = 2 + rng() % (m.size() - 2);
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
            m[at] = static_cast<uint8_t>(m[at] + ((rng() & 1) ? 1 : -1));
        }
      }
      EXPECT_EQ(LLVMFuzzerTestOneInput(m.data(), m.size()), 0);
    }
  }
}

}  // namespace
