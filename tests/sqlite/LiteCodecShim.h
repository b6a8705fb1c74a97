// A VFS over the default one for the codec tests: scans every write for a marker (per file),
// counts writes and memory-mapped fetches, and fails writes on request.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tvx::test {
struct TShim {
  sqlite3_vfs Vfs{};
  sqlite3_vfs* Real = nullptr;
  std::string Marker;
  std::atomic<int> MarkerWrites{0};
  std::atomic<int> Writes{0};
  std::atomic<int> Fetches{0};
  std::atomic<int> FailWritesAfter{-1};
  // Base names of the files a marker write went to ("" for temporary files), and the writes
  // per file; guarded by Lock.
  std::mutex Lock;
  std::set<std::string> MarkerFiles;
  std::map<std::string, int> FileWrites;

  void Reset(const std::string& AMarker = {}) {
    std::lock_guard<std::mutex> guard(Lock);
    Marker = AMarker;
    MarkerWrites = 0;
    Writes = 0;
    Fetches = 0;
    FailWritesAfter = -1;
    MarkerFiles.clear();
    FileWrites.clear();
  }
  int WritesTo(const std::string& Name) {
    std::lock_guard<std::mutex> guard(Lock);
    auto it = FileWrites.find(Name);
    return it == FileWrites.end() ? 0 : it->second;
  }
};
inline TShim gShim;

struct TShimFile {
  sqlite3_file Base;
  sqlite3_file* Real;
  const char* Name;  // valid until the file closes; nil for a temporary file
};
inline sqlite3_file* RealOf(sqlite3_file* F) { return reinterpret_cast<TShimFile*>(F)->Real; }

inline int ShimClose(sqlite3_file* F) {
  int rc = RealOf(F)->pMethods ? RealOf(F)->pMethods->xClose(RealOf(F)) : SQLITE_OK;
  sqlite3_free(RealOf(F));
  return rc;
}
inline int ShimRead(sqlite3_file* F, void* P, int N, sqlite3_int64 O) {
  return RealOf(F)->pMethods->xRead(RealOf(F), P, N, O);
}
inline int ShimWrite(sqlite3_file* F, const void* P, int N, sqlite3_int64 O) {
  const int n = ++gShim.Writes;
  if (gShim.FailWritesAfter >= 0 && n > gShim.FailWritesAfter) return SQLITE_IOERR_WRITE;
  const char* path = reinterpret_cast<TShimFile*>(F)->Name;
  const std::string name = path ? std::filesystem::path(path).filename().string() : "";
  std::lock_guard<std::mutex> guard(gShim.Lock);
  ++gShim.FileWrites[name];
  if (!gShim.Marker.empty()) {
    std::string_view data(static_cast<const char*>(P), static_cast<size_t>(N));
    if (data.find(gShim.Marker) != std::string_view::npos) {
      ++gShim.MarkerWrites;
      gShim.MarkerFiles.insert(name);
    }
  }
  return RealOf(F)->pMethods->xWrite(RealOf(F), P, N, O);
}
inline int ShimTruncate(sqlite3_file* F, sqlite3_int64 S) {
  return RealOf(F)->pMethods->xTruncate(RealOf(F), S);
}
inline int ShimSync(sqlite3_file* F, int Flags) {
  return RealOf(F)->pMethods->xSync(RealOf(F), Flags);
}
inline int ShimFileSize(sqlite3_file* F, sqlite3_int64* S) {
  return RealOf(F)->pMethods->xFileSize(RealOf(F), S);
}
inline int ShimLock(sqlite3_file* F, int L) { return RealOf(F)->pMethods->xLock(RealOf(F), L); }
inline int ShimUnlock(sqlite3_file* F, int L) { return RealOf(F)->pMethods->xUnlock(RealOf(F), L); }
inline int ShimCheckLock(sqlite3_file* F, int* R) {
  return RealOf(F)->pMethods->xCheckReservedLock(RealOf(F), R);
}
inline int ShimFileControl(sqlite3_file* F, int Op, void* A) {
  return RealOf(F)->pMethods->xFileControl(RealOf(F), Op, A);
}
inline int ShimSectorSize(sqlite3_file* F) { return RealOf(F)->pMethods->xSectorSize(RealOf(F)); }
inline int ShimDevice(sqlite3_file* F) {
  return RealOf(F)->pMethods->xDeviceCharacteristics(RealOf(F));
}
inline int ShimShmMap(sqlite3_file* F, int R, int S, int E, void volatile** P) {
  return RealOf(F)->pMethods->xShmMap(RealOf(F), R, S, E, P);
}
inline int ShimShmLock(sqlite3_file* F, int O, int N, int Flags) {
  return RealOf(F)->pMethods->xShmLock(RealOf(F), O, N, Flags);
}
inline void ShimShmBarrier(sqlite3_file* F) { RealOf(F)->pMethods->xShmBarrier(RealOf(F)); }
inline int ShimShmUnmap(sqlite3_file* F, int D) {
  return RealOf(F)->pMethods->xShmUnmap(RealOf(F), D);
}
inline int ShimFetch(sqlite3_file* F, sqlite3_int64 O, int N, void** P) {
  ++gShim.Fetches;
  return RealOf(F)->pMethods->xFetch(RealOf(F), O, N, P);
}
inline int ShimUnfetch(sqlite3_file* F, sqlite3_int64 O, void* P) {
  return RealOf(F)->pMethods->xUnfetch(RealOf(F), O, P);
}

inline const sqlite3_io_methods cShimMethods = {3,
                                                ShimClose,
                                                ShimRead,
                                                ShimWrite,
                                                ShimTruncate,
                                                ShimSync,
                                                ShimFileSize,
                                                ShimLock,
                                                ShimUnlock,
                                                ShimCheckLock,
                                                ShimFileControl,
                                                ShimSectorSize,
                                                ShimDevice,
                                                ShimShmMap,
                                                ShimShmLock,
                                                ShimShmBarrier,
                                                ShimShmUnmap,
                                                ShimFetch,
                                                ShimUnfetch};

inline int ShimOpen(sqlite3_vfs* V, sqlite3_filename Name, sqlite3_file* F, int Flags,
                    int* OutFlags) {
  (void)V;
  auto* file = reinterpret_cast<TShimFile*>(F);
  file->Base.pMethods = nullptr;
  file->Name = Name;
  file->Real = static_cast<sqlite3_file*>(sqlite3_malloc(gShim.Real->szOsFile));
  if (!file->Real) return SQLITE_NOMEM;
  std::memset(file->Real, 0, static_cast<size_t>(gShim.Real->szOsFile));
  int rc = gShim.Real->xOpen(gShim.Real, Name, file->Real, Flags, OutFlags);
  if (rc != SQLITE_OK) {
    sqlite3_free(file->Real);
    return rc;
  }
  file->Base.pMethods = &cShimMethods;
  return SQLITE_OK;
}
inline int ShimDelete(sqlite3_vfs*, const char* N, int S) {
  return gShim.Real->xDelete(gShim.Real, N, S);
}
inline int ShimAccess(sqlite3_vfs*, const char* N, int Flags, int* R) {
  return gShim.Real->xAccess(gShim.Real, N, Flags, R);
}
inline int ShimFullPath(sqlite3_vfs*, const char* N, int Size, char* Out) {
  return gShim.Real->xFullPathname(gShim.Real, N, Size, Out);
}
inline int ShimRandom(sqlite3_vfs*, int N, char* Out) {
  return gShim.Real->xRandomness(gShim.Real, N, Out);
}
inline int ShimSleep(sqlite3_vfs*, int M) { return gShim.Real->xSleep(gShim.Real, M); }
inline int ShimTime(sqlite3_vfs*, double* T) { return gShim.Real->xCurrentTime(gShim.Real, T); }
inline int ShimLastError(sqlite3_vfs*, int N, char* Out) {
  return gShim.Real->xGetLastError(gShim.Real, N, Out);
}
inline int ShimTime64(sqlite3_vfs*, sqlite3_int64* T) {
  return gShim.Real->xCurrentTimeInt64(gShim.Real, T);
}

inline void InstallShim() {
  static bool done = false;
  if (done) return;
  done = true;
  gShim.Real = sqlite3_vfs_find(nullptr);
  sqlite3_vfs& v = gShim.Vfs;
  v.iVersion = 2;
  v.szOsFile = static_cast<int>(sizeof(TShimFile));
  v.mxPathname = gShim.Real->mxPathname;
  v.zName = "tvxshim";
  v.xOpen = ShimOpen;
  v.xDelete = ShimDelete;
  v.xAccess = ShimAccess;
  v.xFullPathname = ShimFullPath;
  v.xRandomness = ShimRandom;
  v.xSleep = ShimSleep;
  v.xCurrentTime = ShimTime;
  v.xGetLastError = ShimLastError;
  v.xCurrentTimeInt64 = ShimTime64;
  ASSERT_EQ(sqlite3_vfs_register(&v, 1), SQLITE_OK);
}

}  // namespace tvx::test
