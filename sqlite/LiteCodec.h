// The page codec of the built-in engine: one TSQLiteCodec per database whose pager carries a
// codec. Pages are decrypted in place after reading and handed back as an encrypted copy for
// writing, so the page cache holds plain pages and every file encrypted ones. Page 1 keeps its
// first 100 bytes (the database header) plain; every other page is encrypted whole.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sqlite/LiteCodecCipher.h"
#include "sqlite/engine/LiteGlue.h"

namespace tvx {

class TSQLiteCodec {
 public:
  TSQLiteCodec(const std::string& ReadKey, const std::string& WriteKey, uint8_t Algorithm);
  ~TSQLiteCodec();
  TSQLiteCodec(const TSQLiteCodec&) = delete;
  TSQLiteCodec& operator=(const TSQLiteCodec&) = delete;

  // Sizes the buffer of page 1's encrypted copy; the same size keeps it.
  void SetPageSize(int32_t Size);
  // Either key is not empty.
  bool HasKey();
  void SetReadKey(const std::string& Key);
  void SetWriteKey(const std::string& Key);
  // The image to use for page PageNo under operation Op (3 decrypt in place; 6 encrypt for the
  // database file and WAL with the write key; 7 encrypt for the journals with the read key,
  // the key of the committed file); nullptr on failure.
  void* Page(void* Data, uint32_t PageNo, int Op);

  uint8_t GetAlgorithm() const { return FAlgorithm; }
  int32_t GetPageSize() const { return FPageSize; }
  const uint8_t* GetWriteBuffer() const { return FWriteBuffer.get(); }
  // The read key; the pointer stays valid until the key changes.
  const std::string& GetReadKey() const { return FRead.GetPassword(); }
  const std::string& GetWriteKey() const { return FWrite.GetPassword(); }

 private:
  void FreeBuffer();

  int32_t FPageSize = 0;
  std::unique_ptr<uint8_t[]> FWriteBuffer;
  TLitePageCipher FRead;
  TLitePageCipher FWrite;
  uint8_t FAlgorithm;
  std::mutex FLock;
};

// Pager callbacks; none lets an exception out.
void* CodecPageCallback(void* Codec, void* Data, unsigned PageNo, int Op) noexcept;
void CodecSizeCallback(void* Codec, int PageSize, int Reserve) noexcept;
void CodecFreeCallback(void* Codec) noexcept;

// The hook record's entries (the glue calls them with the connection's mutexes held).
int CodecKeyV2(sqlite3* Db, const char* Name, const void* Key, int KeyLength) noexcept;
int CodecRekeyV2(sqlite3* Db, const char* Name, const void* Key, int KeyLength) noexcept;
void CodecActivateSee(const char* PassPhrase) noexcept;
int CodecAttach(sqlite3* Db, int Index, const void* Key, int KeyLength,
                unsigned char Algorithm) noexcept;
void CodecGetKey(sqlite3* Db, int Index, void** Key, int* KeyLength) noexcept;
// "encryption" attaches a codec of the named algorithm to a database without one; the same
// algorithm again does nothing, another fails on a keyed codec and replaces one without keys.
int CodecPragma(sqlite3* Db, int Index, const char* Name, const char* Value) noexcept;
// ATTACH's key for the new database Index: a codec with main's algorithm.
int CodecAttachKey(sqlite3* Db, int Index, const void* Key, int KeyLength) noexcept;
int CodecHasKey(sqlite3* Db, int Index) noexcept;
// VACUUM's copy Copy of database Index gets a codec of Index's algorithm and key.
int CodecVacuum(sqlite3* Db, int Index, int Copy) noexcept;

// The codec of database Index, or nullptr (callers hold the connection's mutexes).
TSQLiteCodec* CodecGetCodec(sqlite3* Db, int Index);

// Hands the hook record to the engine once: at library start and before the first open
// through the binding table.
void LiteCodecRegister();

// The built-in engine's stop (sqlite3_shutdown), last in the library's stop sequence.
void LiteEngineShutdown() noexcept;

}  // namespace tvx
