// Keyed digests: TKeyedHashAlgorithm and HMAC (RFC 2104) over any digest.
#pragma once

#include <memory>
#include <span>

#include "core/QVHashAlgorithm.h"

namespace tvx {

class TKeyedHashAlgorithm : public THashAlgorithm {
 public:
  ~TKeyedHashAlgorithm() override;
  static const char* StaticClassName() { return "TKeyedHashAlgorithm"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }

  // The key given to the constructor.
  TBytes KeyValue;

 protected:
  TKeyedHashAlgorithm() = default;
};

// HMAC over the digest class given to the constructor; the key is fixed for the object's
// lifetime. Driven like any digest: ComputeHash, or Initialize, TransformBlock calls and
// TransformFinalBlock, then HashValue.
class THMAC final : public TKeyedHashAlgorithm {
 public:
  // A null HashClass raises "Invalid input arguments".
  THMAC(const THashAlgorithmClass* HashClass, std::span<const uint8_t> Key);
  ~THMAC() override;
  static const char* StaticClassName() { return "THMAC"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }

  // The digest size of the inner digest (the class function HashSize stays 0).
  int32_t GetHashSize() const override;
  void Initialize() override;
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  // Without allocating when the inner digest finishes in place (a record's MAC).
  void HashFinalTo(std::span<uint8_t> Out) override;

  THashAlgorithm& GetHashAlgorithm() { return *HashAlgorithm; }
  int32_t GetBlockSizeValue() const { return BlockSizeValue; }

 private:
  std::unique_ptr<THashAlgorithm> HashAlgorithm;
  bool Started = false;
  TBytes InnerPad;
  TBytes OuterPad;
  int32_t BlockSizeValue = 64;
};

}  // namespace tvx
