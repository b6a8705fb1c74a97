// The SQLite classes of the ODBC layer: the environment class at the root of the class
// factories, the driver information, and the library's start and stop.
#pragma once

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_Consts.h"
#include "sqlite/LiteClasses.h"

namespace tvx {

struct TODBCSQLiteDriverInfoClass : TODBCDriverInfoClass {
  std::string_view GetDBMSName() const override { return "SQLite"; }
  // The project version, three numbers.
  std::string GetVersion() const override;
  static const TODBCSQLiteDriverInfoClass& Instance();
};

// The ODBC keys, "Busy Timeout" and the SQLite keys (the extension builder).
class TODBCSqliteConnectionStringBuilder : public TODBCConnectionStringBuilder {
 protected:
  void InitParams() override;
};

// The core connection of the ODBC layer: the SQLite connection, whose loader and metadata
// classes are not part of the driver yet (asking for them raises).
class TODBCLiteCoreConnection final : public TSQLiteConnection {
 public:
  static Owned<TODBCLiteCoreConnection> Create() {
    return Constructed(new TODBCLiteCoreConnection());
  }
  const char* ClassName() const noexcept override { return "TODBCLiteCoreConnection"; }
  const TQVLoaderClass& GetLoaderClass() const override;
  const TQVMetaDataClass& GetMetaDataClass() const override;

 private:
  TODBCLiteCoreConnection() = default;
};

class TODBCSqliteConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;

  const TQVConnectionClass* GetCoreConnectionClass() const override;
  const TODBCConnectionStringBuilderClass& GetConnectionStringBuilderClass() const override;
  const TODBCStatementClass& GetStatementClass() const override;
  // 1022 ("Unknown As String") stays here for the statements' record sets.
  Variant GetProp(int32_t Id) override;
  void SetProp(int32_t Id, const Variant& Value) override;
  // The catalog never becomes the database file: id 24 keeps its default.
  void GetCoreProp(int32_t Id, Variant& Value) override;
  // "main" once connected; SQLite has no current-database switch.
  std::string GetCurrentCatalog() override;
  void SetCurrentCatalog(const std::string&) override {}
  std::string GetDefaultCollationSQL() override { return "SELECT 'BINARY'"; }
  // "3.42.0" as "03.42.0000".
  std::string GetServerVersion() override;
  // The SQLite catalog: its largest lengths, type list and catalog rows.
  std::unique_ptr<TODBCMetaData> CreateMetaData() override;
  // The mapping rules of "String Types".
  void AfterConnect() override;
  bool GetUnknownAsString() const { return FUnknownAsString; }

  // SQLGetInfo and escapes (odbc/ODBC_SQLiteInfo.cpp).
  std::unique_ptr<TODBCMacros> CreateMacros() override;
  // Limits from the open database, the translated functions and CONVERT targets, no GRANT.
  uint32_t GetInfoNumeric(uint16_t InfoType) override;
  std::string GetInfoString(uint16_t InfoType) override;
  uint32_t GetInfoBehavior(uint16_t InfoType) override;
  // The engine's own keywords that are no ODBC reserved words, in its order.
  std::string GetReservedKeywords() override;
  bool SupportsSchemaTerm() const override { return false; }
  bool SupportsProcedures() const override { return false; }
  bool QueryFirstText(const std::string& SQL, std::string& Value) override;

 private:
  bool FUnknownAsString = true;
};

struct TODBCSqliteConnectionClass : TODBCConnectionClass {
  TODBCRef<TODBCConnection> Create(TODBCEnvironment& Owner) const override;
  static const TODBCSqliteConnectionClass& Instance();
};

// The SQLite version text as SQL_DBMS_VER writes it: "3.42.0" gives "03.42.0000".
std::string FormatServerVersion(std::string_view Version);

struct TODBCSqliteEnvironmentClass : TODBCEnvironmentClass {
  const TODBCConnectionClass& GetConnectionClass() const override {
    return TODBCSqliteConnectionClass::Instance();
  }
  const TODBCDriverInfoClass& GetDriverInfoClass() const override {
    return TODBCSQLiteDriverInfoClass::Instance();
  }
  // Registers the ODBC converters into the SQLite converter manager.
  const TSQLODBCConverterManagerClass& GetConverterManagerClass() const override;
  std::string_view DbmsName() const override { return "SQLite"; }
  std::string_view GetAltCompatDbmsName() const override { return "MySQL"; }
  static const TODBCSqliteEnvironmentClass& Instance();
};

// Library start: the live-handle registry, then RegisterDriver with the SQLite environment.
// Never sets the process locale. False when the start failed; every SQLAllocHandle for an
// environment then fails.
bool StartDriver() noexcept;
// Library stop: frees the handles still live and forgets the environment class.
void StopDriver() noexcept;

}  // namespace tvx
