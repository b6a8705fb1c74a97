// The SQLite environment and driver-information classes; library start and stop.
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_SQLiteMetaData.h"
#include "odbc/ODBC_SQLiteStatement.h"

#include "core/RtlStrings.h"

#include <charconv>

#include "memdata/MemDataTypes.h"
#include "odbc/ODBCDataTypeMap.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/LiteConnectionString.h"
#include "sqlite/LiteDataTypeMap.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SNoLoaderClass{"odbc_sqlite.snoloaderclass", "The SQLite loader is not available in this driver"};
inline constexpr TResString SNoMetaDataClass{"odbc_sqlite.snometadataclass", "The SQLite metadata is not available in this driver"};

constexpr std::string_view cBusyTimeoutSynonyms[] = {"BusyTimeout"};
constexpr std::span<const std::string_view> cNoSynonyms{};

// "String Types": the SQLite text types and the field types each mode maps them to.
struct TStringTypeRule {
  uint16_t DBType;
  uint16_t AnsiType;
  uint16_t UnicodeType;
};
constexpr TStringTypeRule cStringTypeRules[] = {
    {615, fdtString, fdtWideString},
    {616, fdtString, fdtWideString},
    {603, fdtMemo, fdtWideMemo},
    {617, fdtMemo, fdtWideMemo},
};
// clang-format on

}  // namespace

// Builder and core connection

void TODBCSqliteConnectionStringBuilder::InitParams() {
  TODBCConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Busy Timeout", cBusyTimeoutSynonyms, prBusyTimeout, cParamInteger,
           Variant(int32_t(15)));
  AddParam(ppNormal, "EmptyStringsAsNullInMetadata", cNoSynonyms, prEmptyStringsAsNullInMetadata,
           cParamBoolean, Variant(true));
  SetExtBuilderClass(&TConnectionStringBuilderClassOf<TLiteConnectionStringBuilder>::Instance());
}

const TQVLoaderClass& TODBCLiteCoreConnection::GetLoaderClass() const {
  throw Exception(SNoLoaderClass);
}

const TQVMetaDataClass& TODBCLiteCoreConnection::GetMetaDataClass() const {
  throw Exception(SNoMetaDataClass);
}

// TODBCSqliteConnection

const TQVConnectionClass* TODBCSqliteConnection::GetCoreConnectionClass() const {
  return &TQVConnectionClassOf<TODBCLiteCoreConnection>::Instance();
}

const TODBCStatementClass& TODBCSqliteConnection::GetStatementClass() const {
  return TODBCSqliteStatementClass::Instance();
}

const TODBCConnectionStringBuilderClass& TODBCSqliteConnection::GetConnectionStringBuilderClass()
    const {
  return TODBCConnectionStringBuilderClassOf<TODBCSqliteConnectionStringBuilder>::Instance();
}

Variant TODBCSqliteConnection::GetProp(int32_t Id) {
  if (Id == prUnknownAsString) return Variant(FUnknownAsString);
  return TODBCConnection::GetProp(Id);
}

void TODBCSqliteConnection::SetProp(int32_t Id, const Variant& Value) {
  if (Id == prUnknownAsString)
    FUnknownAsString = ODBCBooleanValue(Value, true);
  else
    TODBCConnection::SetProp(Id, Value);
}

void TODBCSqliteConnection::GetCoreProp(int32_t Id, Variant& Value) {
  if (Id != prDatabase) TODBCConnection::GetCoreProp(Id, Value);
}

std::string TODBCSqliteConnection::GetCurrentCatalog() { return IsConnected() ? "main" : ""; }

std::unique_ptr<TODBCMetaData> TODBCSqliteConnection::CreateMetaData() {
  return TODBCCatalogMetaData::Create<TODBCSqliteMetaData>(*this);
}

std::string TODBCSqliteConnection::GetServerVersion() {
  return FormatServerVersion(TODBCConnection::GetServerVersion());
}

void TODBCSqliteConnection::AfterConnect() {
  TODBCConnection::AfterConnect();
  const TStringTypesModeValue Mode = GetStringTypes();
  if (Mode == stmDefault) return;
  TQVMapRules& Rules = GetCoreConnection()->GetMapRules();
  // Built in place rather than through AddRule: the rules are fixed and valid, and AddRule's
  // check needs the SQLite type names in the type registry, which the SQLite type unit fills.
  for (const TStringTypeRule& Rule : cStringTypeRules) {
    auto* Item = static_cast<TQVMapRule*>(Rules.Add());
    Item->DBType = Rule.DBType;
    Item->FieldType = Mode == stmAnsi ? Rule.AnsiType : Rule.UnicodeType;
  }
}

TODBCRef<TODBCConnection> TODBCSqliteConnectionClass::Create(TODBCEnvironment& Owner) const {
  auto Conn = TODBCRef<TODBCConnection>::Adopt(new TODBCSqliteConnection(Owner));
  Conn->Initialize();
  return Conn;
}

const TODBCSqliteConnectionClass& TODBCSqliteConnectionClass::Instance() {
  static const TODBCSqliteConnectionClass Class;
  return Class;
}

std::string FormatServerVersion(std::string_view Version) {
  int32_t Parts[3] = {0, 0, 0};
  size_t Start = 0;
  for (int Index = 0; Index < 3 && Start <= Version.size(); ++Index) {
    size_t Dot = Version.find('.', Start);
    std::string_view Part =
        Version.substr(Start, Dot == std::string_view::npos ? Dot : Dot - Start);
    std::from_chars(Part.data(), Part.data() + Part.size(), Parts[Index]);
    if (Dot == std::string_view::npos) break;
    Start = Dot + 1;
  }
  std::string Release = IntToStr(Parts[2] < 0 ? 0 : Parts[2]);
  if (Release.size() < 4) Release.insert(0, 4 - Release.size(), '0');
  return FormatVersionPart(Parts[0]) + "." + FormatVersionPart(Parts[1]) + "." + Release;
}

std::string TODBCSQLiteDriverInfoClass::GetVersion() const { return TVX_DRIVER_VERSION; }

const TODBCSQLiteDriverInfoClass& TODBCSQLiteDriverInfoClass::Instance() {
  static const TODBCSQLiteDriverInfoClass Class;
  return Class;
}

const TSQLODBCConverterManagerClass& TODBCSqliteEnvironmentClass::GetConverterManagerClass() const {
  return TSQLODBCConverterManager::Instance();
}

const TODBCSqliteEnvironmentClass& TODBCSqliteEnvironmentClass::Instance() {
  static const TODBCSqliteEnvironmentClass Class;
  return Class;
}

bool StartDriver() noexcept {
  try {
    InitQVDataTypeMap();
    LiteDataTypeMapStart();
    LiteCodecRegister();  // the engine's page hooks, before its first open
    LiveHandles();
    RegisterDriver(TODBCSqliteEnvironmentClass::Instance());
    return true;
  } catch (...) {
    UnregisterDriver();
    LiteDataTypeMapStop();
    DoneQVDataTypeMap();
    return false;
  }
}

void StopDriver() noexcept {
  FreeLiveHandles();
  UnregisterDriver();
  LiteDataTypeMapStop();
  DoneQVDataTypeMap();
  LiteEngineShutdown();
}

}  // namespace tvx
