// The handle classes, the environment's class functions, driver registration, the table of
// exports, the type-code checks and the driver version text.
#include "odbc/ODBC_Common.h"

#include <dlfcn.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>

#include "core/Rtl.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

inline constexpr TResString SInvalidCompatFlag{"odbc_common.sinvalidcompatflag",
                                               "Client flag %d out of range"};

std::atomic<const TODBCEnvironmentClass*> EnvironmentClass{nullptr};

// clang-format off
constexpr TODBCExport cExports[] = {
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle", true},
    {SQL_API_SQLBINDCOL, "SQLBindCol", true},
    {SQL_API_SQLBINDPARAMETER, "SQLBindParameter", true},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations", true},
    {SQL_API_SQLCANCEL, "SQLCancel", true},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor", true},
    {SQL_API_SQLCOLATTRIBUTE, "SQLColAttribute", true},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges", true},
    {SQL_API_SQLCOLUMNS, "SQLColumns", true},
    {SQL_API_SQLCONNECT, "SQLConnect", true},
    {SQL_API_SQLCOPYDESC, "SQLCopyDesc", true},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeCol", true},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam", true},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect", true},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnect", true},
    {SQL_API_SQLENDTRAN, "SQLEndTran", true},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirect", true},
    {SQL_API_SQLEXECUTE, "SQLExecute", true},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch", true},
    {SQL_API_SQLFETCH, "SQLFetch", true},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll", true},
    {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys", true},
    {SQL_API_SQLFREEHANDLE, "SQLFreeHandle", true},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt", true},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttr", true},
    // No cursor names: both answer IM001, and SQLGetFunctions says so.
    {SQL_API_SQLGETCURSORNAME, "SQLGetCursorName", false},
    {SQL_API_SQLGETDATA, "SQLGetData", true},
    {SQL_API_SQLGETDESCFIELD, "SQLGetDescField", true},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRec", true},
    {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagField", true},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRec", true},
    {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr", true},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions", true},
    {SQL_API_SQLGETINFO, "SQLGetInfo", true},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr", true},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo", true},
    {SQL_API_SQLMORERESULTS, "SQLMoreResults", true},
    {SQL_API_SQLNATIVESQL, "SQLNativeSql", true},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams", true},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols", true},
    {SQL_API_SQLPARAMDATA, "SQLParamData", true},
    {SQL_API_SQLPREPARE, "SQLPrepare", true},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys", true},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns", true},
    {SQL_API_SQLPROCEDURES, "SQLProcedures", true},
    {SQL_API_SQLPUTDATA, "SQLPutData", true},
    {SQL_API_SQLROWCOUNT, "SQLRowCount", true},
    {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttr", true},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorName", false},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescField", true},
    {SQL_API_SQLSETDESCREC, "SQLSetDescRec", true},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr", true},
    {SQL_API_SQLSETPOS, "SQLSetPos", true},
    {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr", true},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns", true},
    {SQL_API_SQLSTATISTICS, "SQLStatistics", true},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges", true},
    {SQL_API_SQLTABLES, "SQLTables", true},
};
// clang-format on

static_assert(std::size(cExports) == 58);

}  // namespace

std::span<const TODBCExport> ODBCExports() { return cExports; }

// Classes

const TSQLODBCConverterManagerClass& TSQLODBCConverterManagerClass::Instance() {
  static const TSQLODBCConverterManagerClass Class;
  return Class;
}

TODBCRef<TODBCConnection> TODBCConnectionClass::Create(TODBCEnvironment& Owner) const {
  auto Conn = TODBCRef<TODBCConnection>::Adopt(new TODBCConnection(Owner));
  Conn->Initialize();
  return Conn;
}

const TODBCConnectionClass& TODBCConnectionClass::Instance() {
  static const TODBCConnectionClass Class;
  return Class;
}

TODBCRef<TODBCEnvironment> TODBCEnvironmentClass::Create() const {
  return TODBCRef<TODBCEnvironment>::Adopt(new TODBCEnvironment(*this));
}

std::string_view TODBCEnvironmentClass::DbmsName() const {
  throw EAssertionFailed("ODBC_Common", "The DbmsName function must be overriden");
}

std::string TODBCEnvironmentClass::GetDriverFileName() const {
  Dl_info Info{};
  static const char cAnchor = 0;
  if (!dladdr(&cAnchor, &Info) || !Info.dli_fname) return {};
  std::string_view Path = Info.dli_fname;
  size_t Slash = Path.rfind('/');
  return std::string(Slash == std::string_view::npos ? Path : Path.substr(Slash + 1));
}

std::string TODBCEnvironmentClass::GetDriverVersionText() const {
  return FormatDriverVersion(GetDriverInfoClass().GetVersion());
}

const TODBCEnvironmentClass* GetEnvironmentClass() noexcept {
  return EnvironmentClass.load(std::memory_order_acquire);
}

void RegisterDriver(const TODBCEnvironmentClass& EnvClass) {
  EnvironmentClass.store(&EnvClass, std::memory_order_release);
  EnvClass.GetConverterManagerClass().RegisterConverters();
}

void UnregisterDriver() noexcept { EnvironmentClass.store(nullptr, std::memory_order_release); }

// TODBCEnvironment

TODBCEnvironment::TODBCEnvironment(const TODBCEnvironmentClass& Class)
    : TODBCObject(cHandleType, nullptr), FClass(Class), FDSNReader(std::make_unique<TODBCDSN>()) {}

bool TODBCEnvironment::GetCompatFlag(int Flag) const {
  if (Flag < 1 || Flag > cCompatFlagCount) throw ERangeError(SInvalidCompatFlag, {Flag});
  return FCompatFlags[static_cast<size_t>(Flag - 1)].load(std::memory_order_relaxed);
}

void TODBCEnvironment::SetCompatFlag(int Flag) {
  if (Flag < 1 || Flag > cCompatFlagCount) throw ERangeError(SInvalidCompatFlag, {Flag});
  FCompatFlags[static_cast<size_t>(Flag - 1)].store(true, std::memory_order_relaxed);
}

TODBCRef<TODBCConnection> TODBCEnvironment::CreateConnection() {
  TODBCRef<TODBCConnection> Conn = FClass.GetConnectionClass().Create(*this);
  Conn->Register();
  return Conn;
}

TODBCRef<TODBCConnection> TODBCEnvironment::GetConnection(size_t Index) const {
  TODBCRef<TODBCObject> Child = GetChild(Index);
  return TODBCRef<TODBCConnection>::Adopt(static_cast<TODBCConnection*>(Child.Detach()));
}

// TODBCConnection's children

const TODBCStatementClass& TODBCConnection::GetStatementClass() const {
  return TODBCStatementClass::Instance();
}

TODBCRef<TODBCStatement> TODBCConnection::CreateStatement() {
  TODBCRef<TODBCStatement> Stmt = GetStatementClass().Create(*this);
  Stmt->Register();
  return Stmt;
}

TODBCRef<TODBCDescriptors> TODBCConnection::CreateDescriptor() {
  TODBCRef<TODBCDescriptors> Desc = TODBCDescriptorsClass::Instance().Create(*this, dtCustom);
  Desc->Register();
  return Desc;
}

// Type-code checks

bool IsValidCType(int16_t Type) {
  return Type == 1 || Type == 2 || Type == 4 || Type == 5 || (Type >= 7 && Type <= 11) ||
         (Type >= 91 && Type <= 93) || Type == 99 || (Type >= 101 && Type <= 113) || Type == -2 ||
         (Type >= -8 && Type <= -5) || Type == -11 || (Type >= -18 && Type <= -15) ||
         (Type >= -28 && Type <= -25);
}

bool IsValidSQLType(int16_t Type) {
  return (Type >= 1 && Type <= 12) || (Type >= 91 && Type <= 93) || (Type >= 101 && Type <= 113) ||
         (Type >= -11 && Type <= -1) || Type == -150 || Type == -152 || Type == -1000;
}

bool IsCharOrBinarySQLType(int16_t Type) {
  switch (Type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool IsSignedDataType(int16_t DataType) {
  return (DataType >= 7 && DataType <= 10) || (DataType >= 15 && DataType <= 20) ||
         DataType == 153 || DataType == 154;
}

// Versions and keywords

std::string FormatVersionPart(int32_t Value) {
  char Digits[16];
  uint32_t Magnitude = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
  auto End = std::to_chars(Digits, Digits + sizeof Digits, Magnitude).ptr;
  std::string Text = Value < 0 ? "-" : "";
  if (End - Digits < 2) Text += '0';
  Text.append(Digits, End);
  return Text;
}

std::string FormatDriverVersion(std::string_view Version) {
  int16_t Parts[4] = {0, 0, 0, 0};
  size_t Start = 0;
  for (int Index = 0; Index < 4 && Start <= Version.size(); ++Index) {
    size_t Dot = Version.find('.', Start);
    std::string_view Part =
        Version.substr(Start, Dot == std::string_view::npos ? std::string_view::npos : Dot - Start);
    int64_t Value = 0;
    auto [Ptr, Ec] = std::from_chars(Part.data(), Part.data() + Part.size(), Value);
    if (Ec != std::errc() || Ptr != Part.data() + Part.size()) Value = 0;
    // Kept as a 16-bit value, as the version fields are.
    Parts[Index] = static_cast<int16_t>(static_cast<uint16_t>(Value));
    if (Dot == std::string_view::npos) break;
    Start = Dot + 1;
  }
  return FormatVersionPart(Parts[0]) + "." + FormatVersionPart(Parts[1]) + "." +
         FormatVersionPart(Parts[2]) + FormatVersionPart(Parts[3]);
}

std::string BuildKeywordList(std::span<const std::string_view> Words) {
  std::span<const std::string_view> Reserved = ODBCReservedWords();
  std::string Text;
  for (std::string_view Word : Words) {
    if (std::find(Reserved.begin(), Reserved.end(), Word) != Reserved.end()) continue;
    if (!Text.empty()) Text += ',';
    Text += Word;
  }
  return Text;
}

}  // namespace tvx
