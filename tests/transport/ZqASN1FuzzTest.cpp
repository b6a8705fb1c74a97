// Replays the ASN.1 fuzz corpus and seeded mutations of it through the fuzz target, so that
// the Release and sanitizer builds check the properties the target asserts (it aborts when
// one breaks).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/FuzzReplay.h"

// The target itself, built into this test so that no build file outside this folder changes.
#include "fuzz/ASN1Fuzz.cpp"

namespace {

TEST(ZqASN1Fuzz, CorpusAndMutationsKeepTheProperties) {
  const auto corpus = tvx::test::ReadFuzzCorpus(std::filesystem::path(TVX_TEST_DATA_DIR) / ".." /
                                                ".." / ".." / "fuzz" / "corpus" / "ASN1");
  ASSERT_GE(corpus.size(), 10u);
  EXPECT_EQ(tvx::test::ReplayWithMutations(LLVMFuzzerTestOneInput, corpus, 4545, 400,
                                           tvx::test::MutateDerAfter<1>),
            corpus.size() * 401);
}

}  // namespace
