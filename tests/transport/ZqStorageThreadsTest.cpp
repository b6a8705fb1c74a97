// A new file storage over the system CA folder shared by eight threads at once: each looks up
// another subject while the first look-up loads the items and builds the index, then uses
// the certificate's lazily built key and extensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {
namespace {

TEST(ZqStorageThreads, ConcurrentSubjectLookUpsInOneNewStorage) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("/etc/ssl/certs"))
    if (e.path().extension() == ".pem") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 8u);
  std::vector<std::shared_ptr<TZqCertificate>> wanted;
  for (size_t i = 0; i < 8; ++i) {
    std::ifstream in(files[i * (files.size() / 8)], std::ios::binary);
    const TBytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    wanted.push_back(std::make_shared<TZqCertificate>());
    wanted.back()->LoadFromBytes(data);
  }
  for (int round = 0; round < 3; ++round) {
    TZqFileStorage storage;
    storage.SetPath("/etc/ssl/certs");
    storage.SetCertificateExt("0");
    std::atomic<int> matches{0};
    test::RunTogether(8, [&](int I) {
      const auto& mine = wanted[static_cast<size_t>(I)];
      auto found = storage.GetCertificates().FindBySubjectName(mine->GetSubjectName());
      if (!found) return;
      // Every thread also reaches the shared certificates' lazily built parts.
      auto any = storage.GetCertificates().FindBySubjectName(wanted[0]->GetSubjectName());
      if (any && any->GetKey()->GetBitCount() > 0 && any->GetIsSelfSigned() &&
          any->GetExtensions().GetCount() >= 0 &&
          found->GetSubjectName().Equals(&mine->GetSubjectName()))
        ++matches;
    });
    EXPECT_EQ(matches.load(), 8);
  }
}

// One certificate in lists of several threads at once (a CMS message lists the certificates it
// carries): each list links the item only while no other list has, and unlinks only its own.
TEST(ZqStorageThreads, OneItemInFreeStandingListsOfEveryThread) {
  auto cert = std::make_shared<TZqCertificate>();
  constexpr int kThreads = 8;
  std::atomic<int> linked{0};
  test::RunTogether(kThreads, [&](int) {
    for (int round = 0; round < 200; ++round) {
      TZqCertificateList list;
      list.Add(cert);
      if (cert->GetList() == &list) ++linked;
      EXPECT_EQ(list.GetCount(), 1);
      if (round % 2) list.Remove(cert.get());
    }
  });
  EXPECT_GT(linked.load(), 0);
  EXPECT_EQ(cert->GetList(), nullptr);
}

}  // namespace
}  // namespace tvx
