// TZqKey: an RSA, DSA or elliptic-curve key (named prime and binary curves, Ed25519, X25519)
// with its operations and the key file formats (PEM or DER: SubjectPublicKeyInfo, PKCS#1,
// SEC 1 and unencrypted PKCS#8).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/QVRNG.h"
#include "core/RtlStreams.h"
#include "transport/base/ZqUtils.h"
#include "transport/crypto/ZqDSA.h"
#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqRSA.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

// Elliptic-curve arithmetic of one curve: a named curve, or Curve25519 for x25519.
class TZqCustomECCryptography {
 public:
  explicit TZqCustomECCryptography(TZqECName Curve);
  TZqECName GetCurve() const { return FCurve; }
  // 32 for Curve25519, else the field size in bytes; pads shared X coordinates.
  int32_t GetCurveByteSize() const;
  // A new point from Data[Offset, Offset + Count): the checks of TZqECCurve::DecodePoint, or
  // exactly 32 bytes for Curve25519; anything else raises seWrongECPointFormat.
  std::unique_ptr<TZqECPoint> DecodePoint(std::span<const uint8_t> Data, int32_t Offset,
                                          int32_t Count) const;
  void EncodePublicPoint(TBytes& Bytes, const TZqECPoint& Point) const;
  // PrivateScalar x PeerPoint. The scalar is big-endian bytes, or the 32-byte private key for
  // Curve25519 (X25519; an all-zero result raises seWrongECPointFormat).
  std::unique_ptr<TZqECPoint> ComputeSharedPoint(const TZqECPoint& PeerPoint,
                                                 std::span<const uint8_t> PrivateScalar) const;

 private:
  TZqECName FCurve;
};

class TZqKey {
 public:
  TZqKey() = default;
  ~TZqKey();
  TZqKey(const TZqKey&) = delete;
  TZqKey& operator=(const TZqKey&) = delete;

  // PEM (text around the blocks ignored, "EC PARAMETERS" skipped) or DER, told apart by
  // content. Malformed input and unknown or encrypted forms raise seWrongDataFormat, explicit
  // curve parameters seECurveDomainTypeNotSupported. A failed load leaves the key empty.
  void LoadFromBytes(std::span<const uint8_t> Data);
  // LoadFromBytes over the rest of the stream; more than 1 MiB raises seWrongDataFormat.
  void LoadFromStream(TStream& Stream);
  // A key pair on the named curve from Random.
  void GenerateEC(TZqECName Curve, IZqRandom& Random);
  void Clear();

  bool GetIsReady() const { return FKind != TKind::kNone; }
  TZqAsymmetricAlgorithm GetAlgorithm() const;
  int32_t GetBitCount() const;
  bool GetIsPrivate() const;
  // The curve of an EC key (x25519 for Ed25519 and X25519 keys).
  TZqECName GetECName() const { return FCurve; }
  bool GetIsEd25519() const { return FKind == TKind::kEd25519; }
  // rsaEncryption, RSASSA-PSS, id-ecPublicKey, Ed25519, X25519 or id-dsa; empty when empty.
  std::string GetAlgorithmOId() const;
  // The public point: 0x04 || X || Y, or the 32 bytes of a Curve25519 key.
  TBytes GetPublicPoint() const;

  // RSA PKCS#1 v1.5 type 2 only; DSA and EC keys raise their codes.
  void Encrypt(TBytes& Result, std::span<const uint8_t> Data, TZqPaddingMode Padding) const;
  void Decrypt(TBytes& Result, std::span<const uint8_t> Data, TZqPaddingMode Padding) const;
  // Signatures of a digest: RSA PKCS#1 v1.5 (pmPKCS1, haNone: the bytes as given) or PSS
  // (pmPSS, or any padding on an RSASSA-PSS key) from PSSParams; DSA and ECDSA as DER. An
  // Ed25519 key signs the bytes it is given.
  void SignHash(TBytes& Signature, std::span<const uint8_t> Digest, TZqHashAlgorithm Hash,
                TZqPaddingMode Padding) const;
  bool VerifyHash(std::span<const uint8_t> Digest, std::span<const uint8_t> Signature,
                  TZqHashAlgorithm Hash, TZqPaddingMode Padding) const;
  // The same over data hashed first (Ed25519: the data itself).
  void Sign(TBytes& Signature, std::span<const uint8_t> Data, TZqHashAlgorithm Hash,
            TZqPaddingMode Padding) const;
  bool Verify(std::span<const uint8_t> Data, std::span<const uint8_t> Signature,
              TZqHashAlgorithm Hash, TZqPaddingMode Padding) const;
  // X = Private x Peer: the ECDH or X25519 shared secret, padded to the curve byte size; an
  // invalid peer or an all-zero X25519 result raises seWrongECPointFormat.
  TBytes ComputeSharedSecret(std::span<const uint8_t> PeerPoint) const;
  // RSASSA-PSS verification of a digest under Params instead of PSSParams (RSA keys only).
  bool VerifyHashPSS(std::span<const uint8_t> Digest, std::span<const uint8_t> Signature,
                     const TZqPSSParams& Params) const;
  // RSASSA-PSS signature of a digest under Params instead of PSSParams (RSA keys only, else
  // seInvalidInputArgs). A key shared by several signers takes their parameters this way,
  // leaving PSSParams untouched.
  void SignHashPSS(TBytes& Signature, std::span<const uint8_t> Digest,
                   const TZqPSSParams& Params) const;
  // Both keys have the same kind and public part.
  bool PublicEquals(const TZqKey& Other) const;

  // The key's own RSASSA-PSS restrictions (as loaded); per-signature parameters go through
  // SignHashPSS and VerifyHashPSS.
  TZqPSSParams PSSParams;
  TZqOAEPParams OAEPParams;

 private:
  enum class TKind : uint8_t { kNone, kRSA, kRSAPSS, kDSA, kEC, kEd25519, kX25519 };

  void LoadDer(std::span<const uint8_t> Der);

  TKind FKind = TKind::kNone;
  TZqECName FCurve = TZqECName::x25519;
  TZqRSAKeyData FRSA;
  TZqDSAKeyData FDSA;
  TZqECPoint FECPublic;
  TBigInteger FECPrivate;
  std::array<uint8_t, 32> FRawPublic{};
  std::array<uint8_t, 32> FRawPrivate{};
  bool FRawHasPrivate = false;
};

}  // namespace tvx
