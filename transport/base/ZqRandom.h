// The transport library's random generator: IZqRandom over the system's random source
// (getrandom), with nothing to seed and nothing to guess from a clock.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVRNG.h"

namespace tvx {

// Every call reads fresh bytes from getrandom; safe to share between threads.
class TZqSystemRandom final : public IZqRandom {
 public:
  // The system source needs no seed: seeding is accepted and ignored.
  void RandomizeBytes(std::span<const uint8_t> Seed) override;
  void RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override;
  void Random(void* Buffer, int32_t Count) override;
};

// The library-wide generator (one function-local instance).
IZqRandom& ZqRandom();

}  // namespace tvx
