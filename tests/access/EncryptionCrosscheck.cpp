// The encryptor's key material, value regions and page form decrypted by independent tools:
// coreutils digests, the openssl command, and Debian's Python with pycryptodome.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "access/QVEncryption.h"
#include "common/TestTools.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

constexpr const char* cPyAlgorithms[] = {"DES3", "Blowfish", "AES", "AES", "AES", "CAST", "ARC4"};

TBytes RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 gen(Seed);
  TBytes r(Count);
  for (uint8_t& b : r) b = static_cast<uint8_t>(gen());
  return r;
}

TBytes Encrypt(TQVEncryptor& E, const TBytes& Plain) {
  TBytes out;
  uint32_t size = static_cast<uint32_t>(Plain.size());
  E.EncryptBuffer(out, Plain.data(), size);
  return out;
}

// The key the encryptor derived: the first K bytes of its key material.
std::string KeyHex(const TQVEncryptor& E) {
  const auto k = static_cast<size_t>(E.GetCipher()->GetKeySize());
  return test::ToHex(E.GetKeyMaterial().subspan(0, k));
}

// CBC decryption with the partial-block rule, and RC4 chained in 32-byte blocks around its
// key stream. Input lines: algorithm, key, IV, data (hex); output: the plaintext in hex.
const char* const cPyDecryptor = R"PY(
import sys
from Cryptodome.Cipher import AES, Blowfish, CAST, DES3, ARC4
mods = {'AES': AES, 'Blowfish': Blowfish, 'CAST': CAST, 'DES3': DES3}
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
for line in sys.stdin.read().split('\n'):
    if not line: continue
    alg, key, iv, data = line.split(' ')
    key, data = bytes.fromhex(key), bytes.fromhex(data)
    if alg == 'ARC4':
        bs = 32
        ks = ARC4.new(key)
        stream = lambda n: ks.encrypt(bytes(n))
    else:
        m = mods[alg]
        bs = m.block_size
        ecb = m.new(key, m.MODE_ECB)
    chain = (bytes.fromhex(iv) + bytes(32))[:bs]
    out = b''
    whole = len(data) - len(data) % bs
    for i in range(0, whole, bs):
        c = data[i:i + bs]
        p = xor(stream(bs), c) if alg == 'ARC4' else ecb.decrypt(c)
        out += xor(p, chain)
        chain = c
    tail = data[whole:]
    if tail:
        pad = xor(chain[:len(tail)], stream(len(tail))) if alg == 'ARC4' else ecb.encrypt(chain)
        out += xor(tail, pad)
    print(out.hex())
)PY";

class EncryptionCrosscheck : public ::testing::Test {
 protected:
  static std::vector<std::string> PyDecrypt(const std::string& Input) {
    const test::TCommandResult r = test::RunCommandWithInput(
        test::DebianPython() + " -c " + test::ShellQuote(cPyDecryptor) + " 2>&1", Input);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> lines;
    std::istringstream in(r.Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void NeedPython() {
    if (!test::HavePythonModule("Cryptodome"))
      GTEST_SKIP() << "Debian's /usr/bin/python3 with pycryptodome is not installed";
  }
  test::TTempDir FDir;
};

TEST_F(EncryptionCrosscheck, KeyMaterialIsTheFourDigestsOfTheUtf16Password) {
  for (const char* tool : {"sha1sum", "md5sum", "sha256sum", "sha512sum"})
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TQVEncryptor e;
  e.SetPassword("abc");
  std::string expected;
  for (const char* tool : {"sha1sum", "md5sum", "sha256sum", "sha512sum"}) {
    const test::TCommandResult r = test::RunCommand(std::string("printf 'a\\0b\\0c\\0' | ") + tool);
    ASSERT_EQ(r.ExitCode, 0);
    expected += r.Output.substr(0, r.Output.find(' '));
  }
  EXPECT_EQ(test::ToHex(e.GetKeyMaterial()), expected);
}

TEST_F(EncryptionCrosscheck, WholeBlockRegionsDecryptWithOpenssl) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct TCase {
    TQVEncryptionAlgorithm Algorithm;
    TQVEncDataHeader Header;
    TQVHashAlgorithm Hash;
    const char* Cipher;
    int Block;
  };
  // clang-format off
  const TCase cases[] = {
      {eaAES256,    ehTagAndHash, haSHA2_256, "-aes-256-cbc",   16},
      {eaAES128,    ehTag,        haSHA1,     "-aes-128-cbc",   16},
      {eaAES192,    ehTagAndHash, haSHA2_512, "-aes-192-cbc",   16},
      {eaTripleDES, ehTag,        haSHA1,     "-des-ede3-cbc",  8},
      {eaCast128,   ehTag,        haSHA1,     "-cast5-cbc",     8},
  };
  // clang-format on
  for (const TCase& c : cases) {
    for (size_t len : {0u, 5u, 40u, 100u}) {
      SCOPED_TRACE(testing::Message() << c.Cipher << " " << len);
      TQVEncryptor e;
      e.SetEncryptionAlgorithm(c.Algorithm);
      e.SetHashAlgorithm(c.Hash);
      e.SetDataHeader(c.Header);
      e.SetPassword("crosscheck");
      const TBytes plain = RandomBytes(len, static_cast<uint32_t>(len) + 1);
      const TBytes value = Encrypt(e, plain);
      const size_t digest = c.Header != ehTagAndHash ? 0 : c.Hash == haSHA2_256 ? 32 : 64;
      const size_t region = value.size() - 24 - digest;
      ASSERT_EQ(region % static_cast<size_t>(c.Block), 0u);
      const std::string in = (FDir / "region.bin").string();
      std::ofstream(in, std::ios::binary)
          .write(reinterpret_cast<const char*>(value.data() + 24),
                 static_cast<std::streamsize>(region));
      std::string iv = test::ToHex(std::span<const uint8_t>(value.data() + 16, 8));
      iv.resize(static_cast<size_t>(c.Block) * 2, '0');
      const test::TCommandResult r =
          test::RunCommand(std::string("openssl enc -d -nopad ") + c.Cipher +
                           " -provider legacy -provider default -K " + KeyHex(e) + " -iv " + iv +
                           " -in " + test::ShellQuote(in) + " | od -An -v -tx1 | tr -d ' \\n'");
      ASSERT_EQ(r.ExitCode, 0);
      ASSERT_EQ(r.Output.size(), region * 2);
      const TBytes got = test::HexBytes(r.Output);
      EXPECT_EQ(got[0] | got[1] << 8 | got[2] << 16 | uint32_t(got[3]) << 24, cEncFormatMarker);
      EXPECT_EQ(got[4] | got[5] << 8 | got[6] << 16 | uint32_t(got[7]) << 24, len);
      EXPECT_EQ(TBytes(got.begin() + 8, got.begin() + 8 + static_cast<ptrdiff_t>(len)), plain);
    }
  }
}

TEST_F(EncryptionCrosscheck, PartialBlocksAndRC4DecryptWithPycryptodome) {
  NeedPython();
  std::string input;
  std::vector<TBytes> plains;
  for (int a = eaTripleDES; a <= eaRC4; ++a) {
    for (size_t len : {0u, 3u, 13u, 64u, 77u}) {
      TQVEncryptor e;
      e.SetEncryptionAlgorithm(static_cast<TQVEncryptionAlgorithm>(a));
      e.SetHashAlgorithm(haSHA1);  // 20 bytes: the region ends in a partial block
      e.SetPassword("partial");
      const TBytes plain = RandomBytes(len, static_cast<uint32_t>(a * 100 + len));
      const TBytes value = Encrypt(e, plain);
      const size_t region = value.size() - 24 - 20;
      input += std::string(cPyAlgorithms[a]) + " " + KeyHex(e) + " " +
               test::ToHex(std::span<const uint8_t>(value.data() + 16, 8)) + " " +
               test::ToHex(std::span<const uint8_t>(value.data() + 24, region)) + "\n";
      plains.push_back(plain);
    }
  }
  const std::vector<std::string> lines = PyDecrypt(input);
  ASSERT_EQ(lines.size(), plains.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const TBytes got = test::HexBytes(lines[i]);
    ASSERT_GE(got.size(), 8 + plains[i].size());
    EXPECT_EQ(got[0] | got[1] << 8 | got[2] << 16 | uint32_t(got[3]) << 24, cEncFormatMarker);
    EXPECT_EQ(got[4] | got[5] << 8 | got[6] << 16 | uint32_t(got[7]) << 24, plains[i].size());
    EXPECT_EQ(TBytes(got.begin() + 8, got.begin() + 8 + static_cast<ptrdiff_t>(plains[i].size())),
              plains[i]);
  }
}

TEST_F(EncryptionCrosscheck, PageFormIsZeroIVCbcWithThePartialBlockRule) {
  NeedPython();
  std::string input;
  std::vector<TBytes> plains;
  for (int a = eaTripleDES; a <= eaRC4; ++a) {
    for (size_t len : {1u, 9u, 4099u}) {
      TQVEncryptor e;
      e.SetEncryptionAlgorithm(static_cast<TQVEncryptionAlgorithm>(a));
      e.SetDataHeader(ehNone);
      e.SetPassword("page");
      const TBytes plain = RandomBytes(len, static_cast<uint32_t>(a + len));
      Encrypt(e, RandomBytes(33, 1));  // an earlier operation changes nothing
      const TBytes value = Encrypt(e, plain);
      input += std::string(cPyAlgorithms[a]) + " " + KeyHex(e) + " 0000000000000000 " +
               test::ToHex(value) + "\n";
      plains.push_back(plain);
    }
  }
  const std::vector<std::string> lines = PyDecrypt(input);
  ASSERT_EQ(lines.size(), plains.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(test::HexBytes(lines[i]), plains[i]) << i;
}

}  // namespace
}  // namespace tvx
