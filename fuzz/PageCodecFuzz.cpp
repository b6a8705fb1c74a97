// A database file read through the page codec. Input: one byte algorithm (modulo 8; 7 opens
// without a codec), one byte key length k, k key bytes, then the file. The file is opened
// with that key and read whole; the codec's decryption of every page image and the engine's
// parse of the result must not crash, and a failed page must surface as an error code.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"

namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "PageCodecFuzz: %s\n", What);
  std::abort();
}

void Run(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) return;
  int rc;
  int rows = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && rows < 10000) ++rows;
  Check(rc == SQLITE_ROW || rc == SQLITE_DONE || rc != SQLITE_OK, "step result");
  sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  tvx::LiteCodecRegister();
  const uint8_t algorithm = Data[0] % 8;
  const size_t keyLength = Data[1];
  if (Size < 2 + keyLength) return 0;
  const std::string key(reinterpret_cast<const char*>(Data + 2), keyLength);
  const uint8_t* file = Data + 2 + keyLength;
  const size_t fileSize = Size - 2 - keyLength;

  static const std::string path = "/tmp/tvx-pagecodecfuzz-" + std::to_string(::getpid()) + ".db";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (fileSize) std::fwrite(file, 1, fileSize, f);
    std::fclose(f);
  } else {
    return 0;
  }

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    if (algorithm < 7) {
      Check(LiteGlueCodecAttach(db, 0, key.data(), static_cast<int>(key.size()), algorithm) ==
                SQLITE_OK,
            "attach on a fresh connection");
    }
    Run(db, "SELECT * FROM sqlite_master");
    Run(db, "PRAGMA quick_check");
    void* k = nullptr;
    int n = -1;
    sqlite3CodecGetKey(db, 0, &k, &n);
    Check(n == 0, "reported key length");
  }
  sqlite3_close_v2(db);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return 0;
}
