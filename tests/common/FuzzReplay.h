// Replays a fuzz target's seed corpus, and seeded random mutations of every seed, through the
// target inside a test, so the Release and sanitizer builds reach what the corpus and its
// neighbours reach (a target aborts when one of its properties breaks). Each mutator draws its
// edits from the one generator, so a seed value gives the same inputs on every run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace tvx::test {

using TFuzzTarget = int (*)(const uint8_t* Data, size_t Size);
using TFuzzMutator = void (*)(std::vector<uint8_t>& Input, std::mt19937& Rng);

inline std::vector<std::vector<uint8_t>> ReadFuzzCorpus(const std::filesystem::path& Dir) {
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// One to four edits that leave the first byte (a target's selector) alone: a byte replaced, a
// cut, a byte inserted, a byte appended.
inline void MutateAfterFirstByte(std::vector<uint8_t>& M, std::mt19937& Rng) {
  const int edits = 1 + static_cast<int>(Rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (Rng() % 4) {
      case 0:
        if (M.size() > 1) M[1 + Rng() % (M.size() - 1)] = static_cast<uint8_t>(Rng());
        break;
      case 1:
        if (M.size() > 2) M.resize(2 + Rng() % (M.size() - 2));
        break;
      case 2:
        M.insert(M.begin() + static_cast<std::ptrdiff_t>(M.size() < 2 ? M.size()
                                                                      : 1 + Rng() % (M.size() - 1)),
                 static_cast<uint8_t>(Rng()));
        break;
      default:
        M.push_back(static_cast<uint8_t>(Rng()));
    }
  }
}

// One to four edits anywhere: a byte replaced, a cut, a byte inserted, the first byte replaced.
inline void MutateAnyByte(std::vector<uint8_t>& M, std::mt19937& Rng) {
  const int edits = 1 + static_cast<int>(Rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (Rng() % 4) {
      case 0:
        if (!M.empty()) M[Rng() % M.size()] = static_cast<uint8_t>(Rng());
        break;
      case 1:
        if (M.size() > 1) M.resize(1 + Rng() % (M.size() - 1));
        break;
      case 2:
        M.insert(M.begin() + static_cast<std::ptrdiff_t>(M.empty() ? 0 : Rng() % M.size()),
                 static_cast<uint8_t>(Rng()));
        break;
      default:
        if (!M.empty()) M[0] = static_cast<uint8_t>(Rng());
    }
  }
}

// One to three edits of DER after Keep selector bytes: a byte replaced, a bit flipped, a cut,
// a byte inserted, or a byte nudged by one (lengths and tags sit on small values).
template <size_t Keep>
void MutateDerAfter(std::vector<uint8_t>& M, std::mt19937& Rng) {
  const int edits = 1 + static_cast<int>(Rng() % 3);
  for (int e = 0; e < edits && M.size() > Keep; ++e) {
    const size_t at = Keep + Rng() % (M.size() - Keep);
    switch (Rng() % 5) {
      case 0:
        M[at] = static_cast<uint8_t>(Rng());
        break;
      case 1:
        M[at] ^= static_cast<uint8_t>(1u << (Rng() % 8));
        break;
      case 2:
        M.resize(at);
        break;
      case 3:
        M.insert(M.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(Rng()));
        break;
      default:
        M[at] = static_cast<uint8_t>(M[at] + ((Rng() & 1) ? 1 : -1));
    }
  }
}

// Runs every seed and Mutations mutated copies of it; every run must answer 0. Returns the
// number of runs.
inline size_t ReplayWithMutations(TFuzzTarget Target,
                                  const std::vector<std::vector<uint8_t>>& Corpus, uint32_t Seed,
                                  int Mutations, TFuzzMutator Mutate) {
  std::mt19937 rng(Seed);
  size_t runs = 0;
  for (const auto& seed : Corpus) {
    EXPECT_EQ(Target(seed.data(), seed.size()), 0);
    ++runs;
    for (int i = 0; i < Mutations; ++i) {
      std::vector<uint8_t> m = seed;
      Mutate(m, rng);
      EXPECT_EQ(Target(m.data(), m.size()), 0);
      ++runs;
    }
  }
  return runs;
}

}  // namespace tvx::test
