// The handle classes (environment, connection, statement, descriptors) with the class
// functions of the environment, driver registration, the exported-function table, the work
// of the handle, environment and diagnostic exports, and the type-code checks.
#pragma once

#include <sql.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "odbc/ODBC_Base.h"
#include "odbc/ODBC_Consts.h"

namespace tvx {

class TODBCEnvironment;
class TODBCConnection;
class TODBCStatement;
class TODBCDescriptors;  // odbc/ODBC_Descriptors.h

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

 private:
  const TODBCEnvironmentClass& FClass;
  std::atomic<int32_t> FODBCVersion{0};
  std::array<std::atomic<bool>, cCompatFlagCount> FCompatFlags{};
};

// The connection handle. Without a core connection it is never open.
class TODBCConnection : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_DBC;

  explicit TODBCConnection(TODBCEnvironment& Owner);

  TODBCEnvironment& GetEnvironment() const noexcept;
  std::recursive_mutex* GetCallLock() noexcept override { return &FCallLock; }
  // The version in force: the environment's.
  int32_t GetODBCVersion() const override;
  virtual bool IsConnected() const { return false; }
  // The core connection's server text (its database); empty while not connected.
  virtual std::string GetServer() const { return {}; }
  // The data source name of SQL_DATA_SOURCE_NAME; empty while not connected.
  virtual std::string GetDataSourceName() const { return {}; }

  // New registered children.
  TODBCRef<TODBCStatement> CreateStatement();
  TODBCRef<TODBCDescriptors> CreateDescriptor();

 private:
  std::recursive_mutex FCallLock;
};

class TODBCStatement : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_STMT;

  explicit TODBCStatement(TODBCConnection& Owner);

  TODBCConnection& GetConnection() const noexcept;
  std::recursive_mutex* GetCallLock() noexcept override { return GetConnection().GetCallLock(); }
  // Rows affected by the last execution.
  int64_t GetRowCount() const { return FRowCount; }
  // Records of the result's record set.
  virtual int64_t GetCursorRowCount() const { return 0; }
  // Desc, an explicit descriptor, is being freed: where the statement uses it as its
  // application row or parameter descriptor, its implicit one takes its place. Called under
  // the connection's child-list lock.
  virtual void ReleaseDescriptor(const TODBCDescriptors& /*Desc*/) noexcept {}

 private:
  int64_t FRowCount = 0;
};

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
