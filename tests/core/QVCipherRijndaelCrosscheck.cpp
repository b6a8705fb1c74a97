// AES in ECB, CBC (with the partial-last-block rule), CTR and GCM against Python's
// cryptography package on random keys, IVs, AAD and data, on both code paths.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipher.h"

namespace tvx {
namespace {

// Reads lines "MODE key iv aad data" ("-" for empty) and prints "cipher tag" for each.
// CBCTAIL is CBC over the whole blocks, then the tail XORed with the encryption of the last
// cipher block (or of the IV when there is no whole block).
const char* kScript = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
def h(s): return b"" if s == "-" else bytes.fromhex(s)
def ecb(k, b):
    e = Cipher(algorithms.AES(k), modes.ECB()).encryptor(); return e.update(b) + e.finalize()
for line in sys.stdin:
    m, k, iv, aad, d = line.split()
    k, iv, aad, d = h(k), h(iv), h(aad), h(d)
    tag = b""
    if m == "ECB":
        c = ecb(k, d)
    elif m == "CBCTAIL":
        n = len(d) // 16 * 16
        e = Cipher(algorithms.AES(k), modes.CBC(iv)).encryptor()
        c = e.update(d[:n]) + e.finalize()
        last = c[-16:] if n else iv
        ks = ecb(k, last)
        c += bytes(a ^ b for a, b in zip(d[n:], ks))
    elif m == "CTR":
        e = Cipher(algorithms.AES(k), modes.CTR(iv)).encryptor(); c = e.update(d) + e.finalize()
    else:
        e = Cipher(algorithms.AES(k), modes.GCM(iv)).encryptor()
        e.authenticate_additional_data(aad)
        c = e.update(d) + e.finalize(); tag = e.tag
    print((c.hex() or "-") + " " + (tag.hex() or "-"))
)PY";

struct TCase {
  TCipherMode Mode;
  TBytes Key, IV, AAD, Data;
};

class RijndaelCrosscheck : public ::testing::TestWithParam<bool> {};

TEST_P(RijndaelCrosscheck, AgreesWithPythonCryptography) {
  if (!test::HavePythonModule("cryptography"))
    GTEST_SKIP() << "Debian's python3 with the cryptography module is not installed";
  if (GetParam() && !TCipher_Rijndael::HardwarePathAvailable())
    GTEST_SKIP() << "CPU has no AES-NI/PCLMULQDQ";
  std::mt19937 rng(GetParam() ? 4242 : 2424);
  std::vector<TCase> cases;
  std::string input;
  const char* names[] = {"ECB", "CBCTAIL", "CTR", "GCM"};
  for (int i = 0; i < 240; ++i) {
    TCase c;
    c.Mode = static_cast<TCipherMode>(i % 4);
    c.Key = test::RandomBytes(rng, 16 + 8 * (rng() % 3));
    size_t len = i % 24 == 0 ? 2000 + rng() % 5000 : rng() % 200;
    if (c.Mode == cmECB) len = len / 16 * 16;
    c.Data = test::RandomBytes(rng, len);
    if (c.Mode == cmGCM) {
      c.IV =
          test::RandomBytes(rng, i % 3 == 0 ? 12 : 8 + rng() % 9);  // Python takes 8 bytes and more
      c.AAD = test::RandomBytes(rng, rng() % 3 == 0 ? 0 : rng() % 100);
    } else if (c.Mode != cmECB) {
      c.IV = test::RandomBytes(rng, 16);
      if (c.Mode == cmCTR) c.IV[0] = 0;  // keeps the counter's carry out of byte 0
    }
    auto hex = [](const TBytes& b) { return b.empty() ? std::string("-") : test::ToHex(b); };
    input += std::string(names[c.Mode]) + " " + hex(c.Key) + " " + hex(c.IV) + " " + hex(c.AAD) +
             " " + hex(c.Data) + "\n";
    cases.push_back(std::move(c));
  }
  const auto r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(kScript), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream lines(r.Output);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " " + names[c.Mode] + " length " +
                 std::to_string(c.Data.size()) + " IV " + std::to_string(c.IV.size()));
    std::string cipher, tag;
    ASSERT_TRUE(lines >> cipher >> tag);
    TCipher_Rijndael aes;
    aes.SetUseHardware(GetParam());
    aes.SetMode(c.Mode);
    aes.SetKey(c.Key);
    aes.AAD = c.AAD;
    if (!c.IV.empty()) aes.SetIV(c.IV);
    TBytes buf = c.Data;
    aes.Encrypt(buf);
    EXPECT_EQ(buf.empty() ? "-" : test::ToHex(buf), cipher);
    if (c.Mode == cmGCM) {
      EXPECT_EQ(test::ToHex(aes.GetTag()), tag);
    }
    // And back.
    if (!c.IV.empty()) aes.SetIV(c.IV);
    if (c.Mode == cmGCM) aes.SetExpectedTag(aes.GetTag());
    aes.Decrypt(buf);
    EXPECT_EQ(buf, c.Data);
  }
}

INSTANTIATE_TEST_SUITE_P(, RijndaelCrosscheck, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AesNi" : "Portable"; });

}  // namespace
}  // namespace tvx
