// SQLGetInfo: the routing table from info type to answer form and source, and the work of the
// export.
#pragma once

#include <sql.h>

#include <cstdint>

namespace tvx {

class TODBCConnection;

enum TInfoForm : uint8_t { ifText, ifInt16, ifInt32 };

// Where an answer comes from.
enum TInfoSource : uint8_t {
  isConst,       // Value (an integer) or Text
  isYN,          // GetInfoYN
  isString,      // GetInfoString
  isNumeric,     // GetInfoNumeric
  isBehavior,    // GetInfoBehavior
  isDataSource,  // by ConnectKeyKind
  isDriverName,  // GetDriverName
  isDriverVer,   // GetDriverVersion
  isServer,      // GetServer
  isCatalog,     // GetCurrentCatalog
  isDbmsName,    // GetReportedDbmsName
  isDbmsVer,     // GetServerVersion
  isQuoteChar,   // GetIdentifierQuoteChar
  isUserName,    // GetUserName
  isODBCVer,     // GetDriverODBCVersion
  isCollation,   // GetDefaultCollation
};

struct TInfoRoute {
  uint16_t First, Last;  // a range of info types
  TInfoForm Form;
  TInfoSource Source;
  uint32_t Value;
  const char* Text;
};

// The route of InfoType, or null for an info type the driver does not answer.
const TInfoRoute* FindInfoRoute(uint16_t InfoType) noexcept;

// The work of SQLGetInfo on a validated connection: the detectors, then the answer.
SQLRETURN GetInfo(TODBCConnection& Conn, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                  SQLSMALLINT BufferLength, SQLSMALLINT* StringLength);
SQLRETURN GetInfoExport(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                        SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) noexcept;

}  // namespace tvx
