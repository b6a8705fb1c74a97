#include "transport/x509/ZqKeys.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/QVBase64.h"
#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqCurve25519.h"

namespace tvx {
namespace {

[[noreturn]] void Malformed() { throw EZqError(TZqErrorCode::seWrongDataFormat); }

// ---- A strict DER walker over one level of a constructed value ----

struct TDer {
  std::span<const uint8_t> Data;
  size_t Pos = 0;

  bool AtEnd() const { return Pos == Data.size(); }
  uint8_t PeekTag() const { return AtEnd() ? 0 : Data[Pos]; }

  // The next element's content; Whole is the element with its header.
  std::span<const uint8_t> Next(uint8_t Tag, std::span<const uint8_t>* Whole = nullptr) {
    const size_t start = Pos;
    if (Data.size() - Pos < 2 || Data[Pos] != Tag) Malformed();
    size_t len = Data[Pos + 1];
    Pos += 2;
    if (len & 0x80) {
      const size_t n = len & 0x7F;
      if (n == 0 || n > 4 || Data.size() - Pos < n || Data[Pos] == 0) Malformed();
      len = 0;
      for (size_t i = 0; i < n; ++i) len = (len << 8) | Data[Pos++];
      if (len < 0x80) Malformed();
    }
    if (len > Data.size() - Pos) Malformed();
    auto content = Data.subspan(Pos, len);
    Pos += len;
    if (Whole) *Whole = Data.subspan(start, Pos - start);
    return content;
  }
  TDer Sequence() { return TDer{Next(0x30)}; }
  TBigInteger Integer() {
    auto c = Next(0x02);
    if (c.empty() || (c[0] & 0x80)) Malformed();  // keys hold no negative numbers
    return TBigInteger(c);
  }
  void End() const {
    if (!AtEnd()) Malformed();
  }
};

// BIT STRING content without unused bits.
std::span<const uint8_t> BitString(TDer& D) {
  auto c = D.Next(0x03);
  if (c.empty() || c[0] != 0) Malformed();
  return c.subspan(1);
}

bool OIdIs(std::span<const uint8_t> OId, std::string_view Hex) {
  if (OId.size() * 2 != Hex.size()) return false;
  for (size_t i = 0; i < OId.size(); ++i) {
    static constexpr char cDigits[] = "0123456789abcdef";
    if (cDigits[OId[i] >> 4] != Hex[2 * i] || cDigits[OId[i] & 15] != Hex[2 * i + 1]) return false;
  }
  return true;
}

// clang-format off
constexpr std::string_view cRsaEncryption = "2a864886f70d010101";
constexpr std::string_view cRsaPss        = "2a864886f70d01010a";
constexpr std::string_view cEcPublicKey   = "2a8648ce3d0201";
constexpr std::string_view cEd25519       = "2b6570";
constexpr std::string_view cX25519        = "2b656e";
constexpr std::string_view cDsa           = "2a8648ce380401";

// The named-curve OIDs, in TZqECName order after x25519.
constexpr std::string_view cCurveOIds[] = {
  "2b81040008", "2b8104001e", "2b81040009", "2a8648ce3d030101", "2b8104001f",
  "2b81040021", "2b81040020", "2a8648ce3d030107", "2b8104000a", "2b81040022",
  "2b81040023", "2b81040002", "2b8104000f", "2b81040001", "2b81040018",
  "2b81040019", "2b8104001b", "2b8104001a", "2b81040003", "2b81040011",
  "2b81040010", "2b81040025", "2b81040024", "2b81040027", "2b81040026",
};
// clang-format on
static_assert(std::size(cCurveOIds) == cZqECNameCount - 1);

// The curve of EC parameters: a named curve OID; explicit parameters are refused.
TZqECName CurveOf(TDer& D) {
  if (D.PeekTag() == 0x30) throw EZqError(TZqErrorCode::seECurveDomainTypeNotSupported);
  const auto oid = D.Next(0x06);
  for (size_t i = 0; i < std::size(cCurveOIds); ++i) {
    if (OIdIs(oid, cCurveOIds[i])) return static_cast<TZqECName>(i + 1);
  }
  throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
}

// The DER of the first PEM block that holds a key, or the input itself when it is no PEM.
TBytes Unarmour(std::span<const uint8_t> Data) {
  const std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  constexpr std::string_view cBegin = "-----BEGIN ", cEnd = "-----END ", cDashes = "-----";
  size_t pos = text.find(cBegin);
  if (pos == std::string_view::npos) return TBytes(Data.begin(), Data.end());
  while (pos != std::string_view::npos) {
    const size_t labelStart = pos + cBegin.size();
    const size_t labelEnd = text.find(cDashes, labelStart);
    if (labelEnd == std::string_view::npos) Malformed();
    const std::string label(text.substr(labelStart, labelEnd - labelStart));
    const size_t bodyStart = labelEnd + cDashes.size();
    const std::string endLine = std::string(cEnd) + label + std::string(cDashes);
    const size_t bodyEnd = text.find(endLine, bodyStart);
    if (bodyEnd == std::string_view::npos) Malformed();
    if (label != "EC PARAMETERS") {
      if (label != "PUBLIC KEY" && label != "RSA PRIVATE KEY" && label != "RSA PUBLIC KEY" &&
          label != "EC PRIVATE KEY" && label != "PRIVATE KEY")
        Malformed();  // encrypted keys and other blocks are not read
      const auto body = text.substr(bodyStart, bodyEnd - bodyStart);
      if (body.find(':') != std::string_view::npos) Malformed();  // PEM headers (encryption)
      const std::span<const uint8_t> b64(reinterpret_cast<const uint8_t*>(body.data()),
                                         body.size());
      TBytes der = TBase64::Decode(b64);
      if (der.empty()) Malformed();
      return der;
    }
    pos = text.find(cBegin, bodyEnd + endLine.size());
  }
  Malformed();
}

void WipeBytes(TBytes& Bytes) {
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// Removes a secret's copy when the scope ends, also on an exception.
struct TWipeOnExit {
  TBytes& Bytes;
  ~TWipeOnExit() { WipeBytes(Bytes); }
};

}  // namespace

TZqCustomECCryptography::TZqCustomECCryptography(TZqECName Curve) : FCurve(Curve) {
  if (Curve != TZqECName::x25519) TZqECCurve::Get(Curve);  // refuses unknown names
}

int32_t TZqCustomECCryptography::GetCurveByteSize() const {
  return FCurve == TZqECName::x25519 ? Curve25519::cKeySize : TZqECCurve::Get(FCurve).ByteSize();
}

std::unique_ptr<TZqECPoint> TZqCustomECCryptography::DecodePoint(std::span<const uint8_t> Data,
                                                                 int32_t Offset,
                                                                 int32_t Count) const {
  if (Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const auto bytes = Data.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count));
  auto p = std::make_unique<TZqECPoint>();
  if (FCurve == TZqECName::x25519) {
    if (Count != Curve25519::cKeySize) throw EZqError(TZqErrorCode::seWrongECPointFormat);
    p->Raw.assign(bytes.begin(), bytes.end());
  } else {
    *p = TZqECCurve::Get(FCurve).DecodePoint(bytes);
  }
  return p;
}

void TZqCustomECCryptography::EncodePublicPoint(TBytes& Bytes, const TZqECPoint& Point) const {
  if (FCurve == TZqECName::x25519) {
    if (Point.Raw.size() != 32) throw EZqError(TZqErrorCode::seWrongECPointFormat);
    Bytes = Point.Raw;
  } else {
    Bytes = TZqECCurve::Get(FCurve).EncodePoint(Point);
  }
}

std::unique_ptr<TZqECPoint> TZqCustomECCryptography::ComputeSharedPoint(
    const TZqECPoint& PeerPoint, std::span<const uint8_t> PrivateScalar) const {
  auto p = std::make_unique<TZqECPoint>();
  if (FCurve == TZqECName::x25519) {
    if (PeerPoint.Raw.size() != 32 || PrivateScalar.size() != 32)
      throw EZqError(TZqErrorCode::seWrongECPointFormat);
    p->Raw.resize(32);
    Curve25519::X25519(p->Raw.data(), PrivateScalar.data(), PeerPoint.Raw.data());
    uint8_t acc = 0;
    for (uint8_t b : p->Raw) acc |= b;
    if (acc == 0) throw EZqError(TZqErrorCode::seWrongECPointFormat);  // small-order peer
    return p;
  }
  const TZqECCurve& c = TZqECCurve::Get(FCurve);
  TBigInteger k(PrivateScalar);
  *p = c.Normalize(c.Multiply(PeerPoint, k));
  WipeBigInteger(k);
  if (p->IsInfinity()) throw EZqError(TZqErrorCode::seWrongECPointFormat);
  return p;
}

TZqKey::~TZqKey() { Clear(); }

void TZqKey::Clear() {
  FRSA.Clear();
  FRSA.N = TBigInteger();
  FRSA.E = TBigInteger();
  WipeBigInteger(FDSA.X);
  FDSA = TZqDSAKeyData();
  WipeBigInteger(FECPrivate);
  FECPublic = TZqECPoint();
  WipeMemory(FRawPrivate.data(), FRawPrivate.size());
  FRawPublic.fill(0);
  FRawHasPrivate = false;
  FKind = TKind::kNone;
  FCurve = TZqECName::x25519;
}

void TZqKey::LoadFromBytes(std::span<const uint8_t> Data) {
  Clear();
  TBytes der = Unarmour(Data);
  TWipeOnExit wipe{der};
  try {
    LoadDer(der);
  } catch (...) {
    Clear();
    throw;
  }
}

void TZqKey::LoadFromStream(TStream& Stream) {
  constexpr size_t cMaxKeyFile = size_t{1} << 20;
  TBytes data;
  TWipeOnExit wipe{data};
  uint8_t chunk[4096];
  for (;;) {
    const int64_t n = Stream.Read(chunk, sizeof(chunk));
    if (n <= 0) break;
    if (data.size() + static_cast<size_t>(n) > cMaxKeyFile) {
      WipeMemory(chunk, sizeof(chunk));
      Clear();
      Malformed();
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  WipeMemory(chunk, sizeof(chunk));
  LoadFromBytes(data);
}

void TZqKey::LoadDer(std::span<const uint8_t> Der) {
  TDer outer{Der};
  TDer seq = outer.Sequence();
  outer.End();
  auto loadRSAPrivate = [&](TDer& S) {
    if (!S.Integer().Equals(TBigInteger(0))) Malformed();  // two-prime keys only
    FRSA.N = S.Integer();
    FRSA.E = S.Integer();
    FRSA.D = S.Integer();
    FRSA.P = S.Integer();
    FRSA.Q = S.Integer();
    FRSA.DP = S.Integer();
    FRSA.DQ = S.Integer();
    FRSA.QInv = S.Integer();
    S.End();
    if (FRSA.N.BitCount() < 512 || FRSA.E.BitCount() < 2) Malformed();
  };
  auto loadECPrivate = [&](TDer& S, bool CurveKnown) {
    if (!S.Integer().Equals(TBigInteger(1))) Malformed();
    const auto priv = S.Next(0x04);
    if (S.PeekTag() == 0xA0) {
      TDer params{S.Next(0xA0)};
      const TZqECName named = CurveOf(params);
      params.End();
      if (CurveKnown && named != FCurve) Malformed();
      FCurve = named;
    } else if (!CurveKnown) {
      Malformed();
    }
    const TZqECCurve& curve = TZqECCurve::Get(FCurve);
    FECPrivate = TBigInteger(priv);
    if (FECPrivate.BitCount() == 0 || FECPrivate.GreaterOrEqual(curve.Order())) Malformed();
    if (S.PeekTag() == 0xA1) {
      TDer pub{S.Next(0xA1)};
      FECPublic = curve.DecodePoint(BitString(pub));
      pub.End();
    } else {
      FECPublic = curve.Normalize(curve.Multiply(curve.Generator(), FECPrivate));
    }
    S.End();
    FKind = TKind::kEC;
  };
  auto loadRaw = [&](std::span<const uint8_t> Bytes, std::array<uint8_t, 32>& Into) {
    if (Bytes.size() != 32) Malformed();
    std::memcpy(Into.data(), Bytes.data(), 32);
  };

  if (seq.PeekTag() == 0x30) {
    // SubjectPublicKeyInfo
    TDer alg = seq.Sequence();
    const auto oid = alg.Next(0x06);
    const auto key = BitString(seq);
    seq.End();
    if (OIdIs(oid, cRsaEncryption) || OIdIs(oid, cRsaPss)) {
      const bool pss = OIdIs(oid, cRsaPss);
      if (pss && alg.PeekTag() == 0x30) {
        std::span<const uint8_t> whole;
        alg.Next(0x30, &whole);
        PSSParams.Decode(whole);
      } else if (!alg.AtEnd()) {
        alg.Next(0x05);  // NULL
      }
      TDer k{key};
      TDer rsa = k.Sequence();
      k.End();
      FRSA.N = rsa.Integer();
      FRSA.E = rsa.Integer();
      rsa.End();
      FKind = pss ? TKind::kRSAPSS : TKind::kRSA;
    } else if (OIdIs(oid, cEcPublicKey)) {
      FCurve = CurveOf(alg);
      FECPublic = TZqECCurve::Get(FCurve).DecodePoint(key);
      FKind = TKind::kEC;
    } else if (OIdIs(oid, cEd25519) || OIdIs(oid, cX25519)) {
      loadRaw(key, FRawPublic);
      FKind = OIdIs(oid, cEd25519) ? TKind::kEd25519 : TKind::kX25519;
      if (FKind == TKind::kEd25519 && !Curve25519::Ed25519ValidPublicKey(FRawPublic.data()))
        throw EZqError(TZqErrorCode::seWrongECPointFormat);
    } else if (OIdIs(oid, cDsa)) {
      TDer params = alg.Sequence();
      FDSA.P = params.Integer();
      FDSA.Q = params.Integer();
      FDSA.G = params.Integer();
      params.End();
      TDer k{key};
      FDSA.Y = k.Integer();
      k.End();
      FKind = TKind::kDSA;
    } else {
      Malformed();
    }
    alg.End();
    return;
  }

  // Forms that start with a version INTEGER.
  const size_t start = seq.Pos;
  const TBigInteger version = seq.Integer();
  if (seq.PeekTag() == 0x30) {
    // PKCS#8 PrivateKeyInfo (version 0 or 1; attributes and public key ignored)
    if (version.BitCount() > 1) Malformed();
    TDer alg = seq.Sequence();
    const auto oid = alg.Next(0x06);
    TDer inner{seq.Next(0x04)};
    if (OIdIs(oid, cRsaEncryption) || OIdIs(oid, cRsaPss)) {
      const bool pss = OIdIs(oid, cRsaPss);
      if (pss && alg.PeekTag() == 0x30) {
        std::span<const uint8_t> whole;
        alg.Next(0x30, &whole);
        PSSParams.Decode(whole);
      } else if (!alg.AtEnd()) {
        alg.Next(0x05);
      }
      TDer rsa = inner.Sequence();
      inner.End();
      loadRSAPrivate(rsa);
      FKind = pss ? TKind::kRSAPSS : TKind::kRSA;
    } else if (OIdIs(oid, cEcPublicKey)) {
      FCurve = CurveOf(alg);
      TDer ec = inner.Sequence();
      inner.End();
      loadECPrivate(ec, true);
    } else if (OIdIs(oid, cEd25519) || OIdIs(oid, cX25519)) {
      loadRaw(inner.Next(0x04), FRawPrivate);
      inner.End();
      FRawHasPrivate = true;
      if (OIdIs(oid, cEd25519)) {
        Curve25519::Ed25519PublicKey(FRawPublic.data(), FRawPrivate.data());
        FKind = TKind::kEd25519;
      } else {
        Curve25519::X25519Base(FRawPublic.data(), FRawPrivate.data());
        FKind = TKind::kX25519;
      }
    } else if (OIdIs(oid, cDsa)) {
      TDer params = alg.Sequence();
      FDSA.P = params.Integer();
      FDSA.Q = params.Integer();
      FDSA.G = params.Integer();
      params.End();
      FDSA.X = inner.Integer();
      inner.End();
      if (FDSA.P.BitCount() < 512 || FDSA.X.BitCount() == 0 || FDSA.X.GreaterOrEqual(FDSA.Q))
        Malformed();
      FDSA.Y = TBigInteger::ModPowSecret(FDSA.G, FDSA.X, FDSA.P);
      FKind = TKind::kDSA;
    } else {
      Malformed();
    }
    alg.End();
    return;
  }
  if (seq.PeekTag() == 0x04) {
    // SEC 1 ECPrivateKey
    seq.Pos = start;
    loadECPrivate(seq, false);
    return;
  }
  seq.Pos = start;
  TDer probe = seq;
  probe.Integer();
  probe.Integer();
  if (probe.AtEnd()) {
    // PKCS#1 RSAPublicKey
    FRSA.N = seq.Integer();
    FRSA.E = seq.Integer();
    FKind = TKind::kRSA;
    return;
  }
  // PKCS#1 RSAPrivateKey
  loadRSAPrivate(seq);
  FKind = TKind::kRSA;
}

void TZqKey::GenerateEC(TZqECName Curve, IZqRandom& Random) {
  Clear();
  if (Curve == TZqECName::x25519) {
    Random.RandomBytes(std::span<uint8_t>(FRawPrivate), 0, 32);
    Curve25519::ClampScalar(FRawPrivate.data());
    Curve25519::X25519Base(FRawPublic.data(), FRawPrivate.data());
    FRawHasPrivate = true;
    FKind = TKind::kX25519;
    return;
  }
  const TZqECCurve& c = TZqECCurve::Get(Curve);
  FCurve = Curve;
  FECPrivate = c.GeneratePrivate(Random);
  FECPublic = c.Normalize(c.Multiply(c.Generator(), FECPrivate));
  FKind = TKind::kEC;
}

TZqAsymmetricAlgorithm TZqKey::GetAlgorithm() const {
  switch (FKind) {
    case TKind::kDSA:
      return TZqAsymmetricAlgorithm::aaDSA;
    case TKind::kEC:
    case TKind::kEd25519:
    case TKind::kX25519:
      return TZqAsymmetricAlgorithm::aaEC;
    default:
      return TZqAsymmetricAlgorithm::aaRSA;
  }
}

int32_t TZqKey::GetBitCount() const {
  switch (FKind) {
    case TKind::kNone:
      return 0;
    case TKind::kRSA:
    case TKind::kRSAPSS:
      return FRSA.N.BitCount();
    case TKind::kDSA:
      return FDSA.P.BitCount();
    case TKind::kEC:
      return TZqECCurve::Get(FCurve).FieldBits();
    case TKind::kEd25519:
    case TKind::kX25519:
      return 255;
  }
  return 0;
}

bool TZqKey::GetIsPrivate() const {
  switch (FKind) {
    case TKind::kRSA:
    case TKind::kRSAPSS:
      return FRSA.HasPrivate();
    case TKind::kDSA:
      return FDSA.HasPrivate();
    case TKind::kEC:
      return FECPrivate.BitCount() > 0;
    case TKind::kEd25519:
    case TKind::kX25519:
      return FRawHasPrivate;
    default:
      return false;
  }
}

std::string TZqKey::GetAlgorithmOId() const {
  switch (FKind) {
    case TKind::kRSA:
      return "1.2.840.113549.1.1.1";
    case TKind::kRSAPSS:
      return "1.2.840.113549.1.1.10";
    case TKind::kDSA:
      return "1.2.840.10040.4.1";
    case TKind::kEC:
      return "1.2.840.10045.2.1";
    case TKind::kEd25519:
      return "1.3.101.112";
    case TKind::kX25519:
      return "1.3.101.110";
    default:
      return {};
  }
}

TBytes TZqKey::GetPublicPoint() const {
  if (FKind == TKind::kEC) return TZqECCurve::Get(FCurve).EncodePoint(FECPublic);
  if (FKind == TKind::kEd25519 || FKind == TKind::kX25519)
    return TBytes(FRawPublic.begin(), FRawPublic.end());
  throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

void TZqKey::Encrypt(TBytes& Result, std::span<const uint8_t> Data, TZqPaddingMode Padding) const {
  if (FKind == TKind::kDSA) throw EZqError(TZqErrorCode::seDSACannotEncrypt);
  if (GetAlgorithm() == TZqAsymmetricAlgorithm::aaEC)
    throw EZqError(TZqErrorCode::seECCannotEncrypt);
  if (FKind == TKind::kNone || Padding != TZqPaddingMode::pmPKCS2)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Result = ZqRSA::EncryptPKCS1(FRSA, Data, ZqRandom());
}

void TZqKey::Decrypt(TBytes& Result, std::span<const uint8_t> Data, TZqPaddingMode Padding) const {
  if (FKind != TKind::kRSA && FKind != TKind::kRSAPSS)
    throw EZqError(TZqErrorCode::seCannotDecryptData);
  if (Padding != TZqPaddingMode::pmPKCS2) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Result = ZqRSA::DecryptPKCS1(FRSA, Data, ZqRandom());
}

namespace {
ZqRSA::TZqPSSSettings PSSSettings(const TZqPSSParams& Params, TZqHashAlgorithm Hash) {
  return {Hash == TZqHashAlgorithm::haNone ? Params.HashAlgorithm : Hash, Params.MGFHashAlgorithm,
          Params.SaltLength, Params.TrailerField};
}
}  // namespace

void TZqKey::SignHash(TBytes& Signature, std::span<const uint8_t> Digest, TZqHashAlgorithm Hash,
                      TZqPaddingMode Padding) const {
  if (!GetIsPrivate()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TZqHashAlgorithm nonceHash =
      Hash == TZqHashAlgorithm::haNone ? TZqHashAlgorithm::haSHA2_256 : Hash;
  switch (FKind) {
    case TKind::kRSA:
    case TKind::kRSAPSS:
      if (FKind == TKind::kRSAPSS || Padding == TZqPaddingMode::pmPSS) {
        Signature = ZqRSA::SignPSS(FRSA, PSSSettings(PSSParams, Hash), Digest, ZqRandom());
      } else if (Padding == TZqPaddingMode::pmPKCS1) {
        Signature = ZqRSA::SignPKCS1(FRSA, Hash, Digest, ZqRandom());
      } else {
        throw EZqError(TZqErrorCode::seInvalidInputArgs);
      }
      return;
    case TKind::kDSA:
      Signature = ZqDSA::SignDigest(FDSA, Digest, nonceHash);
      return;
    case TKind::kEC: {
      TBigInteger r, s;
      TZqECCurve::Get(FCurve).SignDigest(Digest, FECPrivate, nonceHash, r, s);
      Signature = EncodeDssSignature(r, s);
      return;
    }
    case TKind::kEd25519:
      Signature.resize(64);
      Curve25519::Ed25519Sign(Signature.data(), Digest, FRawPrivate.data(), FRawPublic.data());
      return;
    default:
      throw EZqError(TZqErrorCode::seInvalidInputArgs);
  }
}

bool TZqKey::VerifyHash(std::span<const uint8_t> Digest, std::span<const uint8_t> Signature,
                        TZqHashAlgorithm Hash, TZqPaddingMode Padding) const {
  switch (FKind) {
    case TKind::kRSA:
    case TKind::kRSAPSS:
      if (FKind == TKind::kRSAPSS || Padding == TZqPaddingMode::pmPSS)
        return ZqRSA::VerifyPSS(FRSA, PSSSettings(PSSParams, Hash), Digest, Signature);
      return Padding == TZqPaddingMode::pmPKCS1 &&
             ZqRSA::VerifyPKCS1(FRSA, Hash, Digest, Signature);
    case TKind::kDSA:
      return ZqDSA::VerifyDigest(FDSA, Digest, Signature);
    case TKind::kEC: {
      TBigInteger r, s;
      return DecodeDssSignature(Signature, r, s) &&
             TZqECCurve::Get(FCurve).VerifyDigest(Digest, FECPublic, r, s);
    }
    case TKind::kEd25519:
      return Curve25519::Ed25519Verify(Signature, Digest, FRawPublic.data());
    default:
      return false;
  }
}

void TZqKey::Sign(TBytes& Signature, std::span<const uint8_t> Data, TZqHashAlgorithm Hash,
                  TZqPaddingMode Padding) const {
  if (FKind == TKind::kEd25519) return SignHash(Signature, Data, Hash, Padding);
  TBytes digest = CipherFactory::CreateHash(Hash)->ComputeHash(Data);
  SignHash(Signature, digest, Hash, Padding);
}

bool TZqKey::Verify(std::span<const uint8_t> Data, std::span<const uint8_t> Signature,
                    TZqHashAlgorithm Hash, TZqPaddingMode Padding) const {
  if (FKind == TKind::kEd25519) return VerifyHash(Data, Signature, Hash, Padding);
  TBytes digest = CipherFactory::CreateHash(Hash)->ComputeHash(Data);
  return VerifyHash(digest, Signature, Hash, Padding);
}

TBytes TZqKey::ComputeSharedSecret(std::span<const uint8_t> PeerPoint) const {
  if (!GetIsPrivate()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (FKind == TKind::kX25519) {
    if (PeerPoint.size() != 32) throw EZqError(TZqErrorCode::seWrongECPointFormat);
    TBytes out(32);
    Curve25519::X25519(out.data(), FRawPrivate.data(), PeerPoint.data());
    uint8_t acc = 0;
    for (uint8_t b : out) acc |= b;
    if (acc == 0) throw EZqError(TZqErrorCode::seWrongECPointFormat);  // small-order peer
    return out;
  }
  if (FKind != TKind::kEC) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TZqECCurve& c = TZqECCurve::Get(FCurve);
  return c.SharedSecret(c.DecodePoint(PeerPoint), FECPrivate);
}

bool TZqKey::VerifyHashPSS(std::span<const uint8_t> Digest, std::span<const uint8_t> Signature,
                           const TZqPSSParams& Params) const {
  if (FKind != TKind::kRSA && FKind != TKind::kRSAPSS) return false;
  return ZqRSA::VerifyPSS(FRSA, PSSSettings(Params, TZqHashAlgorithm::haNone), Digest, Signature);
}

void TZqKey::SignHashPSS(TBytes& Signature, std::span<const uint8_t> Digest,
                         const TZqPSSParams& Params) const {
  if (FKind != TKind::kRSA && FKind != TKind::kRSAPSS)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!GetIsPrivate()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Signature =
      ZqRSA::SignPSS(FRSA, PSSSettings(Params, TZqHashAlgorithm::haNone), Digest, ZqRandom());
}

bool TZqKey::PublicEquals(const TZqKey& Other) const {
  if (FKind != Other.FKind || FKind == TKind::kNone) return false;
  switch (FKind) {
    case TKind::kRSA:
    case TKind::kRSAPSS:
      return FRSA.N.Equals(Other.FRSA.N) && FRSA.E.Equals(Other.FRSA.E);
    case TKind::kDSA:
      return FDSA.P.Equals(Other.FDSA.P) && FDSA.Q.Equals(Other.FDSA.Q) &&
             FDSA.G.Equals(Other.FDSA.G) && FDSA.Y.Equals(Other.FDSA.Y);
    case TKind::kEC:
      return FCurve == Other.FCurve && GetPublicPoint() == Other.GetPublicPoint();
    default:
      return FRawPublic == Other.FRawPublic;
  }
}

}  // namespace tvx
