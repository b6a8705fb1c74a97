// The TLS 1.3 HKDF steps against `openssl kdf TLS13-KDF`: Expand-Label with and without a
// context, and the extract step that follows a "derived" secret, for SHA-256 and SHA-384.
#include <gtest/gtest.h>

#include <string>

#include "common/TestTools.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS13KeySchedule.h"

namespace tvx {
namespace {

// Maps the hash to the digest name the openssl command expects. Any value other than SHA-384 falls
// through to SHA256, so a further algorithm in the loops below needs its own case here.
const char* Digest(TZqHashAlgorithm Hash) {
  return Hash == TZqHashAlgorithm::haSHA2_384 ? "SHA384" : "SHA256";
}

TBytes OpenSsl(const std::string& Options, int32_t Length) {
  // The label prefix is passed as its own option, so callers give the bare label. Stderr is merged
  // into the output, so an error message from the tool reaches Hex as text and shows up in the
  // comparison.
  auto r = test::RunCommand("openssl kdf -keylen " + std::to_string(Length) +
                            " -kdfopt hexprefix:746c73313320 " + Options + " TLS13-KDF 2>&1");
  return test::Hex(r.Output);
}

// Gives repeatable test bytes: byte i is Seed + 7 * i modulo 256, so Pattern(3, 0x31) is 31 38 3f.
// The step is odd, so no value repeats within 256 bytes and a swapped or dropped byte changes the
// input.
TBytes Pattern(size_t Size, uint8_t Seed) {
  TBytes b(Size);
  for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>(Seed + i * 7);
  return b;
}

TEST(Tls13KdfOpenSsl, ExpandLabelMatches) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct TCase {
    const char* Label;
    int32_t ContextSize;  // -1: Hash.length (a transcript hash)
    int32_t Length;       // 0: Hash.length
  };
  const TCase cases[] = {{"key", 0, 16},        {"key", 0, 32},        {"iv", 0, 12},
                         {"finished", 0, 0},    {"traffic upd", 0, 0}, {"c hs traffic", -1, 0},
                         {"res binder", -1, 0}, {"resumption", 8, 0}};
  for (TZqHashAlgorithm hash : {TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_384}) {
    TTls13KeySchedule s(hash);
    const TBytes secret = Pattern(static_cast<size_t>(s.HashLength()), 0x31);
    for (const auto& c : cases) {
      // The "c hs traffic" and "res binder" cases use 32 context bytes under SHA-256 and 48 under
      // SHA-384, while "resumption" keeps its 8 under both.
      const size_t contextSize =
          static_cast<size_t>(c.ContextSize < 0 ? s.HashLength() : c.ContextSize);
      const TBytes context = Pattern(contextSize, 0xA0);
      const int32_t length = c.Length ? c.Length : s.HashLength();
      SCOPED_TRACE(std::string(Digest(hash)) + " " + c.Label);
      TBytes ours;
      s.HkdfExpandLabel(ours, secret, c.Label, context, length);
      // The label is put in single quotes because the command is one string and labels such as "c
      // hs traffic" contain spaces.
      EXPECT_EQ(ours, OpenSsl(std::string("-kdfopt digest:") + Digest(hash) +
                                  " -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" +
                                  test::ToHex(secret) + " -kdfopt label:" + "'" + c.Label +
                                  "' -kdfopt hexdata:" + test::ToHex(context),
                              length));
    }
  }
}

// OpenSSL's extract step runs Derive-Secret(salt, "derived", "") first: the handshake secret
// of an early secret and a shared secret.
TEST(Tls13KdfOpenSsl, ExtractAfterDerivedMatches) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  for (TZqHashAlgorithm hash : {TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_384}) {
    SCOPED_TRACE(Digest(hash));
    TTls13KeySchedule s(hash);
    const TBytes psk = Pattern(static_cast<size_t>(s.HashLength()), 0x11);
    const TBytes shared = Pattern(32, 0x55);
    TBytes early, handshake;
    // The two sides start from different points. openssl gets the raw early secret as salt and
    // derives from it itself, while ChainSecret after ComputeEarlySecret must already hold the
    // "derived" expansion, ready to be the salt of the next extract.
    s.HkdfExtract(early, {}, psk);
    s.ComputeEarlySecret(psk);
    s.HkdfExtract(handshake, s.ChainSecret, shared);
    EXPECT_EQ(handshake,
              OpenSsl(std::string("-kdfopt digest:") + Digest(hash) +
                          " -kdfopt mode:EXTRACT_ONLY -kdfopt hexkey:" + test::ToHex(shared) +
                          " -kdfopt hexsalt:" + test::ToHex(early) + " -kdfopt label:derived",
                      s.HashLength()));
  }
}

}  // namespace
}  // namespace tvx
