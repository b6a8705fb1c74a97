// Replays the TLS client handshake fuzz corpus and seeded mutations of it through the fuzz target,
// so that the sanitizer builds check every path the corpus reaches.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(TlsClientHandshakeFuzz, CorpusAndMutationsRunClean) {
  const auto corpus = tvx::test::ReadFuzzCorpus(TVX_FUZZ_CORPUS_DIR);
  ASSERT_GE(corpus.size(), 8u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 5252, 300,
                                           tvx::test::MutateAfterFirstByte),
            corpus.size() * 301);
}

}  // namespace
