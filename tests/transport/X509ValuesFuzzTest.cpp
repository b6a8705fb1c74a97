// Replays the X.509 value fuzz corpus and seeded mutations of it through the fuzz target, so
// that the Release and sanitizer builds check the properties the target asserts (it aborts
// when one breaks).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "common/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(X509ValuesFuzz, CorpusAndMutationsKeepTheProperties) {
  const auto corpus = tvx::test::ReadFuzzCorpus(TVX_FUZZ_CORPUS_DIR);
  ASSERT_GE(corpus.size(), 10u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 4646, 400,
                                           tvx::test::MutateDerAfter<2>),
            corpus.size() * 401);
}

}  // namespace
