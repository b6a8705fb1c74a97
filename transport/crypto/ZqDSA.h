// DSA (FIPS 186-4) with RFC 6979 nonces; signatures travel as DER Dss-Sig-Value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/QVBigInteger.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

// The numbers of one DSA key; X is wiped on destruction.
struct TZqDSAKeyData {
  TBigInteger P, Q, G, Y, X;

  TZqDSAKeyData() = default;
  TZqDSAKeyData(const TZqDSAKeyData&) = default;
  TZqDSAKeyData& operator=(const TZqDSAKeyData&) = default;
  ~TZqDSAKeyData();

  bool HasPrivate() const { return X.WordCount() > 0 && X.BitCount() > 0; }
};

namespace ZqDSA {

// The DER signature of a digest (truncated to Q's bit length); NonceHash drives the RFC 6979
// generator. No private key: seInvalidInputArgs.
std::vector<uint8_t> SignDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                                TZqHashAlgorithm NonceHash);
void SignDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                TZqHashAlgorithm NonceHash, TBigInteger& R, TBigInteger& S);
// Checks 0 < r, s < q and the DSA equation.
bool VerifyDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest, const TBigInteger& R,
                  const TBigInteger& S);
bool VerifyDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                  std::span<const uint8_t> Signature);

}  // namespace ZqDSA
}  // namespace tvx
