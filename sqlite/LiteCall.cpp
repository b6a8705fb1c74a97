// The binding table: stubs, loading from the built-in engine or a client library, result texts.
#include "sqlite/LiteCall.h"

#include <dlfcn.h>

#include <array>
#include <type_traits>

#include "sqlite/LiteCodec.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/engine/LiteGlue.h"

namespace tvx {

// clang-format off
#define TVX_LITE_NAME(I, K, R, N, P) #N,
const char* const LiteEntryNames[cLiteEntryCount] = {TVX_LITE_ENTRIES(TVX_LITE_NAME)};
#undef TVX_LITE_NAME
// clang-format on

namespace {

// The list holds each index once, in order.
#define TVX_LITE_INDEX(I, K, R, N, P) I,
constexpr int32_t cEntryIndexes[] = {TVX_LITE_ENTRIES(TVX_LITE_INDEX)};
#undef TVX_LITE_INDEX
static_assert(std::size(cEntryIndexes) == cLiteEntryCount);
constexpr bool IndexesInOrder() {
  for (int32_t i = 0; i < cLiteEntryCount; ++i)
    if (cEntryIndexes[i] != i) return false;
  return true;
}
static_assert(IndexesInOrder());

// The engine's own declarations agree with the list (the key entries are not the engine's).
#define TVX_LITE_CHECK_E(N) static_assert(std::is_same_v<decltype(&::N), T##N>, #N);
#define TVX_LITE_CHECK_K(N) TVX_LITE_CHECK_E(N)
#define TVX_LITE_CHECK(I, K, R, N, P) TVX_LITE_CHECK_##K(N)
TVX_LITE_ENTRIES(TVX_LITE_CHECK)
#undef TVX_LITE_CHECK
#undef TVX_LITE_CHECK_K
#undef TVX_LITE_CHECK_E

// The stub an entry of kind K starts with.
#define TVX_LITE_STUB_E(N) TLiteStub<T##N>::SQLiteFunctionNotLinked
#define TVX_LITE_STUB_K(N) TLiteStub<T##N>::SQLiteEncryptionNotSupported

// The void* forms of function addresses (dlsym's convention on POSIX).
template <typename F>
void* AsAddress(F Fn) {
  return reinterpret_cast<void*>(Fn);
}

}  // namespace

[[noreturn]] void RaiseSQLiteFunctionNotLinked() {
  throw Exception(LiteConsts::SFunctionNotLinked);
}

[[noreturn]] void RaiseSQLiteEncryptionNotSupported() {
  throw Exception(LiteConsts::SEncryptionNotSupported);
}

std::mutex& LiteCallLock() {
  static std::mutex lock;
  return lock;
}

TLiteLibrary::~TLiteLibrary() {
  if (Handle) dlclose(Handle);
}

// ---------------------------------------------------------------------------------------------
// TCustomSQLite3API

TCustomSQLite3API::TCustomSQLite3API() { ResetEntries(); }

TCustomSQLite3API::~TCustomSQLite3API() {
  try {
    Unload();
  } catch (...) {
    // A destruction cannot fail; Unload raises nothing of its own.
  }
}

void TCustomSQLite3API::ResetEntries() {
#define TVX_LITE_RESET(I, K, R, N, P) N = TVX_LITE_STUB_##K(N);
  TVX_LITE_ENTRIES(TVX_LITE_RESET)
#undef TVX_LITE_RESET
}

bool TCustomSQLite3API::IsEntryStub(int32_t Index) const {
  switch (Index) {
#define TVX_LITE_IS_STUB(I, K, R, N, P) \
  case I:                               \
    return N == TVX_LITE_STUB_E(N) || N == TVX_LITE_STUB_K(N);
    TVX_LITE_ENTRIES(TVX_LITE_IS_STUB)
#undef TVX_LITE_IS_STUB
    default:
      return true;
  }
}

bool TCustomSQLite3API::IsMetaDataAPIAvailable() const {
  return sqlite3_column_origin_name != TVX_LITE_STUB_E(sqlite3_column_origin_name) &&
         sqlite3_column_table_name != TVX_LITE_STUB_E(sqlite3_column_table_name) &&
         sqlite3_column_database_name != TVX_LITE_STUB_E(sqlite3_column_database_name);
}

void TCustomSQLite3API::Load() {
  std::lock_guard<std::mutex> guard(LiteCallLock());
  if (Loaded) return;
  FSharedLibrary.reset();
  if (Direct) {
    InitDirectAPI();
  } else {
    if (ClientLibrary.empty()) ClientLibrary = "libsqlite3.so";
    LoadLibrary();
    if (LibHandle == nullptr)
      throw Exception(LiteConsts::SCannotLoadClientLibrary, {ClientLibrary});
    InitFunctions();
  }
  Loaded = true;
}

void TCustomSQLite3API::Unload() {
  std::lock_guard<std::mutex> guard(LiteCallLock());
  if (!Loaded && !FSharedLibrary && !FLibrary) return;
  Loaded = false;
  // The stubs first: no entry may outlive the library it points into.
  ResetEntries();
  FSharedLibrary.reset();
  if (!Direct || FLibrary) FreeLibrary();
}

void TCustomSQLite3API::Assign(const TCustomSQLite3API& Source) {
  if (&Source == this) return;
  std::lock_guard<std::mutex> guard(LiteCallLock());
#define TVX_LITE_COPY(I, K, R, N, P) N = Source.N;
  TVX_LITE_ENTRIES(TVX_LITE_COPY)
#undef TVX_LITE_COPY
  // The copied entries keep the source's library open for as long as this table holds them.
  FSharedLibrary = Source.FLibrary ? Source.FLibrary : Source.FSharedLibrary;
}

void* TCustomSQLite3API::GetProc(const char* Name) const {
  return GetProcOr(Name, AsAddress(TVX_LITE_STUB_E(sqlite3_malloc)));
}

void* TCustomSQLite3API::GetProcOr(const char* Name, void* Stub) const {
  void* address = LibHandle ? dlsym(LibHandle, Name ? Name : "") : nullptr;
  return address ? address : Stub;
}

void TCustomSQLite3API::LoadLibrary() {
  FreeLibrary();
  // RTLD_LOCAL: the library's symbols never stand in for the built-in engine's.
  void* handle = dlopen(ClientLibrary.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return;
  FLibrary = std::make_shared<TLiteLibrary>(handle);
  LibHandle = handle;
}

void TCustomSQLite3API::FreeLibrary() {
  LibHandle = nullptr;
  FLibrary.reset();
}

void TCustomSQLite3API::InitFunctions() {
  // Each entry gets the library's function or its own stub (GetProc's stub stands only for
  // "not found": the typed stub is put in place instead).
#define TVX_LITE_BIND(I, K, R, N, P)                                      \
  {                                                                       \
    void* address = LibHandle ? dlsym(LibHandle, #N) : nullptr;           \
    N = address ? reinterpret_cast<T##N>(address) : TVX_LITE_STUB_##K(N); \
  }
  TVX_LITE_ENTRIES(TVX_LITE_BIND)
#undef TVX_LITE_BIND
}

bool TCustomSQLite3API::InitDirectAPI() {
  SetDirectAPI();
  return true;
}

void TCustomSQLite3API::SetDirectAPI() {
  FreeLibrary();
  // The key entries are the engine glue's, which take the engine's mutexes and reach the
  // page codec; its hook record is in place before the first open through this table.
  LiteCodecRegister();
#define TVX_LITE_DIRECT_E(N) N = &::N;
#define TVX_LITE_DIRECT_K(N) N = &::N;
#define TVX_LITE_DIRECT(I, K, R, N, P) TVX_LITE_DIRECT_##K(N)
  TVX_LITE_ENTRIES(TVX_LITE_DIRECT)
#undef TVX_LITE_DIRECT
#undef TVX_LITE_DIRECT_K
#undef TVX_LITE_DIRECT_E
}

void TCustomSQLite3API::GetExtendedErrorCode(sqlite3* AHandle, int32_t& Code) const {
  Code = 0;
  if (AHandle == nullptr || IsEntryStub(6)) return;
  Code = sqlite3_extended_errcode(AHandle);
}

void TCustomSQLite3API::GetErrorMessage(sqlite3* AHandle, std::string& Msg) const {
  const char* text = sqlite3_errmsg(AHandle);
  Msg = text ? text : "";
}

void TSQLite3API::Assign(const TCustomSQLite3API& Source) {
  if (auto* api = dynamic_cast<const TSQLite3API*>(&Source)) Handle = api->Handle;
  TCustomSQLite3API::Assign(Source);
}

// ---------------------------------------------------------------------------------------------
// Result-code texts

namespace {

struct TCodeText {
  int32_t Code;
  std::string_view Text;
};

// clang-format off
constexpr TCodeText cPrimaryTexts[] = {
    {0, "not an error"}, {1, "SQL error or missing database"}, {2, "Internal logic error in SQLite"},
    {3, "Access permission denied"}, {4, "Callback routine requested an abort"},
    {5, "The database file is locked"}, {6, "A table in the database is locked"},
    {7, "A malloc() failed"}, {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by sqlite3_interrupt()"}, {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"}, {12, "NOT USED. Table or record not found"},
    {13, "Insertion failed because database is full"}, {14, "Unable to open the database file"},
    {15, "NOT USED. Database lock protocol error"}, {16, "Database is empty "},
    {17, "The database schema changed"}, {18, "String or BLOB exceeds size limit"},
    {19, "Abort due to constraint violation"}, {20, "Data type mismatch"},
    {21, "Library used incorrectly"}, {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"}, {24, "Auxiliary database format error"},
    {25, "2nd parameter to sqlite3_bind out of range"}, {26, "File opened that is not a database file"},
    {100, "sqlite3_step() has another row ready"}, {101, "sqlite3_step() has finished executing"}};

constexpr TCodeText cExtendedNames[] = {
    {261, "SQLITE_BUSY_RECOVERY"}, {262, "SQLITE_LOCKED_SHAREDCACHE"}, {264, "SQLITE_READONLY_RECOVERY"},
    {266, "SQLITE_IOERR_READ"}, {267, "SQLITE_CORRUPT_VTAB"}, {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {516, "SQLITE_ABORT_ROLLBACK"}, {520, "SQLITE_READONLY_CANTLOCK"}, {522, "SQLITE_IOERR_SHORT_READ"},
    {526, "SQLITE_CANTOPEN_ISDIR"}, {778, "SQLITE_IOERR_WRITE"}, {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"}, {1546, "SQLITE_IOERR_TRUNCATE"}, {1802, "SQLITE_IOERR_FSTAT"},
    {2058, "SQLITE_IOERR_UNLOCK"}, {2314, "SQLITE_IOERR_RDLOCK"}, {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"}, {3082, "SQLITE_IOERR_NOMEM"}, {3338, "SQLITE_IOERR_ACCESS"},
    {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"}, {3850, "SQLITE_IOERR_LOCK"}, {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"}, {4618, "SQLITE_IOERR_SHMOPEN"}, {4874, "SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLITE_IOERR_SHMLOCK"}, {5386, "SQLITE_IOERR_SHMMAP"}, {5642, "SQLITE_IOERR_SEEK"}};
// clang-format on

}  // namespace

void GetResultCodeText(int32_t Code, std::string& Text) {
  for (const auto& entry : cPrimaryTexts)
    if (entry.Code == Code) {
      Text = entry.Text;
      return;
    }
  for (const auto& entry : cExtendedNames)
    if (entry.Code == Code) {
      Text = Format(ResText(LiteConsts::SExtendedError), {std::string(entry.Text)});
      return;
    }
  Text = ResText(LiteConsts::SUnknownError);
}

}  // namespace tvx
