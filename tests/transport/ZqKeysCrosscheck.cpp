// RSA, DSA, ECDSA, ECDH, X25519 and Ed25519 against Python's cryptography: its signatures
// pass our checks, ours pass its checks, shared secrets and decryptions agree.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "core/QVHash.h"
#include "tests/transport/ZqKeyTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqCurve25519.h"
#include "transport/crypto/ZqDSA.h"
#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqRSA.h"

namespace tvx {
namespace {

using test::Hex;
using test::HexOf;

// Prints "name hex" lines: keys, the peer's signatures over MSG, ECDH peers and secrets.
const char* KMakeScript = R"PY(
from cryptography.hazmat.primitives.asymmetric import rsa, dsa, ec, ed25519, x25519, padding, utils
from cryptography.hazmat.primitives import hashes, serialization as ser
M = b"crosscheck message"
def out(n, v): print(n, v if isinstance(v, str) else ('%x' % v if isinstance(v, int) else v.hex()))
k = rsa.generate_private_key(65537, 2048); n = k.private_numbers()
for a, v in (('rsa_n', n.public_numbers.n), ('rsa_e', n.public_numbers.e), ('rsa_d', n.d), ('rsa_p', n.p), ('rsa_q', n.q)): out(a, v)
out('rsa_pkcs1', k.sign(M, padding.PKCS1v15(), hashes.SHA256()))
out('rsa_pss', k.sign(M, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256()))
out('rsa_enc', k.public_key().encrypt(M, padding.PKCS1v15()))
d = dsa.generate_private_key(2048); dn = d.private_numbers(); pn = dn.public_numbers.parameter_numbers
for a, v in (('dsa_p', pn.p), ('dsa_q', pn.q), ('dsa_g', pn.g), ('dsa_y', dn.public_numbers.y), ('dsa_x', dn.x)): out(a, v)
r, s = utils.decode_dss_signature(d.sign(M, hashes.SHA256())); out('dsa_r', r); out('dsa_s', s)
for name, curve, h in (('secp256r1', ec.SECP256R1(), hashes.SHA256()), ('secp384r1', ec.SECP384R1(), hashes.SHA384()),
                       ('secp521r1', ec.SECP521R1(), hashes.SHA512()), ('secp256k1', ec.SECP256K1(), hashes.SHA256()),
                       ('sect571r1', ec.SECT571R1(), hashes.SHA512())):
    e = ec.generate_private_key(curve); peer = ec.generate_private_key(curve)
    out(name + '_x', e.private_numbers().private_value)
    out(name + '_pub', e.public_key().public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint))
    r, s = utils.decode_dss_signature(e.sign(M, ec.ECDSA(h))); out(name + '_r', r); out(name + '_s', s)
    out(name + '_peer', peer.public_key().public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint))
    out(name + '_shared', e.exchange(ec.ECDH(), peer.public_key()))
raw = (ser.Encoding.Raw, ser.PrivateFormat.Raw, ser.NoEncryption())
ed = ed25519.Ed25519PrivateKey.generate()
out('ed_seed', ed.private_bytes(*raw)); out('ed_pub', ed.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw))
out('ed_sig', ed.sign(M))
xa = x25519.X25519PrivateKey.generate(); xb = x25519.X25519PrivateKey.generate()
out('x_priv', xa.private_bytes(*raw)); out('x_peer', xb.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw))
out('x_shared', xa.exchange(xb.public_key()))
)PY";

// Reads "kind hex..." lines of our signatures and keys on standard input and prints one
// verdict line per check.
const char* KCheckScript = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import rsa, dsa, ec, ed25519, padding, utils
from cryptography.hazmat.primitives import hashes
M = b"crosscheck message"
v = dict(l.split() for l in sys.stdin if l.strip())
I = lambda k: int(v[k], 16); B = lambda k: bytes.fromhex(v[k])
def check(name, f):
    try: f(); print(name, 'ok')
    except Exception as e: print(name, 'FAIL', type(e).__name__)
rp = rsa.RSAPublicNumbers(I('rsa_e'), I('rsa_n')).public_key()
check('rsa_pkcs1', lambda: rp.verify(B('rsa_pkcs1'), M, padding.PKCS1v15(), hashes.SHA256()))
check('rsa_pss', lambda: rp.verify(B('rsa_pss'), M, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256()))
print('rsa_dec', 'ok' if B('rsa_dec') == M else 'FAIL')
dp = dsa.DSAPublicNumbers(I('dsa_y'), dsa.DSAParameterNumbers(I('dsa_p'), I('dsa_q'), I('dsa_g'))).public_key()
check('dsa', lambda: dp.verify(B('dsa_sig'), M, hashes.SHA256()))
for name, curve, h in (('secp256r1', ec.SECP256R1(), hashes.SHA256()), ('secp384r1', ec.SECP384R1(), hashes.SHA384()),
                       ('secp521r1', ec.SECP521R1(), hashes.SHA512()), ('secp256k1', ec.SECP256K1(), hashes.SHA256()),
                       ('sect571r1', ec.SECT571R1(), hashes.SHA512())):
    pub = ec.EllipticCurvePublicKey.from_encoded_point(curve, B(name + '_pub'))
    check(name, lambda: pub.verify(B(name + '_sig'), M, ec.ECDSA(h)))
check('ed25519', lambda: ed25519.Ed25519PublicKey.from_public_bytes(B('ed_pub')).verify(B('ed_sig'), M))
)PY";

// Must stay byte for byte the same as M in both Python scripts, since each side hashes its own
// copy and a difference would make the signature checks fail.
std::vector<uint8_t> Msg() {
  const std::string m = "crosscheck message";
  return std::vector<uint8_t>(m.begin(), m.end());
}

std::vector<uint8_t> Sha(TZqHashAlgorithm Hash) {
  return CipherFactory::CreateHash(Hash)->ComputeHash(Msg());
}

// Data makes a round trip. KMakeScript prints keys, signatures and secrets, which land in the map
// v; the C++ side checks them and collects its own results in the stream ours; KCheckScript then
// reads that stream and prints verdicts. Keys are generated anew on each run, so a failure may not
// repeat with the same numbers.
TEST(ZqKeysCrosscheck, PythonCryptography) {
  const std::string py = test::DebianPython();
  if (py.empty() || !test::HavePythonModule("cryptography"))
    GTEST_SKIP() << "Debian's python3 with cryptography not found";
  // Merging stderr into the output lets the assertion below show Python's traceback when the
  // script fails.
  const auto made = test::RunCommand(py + " -c " + test::ShellQuote(KMakeScript) + " 2>&1");
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  std::map<std::string, std::string> v;
  std::istringstream lines(made.Output);
  std::string name, value;
  while (lines >> name >> value) v[name] = value;
  // Python prints integers with %x, which drops leading zeros and can leave an odd number of
  // digits, so they are parsed as numbers here, while byte strings go through Hex. A name the
  // script did not print makes at() throw and ends the test.
  auto big = [&](const std::string& Key) { return TBigInteger(v.at(Key), 16); };
  std::ostringstream ours;
  // Writes the "name hex" form that KCheckScript splits on whitespace, so a value must be a single
  // nonempty token. The parameter Hex hides the function of that name inside this lambda.
  auto put = [&](const std::string& Key, const std::string& Hex) {
    ours << Key << ' ' << Hex << '\n';
  };

  // RSA: its PKCS#1 v1.5 signature is byte-equal to ours; PSS both ways; decryption.
  TZqRSAKeyData rsa;
  rsa.N = big("rsa_n");
  rsa.E = big("rsa_e");
  rsa.D = big("rsa_d");
  rsa.P = big("rsa_p");
  rsa.Q = big("rsa_q");
  // The CRT values of an RSA key derive from D, P and Q, so those are filled in first.
  rsa.CompleteCRT();
  const auto sha256 = Sha(TZqHashAlgorithm::haSHA2_256);
  const auto pkcs1 = ZqRSA::SignPKCS1(rsa, TZqHashAlgorithm::haSHA2_256, sha256, ZqRandom());
  // PKCS#1 v1.5 signature padding holds no random bytes, so one key and digest can give only one
  // signature, and comparing the bytes is valid although a random source is passed in.
  EXPECT_EQ(HexOf(pkcs1), v.at("rsa_pkcs1"));
  EXPECT_TRUE(
      ZqRSA::VerifyPKCS1(rsa, TZqHashAlgorithm::haSHA2_256, sha256, Hex(v.at("rsa_pkcs1"))));
  // Hash, MGF1 hash and the 32-byte salt length repeat what both scripts pass to padding.PSS; a
  // change here has to be made there too.
  const ZqRSA::TZqPSSSettings pss{TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_256, 32,
                                  1};
  EXPECT_TRUE(ZqRSA::VerifyPSS(rsa, pss, sha256, Hex(v.at("rsa_pss"))));
  put("rsa_n", v.at("rsa_n"));
  put("rsa_e", v.at("rsa_e"));
  put("rsa_pkcs1", HexOf(pkcs1));
  // PSS draws a fresh salt for each signature, so this one cannot be compared with Python's bytes
  // and is left for KCheckScript to verify.
  put("rsa_pss", HexOf(ZqRSA::SignPSS(rsa, pss, sha256, ZqRandom())));
  // Not compared here: KCheckScript matches the decrypted bytes against M and reports the result
  // as rsa_dec.
  put("rsa_dec", HexOf(ZqRSA::DecryptPKCS1(rsa, Hex(v.at("rsa_enc")), ZqRandom())));

  // DSA
  TZqDSAKeyData dsa;
  dsa.P = big("dsa_p");
  dsa.Q = big("dsa_q");
  dsa.G = big("dsa_g");
  dsa.Y = big("dsa_y");
  dsa.X = big("dsa_x");
  EXPECT_EQ(dsa.P.BitCount(), 2048);
  EXPECT_TRUE(ZqDSA::VerifyDigest(dsa, sha256, big("dsa_r"), big("dsa_s")));
  // Only the public values are passed on. The private dsa_x stays out because the checker just
  // verifies.
  for (const char* k : {"dsa_p", "dsa_q", "dsa_g", "dsa_y"}) put(k, v.at(k));
  put("dsa_sig", HexOf(ZqDSA::SignDigest(dsa, sha256, TZqHashAlgorithm::haSHA2_256)));

  // ECDSA and ECDH
  const struct {
    // Serves as the prefix of the map keys, as in "secp256r1" + "_pub", so it must equal the
    // curve's name in both scripts. A new row also needs an entry in their curve lists and a
    // higher verdict count at the end.
    const char* Name;
    TZqECName Curve;
    // Has to be the hash the scripts pair with this curve, because Python hashes M itself while
    // the calls below take a finished digest.
    TZqHashAlgorithm Hash;
  } curves[] = {{"secp256r1", TZqECName::secp256r1, TZqHashAlgorithm::haSHA2_256},
                {"secp384r1", TZqECName::secp384r1, TZqHashAlgorithm::haSHA2_384},
                {"secp521r1", TZqECName::secp521r1, TZqHashAlgorithm::haSHA2_512},
                {"secp256k1", TZqECName::secp256k1, TZqHashAlgorithm::haSHA2_256},
                {"sect571r1", TZqECName::sect571r1, TZqHashAlgorithm::haSHA2_512}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.Name);
    const std::string n = c.Name;
    const TZqECCurve& curve = TZqECCurve::Get(c.Curve);
    const TBigInteger x = big(n + "_x");
    const auto pub = curve.DecodePoint(Hex(v.at(n + "_pub")));
    // Recomputes the public point as x times the generator and compares encodings, which tests the
    // multiplication and the uncompressed form together: a 04 byte, then both coordinates at full
    // field width, so 1 + 2 * 32 = 65 bytes for secp256r1 and 1 + 2 * 66 = 133 for secp521r1.
    EXPECT_EQ(HexOf(curve.EncodePoint(curve.Multiply(curve.Generator(), x))), v.at(n + "_pub"));
    const auto digest = Sha(c.Hash);
    EXPECT_TRUE(curve.VerifyDigest(digest, pub, big(n + "_r"), big(n + "_s")));
    // Python derived the same secret from its own copy of x and the peer's point. The comparison
    // is on hex text, so a secret that begins with zero bytes must keep them.
    EXPECT_EQ(HexOf(curve.SharedSecret(curve.DecodePoint(Hex(v.at(n + "_peer"))), x)),
              v.at(n + "_shared"));
    TBigInteger r, s;
    curve.SignDigest(digest, x, c.Hash, r, s);
    put(n + "_pub", v.at(n + "_pub"));
    // Python's verify expects r and s wrapped in one DER structure, whereas SignDigest returns
    // them as two integers.
    put(n + "_sig", HexOf(EncodeDssSignature(r, s)));
  }

  // Ed25519 and X25519
  const auto seed = Hex(v.at("ed_seed")), edPub = Hex(v.at("ed_pub"));
  // The Curve25519 calls write through bare pointers, so the buffers are sized beforehand: 32
  // bytes for a public key, 64 for a signature, 32 for a shared secret.
  std::vector<uint8_t> pubOurs(32), sig(64), shared(32);
  Curve25519::Ed25519PublicKey(pubOurs.data(), seed.data());
  EXPECT_EQ(pubOurs, edPub);
  // Ed25519 takes the message itself, not a digest, since it does its own hashing.
  EXPECT_TRUE(Curve25519::Ed25519Verify(Hex(v.at("ed_sig")), Msg(), edPub.data()));
  Curve25519::Ed25519Sign(sig.data(), Msg(), seed.data(), edPub.data());
  EXPECT_EQ(HexOf(sig), v.at("ed_sig"));  // deterministic
  put("ed_pub", v.at("ed_pub"));
  put("ed_sig", HexOf(sig));
  // The vectors returned by Hex are temporaries that live until the end of this statement, which
  // keeps their data() pointers valid for the call.
  Curve25519::X25519(shared.data(), Hex(v.at("x_priv")).data(), Hex(v.at("x_peer")).data());
  EXPECT_EQ(HexOf(shared), v.at("x_shared"));

  // The script catches a rejected signature and prints FAIL for it, so exit code 0 only shows that
  // it ran to the end; the verdict lines decide the result.
  const auto checked =
      test::RunCommandWithInput(py + " -c " + test::ShellQuote(KCheckScript) + " 2>&1", ours.str());
  ASSERT_EQ(checked.ExitCode, 0) << checked.Output;
  std::istringstream verdicts(checked.Output);
  std::string line;
  int count = 0;
  while (std::getline(verdicts, line)) {
    if (line.empty()) continue;
    EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    ++count;
  }
  // Three RSA verdicts, one for DSA, five for the curves and one for Ed25519 make 10. Counting
  // them catches a check that printed nothing, which the loop alone would miss. X25519 has no
  // verdict because its secret was compared above.
  EXPECT_EQ(count, 10);
}

}  // namespace
}  // namespace tvx
