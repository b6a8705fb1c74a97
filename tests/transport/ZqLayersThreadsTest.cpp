// The record lock: several threads sending at once under AES-GCM leave whole records in the
// pipe that a peer opens in order, with every thread's data intact.
#include <gtest/gtest.h>

#include <thread>

#include "tests/transport/ZqRecordTestTools.h"

namespace tvx {
namespace {

TEST(RecordLayerThreads, ConcurrentSendersProduceWholeRecords) {
  using CA = TZqSSLCipherAlgorithm;
  test::TRecordEnd c(TZqSSLConnectionEnd::ceClient), s(TZqSSLConnectionEnd::ceServer);
  test::InstallKeys(c, CA::caECDHE_RSA_AES_128_GCM_SHA256, true, false);
  test::InstallKeys(s, CA::caECDHE_RSA_AES_128_GCM_SHA256, false, true);
  constexpr int kThreads = 4, kRecords = 300, kSize = 700;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TBytes data(kSize, static_cast<uint8_t>('A' + t));
      for (int i = 0; i < kRecords; ++i)
        c.Layer->SendData(data.data(), kSize, TZqContentType::ctApplicationData);
    });
  for (auto& th : threads) th.join();
  int32_t needed = 0;
  ASSERT_EQ(s.Feed(c.Drain(), needed), TZqSSLStatus::ssOK);
  EXPECT_LE(needed, 0);
  const TBytes got = s.ReadAll();
  ASSERT_EQ(got.size(), size_t{kThreads} * kRecords * kSize);
  // Each record is one thread's bytes; every thread sent kRecords of them.
  int counts[kThreads] = {};
  for (size_t p = 0; p < got.size(); p += kSize) {
    const uint8_t who = got[p];
    ASSERT_GE(who, 'A');
    ASSERT_LT(who, 'A' + kThreads);
    for (size_t i = 1; i < kSize; ++i) ASSERT_EQ(got[p + i], who);
    ++counts[who - 'A'];
  }
  for (int n : counts) EXPECT_EQ(n, kRecords);
  EXPECT_EQ(s.Layer->ReadSequence, kThreads * kRecords);
}

}  // namespace
}  // namespace tvx
