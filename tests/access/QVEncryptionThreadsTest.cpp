// Encryptors on several threads share one random generator: every value decrypts and no two
// values get the same IV.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/QVEncryption.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

TEST(QVEncryptionThreads, SharedGeneratorGivesDistinctIVs) {
  constexpr int cThreads = 4, cValues = 500;
  std::mutex lock;
  std::set<std::string> ivs;
  std::vector<int> failures(cThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t) {
    threads.emplace_back([&, t] {
      TQVEncryptor e;  // one encryptor per thread: an encryptor itself is not shared
      e.SetEncryptionAlgorithm(t % 2 == 0 ? eaAES128 : eaBlowfish);
      e.SetPassword("threads");
      std::vector<std::string> mine;
      for (int i = 0; i < cValues; ++i) {
        const std::string plain = "value " + std::to_string(t) + "/" + std::to_string(i);
        TBytes value;
        uint32_t size = static_cast<uint32_t>(plain.size());
        e.EncryptBuffer(value, plain.data(), size);
        mine.emplace_back(reinterpret_cast<const char*>(value.data() + 16), 8);
        TQVDecryptedDataType status = ddtError;
        e.DecryptValue(value.data(), fdtBytes, size, status);
        if (status != ddtDecrypted ||
            std::string(reinterpret_cast<const char*>(value.data()), size) != plain)
          ++failures[static_cast<size_t>(t)];
      }
      const std::lock_guard<std::mutex> guard(lock);
      ivs.insert(mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < cThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
  EXPECT_EQ(ivs.size(), static_cast<size_t>(cThreads * cValues));
}

}  // namespace
}  // namespace tvx
