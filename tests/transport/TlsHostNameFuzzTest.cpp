// Replays the host-name fuzz corpus and seeded mutations of it through the fuzz target.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(TlsHostNameFuzz, CorpusAndMutationsRunClean) {
  const auto corpus = tvx::test::ReadFuzzCorpus(TVX_FUZZ_CORPUS_DIR);
  ASSERT_GE(corpus.size(), 7u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 6125, 500,
                                           tvx::test::MutateAnyByte),
            corpus.size() * 501);
}

}  // namespace
