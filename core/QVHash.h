// The message digests: MD2 (RFC 1319), MD4 (RFC 1320), MD5 (RFC 1321), SHA-1 and SHA-2
// (FIPS 180-4), BLAKE2b (RFC 7693). Each follows the streaming protocol of THashAlgorithm.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVHashAlgorithm.h"
#include "core/QVHashBlockFeeder.h"

namespace tvx {

#define TVX_HASH_CLASS_NAMES(Name, Size)                                        \
  static const char* StaticClassName() { return #Name; }                        \
  const char* ClassName() const noexcept override { return StaticClassName(); } \
  static int32_t HashSize() { return Size; }                                    \
  int32_t GetHashSize() const override { return Size; }

class THash_MD2 : public THashAlgorithm {
 public:
  THash_MD2() { THash_MD2::Initialize(); }
  ~THash_MD2() override;
  TVX_HASH_CLASS_NAMES(THash_MD2, 16)
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  void Initialize() override;

 private:
  void Compress(const uint8_t* Block);
  void Transform(const uint8_t* Blocks, size_t BlockCount);
  TBlockFeeder<16> FFeeder;
  uint8_t Checksum[16] = {};
  uint8_t X[48] = {};
};

// MD4 and its descendants (MD5, SHA-1, SHA-256, SHA-224): 64-byte blocks, a 64-bit length,
// up to eight 32-bit state words.
class THash_MD4 : public THashAlgorithm {
 public:
  THash_MD4() { THash_MD4::Initialize(); }
  ~THash_MD4() override;
  TVX_HASH_CLASS_NAMES(THash_MD4, 16)
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  void HashFinalTo(std::span<uint8_t> Out) override;
  void Initialize() override;

 protected:
  // Compresses BlockCount consecutive 64-byte blocks into Digest.
  virtual void Transform(const uint8_t* Blocks, size_t BlockCount);
  // Pads the message, writes the length field and compresses the last block or blocks.
  virtual void Finish();
  void Feed(std::span<const uint8_t> Data);
  template <bool BigEndianLength>
  void Pad() {
    FFeeder.Pad<BigEndianLength>([this](const uint8_t* B, size_t N) { Transform(B, N); });
  }

  TBlockFeeder<64> FFeeder;
  uint32_t Digest[8] = {};
};

class THash_MD5 : public THash_MD4 {
 public:
  THash_MD5() { THash_MD5::Initialize(); }
  ~THash_MD5() override;
  TVX_HASH_CLASS_NAMES(THash_MD5, 16)

 protected:
  void Transform(const uint8_t* Blocks, size_t BlockCount) override;
};

// The SHA-1 and SHA-256 families: big-endian length, state words byte-swapped at the end.
class THash_SHA : public THash_MD4 {
 public:
  ~THash_SHA() override;

 protected:
  THash_SHA() = default;
  void Finish() override;
};

class THash_SHA1 : public THash_SHA {
 public:
  THash_SHA1() { THash_SHA1::Initialize(); }
  ~THash_SHA1() override;
  TVX_HASH_CLASS_NAMES(THash_SHA1, 20)

 protected:
  void Transform(const uint8_t* Blocks, size_t BlockCount) override;
};

// Uses the CPU's SHA extensions where present (chosen once per process; same results); a run
// of whole blocks goes to them in one call.
class THash_SHA2_256 : public THash_SHA {
 public:
  THash_SHA2_256() : UseHardware(HardwarePathAvailable()) { THash_SHA2_256::Initialize(); }
  ~THash_SHA2_256() override;
  TVX_HASH_CLASS_NAMES(THash_SHA2_256, 32)
  void Initialize() override;

  static bool HardwarePathAvailable();
  // Tests switch the hardware path off to compare both.
  void SetUseHardware(bool Value) { UseHardware = Value && HardwarePathAvailable(); }

 protected:
  void Transform(const uint8_t* Blocks, size_t BlockCount) override;

 private:
  bool UseHardware;
};

class THash_SHA2_224 : public THash_SHA2_256 {
 public:
  THash_SHA2_224() { THash_SHA2_224::Initialize(); }
  ~THash_SHA2_224() override;
  TVX_HASH_CLASS_NAMES(THash_SHA2_224, 28)
  void Initialize() override;
};

class THash_SHA2_512 : public THashAlgorithm {
 public:
  THash_SHA2_512() { THash_SHA2_512::Initialize(); }
  ~THash_SHA2_512() override;
  TVX_HASH_CLASS_NAMES(THash_SHA2_512, 64)
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  void HashFinalTo(std::span<uint8_t> Out) override;
  void Initialize() override;

 protected:
  void Transform(const uint8_t* Blocks, size_t BlockCount);
  TBlockFeeder<128, 16> FFeeder;
  uint64_t Digest[8] = {};
};

class THash_SHA2_384 : public THash_SHA2_512 {
 public:
  THash_SHA2_384() { THash_SHA2_384::Initialize(); }
  ~THash_SHA2_384() override;
  TVX_HASH_CLASS_NAMES(THash_SHA2_384, 48)
  void Initialize() override;
};

// SHA-512/256: SHA-512 with its own initial values, cut to 32 bytes.
class THash_SHA2_512_256 : public THash_SHA2_512 {
 public:
  THash_SHA2_512_256() { THash_SHA2_512_256::Initialize(); }
  ~THash_SHA2_512_256() override;
  TVX_HASH_CLASS_NAMES(THash_SHA2_512_256, 32)
  void Initialize() override;
};

// BLAKE2b with a digest length of 1 to 64 bytes (GetHashSize stays 64) and an optional key.
class THash_Blake2b : public THashAlgorithm {
 public:
  THash_Blake2b();
  ~THash_Blake2b() override;
  TVX_HASH_CLASS_NAMES(THash_Blake2b, 64)
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  void Initialize() override;

  // DigestLength := Length (1 to 64, else EArgumentOutOfRangeException), then Initialize.
  void SetDigestLength(int32_t Length);
  int32_t GetDigestLength() const { return DigestLength; }
  // Keyed BLAKE2b: call after Initialize and before any data. More than 64 bytes raises
  // "Invalid input arguments"; an empty key does nothing.
  void SetKey(std::span<const uint8_t> Key);

 private:
  void Compress(const uint8_t* Block, bool Last);
  int32_t DigestLength = 64;
  uint64_t Count = 0;
  uint8_t BlockBuffer[128] = {};
  size_t BufferUsed = 0;
  uint64_t H[8] = {};
  uint64_t IV[8] = {};
};

#undef TVX_HASH_CLASS_NAMES

}  // namespace tvx
