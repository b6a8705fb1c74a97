// A library with the ODBC API (the driver itself, or the driver manager) loaded with dlopen,
// its functions called through dlsym; and small readers of diagnostics over it.
#pragma once

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "common/TestTools.h"

namespace tvx::test {

class TOdbcLibrary {
 public:
  // Unload false keeps the library mapped after this object goes (so that a leak checker can
  // still name its allocations).
  explicit TOdbcLibrary(const std::string& Path, bool Unload = true) : FUnload(Unload) {
    FHandle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    Bind();
  }
  ~TOdbcLibrary() { Close(); }
  TOdbcLibrary(const TOdbcLibrary&) = delete;
  TOdbcLibrary& operator=(const TOdbcLibrary&) = delete;

  void Close() {
    if (FHandle && FUnload) dlclose(FHandle);
    FHandle = nullptr;
  }
  void* Symbol(const char* Name) const { return FHandle ? dlsym(FHandle, Name) : nullptr; }

#define TVX_ODBC_FN(Name) decltype(&::Name) Name = nullptr
  TVX_ODBC_FN(SQLAllocHandle);
  TVX_ODBC_FN(SQLFreeHandle);
  TVX_ODBC_FN(SQLSetEnvAttr);
  TVX_ODBC_FN(SQLGetEnvAttr);
  TVX_ODBC_FN(SQLGetDiagRec);
  TVX_ODBC_FN(SQLGetDiagField);
  TVX_ODBC_FN(SQLGetFunctions);
  TVX_ODBC_FN(SQLConnect);
  TVX_ODBC_FN(SQLDriverConnect);
#undef TVX_ODBC_FN

  // An environment with the version declared (0: none), or null on failure.
  SQLHENV NewEnvironment(SQLINTEGER Version = SQL_OV_ODBC3) const {
    SQLHANDLE Env = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env) != SQL_SUCCESS) return nullptr;
    if (Version) SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, VersionValue(Version), 0);
    return Env;
  }
  SQLHDBC NewConnection(SQLHENV Env) const {
    SQLHANDLE Dbc = SQL_NULL_HANDLE;
    if (SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc) != SQL_SUCCESS) return nullptr;
    return Dbc;
  }
  static SQLPOINTER VersionValue(SQLINTEGER Version) {
    return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(Version));
  }

  // Record RecNumber: "<state>|<message>", or "" when SQLGetDiagRec does not succeed.
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle, SQLSMALLINT RecNumber = 1) const {
    SQLCHAR State[6] = {};
    SQLCHAR Message[512] = {};
    SQLINTEGER Native = -1;
    SQLSMALLINT Length = 0;
    SQLRETURN Rc =
        SQLGetDiagRec(Type, Handle, RecNumber, State, &Native, Message, sizeof Message, &Length);
    if (!SQL_SUCCEEDED(Rc)) return {};
    return std::string(reinterpret_cast<char*>(State)) + "|" + reinterpret_cast<char*>(Message);
  }
  SQLINTEGER DiagCount(SQLSMALLINT Type, SQLHANDLE Handle) const {
    SQLINTEGER Count = -1;
    if (SQLGetDiagField(Type, Handle, 0, SQL_DIAG_NUMBER, &Count, 0, nullptr) != SQL_SUCCESS)
      return -1;
    return Count;
  }

 private:
  template <typename F>
  void BindOne(F& Target, const char* Name) {
    Target = reinterpret_cast<F>(dlsym(FHandle, Name));
    if (!Target) throw std::runtime_error(std::string("missing export ") + Name);
  }
  void Bind() {
    BindOne(SQLAllocHandle, "SQLAllocHandle");
    BindOne(SQLFreeHandle, "SQLFreeHandle");
    BindOne(SQLSetEnvAttr, "SQLSetEnvAttr");
    BindOne(SQLGetEnvAttr, "SQLGetEnvAttr");
    BindOne(SQLGetDiagRec, "SQLGetDiagRec");
    BindOne(SQLGetDiagField, "SQLGetDiagField");
    BindOne(SQLGetFunctions, "SQLGetFunctions");
    BindOne(SQLConnect, "SQLConnect");
    BindOne(SQLDriverConnect, "SQLDriverConnect");
  }

  void* FHandle = nullptr;
  bool FUnload = true;
};

// What a client command starts with. A sanitized driver needs the sanitizer runtime loaded
// first in the client's process, and the C++ runtime with it, so that the runtime finds the
// exception functions it wraps when a C client (python) loads the driver; the clients' own
// leaks are not the driver's.
inline std::string ClientEnv() {
#if defined(__SANITIZE_ADDRESS__)
  std::ifstream Maps("/proc/self/maps");
  for (std::string Line; std::getline(Maps, Line);) {
    size_t At = Line.find('/');
    if (At != std::string::npos && Line.find("/libasan.so", At) != std::string::npos)
      return "env LD_PRELOAD=" + ShellQuote(Line.substr(At) + ":libstdc++.so.6") +
             " ASAN_OPTIONS=detect_leaks=0 ";
  }
#endif
  return {};
}

}  // namespace tvx::test
