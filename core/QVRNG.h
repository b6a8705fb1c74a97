// The random generator: TZqRandom, a locked generator whose output a Blowfish cipher whitens,
// and TZqRandomLFSR, built on a 128-bit linear feedback shift register. Shared between
// threads through IZqRandom; every operation holds the object's lock for its whole run.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <span>

#include "core/QVSymmetricAlgorithm.h"

namespace tvx {

class IZqRandom {
 public:
  virtual ~IZqRandom() = default;
  // Randomize(Seed, 0, Seed.size()).
  virtual void RandomizeBytes(std::span<const uint8_t> Seed) = 0;
  // Count bytes into Buffer from Offset; nothing for Count < 1. Raises
  // EArgumentOutOfRangeException when the range does not fit the buffer.
  virtual void RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) = 0;
  // Count bytes at Buffer; nothing for Count < 1.
  virtual void Random(void* Buffer, int32_t Count) = 0;
};

class TZqRandom : public IZqRandom {
 public:
  ~TZqRandom() override;
  TZqRandom(const TZqRandom&) = delete;
  TZqRandom& operator=(const TZqRandom&) = delete;

  virtual void SetSize(int32_t Value);
  // Count > 0: reseeds from Data[Offset .. Offset+Count) (deterministic from then on for this
  // object); Count < 0: reseeds from the system's random source and re-keys the whitening
  // cipher; Count 0 or no data: back to the fixed seed.
  virtual void Randomize(const uint8_t* Data, int32_t Offset, int32_t Count);
  void Random(void* Buffer, int32_t Count) override;

  void RandomizeBytes(std::span<const uint8_t> Seed) override;
  void RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override;
  // Reseeds with the whole content of the stream, read from its beginning.
  void RandomizeFromStream(std::istream& Stream);

  int32_t GetSize() const { return Size; }
  int32_t GetCounter() const;

 protected:
  TZqRandom();
  // Keys the whitening cipher and sets its IV from the system's random source.
  void RekeyCipher();

  uint32_t State = 0;
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  int32_t Counter = 0;
  int32_t Size = 32;
  int32_t DefaultSeed = 0;
  mutable std::mutex Lock;
};

class TZqRandomLFSR : public TZqRandom {
 public:
  TZqRandomLFSR();
  ~TZqRandomLFSR() override;

  void SetSize(int32_t Value) override;
  void Randomize(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  void Random(void* Buffer, int32_t Count) override;

 private:
  using TStepProc = void (TZqRandomLFSR::*)(uint8_t* Buffer, int32_t Count);
  void Step128(uint8_t* Buffer, int32_t Count);
  void RandomizeLocked(const uint8_t* Data, int32_t Offset, int32_t Count);

  int32_t Position = 0;
  int32_t LastIndex = 0;
  uint16_t Table[256] = {};
  uint8_t Register[256] = {};
  TStepProc StepProc = nullptr;
};

}  // namespace tvx
