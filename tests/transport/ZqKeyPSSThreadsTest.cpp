// One RSA key shared by several signers at once, each with its own RSASSA-PSS parameters (as
// connections serving one certificate are): every signature carries the parameters its signer
// asked for, and the key's own parameters stay as loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {
namespace {

using H = TZqHashAlgorithm;
using S = TZqSSLSignatureScheme;

std::vector<uint8_t> KeyFile(const std::string& Name) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/keys/" + Name, std::ios::binary);
  EXPECT_TRUE(in.good()) << Name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TZqPSSParams Params(H Hash, int32_t Salt) {
  TZqPSSParams p;
  p.HashAlgorithm = p.MGFHashAlgorithm = Hash;
  p.SaltLength = Salt;
  return p;
}

TBytes Digest(H Hash, std::span<const uint8_t> Data) {
  return CipherFactory::CreateHash(Hash)->ComputeHash(Data);
}

void ExpectParams(const TZqPSSParams& Got, const TZqPSSParams& Want) {
  EXPECT_EQ(Got.HashAlgorithm, Want.HashAlgorithm);
  EXPECT_EQ(Got.MGFHashAlgorithm, Want.MGFHashAlgorithm);
  EXPECT_EQ(Got.SaltLength, Want.SaltLength);
  EXPECT_EQ(Got.TrailerField, Want.TrailerField);
}

// Round(thread, round) on six threads at once, twelve rounds each: the rounds that failed.
int FailedRounds(const std::function<bool(int, int)>& Round) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        try {
          if (!Round(t, i)) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  return failures.load();
}

// TLS signing: threads pick different rsa_pss_* schemes on one key; each signature is
// checked against the scheme's own parameters, not only by the signer's route back.
TEST(ZqKeyPSSThreads, TlsSchemesOnOneSharedKey) {
  struct TCase {
    const char* File;
    S Schemes[3];
  };
  const TCase cases[] = {
      {"rsa.pem", {S::ssRSA_PSS_RSAE_SHA256, S::ssRSA_PSS_RSAE_SHA384, S::ssRSA_PSS_RSAE_SHA512}},
      {"rsapss.pem", {S::ssRSA_PSS_PSS_SHA256, S::ssRSA_PSS_PSS_SHA384, S::ssRSA_PSS_PSS_SHA512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TZqKey key;
    key.LoadFromBytes(KeyFile(c.File));
    const TZqPSSParams loaded = key.PSSParams;
    const int failed = FailedRounds([&](int t, int i) {
      const S scheme = c.Schemes[(t + i) % 3];
      const H hash = TTls12Signatures::SchemeHash(scheme);
      const TBytes data{static_cast<uint8_t>(t), static_cast<uint8_t>(i), 'x'};
      const TBytes sig = TTls12Signatures::Sign(scheme, key, data);
      return TTls12Signatures::Verify(scheme, key, data, sig) &&
             key.VerifyHashPSS(Digest(hash, data), sig,
                               Params(hash, CipherFactory::GetHashSize(hash)));
    });
    EXPECT_EQ(failed, 0);
    ExpectParams(key.PSSParams, loaded);
  }
}

// The per-call key routines: different salt lengths and hashes on one key at once; a
// signature verifies under its own parameters and not under another salt length.
TEST(ZqKeyPSSThreads, PerCallParametersOnOneSharedKey) {
  TZqKey key;
  key.LoadFromBytes(KeyFile("rsa.pem"));
  const TZqPSSParams loaded = key.PSSParams;
  const TZqPSSParams sets[] = {Params(H::haSHA2_256, 0),  Params(H::haSHA2_256, 32),
                               Params(H::haSHA1, 20),     Params(H::haSHA2_384, 48),
                               Params(H::haSHA2_512, 64), Params(H::haSHA2_512, 7)};
  const int failed = FailedRounds([&](int t, int i) {
    const TZqPSSParams& p = sets[static_cast<size_t>(t + i) % std::size(sets)];
    const TBytes digest = Digest(p.HashAlgorithm, TBytes{static_cast<uint8_t>(t), 'y'});
    TBytes sig;
    key.SignHashPSS(sig, digest, p);
    TZqPSSParams other = p;
    other.SaltLength = p.SaltLength + 1;
    return key.VerifyHashPSS(digest, sig, p) && !key.VerifyHashPSS(digest, sig, other);
  });
  EXPECT_EQ(failed, 0);
  ExpectParams(key.PSSParams, loaded);
}

}  // namespace
}  // namespace tvx
