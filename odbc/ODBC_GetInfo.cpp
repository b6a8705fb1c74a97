// SQLGetInfo: the routing table, the connection's information providers and capability
// answers, the client-application detectors, and the escape translator's creation.
#include "odbc/ODBC_GetInfo.h"

#include <sqlext.h>

#include <cstring>

#include "core/Rtl.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_Macros.h"

namespace tvx {

namespace {

// clang-format off
constexpr TInfoRoute cRoutes[] = {
    {0, 1, ifInt16, isConst, 0, nullptr},
    {31, 31, ifInt16, isConst, 0, nullptr},
    {116, 116, ifInt16, isConst, 0, nullptr},
    {2, 2, ifText, isDataSource, 0, nullptr},
    {6, 6, ifText, isDriverName, 0, nullptr},
    {7, 7, ifText, isDriverVer, 0, nullptr},
    {9, 9, ifInt16, isConst, 1, nullptr},
    {15, 15, ifInt16, isConst, 1, nullptr},
    {11, 11, ifText, isYN, 0, nullptr},
    {21, 21, ifText, isYN, 0, nullptr},
    {27, 27, ifText, isYN, 0, nullptr},
    {36, 38, ifText, isYN, 0, nullptr},
    {73, 73, ifText, isYN, 0, nullptr},
    {87, 87, ifText, isYN, 0, nullptr},
    {90, 90, ifText, isYN, 0, nullptr},
    {111, 111, ifText, isYN, 0, nullptr},
    {113, 113, ifText, isYN, 0, nullptr},
    {10002, 10003, ifText, isYN, 0, nullptr},
    {13, 13, ifText, isServer, 0, nullptr},
    {14, 14, ifText, isString, 0, nullptr},
    {39, 42, ifText, isString, 0, nullptr},
    {45, 45, ifText, isString, 0, nullptr},
    {89, 89, ifText, isString, 0, nullptr},
    {94, 94, ifText, isString, 0, nullptr},
    {16, 16, ifText, isCatalog, 0, nullptr},
    {17, 17, ifText, isDbmsName, 0, nullptr},
    {18, 18, ifText, isDbmsVer, 0, nullptr},
    {19, 20, ifText, isConst, 0, "Y"},
    {25, 25, ifText, isConst, 0, "N"},
    {103, 103, ifText, isConst, 0, "N"},
    {22, 22, ifInt16, isNumeric, 0, nullptr},
    {28, 28, ifInt16, isNumeric, 0, nullptr},
    {30, 30, ifInt16, isNumeric, 0, nullptr},
    {32, 35, ifInt16, isNumeric, 0, nullptr},
    {46, 46, ifInt16, isNumeric, 0, nullptr},
    {74, 75, ifInt16, isNumeric, 0, nullptr},
    {84, 85, ifInt16, isNumeric, 0, nullptr},
    {88, 88, ifInt16, isNumeric, 0, nullptr},
    {93, 93, ifInt16, isNumeric, 0, nullptr},
    {97, 101, ifInt16, isNumeric, 0, nullptr},
    {106, 107, ifInt16, isNumeric, 0, nullptr},
    {114, 114, ifInt16, isNumeric, 0, nullptr},
    {10005, 10005, ifInt16, isNumeric, 0, nullptr},
    {23, 24, ifInt16, isBehavior, 0, nullptr},
    {26, 26, ifInt32, isBehavior, 0, nullptr},
    {43, 43, ifInt32, isBehavior, 0, nullptr},
    {78, 78, ifInt32, isBehavior, 0, nullptr},
    {81, 83, ifInt32, isBehavior, 0, nullptr},
    {120, 121, ifInt32, isBehavior, 0, nullptr},
    {144, 147, ifInt32, isBehavior, 0, nullptr},
    {150, 151, ifInt32, isBehavior, 0, nullptr},
    {153, 154, ifInt32, isBehavior, 0, nullptr},
    {167, 168, ifInt32, isBehavior, 0, nullptr},
    {10001, 10001, ifInt32, isBehavior, 0, nullptr},
    {29, 29, ifText, isQuoteChar, 0, nullptr},
    {44, 44, ifInt32, isConst, 23, nullptr},
    {47, 47, ifText, isUserName, 0, nullptr},
    {48, 72, ifInt32, isNumeric, 0, nullptr},
    {86, 86, ifInt32, isNumeric, 0, nullptr},
    {91, 92, ifInt32, isNumeric, 0, nullptr},
    {95, 96, ifInt32, isNumeric, 0, nullptr},
    {102, 102, ifInt32, isNumeric, 0, nullptr},
    {105, 105, ifInt32, isNumeric, 0, nullptr},
    {108, 110, ifInt32, isNumeric, 0, nullptr},
    {112, 112, ifInt32, isNumeric, 0, nullptr},
    {115, 115, ifInt32, isNumeric, 0, nullptr},
    {117, 117, ifInt32, isNumeric, 0, nullptr},
    {119, 119, ifInt32, isNumeric, 0, nullptr},
    {122, 134, ifInt32, isNumeric, 0, nullptr},
    {136, 143, ifInt32, isNumeric, 0, nullptr},
    {148, 149, ifInt32, isNumeric, 0, nullptr},
    {155, 165, ifInt32, isNumeric, 0, nullptr},
    {169, 170, ifInt32, isNumeric, 0, nullptr},
    {172, 173, ifInt32, isNumeric, 0, nullptr},
    {77, 77, ifText, isODBCVer, 0, nullptr},
    {171, 171, ifText, isODBCVer, 0, nullptr},
    {79, 79, ifInt32, isConst, 31, nullptr},
    {104, 104, ifInt32, isConst, 0, nullptr},
    {1750, 1750, ifInt32, isConst, 0, nullptr},
    {10021, 10022, ifInt32, isConst, 0, nullptr},
    {118, 118, ifInt32, isConst, 4, nullptr},
    {152, 152, ifInt32, isConst, 3, nullptr},
    {166, 166, ifInt32, isConst, 2, nullptr},
    {10000, 10000, ifText, isConst, 0, "1992"},
    {10004, 10004, ifText, isCollation, 0, nullptr},
};

// The client-application detectors in the order their routines run.
enum TMissRule : uint8_t { mrNone, mrBetween, mrTotal };
struct TDetectorDef {
  uint16_t Sequence[23];
  uint8_t Length;
  TMissRule Misses;
  uint8_t Flag;
  bool WaitsForQuoteCase;  // completes only at a later SQL_QUOTED_IDENTIFIER_CASE
};
constexpr TDetectorDef cDetectors[9] = {
    {{23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16}, 19, mrBetween, 2, false},
    {{23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16, 23, 24, 46, 17}, 23, mrBetween, 3, true},
    {{23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92}, 11, mrTotal, 4, false},
    {{23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}, 11, mrNone, 5, false},
    {{23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, 10, mrNone, 5, false},
    {{23, 24, 81, 52, 105, 17}, 6, mrNone, 6, false},
    {{52, 105, 17}, 3, mrNone, 6, false},
    {{77, 1, 23, 24, 81, 6, 7}, 7, mrNone, 7, false},
    {{23, 24, 81, 18, 7, 17, 6, 47}, 8, mrNone, 8, false},
};
// clang-format on

constexpr size_t cDetectorE = 7;

}  // namespace

const TInfoRoute* FindInfoRoute(uint16_t InfoType) noexcept {
  for (const TInfoRoute& Route : cRoutes)
    if (InfoType >= Route.First && InfoType <= Route.Last) return &Route;
  return nullptr;
}

// The connection's part

std::unique_ptr<TODBCMacros> TODBCConnection::CreateMacros() {
  return std::make_unique<TODBCMacros>(this, GetParserClass());
}

const TParserClass& TODBCConnection::GetParserClass() const {
  if (FCoreConnection)
    if (const TParserClass* Class = FCoreConnection->GetCommandClass().GetParserClass())
      return *Class;
  return TParserClassOf<TSQLParser>::Instance();
}

uint32_t TODBCConnection::GetInfoNumeric(uint16_t InfoType) {
  const auto Usage = [this] {
    uint32_t V = SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION | SQL_CU_INDEX_DEFINITION;
    if (GetInfoNumeric(SQL_SQL92_GRANT) != 0) V |= SQL_CU_PRIVILEGE_DEFINITION;
    if (SupportsProcedures()) V |= SQL_CU_PROCEDURE_INVOCATION;
    return V;
  };
  switch (InfoType) {
    case SQL_IDENTIFIER_CASE:
      if (!FCoreConnection) return SQL_IC_MIXED;
      switch (FCoreConnection->GetSQLInfo().IdentCase()) {
        case icUpper:
          return SQL_IC_UPPER;
        case icLower:
          return SQL_IC_LOWER;
        case icMixedCaseSensitive:
          return SQL_IC_SENSITIVE;
        default:
          return SQL_IC_MIXED;
      }
    case SQL_TXN_CAPABLE:
      return SQL_TC_DDL_COMMIT;
    case SQL_CONVERT_FUNCTIONS:
      return 3;
    case SQL_NUMERIC_FUNCTIONS:
      return 0xFFFFFF;
    case SQL_STRING_FUNCTIONS:
      return 0xDF7FFF;
    case SQL_SYSTEM_FUNCTIONS:
      return 7;
    case SQL_TIMEDATE_FUNCTIONS:
      return 0x1FFFFF;
    case SQL_TXN_ISOLATION_OPTION:
      return 0xF;
    case SQL_CORRELATION_NAME:
      return SQL_CN_ANY;
    case SQL_NON_NULLABLE_COLUMNS:
      return SQL_NNC_NON_NULL;
    case SQL_GROUP_BY:
      return SQL_GB_NO_RELATION;
    case SQL_SCHEMA_USAGE:
      return SupportsSchemaTerm() || SupportsSchemas() ? Usage() : 0;
    case SQL_CATALOG_USAGE:
      return SupportsCatalogs() || UsesDefaultCatalogName() ? Usage() : 0;
    case SQL_QUOTED_IDENTIFIER_CASE:
      return SQL_IC_SENSITIVE;
    case SQL_SUBQUERIES:
      return 0x1F;
    case SQL_UNION:
      return 3;
    case SQL_CATALOG_LOCATION:
      return SupportsCatalogs() ? SQL_CL_START : 0;
    case SQL_OJ_CAPABILITIES:
      return 0x7B;
    case SQL_CREATE_SCHEMA:
      return SupportsSchemaTerm() ? 3 : 0;
    case SQL_CREATE_VIEW:
      return 0xF;
    case SQL_DROP_SCHEMA:
      return SupportsSchemaTerm() ? 1 : 0;
    case SQL_DROP_TABLE:
    case SQL_DROP_VIEW:
      return 7;
    case SQL_INDEX_KEYWORDS:
      return 3;
    case SQL_SQL92_DATETIME_FUNCTIONS:
      return 7;
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
      return 0xF;
    case SQL_SQL92_GRANT:
      return 0x1FF0;
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
      return 0x3F;
    case SQL_SQL92_PREDICATES:
      return 0x3E07;
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR:
      return 0xF;
    case SQL_SQL92_STRING_FUNCTIONS:
      return 0xFF;
    case SQL_SQL92_VALUE_EXPRESSIONS:
      return 0xF;
    case SQL_AGGREGATE_FUNCTIONS:
      return 0x7F;
    case SQL_DDL_INDEX:
      return 3;
    case SQL_INSERT_STATEMENT:
      return 7;
    default:
      return 0;
  }
}

std::string TODBCConnection::GetInfoString(uint16_t InfoType) {
  const bool Catalogs = SupportsCatalogs() || UsesDefaultCatalogName();
  switch (InfoType) {
    case SQL_SEARCH_PATTERN_ESCAPE:
      return "\\";
    case SQL_SCHEMA_TERM:
      return SupportsSchemaTerm() || SupportsSchemas() ? "schema" : "";
    case SQL_PROCEDURE_TERM:
      return SupportsProcedures() ? "procedure" : "";
    case SQL_CATALOG_NAME_SEPARATOR:
      return Catalogs ? "." : "";
    case SQL_CATALOG_TERM:
      return Catalogs ? "database" : "";
    case SQL_TABLE_TERM:
      return "table";
    case SQL_KEYWORDS:
      return GetReservedKeywords();
    default:
      return {};
  }
}

uint32_t TODBCConnection::GetInfoBehavior(uint16_t InfoType) {
  switch (InfoType) {
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return SQL_CB_PRESERVE;
    case SQL_DEFAULT_TXN_ISOLATION:
      return SQL_TXN_READ_COMMITTED;
    case SQL_SCROLL_CONCURRENCY:
      return 11;
    case SQL_LOCK_TYPES:
      return 1;
    case SQL_GETDATA_EXTENSIONS:
      return 21;
    case SQL_BOOKMARK_PERSISTENCE:
      return 88;
    case SQL_STATIC_SENSITIVITY:
      return 7;
    case SQL_BATCH_ROW_COUNT:
      return 2;
    case SQL_BATCH_SUPPORT:
      return 3;
    // Cursors read by key: scrolling, positioned and bulk operations through SQLSetPos and
    // SQLBulkOperations (no WHERE CURRENT OF statements); rows others delete leave them, rows
    // others add after the opening never come, and only a dynamic cursor reads a row again
    // when it comes back to it.
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
      return 0x11E47;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      return 0x10FEF;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return 0xE001;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return 0xE8F;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      return 0xF1E4F;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
      return 0x11FAF;
    case SQL_PARAM_ARRAY_ROW_COUNTS:
    case SQL_PARAM_ARRAY_SELECTS:
    case SQL_CURSOR_SENSITIVITY:
      return 1;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      return 0x8124F;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      return 0x1F81;
    default:
      return 0;
  }
}

bool TODBCConnection::GetInfoYN(uint16_t InfoType) {
  switch (InfoType) {
    case SQL_PROCEDURES:
      return SupportsProcedures();
    case SQL_CATALOG_NAME:
      return SupportsCatalogs() || UsesDefaultCatalogName();
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS:
    case SQL_INTEGRITY:
    case SQL_COLUMN_ALIAS:
    case SQL_LIKE_ESCAPE_CLAUSE:
      return true;
    default:
      return false;
  }
}

std::string TODBCConnection::GetReservedKeywords() {
  throw EAssertionFailed("ODBC_Common", "GetReservedKeywords must be overridden");
}

std::string TODBCConnection::GetUserName() const {
  return FCoreConnection ? FCoreConnection->GetUsername() : std::string();
}

bool TODBCConnection::QueryFirstText(const std::string& /*SQL*/, std::string& Value) {
  Value.clear();
  return false;
}

std::string TODBCConnection::GetDefaultCollation() {
  if (IsConnected() && FDefaultCollation.empty()) {
    try {
      std::string Value;
      if (QueryFirstText(GetDefaultCollationSQL(), Value)) FDefaultCollation = Value;
    } catch (const std::exception&) {
      FDefaultCollation.clear();
    }
  }
  return FDefaultCollation;
}

std::string TODBCConnection::GetReportedDbmsName() const {
  const TODBCEnvironment& Env = GetEnvironment();
  if (Env.GetCompatFlag(3)) return std::string(Env.GetClass().GetCompatDbmsName());
  if (Env.GetCompatFlag(6)) return std::string(Env.GetClass().GetAltCompatDbmsName());
  return std::string(Env.GetClass().DbmsName());
}

std::string TODBCConnection::GetDriverName() const {
  return GetEnvironment().GetClass().GetDriverFileName();
}

std::string TODBCConnection::GetDriverVersion() const {
  return GetEnvironment().GetClass().GetDriverVersionText();
}

// Detectors

void TODBCConnection::TrackInfoType(uint16_t InfoType) {
  TODBCEnvironment& Env = GetEnvironment();
  for (size_t I = 0; I < FInfoDetectors.size(); ++I) {
    TInfoDetector& D = FInfoDetectors[I];
    const TDetectorDef& Def = cDetectors[I];
    if (D.Position < 0) continue;
    int Flag = 0;
    if (D.Position == Def.Length) {
      // Waiting for SQL_QUOTED_IDENTIFIER_CASE; other types are ignored.
      if (InfoType != SQL_QUOTED_IDENTIFIER_CASE) continue;
      D.Position = -1;
      Flag = Def.Flag;
    } else if (InfoType == Def.Sequence[D.Position]) {
      ++D.Position;
      if (Def.Misses == mrBetween) D.Misses = 0;
      if (D.Position == Def.Length && !Def.WaitsForQuoteCase) {
        D.Position = -1;
        Flag = Def.Flag;
      }
    } else if (Def.Misses == mrNone) {
      D.Position = -1;
    } else if (Def.Misses == mrBetween) {
      if (D.Misses == 1)
        D.Position = -1;
      else
        D.Misses = 1;
    } else if (++D.Misses > 1) {
      D.Position = -1;
    }
    if (Flag == 0 || Env.GetCompatFlag(Flag)) continue;
    Env.SetCompatFlag(Flag);
    // These flags change what an open connection maps.
    if ((Flag == 3 || Flag == 7) && IsConnected()) AfterConnect();
  }
}

void TODBCConnection::RearmDetectors() noexcept {
  for (size_t I = 0; I < FInfoDetectors.size(); ++I)
    if (I != cDetectorE) FInfoDetectors[I] = {};
}

// SQLGetInfo

namespace {

std::string TextAnswer(TODBCConnection& Conn, const TInfoRoute& Route, uint16_t InfoType) {
  switch (Route.Source) {
    case isConst:
      return Route.Text ? Route.Text : "";
    case isYN:
      return Conn.GetInfoYN(InfoType) ? "Y" : "N";
    case isString:
      return Conn.GetInfoString(InfoType);
    case isDataSource:
      switch (Conn.GetConnectKeyKind()) {
        case 1:
          return Conn.GetProp(prDSN).AsString();
        case 2:
          return Conn.GetProp(prFileDSN).AsString();
        case 3:
          return Conn.GetProp(prSaveFile).AsString();
        default:
          return {};
      }
    case isDriverName:
      return Conn.GetDriverName();
    case isDriverVer:
      return Conn.GetDriverVersion();
    case isServer:
      return Conn.GetServer();
    case isCatalog:
      return Conn.GetCurrentCatalog();
    case isDbmsName:
      return Conn.GetReportedDbmsName();
    case isDbmsVer:
      return Conn.GetServerVersion();
    case isQuoteChar:
      return Conn.GetIdentifierQuoteChar();
    case isUserName:
      return Conn.GetUserName();
    case isODBCVer:
      return std::string(TODBCEnvironmentClass::GetDriverODBCVersion());
    case isCollation:
      return Conn.GetDefaultCollation();
    default:
      return {};
  }
}

uint32_t NumberAnswer(TODBCConnection& Conn, const TInfoRoute& Route, uint16_t InfoType) {
  switch (Route.Source) {
    case isNumeric:
      return Conn.GetInfoNumeric(InfoType);
    case isBehavior:
      return Conn.GetInfoBehavior(InfoType);
    default:
      return Route.Value;
  }
}

}  // namespace

SQLRETURN GetInfo(TODBCConnection& Conn, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                  SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  Conn.TrackInfoType(InfoType);
  const TInfoRoute* Route = FindInfoRoute(InfoType);
  if (!Route) return Fail(Conn, ssHYC00);
  if (Route->Form == ifText) {
    const std::string Text = TextAnswer(Conn, *Route, InfoType);
    size_t Total = 0;
    Conn.PostState(WriteOutString(Text, static_cast<SQLCHAR*>(InfoValue), BufferLength, Total));
    StoreLength(StringLength, Total);
    return cReturnFromState;
  }
  const uint32_t Value = NumberAnswer(Conn, *Route, InfoType);
  if (Route->Form == ifInt16) {
    if (InfoValue) {
      const auto V16 = static_cast<uint16_t>(Value);
      std::memcpy(InfoValue, &V16, sizeof V16);
    }
    StoreLength(StringLength, sizeof(uint16_t));
  } else {
    if (InfoValue) std::memcpy(InfoValue, &Value, sizeof Value);
    StoreLength(StringLength, sizeof(uint32_t));
  }
  return cReturnFromState;
}

SQLRETURN GetInfoExport(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                        SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) noexcept {
  return Guarded<TODBCConnection>(ConnectionHandle, [&](TODBCConnection& Conn) {
    return GetInfo(Conn, InfoType, InfoValue, BufferLength, StringLength);
  });
}

}  // namespace tvx
