// The legacy block ciphers and the stream ciphers against OpenSSL and Debian's Python crypto
// modules on random keys, IVs and data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipherBlowfish.h"
#include "core/QVCipherCAST128.h"
#include "core/QVCipherChaCha20.h"
#include "core/QVCipherDES.h"
#include "core/QVCipherRC2.h"
#include "core/QVCipherRC4.h"
#include "tests/core/BcryptPbkdf.h"

namespace tvx {
namespace {

using test::BcryptPbkdf;
using test::FromHex;
using test::ToHex;

// Encrypts with our cipher, checks the expected result, and decrypts back.
void CheckCase(TSymmetricAlgorithm& c, TCipherMode mode, const TBytes& key, const TBytes& iv,
               const TBytes& plain, const std::string& expectedHex) {
  // Mode, key and IV are all in place before any data is touched. A case with an empty IV (ECB and
  // RC4) skips SetIV.
  c.SetMode(mode);
  c.SetKey(key);
  if (!iv.empty()) c.SetIV(iv);
  TBytes data = plain;
  c.Encrypt(data);
  EXPECT_EQ(test::ToHex(data), expectedHex);
  // Encryption moves the state on: the CBC chain, the CTR counter or the RC4 key stream position.
  // Key and IV are loaded again so that decryption starts from the same point; without this the
  // first decrypted block of a CBC or CTR case would come out wrong.
  c.SetKey(key);
  if (!iv.empty()) c.SetIV(iv);
  c.Decrypt(data);
  EXPECT_EQ(data, plain);
}

// Ties one openssl cipher name to our class, mode and sizes. KeyBytes also picks the variant:
// TCipher_3DES gets 16 bytes for des-ede and 24 for des-ede3.
struct TOpenSSLCase {
  const char* Name;  // openssl enc cipher name
  // A factory and not an object, so that each round starts with a fresh cipher and no state from
  // the round before.
  std::function<std::unique_ptr<TSymmetricAlgorithm>()> Create;
  TCipherMode Mode;
  size_t KeyBytes;
  size_t IVBytes;  // 0 for ECB and RC4
};

// Returns the base class pointer, which gives the instantiations one signature that fits
// TOpenSSLCase::Create.
template <class T>
std::unique_ptr<TSymmetricAlgorithm> Make() {
  return std::make_unique<T>();
}

// Encrypts random data with the openssl command line tool and passes its output to CheckCase as
// the expected result, three rounds per cipher.
TEST(QVCipherLegacyCrosscheck, OpenSSL) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl not found";
  // RC4 has no block mode. Its row carries cmECB and an IV size of 0, so CheckCase sets no IV for
  // it.
  const TOpenSSLCase cases[] = {
      {"bf-ecb", Make<TCipher_Blowfish>, cmECB, 16, 0},
      {"bf-cbc", Make<TCipher_Blowfish>, cmCBC, 16, 8},
      {"des-ecb", Make<TCipher_1DES>, cmECB, 8, 0},
      {"des-cbc", Make<TCipher_1DES>, cmCBC, 8, 8},
      {"des-ede", Make<TCipher_3DES>, cmECB, 16, 0},
      {"des-ede-cbc", Make<TCipher_3DES>, cmCBC, 16, 8},
      {"des-ede3", Make<TCipher_3DES>, cmECB, 24, 0},
      {"des-ede3-cbc", Make<TCipher_3DES>, cmCBC, 24, 8},
      {"cast5-ecb", Make<TCipher_Cast128>, cmECB, 16, 0},
      {"cast5-cbc", Make<TCipher_Cast128>, cmCBC, 16, 8},
      {"rc2-ecb", Make<TCipher_RC2>, cmECB, 16, 0},
      {"rc2-cbc", Make<TCipher_RC2>, cmCBC, 16, 8},
      {"rc2-40-cbc", Make<TCipher_RC2>, cmCBC, 5, 8},
      {"rc2-64-cbc", Make<TCipher_RC2>, cmCBC, 8, 8},
      {"rc4", Make<TCipher_RC4>, cmECB, 16, 0},
  };
  // The fixed seed repeats the same keys and data on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(20261227);
  for (const TOpenSSLCase& k : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(k.Name) + " round " + std::to_string(round));
      const TBytes key = test::RandomBytes(rng, k.KeyBytes);
      const TBytes iv = test::RandomBytes(rng, k.IVBytes);
      // Whole 8-byte blocks, from 8 to 320 bytes, because openssl refuses a partial block under
      // -nopad. A draw of 4 gives 8 * 5 = 40 bytes.
      size_t len = 8 * (1 + rng() % 40);
      // A stream cipher takes any length, so RC4 gets up to 7 bytes more, for example 47 instead
      // of 40. The name decides here, since the ECB rows have the same mode and IV size.
      if (k.Mode == cmECB && k.IVBytes == 0 && std::string(k.Name) == "rc4") len += rng() % 8;
      const TBytes plain = test::RandomBytes(rng, len);
      // Blowfish, CAST5, RC2, RC4 and single DES live in OpenSSL's legacy provider. The default
      // provider has to be named too, because it is no longer loaded by itself once another one is
      // given. -K passes the raw key, so no password derivation or salt header gets into the
      // output.
      std::string cmd = "openssl enc -provider legacy -provider default -e -nopad -" +
                        std::string(k.Name) + " -K " + test::ToHex(key);
      // openssl stops with an error when a CBC cipher gets -K without -iv.
      if (!iv.empty()) cmd += " -iv " + test::ToHex(iv);
      const auto r = test::RunCommandWithInput(
          cmd, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
      // Without a good exit code there is no expected value to compare with. The command is
      // printed so that it can be run by hand.
      ASSERT_EQ(r.ExitCode, 0) << cmd;
      auto c = k.Create();
      CheckCase(*c, k.Mode, key, iv, plain, ToHex(r.Output));
    }
  }
}

// Random cases from Debian's Python: variable key lengths, CTR, RC4, ChaCha20 and the
// ChaCha20-Poly1305 AEAD with and without additional data.
const char* KPythonScript = R"PY(
import os, random, sys
from Cryptodome.Cipher import Blowfish, DES, DES3, CAST, ARC2, ARC4, ChaCha20
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
rnd = random.Random(int(sys.argv[1]))
def rb(n): return bytes(rnd.getrandbits(8) for _ in range(n))
def emit(*f): print(' '.join(x if isinstance(x, str) else (x.hex() or '-') for x in f))
def blocks(mod, name, keylens, **kw):
    for klen in keylens:
        key = rb(klen)
        for mode in ('ecb', 'cbc', 'ctr'):
            n = 8 * rnd.randint(1, 30) + (rnd.randint(1, 7) if mode == 'ctr' else 0)
            data, iv = rb(n), rb(8)
            if mode == 'ecb': c = mod.new(key, mod.MODE_ECB, **kw); iv = b''
            elif mode == 'cbc': c = mod.new(key, mod.MODE_CBC, iv=iv, **kw)
            else: c = mod.new(key, mod.MODE_CTR, nonce=b'', initial_value=iv, **kw)
            emit(name, mode, key, iv, data, c.encrypt(data))
blocks(Blowfish, 'blowfish', [4, 5, 13, 16, 31, 56])
blocks(CAST, 'cast128', [5, 8, 10, 11, 15, 16])
blocks(DES, 'des', [8])
blocks(DES3, 'des3', [16, 24])
for klen in [5, 8, 16, 33, 128]:
    blocks(ARC2, 'rc2', [klen], effective_keylen=max(40, 8 * klen))
for klen in [5, 16, 100, 256]:
    key, data = rb(klen), rb(rnd.randint(1, 300))
    emit('rc4', 'ecb', key, b'', data, ARC4.new(key).encrypt(data))
for n in [1, 63, 64, 65, 300]:
    key, nonce, data = rb(32), rb(12), rb(n)
    emit('chacha20', 'ctr', key, nonce, data, ChaCha20.new(key=key, nonce=nonce).encrypt(data))
for alen, n in [(0, 0), (0, 37), (20, 64), (13, 200), (1, 1)]:
    key, nonce, aad, data = rb(32), rb(12), rb(alen), rb(n)
    out = ChaCha20Poly1305(key).encrypt(nonce, data, aad)
    emit('aead', 'gcm', key, nonce, data, out[:-16], aad, out[-16:])
)PY";

// Maps the first field of a script line to a cipher class. A name added to the script needs a line
// here, or it falls through to the last return.
std::unique_ptr<TSymmetricAlgorithm> CreateByName(const std::string& name) {
  if (name == "blowfish") return std::make_unique<TCipher_Blowfish>();
  if (name == "cast128") return std::make_unique<TCipher_Cast128>();
  if (name == "des") return std::make_unique<TCipher_1DES>();
  if (name == "des3") return std::make_unique<TCipher_3DES>();
  if (name == "rc2") return std::make_unique<TCipher_RC2>();
  if (name == "rc4") return std::make_unique<TCipher_RC4>();
  // Serves both the "chacha20" and the "aead" lines: the class runs as a plain stream cipher in
  // cmCTR and with a tag in cmGCM.
  return std::make_unique<TCipher_Chacha20Poly1305>();
}

TEST(QVCipherLegacyCrosscheck, Python) {
  if (!test::HavePythonModule("Cryptodome") || !test::HavePythonModule("cryptography"))
    GTEST_SKIP() << "Debian's python3-pycryptodome or python3-cryptography not installed";
  test::TTempDir dir;
  const auto script = dir / "cases.py";
  {
    // The inner scope ends with fclose, so the buffered text is written out before Python opens
    // the script.
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(KPythonScript, f);
    std::fclose(f);
  }
  // The 8 is the seed the script reads from argv[1]. With 2>&1 a Python traceback lands in
  // r.Output, where the assertion below prints it.
  const auto r =
      test::RunCommand(test::DebianPython() + " " + test::ShellQuote(script.string()) + " 8 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::istringstream lines(r.Output);
  std::string line;
  int count = 0;
  // The script writes "-" for an empty value, since an empty field would vanish between the spaces
  // and shift the fields after it.
  auto field = [](const std::string& s) { return s == "-" ? TBytes{} : test::HexBytes(s); };
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line.substr(0, 60));
    std::istringstream in(line);
    // Only "aead" lines have eight fields. On the others the last two reads fail at the end of the
    // line and leave aad and tag empty.
    std::string name, mode, key, iv, data, expected, aad, tag;
    in >> name >> mode >> key >> iv >> data >> expected >> aad >> tag;
    auto c = CreateByName(name);
    const TCipherMode m = mode == "ecb"   ? cmECB
                          : mode == "cbc" ? cmCBC
                          : mode == "ctr" ? cmCTR
                                          : cmGCM;
    if (name == "aead") {
      c->SetMode(cmGCM);
      c->SetKey(field(key));
      c->AAD = field(aad);
      c->SetIV(field(iv));
      TBytes buf = field(data);
      c->Encrypt(buf);
      // An empty message arrives as "-" while ToHex gives an empty string, hence the mapping.
      EXPECT_EQ(test::ToHex(buf), expected == "-" ? "" : expected);
      EXPECT_EQ(test::ToHex(c->GetTag()), tag);
      // The nonce is set again to restart the message, and Python's tag is handed over before
      // Decrypt. AAD is still in place from the encryption.
      c->SetIV(field(iv));
      c->SetExpectedTag(field(tag));
      c->Decrypt(buf);
      EXPECT_EQ(buf, field(data));
    } else {
      CheckCase(*c, m, field(key), field(iv), field(data), expected);
    }
    ++count;
  }
  // The script prints 74 lines: 60 from blocks(), 4 for RC4, 5 for ChaCha20 and 5 for the AEAD.
  // The loop alone would also pass on empty output.
  EXPECT_GE(count, 70);
}

// bcrypt_pbkdf over the little-endian Blowfish against Python's bcrypt; longer keys interleave
// the blocks of several counts.
TEST(QVCipherLegacyCrosscheck, BcryptPbkdf) {
  if (!test::HavePythonModule("bcrypt")) GTEST_SKIP() << "Debian's python3-bcrypt not installed";
  struct TCase {
    const char* Pass;
    const char* SaltHex;
    size_t Length;
    int Rounds;
  };
  // The output is built from 32-byte blocks: 16 bytes use part of one, 48 need two and 80 need
  // three.
  for (const TCase& c : {TCase{"secret", "009e604a6e419cd6a010ed980eea3d8a", 48, 16},
                         TCase{"x", "ff", 16, 1}, TCase{"a longer pass phrase", "aabbcc", 80, 3}}) {
    SCOPED_TRACE(c.Pass);
    // Python's bcrypt warns about low round counts such as these; -W ignore silences that, leaving
    // the hex line.
    const std::string cmd = test::DebianPython() +
                            " -W ignore -c \"import bcrypt; print(bcrypt.kdf(password=b'" + c.Pass +
                            "', salt=bytes.fromhex('" + c.SaltHex +
                            "'), desired_key_bytes=" + std::to_string(c.Length) +
                            ", rounds=" + std::to_string(c.Rounds) + ").hex())\"";
    const auto r = test::RunCommand(cmd);
    ASSERT_EQ(r.ExitCode, 0) << cmd;
    const std::string saltBytes = FromHex(c.SaltHex);
    const TBytes key2 =
        BcryptPbkdf(c.Pass, TBytes(saltBytes.begin(), saltBytes.end()), c.Length, c.Rounds);
    // print ends its line with a newline, so one is added to our side.
    EXPECT_EQ(ToHex(key2.data(), key2.size()) + "\n", r.Output);
  }
}

}  // namespace
}  // namespace tvx
