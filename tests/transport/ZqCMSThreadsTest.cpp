// Processors on several threads at once over one storage and its shared certificate: the
// storage's lookup and the certificate's lazily built key are shared, every processor's
// work objects are its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transport/ZqCMSTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {
namespace {

using namespace test;

TEST(ZqCMSThreads, ProcessorsShareOneStorage) {
  TZqStorage storage;
  auto cert = Pki("leaf-rsa");
  cert->SetItemName("signer");
  storage.GetCertificates().Add(cert);
  // The private key is linked once, before the threads start; the key itself is built on
  // first use by whichever thread comes first.
  cert->SetPrivateKey(PkiKey("leaf-rsa"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      try {
        TZqCMSProcessor p;
        p.SetStorage(&storage);
        p.SetCertificateName("signer");
        for (int i = 0; i < 4; ++i) {
          const TBytes content = Pattern(static_cast<size_t>(100 * t + i));
          TBytes message, back;
          p.SignAndEncrypt(message, content, i % 2 ? TZqCMSEncoding::cePEM : TZqCMSEncoding::ceDER);
          p.DecryptAndVerify(back, message);
          if (back != content) ++failures;
        }
        p.SetStorage(nullptr);
      } catch (...) {
        ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// RSASSA-PSS signers on several threads over one certificate, each with its own digest
// algorithm: the parameters of each signature are its own (hash and salt from its digest on
// a plain RSA key, the key's own on an RSASSA-PSS key) and every signature verifies.
TEST(ZqCMSThreads, PSSSignersShareOneKey) {
  const TZqHashAlgorithm digests[] = {TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_384,
                                      TZqHashAlgorithm::haSHA2_512};
  for (const char* name : {"leaf-rsa", "leaf-pss"}) {
    SCOPED_TRACE(name);
    const bool ownParams = std::string(name) == "leaf-pss";
    auto cert = Signer(name);
    (void)cert->GetKey();  // built before the threads start, as a loaded certificate is
    // Held by a storage, as a served certificate is: the lists of the signed data then never
    // take it over.
    TZqStorage storage;
    storage.GetCertificates().Add(cert);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        try {
          for (int i = 0; i < 4; ++i) {
            const TZqHashAlgorithm digest = digests[(t + i) % 3];
            auto info = TZqCMSSignerInfo::CreateForCertificateType(sitIssuerAndSerialNumber, cert);
            info->SetSignatureAlgorithmType(TZqSignatureAlgorithm::saRSA_PSS_Encryption);
            info->SetDigestHashAlgorithm(digest);
            TZqCMSSignedData sd;
            sd.InitData(Pattern(static_cast<size_t>(50 * t + i)));
            sd.Sign(info.get());
            TBytes der;
            sd.Encode(der, true);
            TZqCMSSignedData back;
            back.Decode(der);
            TZqPSSParams stated;
            stated.Decode(back.Signatures.GetSignature(0)->SignatureAlgorithm.GetParameters());
            const TZqHashAlgorithm want = ownParams ? TZqHashAlgorithm::haSHA2_256 : digest;
            if (stated.HashAlgorithm != want || stated.MGFHashAlgorithm != want ||
                stated.SaltLength != CipherFactory::GetHashSize(want))
              ++failures;
            back.VerifySignature(cert);
          }
        } catch (...) {
          ++failures;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
  }
}

}  // namespace
}  // namespace tvx
