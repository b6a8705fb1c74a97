#include "sqlite/LiteCodec.h"

#include <cstring>
#include <new>

#include "core/QVHashAlgorithm.h"

namespace tvx {

namespace {

constexpr int cOpDecrypt = 3;
constexpr int cOpWriteDb = 6;
constexpr int cOpWriteJournal = 7;

// A key argument: the bytes up to the first zero byte, never beyond a non-negative length.
std::string KeyBytes(const void* Key, int KeyLength) {
  if (Key == nullptr) return {};
  const char* p = static_cast<const char*>(Key);
  size_t n = 0;
  if (KeyLength < 0) {
    n = std::strlen(p);
  } else {
    const void* zero = std::memchr(p, 0, static_cast<size_t>(KeyLength));
    n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p)
             : static_cast<size_t>(KeyLength);
  }
  return std::string(p, n);
}

// Wipes a key copy when it goes out of scope.
struct TKeyScope {
  std::string& Key;
  ~TKeyScope() { WipeMemory(Key.data(), Key.size()); }
};

Pager* CodecGetPager(sqlite3* Db, int Index) {
  return LiteGlueBtreePager(LiteGlueDbBtree(Db, Index));
}

// Index of the database called Name: nil, "" and "main" mean main; -1 when there is none.
int DbIndexOf(sqlite3* Db, const char* Name) {
  if (Name == nullptr || *Name == 0 || std::strcmp(Name, "main") == 0) return 0;
  const int count = LiteGlueDbCount(Db);
  for (int i = 0; i < count; ++i) {
    const char* name = LiteGlueDbName(Db, i);
    if (name && std::strcmp(name, Name) == 0) return i;
  }
  return -1;
}

void CodecSetKeyEx(sqlite3* Db, int Index, const std::string& Key, bool Read, uint8_t Algorithm) {
  if (Algorithm >= leDefault) return;
  if (CodecGetCodec(Db, Index) == nullptr) CodecAttach(Db, Index, "", 0, Algorithm);
  if (TSQLiteCodec* codec = CodecGetCodec(Db, Index)) {
    if (Read) {
      codec->SetReadKey(Key);
    } else {
      codec->SetWriteKey(Key);
    }
  }
}

int CodecSetKey(sqlite3* Db, int Index, const std::string& Key) {
  TSQLiteCodec* codec = CodecGetCodec(Db, Index);
  const uint8_t algorithm = codec ? codec->GetAlgorithm() : uint8_t{leDefault};
  // Inside a transaction another key would write the pending pages under it, the rest of the
  // file and the journal staying under the old one.
  const bool inTransaction = !sqlite3_get_autocommit(Db) ||
                             LiteGlueBtreeTxnState(LiteGlueDbBtree(Db, Index)) == SQLITE_TXN_WRITE;
  if (codec && inTransaction && (Key != codec->GetReadKey() || Key != codec->GetWriteKey())) {
    return SQLITE_ERROR;
  }
  CodecSetKeyEx(Db, Index, Key, true, algorithm);
  CodecSetKeyEx(Db, Index, Key, false, algorithm);
  // Pages read under the previous key are no image of the file under this one.
  if (codec) LiteGluePagerClearCache(CodecGetPager(Db, Index));
  return SQLITE_OK;
}

int CodecRekeyDb(sqlite3* Db, int Index, const std::string& Key) {
  Btree* tree = LiteGlueDbBtree(Db, Index);
  Pager* pager = LiteGlueBtreePager(tree);
  if (pager == nullptr) return SQLITE_ERROR;
  // The rewrite commits a transaction of its own: inside the caller's it would commit the
  // caller's changes out of reach of its rollback, or roll them back on failure.
  // A write transaction already open belongs to the caller or to a running statement.
  if (!sqlite3_get_autocommit(Db) || LiteGlueBtreeTxnState(tree) == SQLITE_TXN_WRITE) {
    return SQLITE_ERROR;
  }
  if (CodecGetCodec(Db, Index) == nullptr) CodecAttach(Db, Index, "", 0, leDefault);
  TSQLiteCodec* codec = CodecGetCodec(Db, Index);
  if (codec == nullptr) return SQLITE_ERROR;

  std::string oldKey = codec->GetReadKey();
  TKeyScope oldScope{oldKey};
  codec->SetWriteKey(Key);
  if (LiteGlueBtreeBeginTrans(tree, 1, nullptr) != SQLITE_OK) {
    codec->SetWriteKey(oldKey);
    return SQLITE_ERROR;
  }
  int rc = SQLITE_OK;
  const unsigned count = LiteGluePagerPagecount(pager);
  for (unsigned page = 1; page <= count && rc == SQLITE_OK; ++page) {
    if (LiteGluePagerIsLockPage(pager, page)) continue;
    rc = LiteGluePagerRewrite(pager, page);
  }
  if (rc == SQLITE_OK) rc = LiteGlueBtreeCommit(tree);
  if (rc != SQLITE_OK) {
    // The file keeps the old key: so must every later write.
    LiteGlueBtreeRollback(tree, rc, 0);
    codec->SetWriteKey(oldKey);
    return rc;
  }
  codec->SetReadKey(Key);
  if (Key.empty()) LiteGluePagerSetCodec(pager, nullptr, nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

const sqlite3_codec cRecord = {CodecKeyV2,  CodecRekeyV2, CodecActivateSee,
                               CodecAttach, CodecGetKey,  CodecPragma};

}  // namespace

TSQLiteCodec::TSQLiteCodec(const std::string& ReadKey, const std::string& WriteKey,
                           uint8_t Algorithm)
    : FRead(static_cast<TLiteEncryptionAlgorithm>(Algorithm)),
      FWrite(static_cast<TLiteEncryptionAlgorithm>(Algorithm)),
      FAlgorithm(Algorithm) {
  FRead.SetPassword(ReadKey);
  FWrite.SetPassword(WriteKey);
}

TSQLiteCodec::~TSQLiteCodec() { FreeBuffer(); }

void TSQLiteCodec::FreeBuffer() {
  if (FWriteBuffer) WipeMemory(FWriteBuffer.get(), static_cast<size_t>(FPageSize));
  FWriteBuffer.reset();
}

void TSQLiteCodec::SetPageSize(int32_t Size) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Size == FPageSize && FWriteBuffer) return;
  FreeBuffer();
  FPageSize = 0;
  if (Size <= 0) return;
  FWriteBuffer.reset(new uint8_t[static_cast<size_t>(Size)]);
  FPageSize = Size;
}

void TSQLiteCodec::SetReadKey(const std::string& Key) {
  std::lock_guard<std::mutex> guard(FLock);
  FRead.SetPassword(Key);
}

void TSQLiteCodec::SetWriteKey(const std::string& Key) {
  std::lock_guard<std::mutex> guard(FLock);
  FWrite.SetPassword(Key);
}

void* TSQLiteCodec::Page(void* Data, uint32_t PageNo, int Op) {
  std::lock_guard<std::mutex> guard(FLock);
  auto* page = static_cast<uint8_t*>(Data);
  size_t start = PageNo == 1 ? 100 : 0;
  switch (Op) {
    case cOpDecrypt: {
      if (!FRead.HasKey()) return Data;
      if (FPageSize <= static_cast<int32_t>(start)) return nullptr;
      // A legacy page 1 keeps only bytes 0 to 15 plain: bytes 21 to 23 are then cipher text.
      if (PageNo == 1 && !(page[21] == 64 && page[22] == 32 && page[23] == 32)) start = 16;
      FRead.Decrypt(page + start, static_cast<size_t>(FPageSize) - start);
      return Data;
    }
    case cOpWriteDb:
    case cOpWriteJournal: {
      TLitePageCipher& cipher = Op == cOpWriteDb ? FWrite : FRead;
      if (!cipher.HasKey()) return Data;
      if (FPageSize <= static_cast<int32_t>(start) || !FWriteBuffer) return nullptr;
      const size_t size = static_cast<size_t>(FPageSize);
      const uint8_t* out = cipher.Encrypt(page + start, size - start);
      if (start == 0) return const_cast<uint8_t*>(out);
      // Page 1: the plain header, then the cipher text.
      std::memcpy(FWriteBuffer.get(), page, start);
      std::memcpy(FWriteBuffer.get() + start, out, size - start);
      return FWriteBuffer.get();
    }
    default:
      return Data;
  }
}

void* CodecPageCallback(void* Codec, void* Data, unsigned PageNo, int Op) noexcept {
  if (Codec == nullptr) return Data;
  try {
    return static_cast<TSQLiteCodec*>(Codec)->Page(Data, PageNo, Op);
  } catch (...) {
    return nullptr;
  }
}

void CodecSizeCallback(void* Codec, int PageSize, int Reserve) noexcept {
  (void)Reserve;  // no reserve bytes are used
  if (Codec == nullptr) return;
  try {
    static_cast<TSQLiteCodec*>(Codec)->SetPageSize(PageSize);
  } catch (...) {
    // Without a buffer every page fails, which the engine reports.
  }
}

void CodecFreeCallback(void* Codec) noexcept { delete static_cast<TSQLiteCodec*>(Codec); }

TSQLiteCodec* CodecGetCodec(sqlite3* Db, int Index) {
  Pager* pager = CodecGetPager(Db, Index);
  return pager ? static_cast<TSQLiteCodec*>(LiteGluePagerGetCodec(pager)) : nullptr;
}

int CodecKeyV2(sqlite3* Db, const char* Name, const void* Key, int KeyLength) noexcept {
  try {
    const int index = DbIndexOf(Db, Name);
    if (index < 0) return SQLITE_ERROR;
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    return CodecSetKey(Db, index, key);
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int CodecRekeyV2(sqlite3* Db, const char* Name, const void* Key, int KeyLength) noexcept {
  try {
    const int index = DbIndexOf(Db, Name);
    if (index < 0) return SQLITE_ERROR;
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    return CodecRekeyDb(Db, index, key);
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

void CodecActivateSee(const char* PassPhrase) noexcept { (void)PassPhrase; }

int CodecAttach(sqlite3* Db, int Index, const void* Key, int KeyLength,
                unsigned char Algorithm) noexcept {
  try {
    if (Index > 1) {
      if (TSQLiteCodec* main = CodecGetCodec(Db, 0)) Algorithm = main->GetAlgorithm();
    }
    if (Algorithm >= leDefault) return SQLITE_OK;
    Pager* pager = CodecGetPager(Db, Index);
    if (pager == nullptr || LiteGluePagerGetCodec(pager) != nullptr) return SQLITE_ERROR;
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    auto codec = std::make_unique<TSQLiteCodec>(key, key, Algorithm);
    // The pager owns it from here and reports its page size at once.
    LiteGluePagerSetCodec(pager, CodecPageCallback, CodecSizeCallback, CodecFreeCallback,
                          codec.release());
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

void CodecGetKey(sqlite3* Db, int Index, void** Key, int* KeyLength) noexcept {
  *Key = nullptr;
  *KeyLength = 0;
  if (TSQLiteCodec* codec = CodecGetCodec(Db, Index)) {
    *Key = const_cast<char*>(codec->GetReadKey().c_str());
  }
}

int CodecPragma(sqlite3* Db, int Index, const char* Name, const char* Value) noexcept {
  (void)Db, (void)Index, (void)Name, (void)Value;
  return SQLITE_OK;
}

void LiteCodecRegister() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_codec_set(&cRecord);
    // The engine's own set-up, once and here: first opens racing on several threads would
    // each run it.
    sqlite3_initialize();
  });
}

void LiteEngineShutdown() noexcept { sqlite3_shutdown(); }

}  // namespace tvx
