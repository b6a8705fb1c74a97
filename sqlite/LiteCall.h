// The engine binding table: 96 entry points of the SQLite 3 C interface, bound to the built-in
// engine (Direct) or to a client library opened by name, with stubs for unbound entries; the
// texts of the engine's result codes and the SQLite enumerations.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Rtl.h"

namespace tvx {

// clang-format off
enum TLiteEncryptionAlgorithm : uint8_t { leTripleDES, leBlowfish, leAES128, leAES192, leAES256, leCast128, leRC4, leDefault };
enum TConnectMode : uint8_t { cmDefault, cmReadWrite, cmReadOnly };
enum TLockingMode : uint8_t { lmNormal, lmExclusive };
enum TSynchronous : uint8_t { smOff, smNormal, smFull, smExtra };
enum TJournalMode : uint8_t { jmDelete, jmTruncate, jmPersist, jmMemory, jmWAL, jmOff, jmDefault };
// clang-format on

inline constexpr std::string_view LiteEncryptionAlgorithmNames[] = {
    "TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4", "Default"};
static_assert(std::size(LiteEncryptionAlgorithmNames) == leDefault + 1);

// The entry points in table order: X(index, kind, return type, name, parameters). Kind E is an
// engine function, K an encryption entry (its own stub; the page codec's in Direct mode).
// clang-format off
#define TVX_LITE_ENTRIES(X) \
  X(0, E, void*, sqlite3_malloc, (int)) \
  X(1, E, int, sqlite3_open, (const char*, sqlite3**)) \
  X(2, E, int, sqlite3_open16, (const void*, sqlite3**)) \
  X(3, E, int, sqlite3_open_v2, (const char*, sqlite3**, int, const char*)) \
  X(4, E, int, sqlite3_close, (sqlite3*)) \
  X(5, E, int, sqlite3_errcode, (sqlite3*)) \
  X(6, E, int, sqlite3_extended_errcode, (sqlite3*)) \
  X(7, E, int, sqlite3_extended_result_codes, (sqlite3*, int)) \
  X(8, E, const char*, sqlite3_errmsg, (sqlite3*)) \
  X(9, E, sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3*)) \
  X(10, E, int, sqlite3_changes, (sqlite3*)) \
  X(11, E, int, sqlite3_prepare_v2, (sqlite3*, const char*, int, sqlite3_stmt**, const char**)) \
  X(12, E, int, sqlite3_step, (sqlite3_stmt*)) \
  X(13, E, int, sqlite3_reset, (sqlite3_stmt*)) \
  X(14, E, int, sqlite3_finalize, (sqlite3_stmt*)) \
  X(15, E, int, sqlite3_column_count, (sqlite3_stmt*)) \
  X(16, E, int, sqlite3_column_type, (sqlite3_stmt*, int)) \
  X(17, E, const char*, sqlite3_column_name, (sqlite3_stmt*, int)) \
  X(18, E, const char*, sqlite3_column_origin_name, (sqlite3_stmt*, int)) \
  X(19, E, const char*, sqlite3_column_table_name, (sqlite3_stmt*, int)) \
  X(20, E, const char*, sqlite3_column_database_name, (sqlite3_stmt*, int)) \
  X(21, E, const char*, sqlite3_column_decltype, (sqlite3_stmt*, int)) \
  X(22, E, int, sqlite3_table_column_metadata, (sqlite3*, const char*, const char*, const char*, const char**, const char**, int*, int*, int*)) \
  X(23, E, const void*, sqlite3_column_blob, (sqlite3_stmt*, int)) \
  X(24, E, int, sqlite3_column_bytes, (sqlite3_stmt*, int)) \
  X(25, E, double, sqlite3_column_double, (sqlite3_stmt*, int)) \
  X(26, E, int, sqlite3_column_int, (sqlite3_stmt*, int)) \
  X(27, E, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt*, int)) \
  X(28, E, const unsigned char*, sqlite3_column_text, (sqlite3_stmt*, int)) \
  X(29, E, int, sqlite3_bind_parameter_count, (sqlite3_stmt*)) \
  X(30, E, const char*, sqlite3_bind_parameter_name, (sqlite3_stmt*, int)) \
  X(31, E, int, sqlite3_bind_blob, (sqlite3_stmt*, int, const void*, int, void (*)(void*))) \
  X(32, E, int, sqlite3_bind_zeroblob, (sqlite3_stmt*, int, int)) \
  X(33, E, int, sqlite3_bind_double, (sqlite3_stmt*, int, double)) \
  X(34, E, int, sqlite3_bind_int, (sqlite3_stmt*, int, int)) \
  X(35, E, int, sqlite3_bind_int64, (sqlite3_stmt*, int, sqlite3_int64)) \
  X(36, E, int, sqlite3_bind_null, (sqlite3_stmt*, int)) \
  X(37, E, int, sqlite3_bind_text, (sqlite3_stmt*, int, const char*, int, void (*)(void*))) \
  X(38, E, void, sqlite3_result_blob, (sqlite3_context*, const void*, int, void (*)(void*))) \
  X(39, E, void, sqlite3_result_double, (sqlite3_context*, double)) \
  X(40, E, void, sqlite3_result_error, (sqlite3_context*, const char*, int)) \
  X(41, E, void, sqlite3_result_error16, (sqlite3_context*, const void*, int)) \
  X(42, E, void, sqlite3_result_error_toobig, (sqlite3_context*)) \
  X(43, E, void, sqlite3_result_error_nomem, (sqlite3_context*)) \
  X(44, E, void, sqlite3_result_error_code, (sqlite3_context*, int)) \
  X(45, E, void, sqlite3_result_int, (sqlite3_context*, int)) \
  X(46, E, void, sqlite3_result_int64, (sqlite3_context*, sqlite3_int64)) \
  X(47, E, void, sqlite3_result_null, (sqlite3_context*)) \
  X(48, E, void, sqlite3_result_text, (sqlite3_context*, const char*, int, void (*)(void*))) \
  X(49, E, void, sqlite3_result_text16, (sqlite3_context*, const void*, int, void (*)(void*))) \
  X(50, E, void, sqlite3_result_text16le, (sqlite3_context*, const void*, int, void (*)(void*))) \
  X(51, E, void, sqlite3_result_text16be, (sqlite3_context*, const void*, int, void (*)(void*))) \
  X(52, E, void, sqlite3_result_value, (sqlite3_context*, sqlite3_value*)) \
  X(53, E, void, sqlite3_result_zeroblob, (sqlite3_context*, int)) \
  X(54, E, const void*, sqlite3_value_blob, (sqlite3_value*)) \
  X(55, E, int, sqlite3_value_bytes, (sqlite3_value*)) \
  X(56, E, int, sqlite3_value_bytes16, (sqlite3_value*)) \
  X(57, E, double, sqlite3_value_double, (sqlite3_value*)) \
  X(58, E, int, sqlite3_value_int, (sqlite3_value*)) \
  X(59, E, sqlite3_int64, sqlite3_value_int64, (sqlite3_value*)) \
  X(60, E, const unsigned char*, sqlite3_value_text, (sqlite3_value*)) \
  X(61, E, const void*, sqlite3_value_text16, (sqlite3_value*)) \
  X(62, E, int, sqlite3_value_type, (sqlite3_value*)) \
  X(63, E, void*, sqlite3_user_data, (sqlite3_context*)) \
  X(64, E, const char*, sqlite3_libversion, (void)) \
  X(65, E, int, sqlite3_libversion_number, (void)) \
  X(66, E, int, sqlite3_create_collation, (sqlite3*, const char*, int, void*, int (*)(void*, int, const void*, int, const void*))) \
  X(67, E, int, sqlite3_create_collation16, (sqlite3*, const void*, int, void*, int (*)(void*, int, const void*, int, const void*))) \
  X(68, E, int, sqlite3_create_function, (sqlite3*, const char*, int, int, void*, void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*))) \
  X(69, E, int, sqlite3_create_function16, (sqlite3*, const void*, int, int, void*, void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*))) \
  X(70, E, int, sqlite3_overload_function, (sqlite3*, const char*, int)) \
  X(71, E, int, sqlite3_create_module, (sqlite3*, const char*, const sqlite3_module*, void*)) \
  X(72, E, int, sqlite3_create_module_v2, (sqlite3*, const char*, const sqlite3_module*, void*, void (*)(void*))) \
  X(73, E, int, sqlite3_declare_vtab, (sqlite3*, const char*)) \
  X(74, E, int, sqlite3_vtab_config, (sqlite3*, int, ...)) \
  X(75, E, const char*, sqlite3_vtab_collation, (sqlite3_index_info*, int)) \
  X(76, E, int, sqlite3_enable_shared_cache, (int)) \
  X(77, E, int, sqlite3_enable_load_extension, (sqlite3*, int)) \
  X(78, E, int, sqlite3_busy_timeout, (sqlite3*, int)) \
  X(79, E, int, sqlite3_busy_handler, (sqlite3*, int (*)(void*, int), void*)) \
  X(80, K, int, sqlite3_key, (sqlite3*, const void*, int)) \
  X(81, K, int, sqlite3_key_v2, (sqlite3*, const char*, const void*, int)) \
  X(82, K, int, sqlite3_rekey, (sqlite3*, const void*, int)) \
  X(83, K, int, sqlite3_rekey_v2, (sqlite3*, const char*, const void*, int)) \
  X(84, E, sqlite3_backup*, sqlite3_backup_init, (sqlite3*, const char*, sqlite3*, const char*)) \
  X(85, E, int, sqlite3_backup_step, (sqlite3_backup*, int)) \
  X(86, E, int, sqlite3_backup_finish, (sqlite3_backup*)) \
  X(87, E, int, sqlite3_backup_remaining, (sqlite3_backup*)) \
  X(88, E, int, sqlite3_backup_pagecount, (sqlite3_backup*)) \
  X(89, E, int, sqlite3_db_release_memory, (sqlite3*)) \
  X(90, E, int, sqlite3_db_readonly, (sqlite3*, const char*)) \
  X(91, E, int, sqlite3_limit, (sqlite3*, int, int)) \
  X(92, E, const char*, sqlite3_uri_parameter, (const char*, const char*)) \
  X(93, E, void, sqlite3_interrupt, (sqlite3*)) \
  X(94, E, int, sqlite3_vtab_nochange, (sqlite3_context*)) \
  X(95, E, int, sqlite3_get_autocommit, (sqlite3*))
// clang-format on

inline constexpr int32_t cLiteEntryCount = 96;

// The typed pointer of each entry, T<name>.
extern "C" {
#define TVX_LITE_TYPEDEF(I, K, R, N, P) using T##N = R(*) P;
TVX_LITE_ENTRIES(TVX_LITE_TYPEDEF)
#undef TVX_LITE_TYPEDEF
}

// The entry names by index.
extern const char* const LiteEntryNames[cLiteEntryCount];

// The two stubs of an entry type: both ignore their arguments and raise.
[[noreturn]] void RaiseSQLiteFunctionNotLinked();
[[noreturn]] void RaiseSQLiteEncryptionNotSupported();

template <typename F>
struct TLiteStub;
template <typename R, typename... A>
struct TLiteStub<R (*)(A...)> {
  [[noreturn]] static R SQLiteFunctionNotLinked(A...) { RaiseSQLiteFunctionNotLinked(); }
  [[noreturn]] static R SQLiteEncryptionNotSupported(A...) { RaiseSQLiteEncryptionNotSupported(); }
};
template <typename R, typename... A>
struct TLiteStub<R (*)(A..., ...)> {
  [[noreturn]] static R SQLiteFunctionNotLinked(A..., ...) { RaiseSQLiteFunctionNotLinked(); }
  [[noreturn]] static R SQLiteEncryptionNotSupported(A..., ...) {
    RaiseSQLiteEncryptionNotSupported();
  }
};

// The one lock of every table's Load and Unload.
std::mutex& LiteCallLock();

// An opened client library; the tables bound from it share it, and the last one closes it.
class TLiteLibrary {
 public:
  explicit TLiteLibrary(void* AHandle) : Handle(AHandle) {}
  ~TLiteLibrary();
  TLiteLibrary(const TLiteLibrary&) = delete;
  TLiteLibrary& operator=(const TLiteLibrary&) = delete;
  void* const Handle;
};

// The binding table of one connection. Unbound entries are stubs; Unload puts the stubs back,
// so no entry ever points into a closed library.
class TCustomSQLite3API {
 public:
  TCustomSQLite3API();
  virtual ~TCustomSQLite3API();
  TCustomSQLite3API(const TCustomSQLite3API&) = delete;
  TCustomSQLite3API& operator=(const TCustomSQLite3API&) = delete;

  void Load();
  void Unload();
  // The 96 entry points of Source, which this table shares the library of (Loaded stays).
  virtual void Assign(const TCustomSQLite3API& Source);

  // dlsym of Name in LibHandle, else the stub.
  void* GetProc(const char* Name) const;
  void* GetProcOr(const char* Name, void* Stub) const;
  void LoadLibrary();
  void FreeLibrary();
  void InitFunctions();
  bool InitDirectAPI();
  void SetDirectAPI();
  // Every entry back to its stub.
  void ResetEntries();

  bool IsMetaDataAPIAvailable() const;
  // True when entry Index (0-95) is its not-linked or no-encryption stub.
  bool IsEntryStub(int32_t Index) const;

  void GetExtendedErrorCode(sqlite3* AHandle, int32_t& Code) const;
  void GetErrorMessage(sqlite3* AHandle, std::string& Msg) const;

  void* LibHandle = nullptr;
  std::string ClientLibrary;
  bool Direct = false;
  bool Loaded = false;

#define TVX_LITE_FIELD(I, K, R, N, P) T##N N;
  TVX_LITE_ENTRIES(TVX_LITE_FIELD)
#undef TVX_LITE_FIELD

 private:
  // The library this table opened, and the one whose entries Assign copied in.
  std::shared_ptr<TLiteLibrary> FLibrary;
  std::shared_ptr<TLiteLibrary> FSharedLibrary;
};

class TSQLite3API : public TCustomSQLite3API {
 public:
  using TCustomSQLite3API::GetErrorMessage;
  using TCustomSQLite3API::GetExtendedErrorCode;
  // Handle first (when Source is a TSQLite3API), then the entries.
  void Assign(const TCustomSQLite3API& Source) override;
  void GetExtendedErrorCode(int32_t& Code) const { GetExtendedErrorCode(Handle, Code); }
  void GetErrorMessage(std::string& Msg) const { GetErrorMessage(Handle, Msg); }

  sqlite3* Handle = nullptr;
};

// The fixed text of an engine result code; "Unknown error" for any other.
void GetResultCodeText(int32_t Code, std::string& Text);

}  // namespace tvx
