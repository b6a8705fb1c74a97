// Processors on several threads at once over one storage and its shared certificate: the
// storage's lookup and the certificate's lazily built key are shared, every processor's
// work objects are its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/transport/ZqCMSTestTools.h"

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

}  // namespace
}  // namespace tvx
