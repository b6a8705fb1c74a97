/* A recording client library for the connect tests: forwards each call to Debian's
   libsqlite3.so.0 and records open flags, busy timeouts and every prepared text. It has no
   sqlite3_key, like a client library without encryption. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Exports SQLite's function names and passes each call to the function of the same name in the
   real library, which Entry finds through the handle that Peer keeps. Opening, setting the busy
   timeout and preparing also append a line to one growing buffer, which a test reads with
   tvx_stub_log and empties with tvx_stub_clear. The handle and the buffer are plain statics
   without a lock, so recorded calls must not overlap between threads. */
#define TVX_EXPORT __attribute__((visibility("default")))

/* Left incomplete, since the handles are only passed through as pointers. */
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;
typedef long long sqlite3_int64;

/* Loads the library at the first call and keeps the handle. RTLD_LOCAL keeps its names, which
   equal the ones exported here, out of the global scope. */
static void* Peer(void) {
  static void* handle;
  if (!handle) handle = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) abort();
  return handle;
}

/* Searching by handle finds the real function and not the forwarder of the same name. A missing
   name aborts the process at the first call that needs it. */
static void* Entry(const char* Name) {
  void* p = dlsym(Peer(), Name);
  if (!p) abort();
  return p;
}

/* The record: one line per event, "open <flags>", "busy <ms>" or "prepare <text>". */
static char* Log;
static size_t LogSize;

/* A negative Length means that Text runs to its terminator. */
static void Record(const char* Kind, const char* Text, int Length) {
  size_t n = Length < 0 ? strlen(Text) : (size_t)Length;
  size_t k = strlen(Kind);
  /* The 3 extra bytes are the blank, the line end and the terminator: "busy" with "250" needs 4 +
     3 + 3 = 10. */
  char* grown = realloc(Log, LogSize + k + n + 3);
  if (!grown) abort();
  Log = grown;
  memcpy(Log + LogSize, Kind, k);
  Log[LogSize + k] = ' ';
  memcpy(Log + LogSize + k + 1, Text, n);
  LogSize += k + n + 1;
  Log[LogSize++] = '\n';
  /* LogSize leaves the terminator out, so the next record overwrites it. */
  Log[LogSize] = '\0';
}

/* The log goes with the library. */
__attribute__((destructor)) static void FreeLog(void) {
  free(Log);
  Log = NULL;
  LogSize = 0;
}

/* The pointer leads into the buffer and may dangle after the next record, because realloc can move
   it. */
TVX_EXPORT const char* tvx_stub_log(void) { return Log ? Log : ""; }
TVX_EXPORT void tvx_stub_clear(void) {
  /* The buffer stays allocated for later records. */
  LogSize = 0;
  if (Log) Log[0] = '\0';
}

TVX_EXPORT int sqlite3_open_v2(const char* Name, sqlite3** Db, int Flags, const char* Vfs) {
  char text[32];
  snprintf(text, sizeof text, "0x%x", (unsigned)Flags);
  /* Recorded before the call, so an open that fails is in the log too. */
  Record("open", text, -1);
  return ((int (*)(const char*, sqlite3**, int, const char*))Entry("sqlite3_open_v2"))(Name, Db,
                                                                                       Flags, Vfs);
}

TVX_EXPORT int sqlite3_busy_timeout(sqlite3* Db, int Ms) {
  char text[32];
  snprintf(text, sizeof text, "%d", Ms);
  Record("busy", text, -1);
  return ((int (*)(sqlite3*, int))Entry("sqlite3_busy_timeout"))(Db, Ms);
}

TVX_EXPORT int sqlite3_prepare_v2(sqlite3* Db, const char* Sql, int Bytes, sqlite3_stmt** Stmt,
                                  const char** Tail) {
  /* The engine runs first because the tail is known only afterwards. For "SELECT 1; SELECT 2" the
     tail lies 9 characters in, and "SELECT 1;" is recorded. Without a tail, Bytes decides, and a
     negative value takes the whole text. */
  int rc = ((int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**))Entry(
      "sqlite3_prepare_v2"))(Db, Sql, Bytes, Stmt, Tail);
  /* The text the engine took: up to its tail. */
  Record("prepare", Sql, Tail && *Tail ? (int)(*Tail - Sql) : Bytes);
  return rc;
}

/* Plain forwarders. */
#define TVX_FORWARD(R, Name, Params, Args) \
  TVX_EXPORT R Name Params { return ((R(*) Params)Entry(#Name))Args; }

/* Each line expands to an exported function whose parameter list also forms the pointer type for
   the cast, so it must match SQLite's declaration. The macro returns a result, which is why
   sqlite3_interrupt, having none, is written out. */
TVX_FORWARD(int, sqlite3_close, (sqlite3 * a), (a))
TVX_FORWARD(int, sqlite3_errcode, (sqlite3 * a), (a))
TVX_FORWARD(int, sqlite3_extended_errcode, (sqlite3 * a), (a))
TVX_FORWARD(int, sqlite3_extended_result_codes, (sqlite3 * a, int b), (a, b))
TVX_FORWARD(const char*, sqlite3_errmsg, (sqlite3 * a), (a))
TVX_FORWARD(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * a), (a))
TVX_FORWARD(int, sqlite3_changes, (sqlite3 * a), (a))
TVX_FORWARD(int, sqlite3_step, (sqlite3_stmt * a), (a))
TVX_FORWARD(int, sqlite3_reset, (sqlite3_stmt * a), (a))
TVX_FORWARD(int, sqlite3_finalize, (sqlite3_stmt * a), (a))
TVX_FORWARD(int, sqlite3_column_count, (sqlite3_stmt * a), (a))
TVX_FORWARD(int, sqlite3_bind_parameter_count, (sqlite3_stmt * a), (a))
TVX_FORWARD(const char*, sqlite3_bind_parameter_name, (sqlite3_stmt * a, int b), (a, b))
TVX_FORWARD(int, sqlite3_bind_blob,
            (sqlite3_stmt * a, int b, const void* c, int d, void (*e)(void*)), (a, b, c, d, e))
TVX_FORWARD(int, sqlite3_bind_zeroblob, (sqlite3_stmt * a, int b, int c), (a, b, c))
TVX_FORWARD(int, sqlite3_bind_double, (sqlite3_stmt * a, int b, double c), (a, b, c))
TVX_FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * a, int b, sqlite3_int64 c), (a, b, c))
TVX_FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * a, int b), (a, b))
TVX_FORWARD(int, sqlite3_bind_text,
            (sqlite3_stmt * a, int b, const char* c, int d, void (*e)(void*)), (a, b, c, d, e))
TVX_FORWARD(int, sqlite3_enable_load_extension, (sqlite3 * a, int b), (a, b))
TVX_FORWARD(int, sqlite3_limit, (sqlite3 * a, int b, int c), (a, b, c))
TVX_EXPORT void sqlite3_interrupt(sqlite3* a) {
  ((void (*)(sqlite3*))Entry("sqlite3_interrupt"))(a);
}
TVX_FORWARD(int, sqlite3_get_autocommit, (sqlite3 * a), (a))
TVX_FORWARD(const char*, sqlite3_libversion, (void), ())
TVX_FORWARD(int, sqlite3_libversion_number, (void), ())
TVX_FORWARD(int, sqlite3_db_readonly, (sqlite3 * a, const char* b), (a, b))
