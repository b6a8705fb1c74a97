// The handle classes (environment, connection, statement, descriptors) with the class
// functions of the environment, driver registration, the exported-function table, the work
// of the handle, environment and diagnostic exports, and the type-code checks.
#pragma once

#include <sql.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "access/QVAccessConnection.h"
#include "core/RtlDateTime.h"
#include "odbc/ODBC_Base.h"
#include "odbc/ODBC_Consts.h"
#include "odbc/ODBC_DSN.h"

namespace tvx {

class TODBCEnvironment;
class TODBCConnection;
class TODBCStatement;
class TODBCDescriptors;      // odbc/ODBC_Descriptors.h
struct TODBCStatementClass;  // odbc/ODBC_Statement.h

// The ordinal of a TStringTypesMode (odbc/ODBC_ConnectionString.h).
using TStringTypesModeValue = uint8_t;

// Registers the ODBC value converters into the core converter manager. Neither those
// converters nor the SQLite converter manager exist yet, so the hook is empty; RegisterDriver
// calls it once at library start.
struct TSQLODBCConverterManagerClass {
  virtual ~TSQLODBCConverterManagerClass() = default;
  virtual void RegisterConverters() const {}
  static const TSQLODBCConverterManagerClass& Instance();
};

struct TODBCConnectionClass {
  virtual ~TODBCConnectionClass() = default;
  // A new, unregistered connection of this class.
  virtual TODBCRef<TODBCConnection> Create(TODBCEnvironment& Owner) const;
  static const TODBCConnectionClass& Instance();
};

// Class functions of an environment class: the driver's directory of classes and names.
struct TODBCEnvironmentClass {
  virtual ~TODBCEnvironmentClass() = default;
  virtual std::string_view GetCompatDbmsName() const { return DbmsName(); }
  virtual std::string_view GetAltCompatDbmsName() const { return DbmsName(); }
  // A new, unregistered environment of this class.
  virtual TODBCRef<TODBCEnvironment> Create() const;
  virtual const TODBCConnectionClass& GetConnectionClass() const = 0;
  virtual const TSQLODBCConverterManagerClass& GetConverterManagerClass() const {
    return TSQLODBCConverterManagerClass::Instance();
  }
  virtual const TODBCDriverInfoClass& GetDriverInfoClass() const = 0;
  // Must be overridden: the base raises EAssertionFailed.
  virtual std::string_view DbmsName() const;
  // The file name (without folders) of the module that holds the driver.
  virtual std::string GetDriverFileName() const;

  static std::string_view GetDriverODBCVersion() { return "03.51"; }
  // SQL_DRIVER_VER: the driver-information version as "01.02.0304".
  std::string GetDriverVersionText() const;
};

// The class whose environments SQLAllocHandle creates; null before RegisterDriver.
const TODBCEnvironmentClass* GetEnvironmentClass() noexcept;
// The driver's part of library start: records EnvClass and registers the converters.
void RegisterDriver(const TODBCEnvironmentClass& EnvClass);
void UnregisterDriver() noexcept;

class TODBCEnvironment : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_ENV;
  static constexpr int cCompatFlagCount = 8;

  explicit TODBCEnvironment(const TODBCEnvironmentClass& Class);

  const TODBCEnvironmentClass& GetClass() const noexcept { return FClass; }
  // SQL_ATTR_ODBC_VERSION; 0 until the application declares one.
  int32_t GetODBCVersion() const override { return FODBCVersion.load(std::memory_order_acquire); }
  void SetODBCVersion(int32_t Version) { FODBCVersion.store(Version, std::memory_order_release); }
  // Client flags 1 to 8: once set they stay set.
  bool GetCompatFlag(int Flag) const;
  void SetCompatFlag(int Flag);
  std::string_view GetDbmsName() const override { return FClass.DbmsName(); }

  // A new registered connection of the class's connection class.
  TODBCRef<TODBCConnection> CreateConnection();
  size_t ConnectionCount() const { return ChildCount(); }
  TODBCRef<TODBCConnection> GetConnection(size_t Index) const;
  // The installer-library binding that reads data sources.
  TODBCDSN& GetDSNReader() const noexcept { return *FDSNReader; }

 private:
  const TODBCEnvironmentClass& FClass;
  std::unique_ptr<TODBCDSN> FDSNReader;
  std::atomic<int32_t> FODBCVersion{0};
  std::array<std::atomic<bool>, cCompatFlagCount> FCompatFlags{};
};

class TODBCConnectionStringBuilder;
struct TODBCConnectionStringBuilderClass;
class TODBCMetaData;
class TODBCMacros;  // odbc/ODBC_Macros.h

// The connection handle: one core connection with the ODBC attributes, the connection-string
// builder and the catalog object; transactions run on the core's internal transaction. A class
// without a core connection class (the base) is never open. Built through
// TODBCConnectionClass::Create, which runs Initialize once the object is complete.
class TODBCConnection : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_DBC;

  explicit TODBCConnection(TODBCEnvironment& Owner);
  ~TODBCConnection() override;

  // The companions from the class functions, then the attribute defaults.
  virtual void Initialize();

  TODBCEnvironment& GetEnvironment() const noexcept;
  TCallLock* GetCallLock() noexcept final { return &FCallLock; }
  // The version in force: "ODBC Behavior" when set, else the environment's.
  int32_t GetODBCVersion() const override;
  bool IsConnected() const;
  // The core connection's server text (its database).
  std::string GetServer() const;
  // The data source name of SQL_DATA_SOURCE_NAME.
  std::string GetDataSourceName() const { return FDSN; }

  // Class functions.
  virtual const TQVConnectionClass* GetCoreConnectionClass() const { return nullptr; }
  virtual const TODBCConnectionStringBuilderClass& GetConnectionStringBuilderClass() const;
  virtual std::unique_ptr<TODBCMetaData> CreateMetaData();
  virtual int32_t GetDefaultLoginTimeout() const { return 15; }
  virtual int32_t GetDefaultQueryTimeout() const { return 0; }

  // Capabilities.
  virtual bool SupportsCatalogs() const { return true; }
  virtual bool SupportsReadOnlyMode() const { return SupportsReadOnlyTransactions(); }
  virtual bool SupportsReadOnlyTransactions() const { return false; }
  virtual bool SupportsAutoIPD() const { return false; }
  virtual bool HasImplicitTransactions() const { return false; }
  virtual bool NeedsCommitOnAutoCommit() const { return false; }

  // The connection string. Assigning a different text while connected raises; the same text
  // again changes nothing.
  std::string GetConnectionString();
  void SetConnectionString(const std::string& Text);
  TODBCConnectionStringBuilder& GetBuilder() const { return *FBuilder; }
  // Whether the last assignment dropped an unknown keyword.
  bool UnknownKeywordDropped() const;

  // Settings by property id: the connection's own, the rest to the core connection.
  virtual Variant GetProp(int32_t Id);
  virtual void SetProp(int32_t Id, const Variant& Value);
  // The builder's default check.
  virtual void GetCoreProp(int32_t Id, Variant& Value);

  virtual std::string GetCurrentCatalog();
  virtual void SetCurrentCatalog(const std::string& Name);
  virtual std::string GetServerVersion();
  // Must be overridden: the base raises EAssertionFailed.
  virtual std::string GetDefaultCollationSQL();

  // Connecting: the core connection's Connect, the format settings, then AfterConnect.
  void Connect();
  // Frees the statements and descriptors, then always closes the core connection.
  void Disconnect();
  virtual void BeforeDisconnect() {}
  // Clears the core's mapping rules; a subclass adds its own.
  virtual void AfterConnect();

  // Attributes.
  void SetAccessMode(int32_t Mode);
  int32_t GetAccessMode() const { return FAccessMode; }
  bool IsReadOnly() const { return SupportsReadOnlyMode() && FReadOnly; }
  void SetCurrentCatalogAttr(const std::string& Name);
  void SetLoginTimeout(int32_t Seconds);
  int32_t GetCoreLoginTimeout() const { return FCoreLoginTimeout; }
  // Levels other than 1, 2, 4 and 8 raise and keep the old level.
  void SetTxnIsolation(int32_t Level);
  int32_t GetTxnIsolation() const { return FTxnIsolation; }
  void SetAutoCommit(bool On);
  bool GetAutoCommit() const { return FAutoCommit; }
  bool GetMetadataID() const { return FMetadataID; }
  void SetMetadataID(bool On) { FMetadataID = On; }
  int32_t GetQueryTimeout() const { return FQueryTimeout; }
  void SetQueryTimeout(int32_t Seconds) { FQueryTimeout = Seconds; }
  // Client flag 1 for the client name "Microsoft Jet".
  void CheckClientName(const std::string& Name);
  void SetUserName(const std::string& Name);
  void SetPassword(const std::string& Password);
  uint8_t GetConnectKeyKind() const { return FConnectKeyKind; }
  bool GetAllowNullStringsInMetadata() const { return FAllowNullStringsInMetadata; }
  bool GetEmptyStringsAsNullInMetadata() const { return FEmptyStringsAsNullInMetadata; }
  bool GetForeignKeysEnabled() const { return FForeignKeysEnabled; }
  TStringTypesModeValue GetStringTypes() const { return FStringTypes; }
  // The number and date formats of this connection's converters, fixed at each connect.
  std::shared_ptr<const TFormatSettings> GetFormatSettings() const;

  // Transactions on the core's internal transaction.
  static TQVIsolationLevel MapIsolationLevel(int32_t Level);
  bool InTransaction();
  void StartCoreTransaction();
  void CommitCore();
  void RollbackCore();
  bool StartTransactionIfNeeded();
  void CommitOnAutoCommit();
  void RollbackTransaction();
  bool StartReadOnlyTransaction();
  void EndReadOnlyTransaction();

  // Null for a connection class without a core connection.
  TQVConnection* GetCoreConnection() const noexcept { return FCoreConnection.get(); }
  TODBCMetaData* GetMetaData() const noexcept { return FMetaData.get(); }
  // Least rows a keyset-driven or dynamic cursor reads by key at a time.
  int32_t GetFetchRows() const noexcept { return FFetchRows; }

  // SQLGetInfo and escapes (odbc/ODBC_GetInfo.cpp).
  // The escape translator; SQLPrepare and SQLExecDirect run GetMacros().TranslateSQL(Text).
  TODBCMacros& GetMacros() const noexcept { return *FMacros; }
  virtual std::unique_ptr<TODBCMacros> CreateMacros();
  // The core command's lexer class.
  const TParserClass& GetParserClass() const;
  virtual uint32_t GetInfoNumeric(uint16_t InfoType);
  virtual std::string GetInfoString(uint16_t InfoType);
  virtual uint32_t GetInfoBehavior(uint16_t InfoType);
  virtual bool GetInfoYN(uint16_t InfoType);
  // Must be overridden: the base raises EAssertionFailed.
  virtual std::string GetReservedKeywords();
  virtual bool SupportsSchemaTerm() const { return true; }
  virtual bool SupportsProcedures() const { return true; }
  virtual bool UsesCompatCatalogName() const { return false; }
  virtual bool UsesDefaultCatalogName() const { return false; }
  virtual bool SupportsSchemas() const { return false; }
  virtual std::string GetIdentifierQuoteChar() const { return "\""; }
  std::string GetUserName() const;
  // GetDefaultCollationSQL's answer, cached; empty when it cannot be read.
  std::string GetDefaultCollation();
  // The first column of the first row of SQL as text; false when there is none (the base
  // reads nothing).
  virtual bool QueryFirstText(const std::string& SQL, std::string& Value);
  std::string GetReportedDbmsName() const;
  std::string GetDriverName() const;
  std::string GetDriverVersion() const;
  // The client-application detectors: every SQLGetInfo type, before its answer.
  void TrackInfoType(uint16_t InfoType);
  // Every detector back to its start but E (Disconnect).
  void RearmDetectors() noexcept;

  // New registered children.
  virtual const TODBCStatementClass& GetStatementClass() const;
  TODBCRef<TODBCStatement> CreateStatement();
  TODBCRef<TODBCDescriptors> CreateDescriptor();

 protected:
  TQVConnection& CoreConnection() const;
  void ApplyFormatSettings();
  void SetCoreLoginTimeout(int32_t Seconds);

 private:
  TCallLock FCallLock;
  std::string FDSN, FFileDSN, FDriver, FSaveFile;
  std::unique_ptr<TODBCMetaData> FMetaData;
  std::unique_ptr<TODBCMacros> FMacros;
  uint8_t FConnectKeyKind = 0;
  std::unique_ptr<TODBCConnectionStringBuilder> FBuilder;
  // The text last assigned to the builder (wiped when replaced: it may hold a key).
  std::string FAssignedText;
  int32_t FTxnIsolation = 2;
  bool FAutoCommit = true;
  bool FReadOnly = false;
  bool FMetadataID = false;
  int32_t FQueryTimeout = 0;
  int32_t FAccessMode = 0;
  std::string FCurrentCatalog;
  int32_t FLoginTimeout = 0;
  int32_t FCoreLoginTimeout = 0;
  Owned<TQVConnection> FCoreConnection;
  bool FAllowNullStringsInMetadata = true;
  bool FEmptyStringsAsNullInMetadata = false;
  bool FForeignKeysEnabled = true;
  bool FRegionalNumberSettings = false;
  bool FRegionalDateTimeSettings = false;
  int32_t FFetchRows = 25;
  TStringTypesModeValue FStringTypes = 0;
  // Read by the diagnostic functions, which take no call lock.
  std::atomic<int32_t> FODBCBehavior{0};
  mutable std::mutex FFormatLock;
  std::shared_ptr<const TFormatSettings> FFormatSettings;
  // Per detector: entries matched so far (-1 stopped) and misses.
  struct TInfoDetector {
    int32_t Position = 0;
    int32_t Misses = 0;
  };
  std::array<TInfoDetector, 9> FInfoDetectors{};
  std::string FDefaultCollation;
};

// TODBCStatement: odbc/ODBC_Statement.h.

enum TODBCDescriptorType : uint8_t { dtCustom, dtARD, dtAPD, dtIRD, dtIPD };

// One export of the library with its SQLGetFunctions id.
struct TODBCExport {
  uint16_t FunctionId;
  const char* Name;
  bool Supported;  // as SQLGetFunctions reports it
};

// The 58 ODBC exports (ConfigDSN is not an ODBC function).
std::span<const TODBCExport> ODBCExports();

// The work of the exports.
SQLRETURN AllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                      SQLHANDLE* OutputHandle) noexcept;
SQLRETURN FreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept;
SQLRETURN GetEnvAttr(TODBCEnvironment& Env, SQLINTEGER Attribute, SQLPOINTER Value);
SQLRETURN SetEnvAttr(TODBCEnvironment& Env, SQLINTEGER Attribute, SQLPOINTER Value);
SQLRETURN GetFunctions(TODBCConnection& Conn, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported);
SQLRETURN GetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                     SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                     SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) noexcept;
SQLRETURN GetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                       SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                       SQLSMALLINT* StringLength) noexcept;

// An export whose work is not in the driver yet: the handle check, then IM001.
template <typename T>
SQLRETURN NotSupported(SQLHANDLE Handle, bool TakeCallLock = true) noexcept {
  return Guarded<T>(
      Handle, [](T& Obj) { return Fail(Obj, ssIM001); }, ssHY000, TakeCallLock);
}
// The same for an export that takes an environment or a connection by handle type.
SQLRETURN NotSupportedByType(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept;

// Type-code checks
bool IsValidCType(int16_t Type);
bool IsValidSQLType(int16_t Type);
bool IsCharOrBinarySQLType(int16_t Type);
bool IsSignedDataType(int16_t DataType);

// A version part with at least two digits ("%.2d").
std::string FormatVersionPart(int32_t Value);
// The words that are not ODBC reserved words (case-sensitive), joined with ",".
std::string BuildKeywordList(std::span<const std::string_view> Words);
// The SQL_DRIVER_VER text of a version "a.b.c.d": "%s.%s.%s%s" of its first four parts.
std::string FormatDriverVersion(std::string_view Version);

}  // namespace tvx
