// The SQLite connection's SQLGetInfo answers: limits of the open database, the function and
// CONVERT masks of the escape translator, the engine's keywords, and its escape translator.
#include <sqlext.h>
#include <sqlite3.h>

#include <vector>

#include "odbc/ODBC_Macros.h"
#include "odbc/ODBC_SQLite.h"

namespace tvx {

std::unique_ptr<TODBCMacros> TODBCSqliteConnection::CreateMacros() {
  return std::make_unique<TODBCSqliteMacros>(this, GetParserClass());
}

uint32_t TODBCSqliteConnection::GetInfoNumeric(uint16_t InfoType) {
  // A limit of the open database; 0 before connecting.
  const auto Limit = [this](int Id) -> uint32_t {
    auto* Core = dynamic_cast<TSQLiteConnection*>(GetCoreConnection());
    if (!Core || !IsConnected() || !Core->GetAPI().Handle) return 0;
    const int Value = Core->GetAPI().sqlite3_limit(Core->GetAPI().Handle, Id, -1);
    return Value < 0 ? 0 : static_cast<uint32_t>(Value);
  };
  switch (InfoType) {
    case SQL_SQL92_GRANT:
      return 0;
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
      return SqliteFunctionMask(InfoType);
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
      return Limit(SQLITE_LIMIT_COLUMN);
    case SQL_MAX_STATEMENT_LEN:
      return Limit(SQLITE_LIMIT_SQL_LENGTH);
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_BINARY_LITERAL_LEN:
      return Limit(SQLITE_LIMIT_LENGTH);
    case SQL_MAX_TABLES_IN_SELECT:
      return 64;
    default:
      break;
  }
  if ((InfoType >= SQL_CONVERT_BIGINT && InfoType <= SQL_CONVERT_LONGVARBINARY) ||
      (InfoType >= SQL_CONVERT_WCHAR && InfoType <= SQL_CONVERT_WVARCHAR) ||
      InfoType == SQL_CONVERT_GUID)
    return SqliteConvertMask();
  return TODBCConnection::GetInfoNumeric(InfoType);
}

std::string TODBCSqliteConnection::GetInfoString(uint16_t InfoType) {
  if (InfoType == SQL_SPECIAL_CHARACTERS) return "$";
  return TODBCConnection::GetInfoString(InfoType);
}

uint32_t TODBCSqliteConnection::GetInfoBehavior(uint16_t InfoType) {
  switch (InfoType) {
    case SQL_DEFAULT_TXN_ISOLATION:
      return SQL_TXN_SERIALIZABLE;
    case SQL_BATCH_ROW_COUNT:
      // Explicit batches, one rolled-up count: the command adds every statement's changes.
      return SQL_BRC_EXPLICIT | SQL_BRC_ROLLED_UP;
    case SQL_BATCH_SUPPORT:
      // Only the last statement of a text returns rows.
      return SQL_BS_ROW_COUNT_EXPLICIT;
    default:
      return TODBCConnection::GetInfoBehavior(InfoType);
  }
}

std::string TODBCSqliteConnection::GetReservedKeywords() {
  const int Count = sqlite3_keyword_count();
  std::vector<std::string> Words;
  std::vector<std::string_view> Views;
  Words.reserve(static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I) {
    const char* Name = nullptr;
    int Length = 0;
    if (sqlite3_keyword_name(I, &Name, &Length) == SQLITE_OK && Name && Length > 0)
      Words.emplace_back(Name, static_cast<size_t>(Length));
  }
  Views.assign(Words.begin(), Words.end());
  return BuildKeywordList(Views);
}

bool TODBCSqliteConnection::QueryFirstText(const std::string& SQL, std::string& Value) {
  Value.clear();
  auto* Core = dynamic_cast<TSQLiteConnection*>(GetCoreConnection());
  if (!Core || !IsConnected() || !Core->GetAPI().Handle) return false;
  TSQLite3API& API = Core->GetAPI();
  sqlite3_stmt* Stmt = nullptr;
  if (API.sqlite3_prepare_v2(API.Handle, SQL.c_str(), static_cast<int>(SQL.size()), &Stmt,
                             nullptr) != SQLITE_OK ||
      !Stmt) {
    if (Stmt) API.sqlite3_finalize(Stmt);
    return false;
  }
  bool Found = false;
  if (API.sqlite3_step(Stmt) == SQLITE_ROW) {
    if (const unsigned char* Text = API.sqlite3_column_text(Stmt, 0)) {
      Value = reinterpret_cast<const char*>(Text);
      Found = true;
    }
  }
  API.sqlite3_finalize(Stmt);
  return Found;
}

}  // namespace tvx
