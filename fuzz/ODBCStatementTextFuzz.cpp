// Statement texts over fuzzed input: the text processing of SQLPrepare (trimming, the
// procedure-call escape, the "?" markers, the kind) on a statement of an unconnected SQLite
// connection, which never reaches the engine. Besides "no crash": the outcome is a success or
// 42000, the markers counted are never more than the "?" bytes of the text, and a processed
// text leaves the statement parsed with as many IPD records as markers.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {
namespace {

TODBCStatement& Statement() {
  static TODBCRef<TODBCStatement> Stmt = [] {
    StartDriver();
    static TODBCRef<TODBCEnvironment> Env = TODBCSqliteEnvironmentClass::Instance().Create();
    static TODBCRef<TODBCConnection> Conn = Env->CreateConnection();
    return Conn->CreateStatement();
  }();
  return *Stmt;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  TODBCStatement& Stmt = Statement();
  SQLRETURN Rc = PrepareExport(&Stmt, reinterpret_cast<SQLCHAR*>(Text.data()),
                               static_cast<SQLINTEGER>(Text.size()));
  if (Rc == SQL_ERROR) {
    TODBCError Error;
    TVX_FUZZ_CHECK(Stmt.GetDiagRec(1, Error) && Error.State == ss42000, fuzz::Escaped(Text));
    return 0;
  }
  TVX_FUZZ_CHECK(Rc == SQL_SUCCESS, fuzz::Escaped(Text));
  TVX_FUZZ_CHECK(Stmt.GetState() == ssSqlParsed, fuzz::Escaped(Text));
  const auto Markers = std::count(Text.begin(), Text.end(), '?');
  TVX_FUZZ_CHECK(Stmt.GetParamCount() <= Markers, fuzz::Escaped(Text));
  TVX_FUZZ_CHECK(Stmt.GetIPD().GetCount() == Stmt.GetParamCount(), fuzz::Escaped(Text));
  return 0;
}
