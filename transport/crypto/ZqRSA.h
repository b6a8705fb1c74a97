// RSA (RFC 8017): the private operation by CRT with blinding, PKCS#1 v1.5 signatures and
// encryption, and PSS signatures. Mathematics only: key files are read elsewhere.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/QVBigInteger.h"
#include "core/QVRNG.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

// The numbers of one RSA key; the private ones are wiped on destruction.
struct TZqRSAKeyData {
  TBigInteger N, E;
  TBigInteger D, P, Q, DP, DQ, QInv;

  TZqRSAKeyData() = default;
  TZqRSAKeyData(const TZqRSAKeyData&) = default;
  TZqRSAKeyData& operator=(const TZqRSAKeyData&) = default;
  ~TZqRSAKeyData() { Clear(); }

  bool HasPrivate() const { return P.WordCount() > 0 && Q.WordCount() > 0; }
  int32_t ByteSize() const { return (N.BitCount() + 7) / 8; }
  // Fills DP, DQ and QInv from D, P and Q when they are missing.
  void CompleteCRT();
  void Clear();
};

// Overwrites the words of a secret number, then empties it.
void WipeBigInteger(TBigInteger& Value);

namespace ZqRSA {

// M^E mod N as k bytes; M must be below N (seInvalidInputArgs).
std::vector<uint8_t> PublicOp(const TZqRSAKeyData& Key, std::span<const uint8_t> Data);
// C^D mod N as k bytes by CRT through the constant-time exponentiation, on a blinded input,
// checked with the public exponent before it is returned (seInternalError on a fault).
std::vector<uint8_t> PrivateOp(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                               IZqRandom& Random);

// PKCS#1 v1.5 signature of a digest: the DigestInfo of Hash, or with haNone the bytes as given.
std::vector<uint8_t> SignPKCS1(const TZqRSAKeyData& Key, TZqHashAlgorithm Hash,
                               std::span<const uint8_t> Digest, IZqRandom& Random);
// Builds the expected block and compares all of it in constant time.
bool VerifyPKCS1(const TZqRSAKeyData& Key, TZqHashAlgorithm Hash, std::span<const uint8_t> Digest,
                 std::span<const uint8_t> Signature);

struct TZqPSSSettings {
  TZqHashAlgorithm Hash = TZqHashAlgorithm::haSHA2_256;
  TZqHashAlgorithm MGFHash = TZqHashAlgorithm::haSHA2_256;
  int32_t SaltLength = 32;
  int32_t TrailerField = 1;  // 1 (0xBC); 0 is read as 1
};

// EMSA-PSS (RFC 8017 9.1); a salt that does not fit or another trailer raises
// seInvalidInputArgs when signing and answers false when verifying.
std::vector<uint8_t> SignPSS(const TZqRSAKeyData& Key, const TZqPSSSettings& Settings,
                             std::span<const uint8_t> Digest, IZqRandom& Random);
bool VerifyPSS(const TZqRSAKeyData& Key, const TZqPSSSettings& Settings,
               std::span<const uint8_t> Digest, std::span<const uint8_t> Signature);

// RSAES-PKCS1-v1_5 with non-zero random padding; a message over k - 11 bytes raises
// seInvalidInputArgs.
std::vector<uint8_t> EncryptPKCS1(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                                  IZqRandom& Random);
// No private key: seCannotDecryptData; input not k bytes: seErrorEncryptingData; every
// padding failure the one error seIPCorruptData, decided without an early exit.
std::vector<uint8_t> DecryptPKCS1(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                                  IZqRandom& Random);

// MGF1 (RFC 8017 B.2.1) XORed into Mask.
void MGF1Xor(TZqHashAlgorithm Hash, std::span<const uint8_t> Seed, std::span<uint8_t> Mask);

}  // namespace ZqRSA
}  // namespace tvx
