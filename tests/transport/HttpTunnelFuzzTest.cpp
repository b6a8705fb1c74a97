// Replays the tunnel-answer fuzz corpus and seeded mutations of it through the fuzz target,
// so that the sanitizer builds check the test-answer and failure-text paths.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(HttpTunnelFuzz, CorpusAndMutationsRunClean) {
  const auto corpus = tvx::test::ReadFuzzCorpus(TVX_FUZZ_CORPUS_DIR);
  ASSERT_GE(corpus.size(), 10u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 5701, 400,
                                           tvx::test::MutateAnyByte),
            corpus.size() * 401);
}

}  // namespace
