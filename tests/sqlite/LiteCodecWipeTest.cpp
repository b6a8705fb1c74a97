// Keys never reach the heap's free list unwiped: this executable replaces the global operator
// new and delete, and while a test watches a byte pattern, every freed block is searched for
// it. Covers the codec's key copies, its key material and the engine entries that pass keys.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "access/QVEncryption.h"
#include "core/QVHash.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"
#include "tests/sqlite/LiteTestConnection.h"

namespace {

std::atomic<bool> gWatching{false};
unsigned char gPattern[64];
size_t gPatternLength = 0;
std::atomic<int> gFreedWithPattern{0};

void CheckFreed(void* p) {
  if (p == nullptr || !gWatching.load(std::memory_order_relaxed)) return;
  const size_t n = malloc_usable_size(p);
  if (n >= gPatternLength && memmem(p, n, gPattern, gPatternLength) != nullptr)
    gFreedWithPattern.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The replaced operators allocate with malloc, so free is their match; GCC cannot see that
// once a replaced delete is inlined into a caller of new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  CheckFreed(p);
  std::free(p);
}
#pragma GCC diagnostic pop

namespace tvx {
namespace {

template <class F>
int FreedBlocksHolding(const std::string& Secret, F Body) {
  std::memcpy(gPattern, Secret.data(), Secret.size());
  gPatternLength = Secret.size();
  gFreedWithPattern = 0;
  gWatching = true;
  Body();
  gWatching = false;
  return gFreedWithPattern.load();
}

// The first 16 bytes of the AES-256 key that Key derives (its SHA-1 over UTF-16LE).
std::string MaterialOf(const std::string& Key) {
  TBytes wide;
  for (char c : Key) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  THash_SHA1 sha1;
  TBytes d = sha1.ComputeHash(wide);
  return std::string(reinterpret_cast<const char*>(d.data()), 16);
}

const std::string cKey = "a key long enough for the heap: 0123456789";
const std::string cOther = "another key that is long enough: 9876543210";

TEST(LiteCodecWipe, TheWatchSeesAnUnwipedCopy) {
  EXPECT_GE(FreedBlocksHolding(cKey, [] { delete new std::string(cKey); }), 1);
}

TEST(LiteCodecWipe, CodecObjectsWipeKeysAndMaterial) {
  for (const std::string& secret : {cKey, MaterialOf(cKey)}) {
    SCOPED_TRACE(secret == cKey ? "key" : "key material");
    EXPECT_EQ(FreedBlocksHolding(secret,
                                 [] {
                                   for (uint8_t alg = leTripleDES; alg < leDefault; ++alg) {
                                     auto codec = std::make_unique<TSQLiteCodec>(cKey, cKey, alg);
                                     codec->SetPageSize(1024);
                                     uint8_t page[1024] = {};
                                     codec->Page(page, 2, 6);
                                     codec->SetPageSize(2048);
                                     codec->SetReadKey(cOther);
                                     codec->SetWriteKey("");
                                   }
                                 }),
              0);
  }
}

// The encryptor of field values derives its key material the same way: filling it must not
// free a block that holds a digest of the password.
TEST(LiteCodecWipe, EncryptorKeyMaterialIsNeverFreedUnwiped) {
  EXPECT_EQ(FreedBlocksHolding(MaterialOf(cKey),
                               [] {
                                 for (uint8_t alg = eaTripleDES; alg <= eaRC4; ++alg) {
                                   TQVEncryptor encryptor;
                                   encryptor.SetEncryptionAlgorithm(
                                       static_cast<TQVEncryptionAlgorithm>(alg));
                                   encryptor.SetPassword(cKey);
                                   encryptor.SetPassword(cOther);
                                 }
                               }),
            0);
}

TEST(LiteCodecWipe, EngineEntriesWipeKeyCopies) {
  LiteCodecRegister();
  const auto dir =
      std::filesystem::temp_directory_path() / ("tvx-codec-wipe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "w.db").string();
  for (const std::string& secret : {cKey, cOther, MaterialOf(cKey)}) {
    SCOPED_TRACE(secret == cKey ? "key" : secret == cOther ? "other key" : "key material");
    std::filesystem::remove(path);
    EXPECT_EQ(FreedBlocksHolding(
                  secret,
                  [&] {
                    sqlite3* db = nullptr;
                    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db,
                                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                              SQLITE_OK);
                    ASSERT_EQ(LiteGlueCodecAttach(db, 0, cKey.data(), -1, leAES256), SQLITE_OK);
                    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)",
                                           nullptr, nullptr, nullptr),
                              SQLITE_OK);
                    ASSERT_EQ(sqlite3_key(db, cKey.data(), static_cast<int>(cKey.size())), 0);
                    ASSERT_EQ(sqlite3_rekey(db, cOther.data(), -1), SQLITE_OK);
                    sqlite3_close_v2(db);
                  }),
              0);
  }
  std::filesystem::remove_all(dir);
}

TEST(LiteCodecWipe, ConnectionWipesItsKeyWhenItChangesAndWhenDestroyed) {
  auto connection = test::TTestLiteConnection::Create();
  connection->SetProp(prEncryptionKey, Variant(cKey));
  // A longer key takes a new buffer: the old one is freed.
  const std::string longer = cOther + cOther;
  EXPECT_EQ(
      FreedBlocksHolding(cKey, [&] { connection->SetProp(prEncryptionKey, Variant(longer)); }), 0);
  EXPECT_EQ(connection->EncryptionKey, longer);
  EXPECT_EQ(FreedBlocksHolding(cOther, [&] { connection.reset(); }), 0);
}

}  // namespace
}  // namespace tvx
