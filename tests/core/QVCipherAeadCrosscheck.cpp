// AES-GCM and ChaCha20-Poly1305 on every code path against Python's cryptography package
// (AESGCM, ChaCha20Poly1305): 2000 random cases each of keys, nonces, AAD and data.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipher.h"

namespace tvx {
namespace {

// Reads lines "ALG key nonce aad data" ("-" for empty) and prints the sealed bytes (cipher
// text then tag) for each.
const char* KScript = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
def h(s): return b"" if s == "-" else bytes.fromhex(s)
for line in sys.stdin:
    alg, k, n, a, d = line.split()
    c = (AESGCM if alg == "GCM" else ChaCha20Poly1305)(h(k))
    print(c.encrypt(h(n), h(d), h(a)).hex())
)PY";

struct TCase {
  bool ChaCha;
  TBytes Key, Nonce, AAD, Data;
};

// Takes one generator call per byte, so changing a length shifts the values drawn after it.
TBytes Random(std::mt19937& Rng, size_t N) {
  TBytes b(N);
  for (auto& v : b) v = static_cast<uint8_t>(Rng());
  return b;
}

TEST(AeadCrosscheck, AgreesWithPythonCryptographyOnEveryPath) {
  if (!test::HavePythonModule("cryptography"))
    GTEST_SKIP() << "Debian's python3 with the cryptography module is not installed";
  std::mt19937 rng(58);
  std::vector<TCase> cases;
  std::string input;
  // An empty field needs a placeholder: the script's split() would swallow it and the line would
  // unpack into too few values.
  auto hex = [](const TBytes& b) { return b.empty() ? std::string("-") : test::ToHex(b); };
  // Even cases are GCM and odd ones ChaCha20, 2000 of each.
  for (int i = 0; i < 4000; ++i) {
    TCase c;
    c.ChaCha = i % 2 == 1;
    // 16 + 8 * (0 to 2) gives the AES key lengths 16, 24 and 32.
    c.Key = Random(rng, c.ChaCha ? 32 : 16 + 8 * (rng() % 3));
    // Python's AESGCM takes nonces of 8 bytes and more; the cipher takes up to 16.
    c.Nonce = Random(rng, c.ChaCha || i % 5 ? 12 : 8 + rng() % 9);
    c.AAD = Random(rng, rng() % 4 == 0 ? 0 : rng() % 70);
    // Every 50th message has 16384 to 19383 bytes; the others stay below 1200 and may be empty.
    c.Data = Random(rng, i % 50 == 0 ? 16384 + rng() % 3000 : rng() % 1200);
    input += std::string(c.ChaCha ? "CHACHA " : "GCM ") + hex(c.Key) + " " + hex(c.Nonce) + " " +
             hex(c.AAD) + " " + hex(c.Data) + "\n";
    cases.push_back(std::move(c));
  }
  // One Python process answers the whole batch, one line per case in the same order.
  const auto r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(KScript), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream lines(r.Output);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    std::string sealed;
    ASSERT_TRUE(lines >> sealed);
    // The number is cast to TAesPath or TChaChaPath. Paths the CPU lacks are passed over silently,
    // so a case may check fewer than three.
    for (int path = 0; path < 3; ++path) {
      std::unique_ptr<TSymmetricAlgorithm> x;
      if (c.ChaCha) {
        if (!TCipher_Chacha20Poly1305::PathAvailable(static_cast<TChaChaPath>(path))) continue;
        auto p = std::make_unique<TCipher_Chacha20Poly1305>();
        // SetPath is called on the concrete class, before the pointer is moved to the base type.
        p->SetPath(static_cast<TChaChaPath>(path));
        x = std::move(p);
      } else {
        if (!TCipher_Rijndael::PathAvailable(static_cast<TAesPath>(path))) continue;
        auto p = std::make_unique<TCipher_Rijndael>();
        p->SetPath(static_cast<TAesPath>(path));
        x = std::move(p);
      }
      SCOPED_TRACE("case " + std::to_string(i) + (c.ChaCha ? " ChaCha20" : " GCM") + " path " +
                   std::to_string(path) + " length " + std::to_string(c.Data.size()));
      x->SetMode(cmGCM);
      x->SetKey(c.Key);
      x->AAD = c.AAD;
      x->SetIV(c.Nonce);
      TBytes buf = c.Data;
      x->Encrypt(buf);
      const TBytes tag = x->GetTag();
      // Python appends the tag to the cipher text, so the two are joined before comparing.
      ASSERT_EQ(test::ToHex(buf) + test::ToHex(tag), sealed);
      // Setting the nonce again starts a new message on the same object. Key, mode and AAD are
      // kept, and the expected tag must be in place before Decrypt, which works in place on buf.
      x->SetIV(c.Nonce);
      x->SetExpectedTag(tag);
      x->Decrypt(buf);
      ASSERT_EQ(buf, c.Data);
    }
  }
}

}  // namespace
}  // namespace tvx
