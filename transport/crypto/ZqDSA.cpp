#include "transport/crypto/ZqDSA.h"

#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqRSA.h"

namespace tvx {

TZqDSAKeyData::~TZqDSAKeyData() { WipeBigInteger(X); }

namespace ZqDSA {

void SignDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                TZqHashAlgorithm NonceHash, TBigInteger& R, TBigInteger& S) {
  if (!Key.HasPrivate() || Key.Q.BitCount() < 2 || Key.P.BitCount() < 2)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TBigInteger e = DigestToInteger(Digest, Key.Q);
  TBigInteger k = Rfc6979Nonce(Key.Q, Key.X, Digest, NonceHash);
  R = TBigInteger::Modulo(TBigInteger::ModPowSecret(Key.G, k, Key.P), Key.Q);
  // k^-1 by Fermat (q is prime) in constant time.
  TBigInteger kInv = TBigInteger::ModPowSecret(k, TBigInteger::Subtract(Key.Q, 2), Key.Q);
  TBigInteger xr = TBigInteger::Modulo(TBigInteger::Multiply(Key.X, R), Key.Q);
  S = TBigInteger::Modulo(TBigInteger::Multiply(kInv, TBigInteger::Add(e, xr)), Key.Q);
  for (TBigInteger* v : {&k, &kInv, &xr}) WipeBigInteger(*v);
  if (R.BitCount() == 0 || S.BitCount() == 0) throw EZqError(TZqErrorCode::seInternalError);
}

std::vector<uint8_t> SignDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                                TZqHashAlgorithm NonceHash) {
  TBigInteger r, s;
  SignDigest(Key, Digest, NonceHash, r, s);
  return EncodeDssSignature(r, s);
}

bool VerifyDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest, const TBigInteger& R,
                  const TBigInteger& S) {
  if (Key.Q.BitCount() < 2 || Key.P.BitCount() < 2 || Key.Y.BitCount() == 0) return false;
  if (R.IsZeroOrNegative() || S.IsZeroOrNegative() || R.GreaterOrEqual(Key.Q) ||
      S.GreaterOrEqual(Key.Q))
    return false;
  const TBigInteger w = TBigInteger::ModInverse(S, Key.Q);
  const TBigInteger e = DigestToInteger(Digest, Key.Q);
  const TBigInteger u1 = TBigInteger::Modulo(TBigInteger::Multiply(e, w), Key.Q);
  const TBigInteger u2 = TBigInteger::Modulo(TBigInteger::Multiply(R, w), Key.Q);
  const TBigInteger v = TBigInteger::Modulo(
      TBigInteger::Modulo(TBigInteger::Multiply(TBigInteger::ModPow(Key.G, u1, Key.P),
                                                TBigInteger::ModPow(Key.Y, u2, Key.P)),
                          Key.P),
      Key.Q);
  return v.Equals(R);
}

bool VerifyDigest(const TZqDSAKeyData& Key, std::span<const uint8_t> Digest,
                  std::span<const uint8_t> Signature) {
  TBigInteger r, s;
  return DecodeDssSignature(Signature, r, s) && VerifyDigest(Key, Digest, r, s);
}

}  // namespace ZqDSA
}  // namespace tvx
