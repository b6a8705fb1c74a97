// Replays the proxy-reply fuzz corpus and seeded mutations of it through the fuzz target, so
// that the sanitizer builds check every parser path the corpus reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(ZqVioProxyFuzz, CorpusAndMutationsRunClean) {
  const auto corpus = tvx::test::ReadFuzzCorpus(TVX_FUZZ_CORPUS_DIR);
  ASSERT_GE(corpus.size(), 5u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 12345, 300,
                                           tvx::test::MutateAnyByte),
            corpus.size() * 301);
}

}  // namespace
