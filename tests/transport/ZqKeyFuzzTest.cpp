// Replays the key fuzz corpus and seeded mutations of it through the fuzz target, so
// that the sanitizer builds check every path the corpus reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

// Feeds the files of a corpus directory, then randomly edited copies of them, to libFuzzer's entry
// point and expects 0 back each time. Corpus() reads each file whole as raw bytes. The test runs a
// seed unchanged before its 200 mutations, and one fixed-seed generator runs through them all, so
// adding a file shifts the edits of those listed after it.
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

TEST(ZqKeyFuzz, CorpusAndMutationsRunClean) {
  auto corpus = Corpus();
  ASSERT_GE(corpus.size(), 8u);
  std::mt19937 rng(4747);
  size_t runs = 0;
  for (const auto& seed : corpus) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    ++runs;
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> m = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // Edits stack on one copy, and byte 0 of a nonempty seed survives them: with 4 bytes,
      // overwriting and inserting pick index 1 to 3, and shortening leaves 2 or 3.
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (m.size() > 1) m[1 + rng() % (m.size() - 1)] = static_cast<uint8_t>(rng());
            break;
          case 1:
            if (m.size() > 2) m.resize(2 + rng() % (m.size() - 2));
            break;
          case 2:
            m.insert(m.begin() + static_cast<std::ptrdiff_t>(
                                     m.size() < 2 ? m.size() : 1 + rng() % (m.size() - 1)),
                     static_cast<uint8_t>(rng()));
            break;
          default:
            m.push_back(static_cast<uint8_t>(rng()));
        }
      }
      EXPECT_EQ(LLVMFuzzerTestOneInput(m.data(), m.size()), 0);
      ++runs;
    }
  }
  // Each seed counts 1 + 200 runs, so 8 seeds give 1608.
  EXPECT_EQ(runs, corpus.size() * 201);
}

}  // namespace
