#include "transport/crypto/ZqECC.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/QVHMAC.h"
#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/crypto/ZqECCFixed.h"
#include "transport/crypto/ZqRSA.h"

namespace tvx {
namespace {

[[noreturn]] void BadPoint() { throw EZqError(TZqErrorCode::seWrongECPointFormat); }

const TBigInteger& One() {
  static const TBigInteger one(1);
  return one;
}

struct TCurveRow {
  const char* Name;
  bool Binary;
  const char *Field, *A, *B, *GX, *GY, *N;
  int32_t Cofactor;
};

// SEC 2 domain parameters, in TZqECName order after x25519.
// clang-format off
const TCurveRow cCurves[] = {
    {"secp160r1", false, "ffffffffffffffffffffffffffffffff7fffffff", "ffffffffffffffffffffffffffffffff7ffffffc", "1c97befc54bd7a8b65acf89f81d4d4adc565fa45", "4a96b5688ef573284664698968c38bb913cbfc82", "23a628553168947d59dcc912042351377ac5fb32", "100000000000000000001f4c8f927aed3ca752257", 1},
    {"secp160r2", false, "fffffffffffffffffffffffffffffffeffffac73", "fffffffffffffffffffffffffffffffeffffac70", "b4e134d3fb59eb8bab57274904664d5af50388ba", "52dcb034293a117e1f4ff11b30f7199d3144ce6d", "feaffef2e331f296e071fa0df9982cfea7d43f2e", "100000000000000000000351ee786a818f3a1a16b", 1},
    {"secp160k1", false, "fffffffffffffffffffffffffffffffeffffac73", "0", "7", "3b4c382ce37aa192a4019e763036f4f5dd4d7ebb", "938cf935318fdced6bc28286531733c3f03c4fee", "100000000000000000001b8fa16dfab9aca16b6b3", 1},
    {"secp192r1", false, "fffffffffffffffffffffffffffffffeffffffffffffffff", "fffffffffffffffffffffffffffffffefffffffffffffffc", "64210519e59c80e70fa7e9ab72243049feb8deecc146b9b1", "188da80eb03090f67cbf20eb43a18800f4ff0afd82ff1012", "7192b95ffc8da78631011ed6b24cdd573f977a11e794811", "ffffffffffffffffffffffff99def836146bc9b1b4d22831", 1},
    {"secp192k1", false, "fffffffffffffffffffffffffffffffffffffffeffffee37", "0", "3", "db4ff10ec057e9ae26b07d0280b7f4341da5d1b1eae06c7d", "9b2f2f6d9c5628a7844163d015be86344082aa88d95e2f9d", "fffffffffffffffffffffffe26f2fc170f69466a74defd8d", 1},
    {"secp224r1", false, "ffffffffffffffffffffffffffffffff000000000000000000000001", "fffffffffffffffffffffffffffffffefffffffffffffffffffffffe", "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4", "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21", "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34", "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d", 1},
    {"secp224k1", false, "fffffffffffffffffffffffffffffffffffffffffffffffeffffe56d", "0", "5", "a1455b334df099df30fc28a169a467e9e47075a90f7e650eb6b7a45c", "7e089fed7fba344282cafbd6f7e319f7c0b0bd59e2ca4bdb556d61a5", "10000000000000000000000000001dce8d2ec6184caf0a971769fb1f7", 1},
    {"secp256r1", false, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc", "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b", "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 1},
    {"secp256k1", false, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", "0", "7", "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 1},
    {"secp384r1", false, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff", "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc", "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef", "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7", "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f", "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973", 1},
    {"secp521r1", false, "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc", "51953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00", "c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66", "11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650", "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409", 1},
    {"sect163r1", true, "800000000000000000000000000000000000000c9", "7b6882caaefa84f9554ff8428bd88e246d2782ae2", "713612dcddcb40aab946bda29ca91f73af958afd9", "369979697ab43897789566789567f787a7876a654", "435edb42efafb2989d51fefce3c80988f41ff883", "3ffffffffffffffffffff48aab689c29ca710279b", 2},
    {"sect163r2", true, "800000000000000000000000000000000000000c9", "1", "20a601907b8c953ca1481eb10512f78744a3205fd", "3f0eba16286a2d57ea0991168d4994637e8343e36", "d51fbc6c71a0094fa2cdd545b11c5c0c797324f1", "40000000000000000000292fe77e70c12a4234c33", 2},
    {"sect163k1", true, "800000000000000000000000000000000000000c9", "1", "1", "2fe13c0537bbc11acaa07d793de4e6d5e5c94eee8", "289070fb05d38ff58321f2e800536d538ccdaa3d9", "4000000000000000000020108a2e0cc0d99f8a5ef", 2},
    {"sect193r1", true, "2000000000000000000000000000000000000000000008001", "17858feb7a98975169e171f77b4087de098ac8a911df7b01", "fdfb49bfe6c3a89facadaa7a1e5bbc7cc1c2e5d831478814", "1f481bc5f0ff84a74ad6cdf6fdef4bf6179625372d8c0c5e1", "25e399f2903712ccf3ea9e3a1ad17fb0b3201b6af7ce1b05", "1000000000000000000000000c7f34a778f443acc920eba49", 2},
    {"sect193r2", true, "2000000000000000000000000000000000000000000008001", "163f35a5137c2ce3ea6ed8667190b0bc43ecd69977702709b", "c9bb9e8927d4d64c377e2ab2856a5b16e3efb7f61d4316ae", "d9b67d192e0367c803f39e1a7e82ca14a651350aae617e8f", "1ce94335607c304ac29e7defbd9ca01f596f927224cdecf6c", "10000000000000000000000015aab561b005413ccd4ee99d5", 2},
    {"sect233r1", true, "20000000000000000000000000000000000000004000000000000000001", "1", "66647ede6c332c7f8c0923bb58213b333b20e9ce4281fe115f7d8f90ad", "fac9dfcbac8313bb2139f1bb755fef65bc391f8b36f8f8eb7371fd558b", "1006a08a41903350678e58528bebf8a0beff867a7ca36716f7e01f81052", "1000000000000000000000000000013e974e72f8a6922031d2603cfe0d7", 2},
    {"sect233k1", true, "20000000000000000000000000000000000000004000000000000000001", "0", "1", "17232ba853a7e731af129f22ff4149563a419c26bf50a4c9d6eefad6126", "1db537dece819b7f70f555a67c427a8cd9bf18aeb9b56e0c11056fae6a3", "8000000000000000000000000000069d5bb915bcd46efb1ad5f173abdf", 4},
    {"sect239k1", true, "800000000000000000004000000000000000000000000000000000000001", "0", "1", "29a0b6a887a983e9730988a68727a8b2d126c44cc2cc7b2a6555193035dc", "76310804f12e549bdb011c103089e73510acb275fc312a5dc6b76553f0ca", "2000000000000000000000000000005a79fec67cb6e91f1c1da800e478a5", 4},
    {"sect283r1", true, "800000000000000000000000000000000000000000000000000000000000000000010a1", "1", "27b680ac8b8596da5a4af8a19a0303fca97fd7645309fa2a581485af6263e313b79a2f5", "5f939258db7dd90e1934f8c70b0dfec2eed25b8557eac9c80e2e198f8cdbecd86b12053", "3676854fe24141cb98fe6d4b20d02b4516ff702350eddb0826779c813f0df45be8112f4", "3ffffffffffffffffffffffffffffffffffef90399660fc938a90165b042a7cefadb307", 2},
    {"sect283k1", true, "800000000000000000000000000000000000000000000000000000000000000000010a1", "0", "1", "503213f78ca44883f1a3b8162f188e553cd265f23c1567a16876913b0c2ac2458492836", "1ccda380f1c9e318d90f95d07e5426fe87e45c0e8184698e45962364e34116177dd2259", "1ffffffffffffffffffffffffffffffffffe9ae2ed07577265dff7f94451e061e163c61", 4},
    {"sect409r1", true, "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001", "1", "21a5c2c8ee9feb5c4b9a753b7b476b7fd6422ef1f3dd674761fa99d6ac27c8a9a197b272822f6cd57a55aa4f50ae317b13545f", "15d4860d088ddb3496b0c6064756260441cde4af1771d4db01ffe5b34e59703dc255a868a1180515603aeab60794e54bb7996a7", "61b1cfab6be5f32bbfa78324ed106a7636b9c5a7bd198d0158aa4f5488d08f38514f1fdf4b4f40d2181b3681c364ba0273c706", "10000000000000000000000000000000000000000000000000001e2aad6a612f33307be5fa47c3c9e052f838164cd37d9a21173", 2},
    {"sect409k1", true, "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001", "0", "1", "60f05f658f49c1ad3ab1890f7184210efd0987e307c84c27accfb8f9f67cc2c460189eb5aaaa62ee222eb1b35540cfe9023746", "1e369050b7c4e42acba1dacbf04299c3460782f918ea427e6325165e9ea10e3da5f6c42e9c55215aa9ca27a5863ec48d8e0286b", "7ffffffffffffffffffffffffffffffffffffffffffffffffffe5f83b2d4ea20400ec4557d5ed3e3e7ca5b4b5c83b8e01e5fcf", 4},
    {"sect571r1", true, "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000425", "1", "2f40e7e2221f295de297117b7f3d62f5c6a97ffcb8ceff1cd6ba8ce4a9a18ad84ffabbd8efa59332be7ad6756a66e294afd185a78ff12aa520e4de739baca0c7ffeff7f2955727a", "303001d34b856296c16c0d40d3cd7750a93d1d2955fa80aa5f40fc8db7b2abdbde53950f4c0d293cdd711a35b67fb1499ae60038614f1394abfa3b4c850d927e1e7769c8eec2d19", "37bf27342da639b6dccfffeb73d69d78c6c27a6009cbbca1980f8533921e8a684423e43bab08a576291af8f461bb2a8b3531d2f0485c19b16e2f1516e23dd3c1a4827af1b8ac15b", "3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe661ce18ff55987308059b186823851ec7dd9ca1161de93d5174d66e8382e9bb2fe84e47", 2},
    {"sect571k1", true, "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000425", "0", "1", "26eb7a859923fbc82189631f8103fe4ac9ca2970012d5d46024804801841ca44370958493b205e647da304db4ceb08cbbd1ba39494776fb988b47174dca88c7e2945283a01c8972", "349dc807f4fbf374f4aeade3bca95314dd58cec9f307a54ffc61efc006d8a2c9d4979c0ac44aea74fbebbb9f772aedcb620b01a7ba7af1b320430c8591984f601cd4c143ef1c7a3", "20000000000000000000000000000000000000000000000000000000000000000000000131850e1f19a63e4b391a8db917f4138b630d84be5d639381e91deb45cfe778f637c1001", 4},
};
// clang-format on
static_assert(std::size(cCurves) == cZqECNameCount - 1);

}  // namespace

TZqECCurve::TZqECCurve(TZqECName AName, bool ABinary, std::string_view Field, std::string_view A,
                       std::string_view B, std::string_view GX, std::string_view GY,
                       std::string_view N, int32_t ACofactor)
    : FName(AName),
      FBinary(ABinary),
      FField(Field, 16),
      FA(A, 16),
      FB(B, 16),
      FGX(GX, 16),
      FGY(GY, 16),
      FOrder(N, 16),
      FCofactor(ACofactor) {
  if (FBinary) {
    TBigInteger::BuildPolyExponents(FField);
    FFieldBits = FField.BitCount() - 1;
  } else {
    TBigInteger::PrepareBarrett(FField);
    FFieldBits = FField.BitCount();
    FFixed = TZqFixedCurve::Create(FField, FA, FB, FGX, FGY, FOrder);
  }
}

TZqECCurve::~TZqECCurve() = default;

const TZqECCurve& TZqECCurve::Get(TZqECName Name) {
  const auto index = static_cast<int32_t>(Name);
  if (index < 1 || index >= cZqECNameCount)
    throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
  static const std::array<std::unique_ptr<TZqECCurve>, cZqECNameCount - 1>* curves = [] {
    auto* all = new std::array<std::unique_ptr<TZqECCurve>, cZqECNameCount - 1>;
    for (int32_t i = 0; i < cZqECNameCount - 1; ++i) {
      const TCurveRow& r = cCurves[i];
      (*all)[i] = std::make_unique<TZqECCurve>(static_cast<TZqECName>(i + 1), r.Binary, r.Field,
                                               r.A, r.B, r.GX, r.GY, r.N, r.Cofactor);
    }
    return all;
  }();
  return *(*curves)[index - 1];
}

TZqECPoint TZqECCurve::Generator() const { return {FGX, FGY, One()}; }

// ---- Field operations ----

TBigInteger TZqECCurve::FieldMul(const TBigInteger& A, const TBigInteger& B) const {
  if (FBinary) return TBigInteger::PolyMulMod(A, B, FField);
  return TBigInteger::BarrettReduce(TBigInteger::Multiply(A, B), FField);
}

TBigInteger TZqECCurve::FieldAdd(const TBigInteger& A, const TBigInteger& B) const {
  if (FBinary) return TBigInteger::Xor(A, B);
  TBigInteger r = TBigInteger::Add(A, B);
  if (r.GreaterOrEqual(FField)) r = TBigInteger::Subtract(r, FField);
  return r;
}

TBigInteger TZqECCurve::FieldSub(const TBigInteger& A, const TBigInteger& B) const {
  if (FBinary) return TBigInteger::Xor(A, B);
  TBigInteger r = TBigInteger::Subtract(A, B);
  if (r.IsNegative()) r = TBigInteger::Add(r, FField);
  return r;
}

TBigInteger TZqECCurve::FieldInverse(const TBigInteger& A) const {
  if (FBinary) return TBigInteger::PolyInverseMod(A, FField);
  return TBigInteger::ModInverse(A, FField);
}

// ---- Points ----

TZqECPoint TZqECCurve::Normalize(const TZqECPoint& P) const {
  if (P.IsInfinity()) return {TBigInteger(0), TBigInteger(1), TBigInteger(0)};
  if (FBinary || P.Z.Equals(One())) return P;
  const TBigInteger zi = FieldInverse(P.Z), zi2 = FieldMul(zi, zi);
  return {FieldMul(P.X, zi2), FieldMul(P.Y, FieldMul(zi2, zi)), One()};
}

bool TZqECCurve::IsOnCurve(const TZqECPoint& P) const {
  const TZqECPoint a = Normalize(P);
  if (a.IsInfinity()) return false;
  const TBigInteger x2 = FieldMul(a.X, a.X);
  if (FBinary) {
    // y^2 + xy = x^3 + a x^2 + b
    const TBigInteger left = FieldAdd(FieldMul(a.Y, a.Y), FieldMul(a.X, a.Y));
    const TBigInteger right = FieldAdd(FieldAdd(FieldMul(x2, a.X), FieldMul(FA, x2)), FB);
    return left.Equals(right);
  }
  // y^2 = x^3 + a x + b
  const TBigInteger right = FieldAdd(FieldAdd(FieldMul(x2, a.X), FieldMul(FA, a.X)), FB);
  return FieldMul(a.Y, a.Y).Equals(right);
}

TZqECPoint TZqECCurve::Double(const TZqECPoint& P) const {
  if (P.IsInfinity()) return P;
  if (FBinary) {
    if (P.X.BitCount() == 0) return {TBigInteger(0), TBigInteger(1), TBigInteger(0)};
    const TBigInteger l = FieldAdd(P.X, TBigInteger::PolyDivMod(P.Y, P.X, FField));
    const TBigInteger x3 = FieldAdd(FieldAdd(FieldMul(l, l), l), FA);
    const TBigInteger y3 = FieldAdd(FieldMul(P.X, P.X), FieldMul(FieldAdd(l, One()), x3));
    return {x3, y3, One()};
  }
  if (P.Y.BitCount() == 0) return {TBigInteger(0), TBigInteger(1), TBigInteger(0)};
  const TBigInteger y2 = FieldMul(P.Y, P.Y);
  const TBigInteger s = FieldMul(TBigInteger::Modulo(TBigInteger::Multiply(P.X, 4), FField), y2);
  const TBigInteger z2 = FieldMul(P.Z, P.Z);
  const TBigInteger x2 = FieldMul(P.X, P.X);
  const TBigInteger m = FieldAdd(FieldAdd(FieldAdd(x2, x2), x2), FieldMul(FA, FieldMul(z2, z2)));
  const TBigInteger x3 = FieldSub(FieldMul(m, m), FieldAdd(s, s));
  const TBigInteger y4 = FieldMul(y2, y2);
  const TBigInteger y8 = TBigInteger::Modulo(TBigInteger::Multiply(y4, 8), FField);
  const TBigInteger y3 = FieldSub(FieldMul(m, FieldSub(s, x3)), y8);
  const TBigInteger z3 = FieldMul(FieldAdd(P.Y, P.Y), P.Z);
  return {x3, y3, z3};
}

TZqECPoint TZqECCurve::Add(const TZqECPoint& P, const TZqECPoint& Q) const {
  if (P.IsInfinity()) return Q;
  if (Q.IsInfinity()) return P;
  if (FBinary) {
    if (P.X.Equals(Q.X)) {
      if (P.Y.Equals(Q.Y)) return Double(P);
      return {TBigInteger(0), TBigInteger(1), TBigInteger(0)};  // Q = -P
    }
    const TBigInteger dx = FieldAdd(P.X, Q.X);
    const TBigInteger l = TBigInteger::PolyDivMod(FieldAdd(P.Y, Q.Y), dx, FField);
    const TBigInteger x3 = FieldAdd(FieldAdd(FieldAdd(FieldMul(l, l), l), dx), FA);
    const TBigInteger y3 = FieldAdd(FieldAdd(FieldMul(l, FieldAdd(P.X, x3)), x3), P.Y);
    return {x3, y3, One()};
  }
  const TBigInteger z1s = FieldMul(P.Z, P.Z), z2s = FieldMul(Q.Z, Q.Z);
  const TBigInteger u1 = FieldMul(P.X, z2s), u2 = FieldMul(Q.X, z1s);
  const TBigInteger s1 = FieldMul(P.Y, FieldMul(z2s, Q.Z)), s2 = FieldMul(Q.Y, FieldMul(z1s, P.Z));
  if (u1.Equals(u2)) {
    if (s1.Equals(s2)) return Double(P);
    return {TBigInteger(0), TBigInteger(1), TBigInteger(0)};
  }
  const TBigInteger h = FieldSub(u2, u1), r = FieldSub(s2, s1);
  const TBigInteger h2 = FieldMul(h, h), h3 = FieldMul(h2, h), u1h2 = FieldMul(u1, h2);
  const TBigInteger x3 = FieldSub(FieldSub(FieldMul(r, r), h3), FieldAdd(u1h2, u1h2));
  const TBigInteger y3 = FieldSub(FieldMul(r, FieldSub(u1h2, x3)), FieldMul(s1, h3));
  const TBigInteger z3 = FieldMul(h, FieldMul(P.Z, Q.Z));
  return {x3, y3, z3};
}

TZqECPoint TZqECCurve::Multiply(const TZqECPoint& P, const TBigInteger& K) const {
  if (FFixed && !K.IsNegative() && K.BitCount() <= FFixed->ScalarBits()) {
    TZqECPoint r{TBigInteger(0), TBigInteger(1), TBigInteger(0)};
    if (P.IsInfinity()) return r;
    const TZqECPoint a = Normalize(P);
    const bool done = a.X.Equals(&FGX) && a.Y.Equals(&FGY)
                          ? FFixed->MultiplyBase(K, r.X, r.Y)
                          : FFixed->Multiply(a.X, a.Y, K, r.X, r.Y);
    if (done) r.Z = One();
    return r;
  }
  return MultiplyLadder(P, K);
}

TZqECPoint TZqECCurve::MultiplyLadder(const TZqECPoint& P, const TBigInteger& K) const {
  TZqECPoint r0{TBigInteger(0), TBigInteger(1), TBigInteger(0)}, r1 = P;
  const int32_t bits = std::max(K.BitCount(), FOrder.BitCount());
  for (int32_t i = bits - 1; i >= 0; --i) {
    if (K.TestBit(i)) {
      r0 = Add(r0, r1);
      r1 = Double(r1);
    } else {
      r1 = Add(r0, r1);
      r0 = Double(r0);
    }
  }
  for (TBigInteger* v : {&r1.X, &r1.Y, &r1.Z}) WipeBigInteger(*v);
  return r0;
}

TZqECPoint TZqECCurve::DecodePoint(std::span<const uint8_t> Data) const {
  const int32_t size = ByteSize();
  if (static_cast<int32_t>(Data.size()) != 1 + 2 * size || Data[0] != 0x04) BadPoint();
  TZqECPoint p{TBigInteger(Data.subspan(1, size)), TBigInteger(Data.subspan(1 + size, size)),
               One()};
  if (FBinary) {
    if (p.X.BitCount() > FFieldBits || p.Y.BitCount() > FFieldBits) BadPoint();
  } else if (p.X.GreaterOrEqual(FField) || p.Y.GreaterOrEqual(FField)) {
    BadPoint();
  }
  if (!IsOnCurve(p)) BadPoint();
  if (FCofactor > 1 && !Multiply(p, FOrder).IsInfinity()) BadPoint();
  return p;
}

std::vector<uint8_t> TZqECCurve::EncodePoint(const TZqECPoint& P) const {
  const TZqECPoint a = Normalize(P);
  if (a.IsInfinity()) BadPoint();
  const int32_t size = ByteSize();
  std::vector<uint8_t> out(1 + 2 * size);
  out[0] = 0x04;
  const auto x = a.X.GetBigEndianBytes(size), y = a.Y.GetBigEndianBytes(size);
  std::copy(x.begin(), x.end(), out.begin() + 1);
  std::copy(y.begin(), y.end(), out.begin() + 1 + size);
  return out;
}

TBigInteger TZqECCurve::GeneratePrivate(IZqRandom& Random) const {
  const int32_t bits = FOrder.BitCount();
  std::vector<uint8_t> buf((bits + 7) / 8);
  for (;;) {
    Random.RandomBytes(buf, 0, static_cast<int32_t>(buf.size()));
    if (bits % 8 != 0) buf[0] &= static_cast<uint8_t>(0xFF >> (8 - bits % 8));
    TBigInteger d(buf);
    if (d.BitCount() > 0 && d.Less(FOrder)) {
      WipeMemory(buf.data(), buf.size());
      return d;
    }
  }
}

std::vector<uint8_t> TZqECCurve::SharedSecret(const TZqECPoint& Peer,
                                              const TBigInteger& Private) const {
  TZqECPoint s = Normalize(Multiply(Peer, Private));
  if (s.IsInfinity()) BadPoint();
  auto out = s.X.GetBigEndianBytes(ByteSize());
  for (TBigInteger* v : {&s.X, &s.Y, &s.Z}) WipeBigInteger(*v);
  return out;
}

void TZqECCurve::SignDigest(std::span<const uint8_t> Digest, const TBigInteger& Private,
                            TZqHashAlgorithm NonceHash, TBigInteger& R, TBigInteger& S) const {
  const TBigInteger e = DigestToInteger(Digest, FOrder);
  TBigInteger k = Rfc6979Nonce(FOrder, Private, Digest, NonceHash);
  const TZqECPoint kg = Normalize(Multiply(Generator(), k));
  R = TBigInteger::Modulo(kg.X, FOrder);
  // k^-1 by Fermat (n is prime): in fixed limbs where the curve has them, else through the
  // constant-time exponentiation.
  TBigInteger kInv;
  if (!FFixed || !FFixed->InverseModOrder(k, kInv))
    kInv = TBigInteger::ModPowSecret(k, TBigInteger::Subtract(FOrder, 2), FOrder);
  TBigInteger rd = TBigInteger::Modulo(TBigInteger::Multiply(R, Private), FOrder);
  S = TBigInteger::Modulo(TBigInteger::Multiply(kInv, TBigInteger::Add(e, rd)), FOrder);
  for (TBigInteger* v : {&k, &kInv, &rd}) WipeBigInteger(*v);
  // Zero r or s has probability about 2^-n; the nonce would have to be drawn again.
  if (R.BitCount() == 0 || S.BitCount() == 0) throw EZqError(TZqErrorCode::seInternalError);
}

bool TZqECCurve::VerifyDigest(std::span<const uint8_t> Digest, const TZqECPoint& Public,
                              const TBigInteger& R, const TBigInteger& S) const {
  if (R.IsZeroOrNegative() || S.IsZeroOrNegative() || R.GreaterOrEqual(FOrder) ||
      S.GreaterOrEqual(FOrder) || Public.IsInfinity())
    return false;
  const TBigInteger e = DigestToInteger(Digest, FOrder);
  const TBigInteger w = TBigInteger::ModInverse(S, FOrder);
  const TBigInteger u1 = TBigInteger::Modulo(TBigInteger::Multiply(e, w), FOrder);
  const TBigInteger u2 = TBigInteger::Modulo(TBigInteger::Multiply(R, w), FOrder);
  const TZqECPoint x = Normalize(Add(Multiply(Generator(), u1), Multiply(Public, u2)));
  if (x.IsInfinity()) return false;
  return TBigInteger::Modulo(x.X, FOrder).Equals(R);
}

// ---- RFC 6979 ----

TBigInteger DigestToInteger(std::span<const uint8_t> Digest, const TBigInteger& Q) {
  TBigInteger v(Digest);
  const int32_t excess = static_cast<int32_t>(Digest.size()) * 8 - Q.BitCount();
  return excess > 0 ? TBigInteger::ShiftRight(v, excess) : v;
}

TBigInteger Rfc6979Nonce(const TBigInteger& Q, const TBigInteger& X,
                         std::span<const uint8_t> Digest, TZqHashAlgorithm Hash) {
  const THashAlgorithmClass& cls = CipherFactory::GetHashClass(Hash);
  const size_t hLen = static_cast<size_t>(cls.HashSize());
  const int32_t qLen = Q.BitCount(), rLen = (qLen + 7) / 8;
  std::vector<uint8_t> x = X.GetBigEndianBytes(rLen);
  std::vector<uint8_t> h =
      TBigInteger::Modulo(DigestToInteger(Digest, Q), Q).GetBigEndianBytes(rLen);
  std::vector<uint8_t> v(hLen, 0x01), k(hLen, 0x00);
  auto mac = [&](std::initializer_list<std::span<const uint8_t>> Parts) {
    THMAC hmac(&cls, k);
    for (auto part : Parts) hmac.TransformBlock(part);
    hmac.TransformFinalBlock(std::span<const uint8_t>(), 0, 0);
    return hmac.HashValue;
  };
  const uint8_t zero[1] = {0}, one[1] = {1};
  k = mac({v, zero, x, h});
  v = mac({v});
  k = mac({v, one, x, h});
  v = mac({v});
  TBigInteger result;
  for (;;) {
    std::vector<uint8_t> t;
    while (static_cast<int32_t>(t.size()) * 8 < qLen) {
      v = mac({v});
      t.insert(t.end(), v.begin(), v.end());
    }
    result = DigestToInteger(t, Q);
    WipeMemory(t.data(), t.size());
    if (result.BitCount() > 0 && result.Less(Q)) break;
    k = mac({v, zero});
    v = mac({v});
  }
  WipeMemory(x.data(), x.size());
  WipeMemory(k.data(), k.size());
  WipeMemory(v.data(), v.size());
  return result;
}

// ---- Dss-Sig-Value ----

namespace {

void PutLength(std::vector<uint8_t>& Out, size_t Length) {
  if (Length < 0x80) {
    Out.push_back(static_cast<uint8_t>(Length));
  } else if (Length < 0x100) {
    Out.push_back(0x81);
    Out.push_back(static_cast<uint8_t>(Length));
  } else {
    Out.push_back(0x82);
    Out.push_back(static_cast<uint8_t>(Length >> 8));
    Out.push_back(static_cast<uint8_t>(Length));
  }
}

void PutInteger(std::vector<uint8_t>& Out, const TBigInteger& Value) {
  auto bytes = Value.GetBigEndianBytes();
  if (bytes[0] & 0x80) bytes.insert(bytes.begin(), 0);
  Out.push_back(0x02);
  PutLength(Out, bytes.size());
  Out.insert(Out.end(), bytes.begin(), bytes.end());
}

// Reads tag and minimal definite length at Pos; answers the content length or -1.
int64_t ReadHeader(std::span<const uint8_t> Data, size_t& Pos, uint8_t Tag) {
  if (Pos + 2 > Data.size() || Data[Pos] != Tag) return -1;
  size_t len = Data[Pos + 1];
  Pos += 2;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 2 || Pos + n > Data.size() || Data[Pos] == 0) return -1;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | Data[Pos++];
    if (len < 0x80 || (n == 2 && len < 0x100)) return -1;
  }
  if (len > Data.size() - Pos) return -1;
  return static_cast<int64_t>(len);
}

bool ReadInteger(std::span<const uint8_t> Data, size_t& Pos, TBigInteger& Value) {
  const int64_t len = ReadHeader(Data, Pos, 0x02);
  if (len <= 0) return false;
  const uint8_t* p = Data.data() + Pos;
  if (p[0] & 0x80) return false;                                 // negative
  if (len > 1 && p[0] == 0 && (p[1] & 0x80) == 0) return false;  // not minimal
  Value = TBigInteger(Data.subspan(Pos, static_cast<size_t>(len)));
  Pos += static_cast<size_t>(len);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeDssSignature(const TBigInteger& R, const TBigInteger& S) {
  std::vector<uint8_t> body;
  PutInteger(body, R);
  PutInteger(body, S);
  std::vector<uint8_t> out{0x30};
  PutLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool DecodeDssSignature(std::span<const uint8_t> Data, TBigInteger& R, TBigInteger& S) {
  size_t pos = 0;
  const int64_t len = ReadHeader(Data, pos, 0x30);
  if (len < 0 || pos + static_cast<size_t>(len) != Data.size()) return false;
  return ReadInteger(Data, pos, R) && ReadInteger(Data, pos, S) && pos == Data.size();
}

}  // namespace tvx
