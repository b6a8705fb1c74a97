#include "sqlite/LiteCodec.h"

#include <cstring>
#include <new>

#include "core/QVHashAlgorithm.h"
#include "sqlite/LiteConsts.h"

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

// Leaves Message (nullptr: the code's own text) as the connection's error; answers Code.
int Fail(sqlite3* Db, int Code, const TResString* Message = nullptr) {
  LiteGlueSetError(Db, Code, Message ? ResText(*Message).c_str() : nullptr);
  return Code;
}

// A write transaction of the connection, or of database Index, is open.
bool InTransaction(sqlite3* Db, int Index) {
  return !sqlite3_get_autocommit(Db) ||
         LiteGlueBtreeTxnState(LiteGlueDbBtree(Db, Index)) == SQLITE_TXN_WRITE;
}

// Sets a new codec on database Index's pager; with Replace it takes the place of one there.
int InstallCodec(sqlite3* Db, int Index, const std::string& Key, uint8_t Algorithm, bool Replace) {
  Pager* pager = CodecGetPager(Db, Index);
  if (pager == nullptr || (!Replace && LiteGluePagerGetCodec(pager) != nullptr)) {
    return Fail(Db, SQLITE_ERROR);
  }
  auto codec = std::make_unique<TSQLiteCodec>(Key, Key, Algorithm);
  // The pager owns it from here (freeing one it replaces) and reports its page size at once.
  LiteGluePagerSetCodec(pager, CodecPageCallback, CodecSizeCallback, CodecFreeCallback,
                        codec.release());
  return SQLITE_OK;
}

// The algorithm a value of the "encryption" pragma names; leDefault for any other text.
uint8_t AlgorithmOfName(const char* Value) {
  // clang-format off
  static constexpr const char* cNames[] = {"TRIPLEDES", "BLOWFISH", "AES128", "AES192", "AES256", "CAST128", "RC4"};
  // clang-format on
  static_assert(std::size(cNames) == leDefault);
  if (Value == nullptr) return leDefault;
  for (uint8_t i = 0; i < leDefault; ++i) {
    if (sqlite3_stricmp(Value, cNames[i]) == 0) return i;
  }
  return leDefault;
}

int CodecSetKey(sqlite3* Db, int Index, const std::string& Key) {
  TSQLiteCodec* codec = CodecGetCodec(Db, Index);
  // Without a codec there is no algorithm: a key would leave the file plain.
  if (codec == nullptr)
    return Key.empty() ? SQLITE_OK : Fail(Db, SQLITE_ERROR, &LiteConsts::SDefaultAlgorithm);
  // An empty key would let plain pages into an encrypted file.
  if (Key.empty())
    return codec->HasKey() ? Fail(Db, SQLITE_ERROR, &LiteConsts::SEmptyKey) : SQLITE_OK;
  // Inside a transaction another key would write the pending pages under it, the rest of the
  // file and the journal staying under the old one.
  if (InTransaction(Db, Index) && (Key != codec->GetReadKey() || Key != codec->GetWriteKey())) {
    return Fail(Db, SQLITE_ERROR, &LiteConsts::SKeyInTransaction);
  }
  codec->SetReadKey(Key);
  codec->SetWriteKey(Key);
  // Pages read under the previous key are no image of the file under this one.
  LiteGluePagerClearCache(CodecGetPager(Db, Index));
  return SQLITE_OK;
}

int CodecRekeyDb(sqlite3* Db, int Index, const std::string& Key) {
  Btree* tree = LiteGlueDbBtree(Db, Index);
  Pager* pager = LiteGlueBtreePager(tree);
  if (pager == nullptr) return Fail(Db, SQLITE_ERROR);
  // The rewrite commits a transaction of its own: inside the caller's it would commit the
  // caller's changes out of reach of its rollback, or roll them back on failure.
  // A write transaction already open belongs to the caller or to a running statement.
  if (InTransaction(Db, Index)) return Fail(Db, SQLITE_ERROR, &LiteConsts::SKeyInTransaction);
  if (CodecGetCodec(Db, Index) == nullptr) CodecAttach(Db, Index, "", 0, leDefault);
  TSQLiteCodec* codec = CodecGetCodec(Db, Index);
  if (codec == nullptr)
    return Key.empty() ? SQLITE_OK : Fail(Db, SQLITE_ERROR, &LiteConsts::SDefaultAlgorithm);

  std::string oldKey = codec->GetReadKey();
  TKeyScope oldScope{oldKey};
  codec->SetWriteKey(Key);
  int rc = LiteGlueBtreeBeginTrans(tree, 1, nullptr);
  if (rc != SQLITE_OK) {
    codec->SetWriteKey(oldKey);
    return Fail(Db, rc);
  }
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
    return Fail(Db, rc);
  }
  codec->SetReadKey(Key);
  if (Key.empty()) LiteGluePagerSetCodec(pager, nullptr, nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

const sqlite3_codec cRecord = {CodecKeyV2,     CodecRekeyV2, CodecActivateSee,
                               CodecAttach,    CodecGetKey,  CodecPragma,
                               CodecAttachKey, CodecHasKey,  CodecVacuum};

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

bool TSQLiteCodec::HasKey() {
  std::lock_guard<std::mutex> guard(FLock);
  return FRead.HasKey() || FWrite.HasKey();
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
    if (index < 0) return Fail(Db, SQLITE_ERROR);
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    return CodecSetKey(Db, index, key);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
  }
}

int CodecRekeyV2(sqlite3* Db, const char* Name, const void* Key, int KeyLength) noexcept {
  try {
    const int index = DbIndexOf(Db, Name);
    if (index < 0) return Fail(Db, SQLITE_ERROR);
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    return CodecRekeyDb(Db, index, key);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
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
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    return InstallCodec(Db, Index, key, Algorithm, false);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
  }
}

int CodecAttachKey(sqlite3* Db, int Index, const void* Key, int KeyLength) noexcept {
  try {
    std::string key = KeyBytes(Key, KeyLength);
    TKeyScope scope{key};
    // The attached database takes main's algorithm; without one a key would stay unused.
    TSQLiteCodec* main = CodecGetCodec(Db, 0);
    if (main == nullptr) {
      return key.empty() ? SQLITE_OK : Fail(Db, SQLITE_ERROR, &LiteConsts::SDefaultAlgorithm);
    }
    return InstallCodec(Db, Index, key, main->GetAlgorithm(), false);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
  }
}

int CodecHasKey(sqlite3* Db, int Index) noexcept {
  try {
    TSQLiteCodec* codec = CodecGetCodec(Db, Index);
    return codec != nullptr && codec->HasKey();
  } catch (...) {
    return 1;  // keeps temporary data in memory
  }
}

int CodecVacuum(sqlite3* Db, int Index, int Copy) noexcept {
  try {
    TSQLiteCodec* source = CodecGetCodec(Db, Index);
    if (source == nullptr || !source->HasKey()) return SQLITE_OK;
    // The copy is written under the committed file's key, so no plain page of it reaches disk.
    std::string key = source->GetReadKey();
    TKeyScope scope{key};
    return InstallCodec(Db, Copy, key, source->GetAlgorithm(), true);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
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
  try {
    if (Name == nullptr || sqlite3_stricmp(Name, "encryption") != 0) return SQLITE_OK;
    uint8_t algorithm = AlgorithmOfName(Value);
    if (algorithm >= leDefault) return SQLITE_OK;
    if (Index > 1) {
      if (TSQLiteCodec* main = CodecGetCodec(Db, 0)) algorithm = main->GetAlgorithm();
    }
    TSQLiteCodec* codec = CodecGetCodec(Db, Index);
    if (codec == nullptr) return InstallCodec(Db, Index, {}, algorithm, false);
    if (codec->GetAlgorithm() == algorithm) return SQLITE_OK;
    // The keys stay: under another algorithm they would no longer read the file.
    if (codec->HasKey()) return Fail(Db, SQLITE_ERROR, &LiteConsts::SOtherAlgorithm);
    // A codec without keys passes every page unchanged: another one may take its place.
    return InstallCodec(Db, Index, {}, algorithm, true);
  } catch (...) {
    return Fail(Db, SQLITE_NOMEM);
  }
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
