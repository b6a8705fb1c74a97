// Elliptic curves over prime fields (short Weierstrass, Jacobian coordinates) and binary
// fields (affine, over GF(2^m)): the named curves, point checks, ECDH and ECDSA with
// RFC 6979 nonces. Curve25519 has its own unit (ZqCurve25519).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/QVBigInteger.h"
#include "core/QVRNG.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class TZqFixedCurve;

// A point: X, Y, Z (Jacobian for prime curves, Z = 1 for affine binary-curve points);
// Z = 0 is the point at infinity.
struct TZqECPoint {
  TBigInteger X, Y, Z;
  std::vector<uint8_t> Raw{};  // a Curve25519 point: its 32 bytes
  bool IsInfinity() const { return Z.WordCount() == 0 || Z.BitCount() == 0; }
};

// One named curve's domain and arithmetic; the instances are shared and immutable.
class TZqECCurve {
 public:
  // The curve of a name; x25519 and unknown values raise seInvalidEllipticCurveName.
  static const TZqECCurve& Get(TZqECName Name);

  TZqECName Name() const { return FName; }
  bool IsBinary() const { return FBinary; }
  // Field size in bits (the degree m for binary curves) and its bytes (the coordinate size).
  int32_t FieldBits() const { return FFieldBits; }
  int32_t ByteSize() const { return (FFieldBits + 7) / 8; }
  const TBigInteger& Order() const { return FOrder; }
  int32_t Cofactor() const { return FCofactor; }
  TZqECPoint Generator() const;

  // 0x04 || X || Y with each coordinate exactly ByteSize bytes, below the field size, on the
  // curve, not infinity, and of order n when the cofactor is above 1; anything else raises
  // seWrongECPointFormat.
  TZqECPoint DecodePoint(std::span<const uint8_t> Data) const;
  // The uncompressed form, coordinates padded to ByteSize; infinity raises seWrongECPointFormat.
  std::vector<uint8_t> EncodePoint(const TZqECPoint& P) const;
  // Affine X and Y (Z = 1); infinity stays infinity.
  TZqECPoint Normalize(const TZqECPoint& P) const;
  bool IsOnCurve(const TZqECPoint& P) const;

  TZqECPoint Add(const TZqECPoint& P, const TZqECPoint& Q) const;
  TZqECPoint Double(const TZqECPoint& P) const;
  // K x P. The prime curves with a = -3 (P-192 to P-521) use the fixed-limb constant-time
  // product for 0 <= K below 2^(field or order bits, the longer, rounded up to 4), with a table
  // of the generator's multiples when P is the generator; the others, and larger K, the ladder.
  TZqECPoint Multiply(const TZqECPoint& P, const TBigInteger& K) const;
  // K x P by a ladder over the order's bit length (the same steps for every K of that length)
  // on the general field operations.
  TZqECPoint MultiplyLadder(const TZqECPoint& P, const TBigInteger& K) const;
  bool HasFixedArithmetic() const { return FFixed != nullptr; }

  // A private scalar uniform in [1, n - 1] by rejection.
  TBigInteger GeneratePrivate(IZqRandom& Random) const;
  // The shared X coordinate of Private x Peer, ByteSize bytes; infinity raises
  // seWrongECPointFormat.
  std::vector<uint8_t> SharedSecret(const TZqECPoint& Peer, const TBigInteger& Private) const;

  // ECDSA over a digest with the RFC 6979 nonce made with NonceHash (HMAC); r and s as numbers.
  void SignDigest(std::span<const uint8_t> Digest, const TBigInteger& Private,
                  TZqHashAlgorithm NonceHash, TBigInteger& R, TBigInteger& S) const;
  // Checks 0 < r, s < n and the SEC 1 equation with the digest truncated to n's bit length.
  bool VerifyDigest(std::span<const uint8_t> Digest, const TZqECPoint& Public, const TBigInteger& R,
                    const TBigInteger& S) const;

  TZqECCurve(TZqECName AName, bool ABinary, std::string_view Field, std::string_view A,
             std::string_view B, std::string_view GX, std::string_view GY, std::string_view N,
             int32_t ACofactor);
  ~TZqECCurve();

 private:
  TBigInteger FieldMul(const TBigInteger& A, const TBigInteger& B) const;
  TBigInteger FieldAdd(const TBigInteger& A, const TBigInteger& B) const;
  TBigInteger FieldSub(const TBigInteger& A, const TBigInteger& B) const;
  TBigInteger FieldInverse(const TBigInteger& A) const;

  TZqECName FName;
  bool FBinary;
  TBigInteger FField;  // p, or the field polynomial
  TBigInteger FA, FB, FGX, FGY, FOrder;
  int32_t FCofactor;
  int32_t FFieldBits;
  std::unique_ptr<TZqFixedCurve> FFixed;
};

// RFC 6979 3.2: the deterministic nonce for private key X, the hashed message Digest and
// the HMAC digest Hash, in [1, Q - 1].
TBigInteger Rfc6979Nonce(const TBigInteger& Q, const TBigInteger& X,
                         std::span<const uint8_t> Digest, TZqHashAlgorithm Hash);
// The leftmost bits of Digest as a number of at most Q's bit length (bits2int).
TBigInteger DigestToInteger(std::span<const uint8_t> Digest, const TBigInteger& Q);

// DER SEQUENCE { INTEGER r, INTEGER s } (Dss-Sig-Value and ECDSA-Sig-Value).
std::vector<uint8_t> EncodeDssSignature(const TBigInteger& R, const TBigInteger& S);
// Strict DER: minimal lengths and integers, positive values, no trailing bytes; false on
// anything else.
bool DecodeDssSignature(std::span<const uint8_t> Data, TBigInteger& R, TBigInteger& S);

}  // namespace tvx
