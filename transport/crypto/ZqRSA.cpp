#include "transport/crypto/ZqRSA.h"

#include <cstring>

#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {

void WipeBigInteger(TBigInteger& Value) {
  auto& words = const_cast<std::vector<uint32_t>&>(Value.Words());
  WipeMemory(words.data(), words.size() * sizeof(uint32_t));
  Value = TBigInteger();
}

void TZqRSAKeyData::CompleteCRT() {
  if (!HasPrivate() || D.WordCount() == 0) return;
  const TBigInteger one(1);
  if (DP.WordCount() == 0) DP = TBigInteger::Modulo(D, TBigInteger::Subtract(P, one));
  if (DQ.WordCount() == 0) DQ = TBigInteger::Modulo(D, TBigInteger::Subtract(Q, one));
  if (QInv.WordCount() == 0) QInv = TBigInteger::ModInverse(Q, P);
}

void TZqRSAKeyData::Clear() {
  for (TBigInteger* v : {&D, &P, &Q, &DP, &DQ, &QInv}) WipeBigInteger(*v);
}

namespace ZqRSA {
namespace {

[[noreturn]] void Fail(TZqErrorCode Code) { throw EZqError(Code); }

TBigInteger MulMod(const TBigInteger& A, const TBigInteger& B, const TBigInteger& M) {
  return TBigInteger::Modulo(TBigInteger::Multiply(A, B), M);
}

// The DER DigestInfo prefixes of RFC 8017 9.2, note 1.
// clang-format off
constexpr uint8_t cMD2[]    = {0x30,0x20,0x30,0x0c,0x06,0x08,0x2a,0x86,0x48,0x86,0xf7,0x0d,0x02,0x02,0x05,0x00,0x04,0x10};
constexpr uint8_t cMD4[]    = {0x30,0x20,0x30,0x0c,0x06,0x08,0x2a,0x86,0x48,0x86,0xf7,0x0d,0x02,0x04,0x05,0x00,0x04,0x10};
constexpr uint8_t cMD5[]    = {0x30,0x20,0x30,0x0c,0x06,0x08,0x2a,0x86,0x48,0x86,0xf7,0x0d,0x02,0x05,0x05,0x00,0x04,0x10};
constexpr uint8_t cSHA1[]   = {0x30,0x21,0x30,0x09,0x06,0x05,0x2b,0x0e,0x03,0x02,0x1a,0x05,0x00,0x04,0x14};
constexpr uint8_t cSHA224[] = {0x30,0x2d,0x30,0x0d,0x06,0x09,0x60,0x86,0x48,0x01,0x65,0x03,0x04,0x02,0x04,0x05,0x00,0x04,0x1c};
constexpr uint8_t cSHA256[] = {0x30,0x31,0x30,0x0d,0x06,0x09,0x60,0x86,0x48,0x01,0x65,0x03,0x04,0x02,0x01,0x05,0x00,0x04,0x20};
constexpr uint8_t cSHA384[] = {0x30,0x41,0x30,0x0d,0x06,0x09,0x60,0x86,0x48,0x01,0x65,0x03,0x04,0x02,0x02,0x05,0x00,0x04,0x30};
constexpr uint8_t cSHA512[] = {0x30,0x51,0x30,0x0d,0x06,0x09,0x60,0x86,0x48,0x01,0x65,0x03,0x04,0x02,0x03,0x05,0x00,0x04,0x40};
// clang-format on

std::span<const uint8_t> DigestInfoPrefix(TZqHashAlgorithm Hash) {
  switch (Hash) {
    case TZqHashAlgorithm::haNone:
      return {};
    case TZqHashAlgorithm::haMD2:
      return cMD2;
    case TZqHashAlgorithm::haMD4:
      return cMD4;
    case TZqHashAlgorithm::haMD5:
      return cMD5;
    case TZqHashAlgorithm::haSHA1:
      return cSHA1;
    case TZqHashAlgorithm::haSHA2_224:
      return cSHA224;
    case TZqHashAlgorithm::haSHA2_256:
      return cSHA256;
    case TZqHashAlgorithm::haSHA2_384:
      return cSHA384;
    case TZqHashAlgorithm::haSHA2_512:
      return cSHA512;
  }
  Fail(TZqErrorCode::seInvalidHashAlgorithm);
}

// The k-byte PKCS#1 v1.5 type 1 block over a digest, or empty when it does not fit.
std::vector<uint8_t> EncodePKCS1(int32_t K, TZqHashAlgorithm Hash,
                                 std::span<const uint8_t> Digest) {
  const auto prefix = DigestInfoPrefix(Hash);
  if (Hash != TZqHashAlgorithm::haNone &&
      static_cast<int32_t>(Digest.size()) != CipherFactory::GetHashSize(Hash))
    return {};
  const int32_t t = static_cast<int32_t>(prefix.size() + Digest.size());
  if (K < t + 11) return {};
  std::vector<uint8_t> em(K, 0xFF);
  em[0] = 0x00;
  em[1] = 0x01;
  em[K - t - 1] = 0x00;
  if (!prefix.empty()) std::memcpy(em.data() + K - t, prefix.data(), prefix.size());
  if (!Digest.empty()) std::memcpy(em.data() + K - Digest.size(), Digest.data(), Digest.size());
  return em;
}

std::vector<uint8_t> Hash(TZqHashAlgorithm Algorithm,
                          std::initializer_list<std::span<const uint8_t>> Parts) {
  auto h = CipherFactory::CreateHash(Algorithm);
  for (auto part : Parts) h->TransformBlock(part);
  h->TransformFinalBlock(std::span<const uint8_t>(), 0, 0);
  return h->HashValue;
}

bool PSSSettingsUsable(const TZqPSSSettings& Settings) {
  return (Settings.TrailerField == 0 || Settings.TrailerField == 1) && Settings.SaltLength >= 0 &&
         Settings.Hash != TZqHashAlgorithm::haNone && Settings.MGFHash != TZqHashAlgorithm::haNone;
}

// Byte mask: 0xFF when A == B, else 0.
uint8_t EqMask(uint32_t A, uint32_t B) {
  return static_cast<uint8_t>((static_cast<uint64_t>(A ^ B) - 1) >> 56);
}

}  // namespace

std::vector<uint8_t> PublicOp(const TZqRSAKeyData& Key, std::span<const uint8_t> Data) {
  if (Key.N.WordCount() == 0 || Key.E.WordCount() == 0) Fail(TZqErrorCode::seInvalidInputArgs);
  const TBigInteger m(Data);
  if (m.GreaterOrEqual(Key.N)) Fail(TZqErrorCode::seInvalidInputArgs);
  return TBigInteger::ModPow(m, Key.E, Key.N).GetBigEndianBytes(Key.ByteSize());
}

std::vector<uint8_t> PrivateOp(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                               IZqRandom& Random) {
  if (!Key.HasPrivate() || Key.DP.WordCount() == 0 || Key.DQ.WordCount() == 0 ||
      Key.QInv.WordCount() == 0)
    Fail(TZqErrorCode::seCannotDecryptData);
  const TBigInteger c(Data);
  if (c.GreaterOrEqual(Key.N)) Fail(TZqErrorCode::seInvalidInputArgs);
  const int32_t k = Key.ByteSize();
  // Blinding: r uniform below N and invertible; the exponentiation sees c * r^e only.
  TBigInteger r, rInv;
  std::vector<uint8_t> buf(k + 8);
  for (;;) {
    Random.RandomBytes(buf, 0, static_cast<int32_t>(buf.size()));
    r = TBigInteger::Modulo(TBigInteger(buf), Key.N);
    if (r.BitCount() < 2) continue;
    try {
      rInv = TBigInteger::ModInverse(r, Key.N);  // raises when r shares a factor with N
    } catch (const Exception&) {
      continue;
    }
    break;
  }
  WipeMemory(buf.data(), buf.size());
  TBigInteger cb = MulMod(c, TBigInteger::ModPow(r, Key.E, Key.N), Key.N);
  TBigInteger m1 = TBigInteger::ModPowSecret(TBigInteger::Modulo(cb, Key.P), Key.DP, Key.P);
  TBigInteger m2 = TBigInteger::ModPowSecret(TBigInteger::Modulo(cb, Key.Q), Key.DQ, Key.Q);
  // h = QInv (m1 - m2) mod P, with m1 + P - (m2 mod P) kept positive.
  TBigInteger diff =
      TBigInteger::Subtract(TBigInteger::Add(m1, Key.P), TBigInteger::Modulo(m2, Key.P));
  TBigInteger h = MulMod(Key.QInv, TBigInteger::Modulo(diff, Key.P), Key.P);
  TBigInteger mb = TBigInteger::Add(m2, TBigInteger::Multiply(h, Key.Q));
  TBigInteger m = MulMod(mb, rInv, Key.N);
  // A fault in the CRT halves would reveal a factor: check before anything leaves.
  const bool ok = TBigInteger::ModPow(m, Key.E, Key.N).Equals(c);
  std::vector<uint8_t> out = m.GetBigEndianBytes(k);
  for (TBigInteger* v : {&r, &rInv, &cb, &m1, &m2, &diff, &h, &mb, &m}) WipeBigInteger(*v);
  if (!ok) {
    WipeMemory(out.data(), out.size());
    Fail(TZqErrorCode::seInternalError);
  }
  return out;
}

std::vector<uint8_t> SignPKCS1(const TZqRSAKeyData& Key, TZqHashAlgorithm Hash,
                               std::span<const uint8_t> Digest, IZqRandom& Random) {
  const auto em = EncodePKCS1(Key.ByteSize(), Hash, Digest);
  if (em.empty()) Fail(TZqErrorCode::seInvalidInputArgs);
  return PrivateOp(Key, em, Random);
}

bool VerifyPKCS1(const TZqRSAKeyData& Key, TZqHashAlgorithm Hash, std::span<const uint8_t> Digest,
                 std::span<const uint8_t> Signature) {
  const int32_t k = Key.ByteSize();
  if (static_cast<int32_t>(Signature.size()) != k || TBigInteger(Signature).GreaterOrEqual(Key.N))
    return false;
  const auto expected = EncodePKCS1(k, Hash, Digest);
  if (expected.empty()) return false;
  const auto em = PublicOp(Key, Signature);
  return ConstantTimeEqual(em.data(), expected.data(), expected.size());
}

void MGF1Xor(TZqHashAlgorithm Algorithm, std::span<const uint8_t> Seed, std::span<uint8_t> Mask) {
  size_t done = 0;
  for (uint32_t counter = 0; done < Mask.size(); ++counter) {
    const uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                          uint8_t(counter)};
    const auto block = Hash(Algorithm, {Seed, std::span<const uint8_t>(c, 4)});
    for (size_t i = 0; i < block.size() && done < Mask.size(); ++i) Mask[done++] ^= block[i];
  }
}

std::vector<uint8_t> SignPSS(const TZqRSAKeyData& Key, const TZqPSSSettings& Settings,
                             std::span<const uint8_t> Digest, IZqRandom& Random) {
  if (!PSSSettingsUsable(Settings)) Fail(TZqErrorCode::seInvalidInputArgs);
  const int32_t hLen = CipherFactory::GetHashSize(Settings.Hash);
  const int32_t sLen = Settings.SaltLength;
  const int32_t emBits = Key.N.BitCount() - 1, emLen = (emBits + 7) / 8;
  if (static_cast<int32_t>(Digest.size()) != hLen || emLen < hLen + sLen + 2)
    Fail(TZqErrorCode::seInvalidInputArgs);
  std::vector<uint8_t> salt(sLen);
  if (sLen > 0) Random.RandomBytes(salt, 0, sLen);
  const uint8_t zeros[8] = {};
  const auto h = Hash(Settings.Hash, {std::span<const uint8_t>(zeros, 8), Digest, salt});
  std::vector<uint8_t> em(emLen, 0);
  const int32_t dbLen = emLen - hLen - 1;
  em[dbLen - sLen - 1] = 0x01;
  if (sLen > 0) std::memcpy(em.data() + dbLen - sLen, salt.data(), sLen);
  MGF1Xor(Settings.MGFHash, h, std::span<uint8_t>(em.data(), dbLen));
  em[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  std::memcpy(em.data() + dbLen, h.data(), hLen);
  em[emLen - 1] = 0xBC;
  return PrivateOp(Key, em, Random);
}

bool VerifyPSS(const TZqRSAKeyData& Key, const TZqPSSSettings& Settings,
               std::span<const uint8_t> Digest, std::span<const uint8_t> Signature) {
  if (!PSSSettingsUsable(Settings)) return false;
  const int32_t k = Key.ByteSize();
  const int32_t hLen = CipherFactory::GetHashSize(Settings.Hash);
  const int32_t sLen = Settings.SaltLength;
  const int32_t emBits = Key.N.BitCount() - 1, emLen = (emBits + 7) / 8;
  if (static_cast<int32_t>(Signature.size()) != k || static_cast<int32_t>(Digest.size()) != hLen ||
      emLen < hLen + sLen + 2 || TBigInteger(Signature).GreaterOrEqual(Key.N))
    return false;
  auto full = PublicOp(Key, Signature);
  for (int32_t i = 0; i < k - emLen; ++i) {
    if (full[i] != 0) return false;
  }
  std::vector<uint8_t> em(full.end() - emLen, full.end());
  if (em[emLen - 1] != 0xBC) return false;
  const uint8_t topMask = static_cast<uint8_t>(0xFF << (8 - (8 * emLen - emBits)));
  if (8 * emLen - emBits > 0 && (em[0] & topMask) != 0) return false;
  const int32_t dbLen = emLen - hLen - 1;
  std::span<const uint8_t> h(em.data() + dbLen, hLen);
  MGF1Xor(Settings.MGFHash, h, std::span<uint8_t>(em.data(), dbLen));
  em[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  for (int32_t i = 0; i < dbLen - sLen - 1; ++i) {
    if (em[i] != 0) return false;
  }
  if (em[dbLen - sLen - 1] != 0x01) return false;
  const uint8_t zeros[8] = {};
  const auto h2 = Hash(Settings.Hash, {std::span<const uint8_t>(zeros, 8), Digest,
                                       std::span<const uint8_t>(em.data() + dbLen - sLen, sLen)});
  return ConstantTimeEqual(h2.data(), h.data(), hLen);
}

std::vector<uint8_t> EncryptPKCS1(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                                  IZqRandom& Random) {
  const int32_t k = Key.ByteSize();
  const int32_t mLen = static_cast<int32_t>(Data.size());
  if (k < 11 || mLen > k - 11) Fail(TZqErrorCode::seInvalidInputArgs);
  std::vector<uint8_t> em(k, 0);
  em[1] = 0x02;
  const int32_t psLen = k - mLen - 3;
  for (int32_t i = 0; i < psLen; ++i) {
    do {
      Random.RandomBytes(em, 2 + i, 1);
    } while (em[2 + i] == 0);
  }
  if (mLen > 0) std::memcpy(em.data() + k - mLen, Data.data(), mLen);
  auto out = PublicOp(Key, em);
  WipeMemory(em.data(), em.size());
  return out;
}

std::vector<uint8_t> DecryptPKCS1(const TZqRSAKeyData& Key, std::span<const uint8_t> Data,
                                  IZqRandom& Random) {
  if (!Key.HasPrivate()) Fail(TZqErrorCode::seCannotDecryptData);
  const int32_t k = Key.ByteSize();
  if (static_cast<int32_t>(Data.size()) != k) Fail(TZqErrorCode::seErrorEncryptingData);
  if (k < 11 || TBigInteger(Data).GreaterOrEqual(Key.N)) Fail(TZqErrorCode::seIPCorruptData);
  auto em = PrivateOp(Key, Data, Random);
  // One pass over the whole block: the first zero after the padding, found without a branch.
  uint8_t good = EqMask(em[0], 0) & EqMask(em[1], 2);
  uint32_t zeroIndex = 0;
  uint8_t seen = 0;
  for (int32_t i = 2; i < k; ++i) {
    const uint8_t isZero = EqMask(em[i], 0) & static_cast<uint8_t>(~seen);
    zeroIndex |= static_cast<uint32_t>(i) & (0u - static_cast<uint32_t>(isZero & 1));
    seen |= isZero;
  }
  good &= seen;
  good &= static_cast<uint8_t>(0u - static_cast<uint8_t>(zeroIndex >= 10));
  if (good != 0xFF) {
    WipeMemory(em.data(), em.size());
    Fail(TZqErrorCode::seIPCorruptData);
  }
  std::vector<uint8_t> out(em.begin() + zeroIndex + 1, em.end());
  WipeMemory(em.data(), em.size());
  return out;
}

}  // namespace ZqRSA
}  // namespace tvx
