// The connection handle: companions, settings by property id, connect and disconnect, format
// settings, attributes and transactions.
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "access/QVAccessTransaction.h"
#include "core/Rtl.h"
#include "core/RtlStrings.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_ConnectionString.h"
#include "odbc/ODBC_Macros.h"
#include "odbc/ODBC_MetaData.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SInvalidODBCVersion{"odbc_common.sinvalidodbcversion", "Invalid ODBC version"};
inline constexpr TResString SUnsupportedIsolationLevel{"odbc_common.sunsupportedisolationlevel", "Internal error: unsupported transaction isolation level"};
inline constexpr TResString SConnectionIsOpen{"odbc_common.sconnectionisopen", "Connection is open: disconnect before assigning another connection string"};
inline constexpr TResString SNoCoreConnection{"odbc_common.snocoreconnection", "The connection class has no core connection"};
// clang-format on

constexpr std::string_view cUnit = "ODBC_Common";

void Wipe(std::string& Text) noexcept {
  if (!Text.empty()) explicit_bzero(Text.data(), Text.size());
  Text.clear();
}

std::string AsciiUpper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// The driver's fixed formats: ISO dates, "." decimals, upper-case short names.
const TFormatSettings& ODBCFormatSettings() {
  static const TFormatSettings Settings = [] {
    TFormatSettings S = DefaultFormatSettings();
    S.DecimalSeparator = '.';
    S.ThousandSeparator = ' ';
    S.DateSeparator = '-';
    S.ShortDateFormat = "yyyy-mm-dd";
    S.LongDateFormat = "yyyy-mmm-dd";
    S.TimeSeparator = ':';
    S.ShortTimeFormat = "hh:nn";
    S.LongTimeFormat = "hh:nn:ss";
    S.TimeAMString = AsciiUpper(S.TimeAMString);
    S.TimePMString = AsciiUpper(S.TimePMString);
    for (std::string& Name : S.ShortMonthNames) Name = AsciiUpper(Name);
    for (std::string& Name : S.ShortDayNames) Name = AsciiUpper(Name);
    return S;
  }();
  return Settings;
}

// The environment's locale (LC_ALL, LC_* and LANG), read through a private locale object.
class TEnvironmentLocale {
 public:
  TEnvironmentLocale() : FLocale(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {}
  ~TEnvironmentLocale() {
    if (FLocale) freelocale(FLocale);
  }
  TEnvironmentLocale(const TEnvironmentLocale&) = delete;
  TEnvironmentLocale& operator=(const TEnvironmentLocale&) = delete;
  explicit operator bool() const { return FLocale != static_cast<locale_t>(0); }
  std::string Item(nl_item Item) const {
    const char* Text = nl_langinfo_l(Item, FLocale);
    return Text ? Text : "";
  }

 private:
  locale_t FLocale;
};

// A one-byte separator of the locale; Fallback for an empty or multi-byte one.
char SingleChar(const std::string& Text, char Fallback) {
  return Text.size() == 1 ? Text[0] : Fallback;
}

// A strftime date or time format as a format of the core's formatter, with its separator.
std::string ConvertLocaleFormat(std::string_view Format, char& Separator) {
  std::string Result;
  for (size_t I = 0; I < Format.size(); ++I) {
    if (Format[I] != '%' || I + 1 >= Format.size()) {
      if (Format[I] != ' ' && Format[I] != '%') Separator = Format[I];
      Result += Format[I];
      continue;
    }
    switch (Format[++I]) {
      case 'd':
        Result += "dd";
        break;
      case 'e':
        Result += "d";
        break;
      case 'm':
        Result += "mm";
        break;
      case 'b':
        Result += "mmm";
        break;
      case 'Y':
        Result += "yyyy";
        break;
      case 'y':
        Result += "yy";
        break;
      case 'H':
      case 'I':
        Result += "hh";
        break;
      case 'M':
        Result += "nn";
        break;
      case 'S':
        Result += "ss";
        break;
      case 'p':
        Result += "ampm";
        break;
      default:
        break;
    }
  }
  return Result;
}

void ApplyLocaleNumbers(TFormatSettings& S, const TEnvironmentLocale& Locale) {
  S.DecimalSeparator = SingleChar(Locale.Item(RADIXCHAR), '.');
  S.ThousandSeparator = SingleChar(Locale.Item(THOUSEP), ' ');
}

void ApplyLocaleDates(TFormatSettings& S, const TEnvironmentLocale& Locale) {
  char DateSeparator = S.DateSeparator;
  std::string DateFormat = ConvertLocaleFormat(Locale.Item(D_FMT), DateSeparator);
  if (!DateFormat.empty()) {
    S.ShortDateFormat = DateFormat;
    S.LongDateFormat = DateFormat;
    S.DateSeparator = DateSeparator;
  }
  char TimeSeparator = S.TimeSeparator;
  std::string TimeFormat = ConvertLocaleFormat(Locale.Item(T_FMT), TimeSeparator);
  if (!TimeFormat.empty()) {
    S.LongTimeFormat = TimeFormat;
    S.TimeSeparator = TimeSeparator;
  }
  S.TimeAMString = Locale.Item(AM_STR);
  S.TimePMString = Locale.Item(PM_STR);
  for (int I = 0; I < 12; ++I) {
    S.ShortMonthNames[I] = Locale.Item(static_cast<nl_item>(ABMON_1 + I));
    S.LongMonthNames[I] = Locale.Item(static_cast<nl_item>(MON_1 + I));
  }
  for (int I = 0; I < 7; ++I) {
    S.ShortDayNames[I] = Locale.Item(static_cast<nl_item>(ABDAY_1 + I));
    S.LongDayNames[I] = Locale.Item(static_cast<nl_item>(DAY_1 + I));
  }
}

}  // namespace

TODBCConnection::TODBCConnection(TODBCEnvironment& Owner) : TODBCObject(cHandleType, &Owner) {}

TODBCConnection::~TODBCConnection() {
  Wipe(FAssignedText);
  // The builder and the catalog object refer to this connection: they go first. The core
  // connection closes its database in its own destruction.
  FBuilder.reset();
  FMetaData.reset();
  FMacros.reset();
  FCoreConnection.reset();
}

void TODBCConnection::Initialize() {
  if (const TQVConnectionClass* CoreClass = GetCoreConnectionClass()) {
    FCoreConnection = CoreClass->Create();
    FCoreConnection->SetProp(prAutoCommit, Variant(true));
    SetCoreLoginTimeout(GetDefaultLoginTimeout());
  }
  FQueryTimeout = GetDefaultQueryTimeout();
  FBuilder = GetConnectionStringBuilderClass().Create(
      [this](int32_t Id) { return GetProp(Id); },
      [this](int32_t Id, const Variant& Value) { SetProp(Id, Value); },
      [this](int32_t Id, Variant& Value) { GetCoreProp(Id, Value); });
  FMetaData = CreateMetaData();
  FMacros = CreateMacros();
  // ResetAttributes
  FAccessMode = 0;
  FCurrentCatalog.clear();
  if (const TConnectionStringParam* Param = FBuilder->FindParamByCode(prConnectionTimeout))
    FLoginTimeout = static_cast<int32_t>(Param->DefaultValue.AsInt64());
}

const TODBCConnectionStringBuilderClass& TODBCConnection::GetConnectionStringBuilderClass() const {
  return TODBCConnectionStringBuilderClassOf<TODBCConnectionStringBuilder>::Instance();
}

std::unique_ptr<TODBCMetaData> TODBCConnection::CreateMetaData() {
  return std::make_unique<TODBCMetaData>(*this);
}

TODBCEnvironment& TODBCConnection::GetEnvironment() const noexcept {
  return *static_cast<TODBCEnvironment*>(GetOwner());
}

int32_t TODBCConnection::GetODBCVersion() const {
  const int32_t Behavior = FODBCBehavior.load(std::memory_order_relaxed);
  return Behavior != 0 ? Behavior : GetEnvironment().GetODBCVersion();
}

bool TODBCConnection::IsConnected() const {
  return FCoreConnection && FCoreConnection->GetConnected();
}

std::string TODBCConnection::GetServer() const {
  return FCoreConnection ? FCoreConnection->GetServer() : std::string();
}

TQVConnection& TODBCConnection::CoreConnection() const {
  if (!FCoreConnection) throw Exception(SNoCoreConnection);
  return *FCoreConnection;
}

// Connection string

std::string TODBCConnection::GetConnectionString() { return FBuilder->GetConnectionString(); }

void TODBCConnection::SetConnectionString(const std::string& Text) {
  if (Text == FAssignedText) return;
  if (IsConnected()) throw Exception(SConnectionIsOpen);
  FConnectKeyKind = 0;
  FBuilder->SetConnectionStringIfChanged(Text);
  Wipe(FAssignedText);
  FAssignedText = Text;
}

bool TODBCConnection::UnknownKeywordDropped() const { return FBuilder->UnknownDropped(); }

// Settings by property id

Variant TODBCConnection::GetProp(int32_t Id) {
  const auto BoolText = [](bool B) { return Variant(B ? "True" : "False"); };
  switch (Id) {
    case prCommandTimeout:
      return Variant(FQueryTimeout);
    case prDriver:
      return Variant(FDriver);
    case prDSN:
      return Variant(FDSN);
    case prFileDSN:
      return Variant(FFileDSN);
    case prSaveFile:
      return Variant(FSaveFile);
    case prDescription:
      return Variant("");
    case prReadOnly:
      return Variant(FReadOnly);
    case prAllowNullStringsInMetadata:
      return BoolText(FAllowNullStringsInMetadata);
    case prEmptyStringsAsNullInMetadata:
      return BoolText(FEmptyStringsAsNullInMetadata);
    case prForeignKeysEnabled:
      return BoolText(FForeignKeysEnabled);
    case prRegionalNumberSettings:
      return BoolText(FRegionalNumberSettings);
    case prRegionalDateTimeSettings:
      return BoolText(FRegionalDateTimeSettings);
    case prODBCFetchRows:
      return Variant(IntToStr(FFetchRows));
    case prStringTypes:
      return Variant(static_cast<int32_t>(FStringTypes));
    case prODBCBehavior:
      return Variant(FODBCBehavior.load(std::memory_order_relaxed));
    case prConfigLibrary:
      return Variant(GetEnvironment().GetDSNReader().GetLibName());
    default: {
      Variant Value;
      CoreConnection().GetProp(Id, Value);
      return Value;
    }
  }
}

void TODBCConnection::SetProp(int32_t Id, const Variant& Value) {
  const auto SetKey = [&](std::string& Field, uint8_t Kind) {
    Field = Value.Deref().AsString();
    if (!Field.empty()) FConnectKeyKind = Kind;
  };
  switch (Id) {
    case prCommandTimeout:
      FQueryTimeout = static_cast<int32_t>(Value.AsInt64());
      break;
    case prDriver:
      SetKey(FDriver, 0);
      break;
    case prDSN:
      SetKey(FDSN, 1);
      break;
    case prFileDSN:
      SetKey(FFileDSN, 2);
      break;
    case prSaveFile:
      SetKey(FSaveFile, 3);
      break;
    case prDescription:
      break;
    case prReadOnly:
      FReadOnly = ODBCBooleanValue(Value, false);
      break;
    case prAllowNullStringsInMetadata:
      FAllowNullStringsInMetadata = ODBCBooleanValue(Value, true);
      break;
    case prEmptyStringsAsNullInMetadata:
      FEmptyStringsAsNullInMetadata = ODBCBooleanValue(Value, false);
      break;
    case prForeignKeysEnabled:
      FForeignKeysEnabled = ODBCBooleanValue(Value, true);
      break;
    case prRegionalNumberSettings:
      FRegionalNumberSettings = ODBCBooleanValue(Value, false);
      break;
    case prRegionalDateTimeSettings:
      FRegionalDateTimeSettings = ODBCBooleanValue(Value, false);
      break;
    case prODBCFetchRows:
      break;
    case prStringTypes: {
      const int64_t Mode = Value.AsInt64();
      FStringTypes = Mode >= stmDefault && Mode <= stmUnicode ? static_cast<uint8_t>(Mode) : 0;
      break;
    }
    case prODBCBehavior: {
      const int64_t Version = Value.AsInt64();
      if (Version != 0 && Version != 2 && Version != 3) throw Exception(SInvalidODBCVersion);
      FODBCBehavior.store(static_cast<int32_t>(Version), std::memory_order_relaxed);
      break;
    }
    case prConfigLibrary: {
      TODBCDSN& Loader = GetEnvironment().GetDSNReader();
      if (!Loader.TryLoad()) Loader.SetLibName(Value.Deref().AsString());
      break;
    }
    default:
      CoreConnection().SetProp(Id, Value);
      break;
  }
}

void TODBCConnection::GetCoreProp(int32_t Id, Variant& Value) {
  if (Id == prConnectionTimeout)
    Value = Variant(FLoginTimeout);
  else if (Id == prDatabase && SupportsCatalogs())
    Value = Variant(FCurrentCatalog);
  else if ((Id == prReadOnly || Id == 30) && SupportsReadOnlyMode() && FAccessMode == 1)
    Value = Variant(true);
}

std::string TODBCConnection::GetCurrentCatalog() {
  if (!SupportsCatalogs() || !FCoreConnection) return {};
  Variant Value;
  FCoreConnection->GetProp(prDatabase, Value);
  return Value.IsNull() ? std::string() : Value.AsString();
}

void TODBCConnection::SetCurrentCatalog(const std::string& Name) {
  if (!SupportsCatalogs()) return;
  if (GetCurrentCatalog() != Name) CoreConnection().SetProp(prDatabase, Variant(Name));
}

std::string TODBCConnection::GetServerVersion() { return CoreConnection().GetServerVersion(); }

std::string TODBCConnection::GetDefaultCollationSQL() {
  throw EAssertionFailed(cUnit, "The GetDefaultCollationSQL function must be overriden");
}

// Connect and disconnect

void TODBCConnection::Connect() {
  TQVConnection& Core = CoreConnection();
  Core.Connect({});
  try {
    ApplyFormatSettings();
    AfterConnect();
  } catch (...) {
    // A connect that reports a failure leaves nothing open.
    try {
      Core.Disconnect();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one reported
    }
    throw;
  }
}

void TODBCConnection::Disconnect() {
  RearmDetectors();
  FDefaultCollation.clear();
  FreeChildren();
  // The handle stays allocated: a later connect allocates statements again.
  ReopenChildren();
  if (FCoreConnection) FCoreConnection->Disconnect();
}

void TODBCConnection::AfterConnect() {
  if (FCoreConnection) FCoreConnection->GetMapRules().Clear();
}

void TODBCConnection::ApplyFormatSettings() {
  auto Settings = std::make_shared<TFormatSettings>(DefaultFormatSettings());
  const TFormatSettings& ODBC = ODBCFormatSettings();
  std::unique_ptr<TEnvironmentLocale> Locale;
  if (FRegionalNumberSettings || FRegionalDateTimeSettings) {
    Locale = std::make_unique<TEnvironmentLocale>();
    if (!*Locale) Locale.reset();
  }
  if (FRegionalNumberSettings && Locale) {
    ApplyLocaleNumbers(*Settings, *Locale);
  } else {
    Settings->DecimalSeparator = ODBC.DecimalSeparator;
    Settings->ThousandSeparator = ODBC.ThousandSeparator;
  }
  if (FRegionalDateTimeSettings && Locale) {
    ApplyLocaleDates(*Settings, *Locale);
  } else {
    Settings->DateSeparator = ODBC.DateSeparator;
    Settings->TimeSeparator = ODBC.TimeSeparator;
    Settings->ShortDateFormat = ODBC.ShortDateFormat;
    Settings->LongDateFormat = ODBC.LongDateFormat;
    Settings->ShortTimeFormat = ODBC.ShortTimeFormat;
    Settings->LongTimeFormat = ODBC.LongTimeFormat;
    Settings->TimeAMString = ODBC.TimeAMString;
    Settings->TimePMString = ODBC.TimePMString;
    Settings->ShortMonthNames = ODBC.ShortMonthNames;
    Settings->LongMonthNames = ODBC.LongMonthNames;
    Settings->ShortDayNames = ODBC.ShortDayNames;
    Settings->LongDayNames = ODBC.LongDayNames;
  }
  std::lock_guard Lock(FFormatLock);
  FFormatSettings = std::move(Settings);
}

std::shared_ptr<const TFormatSettings> TODBCConnection::GetFormatSettings() const {
  std::lock_guard Lock(FFormatLock);
  if (!FFormatSettings)
    return std::shared_ptr<const TFormatSettings>(std::shared_ptr<void>(), &ODBCFormatSettings());
  return FFormatSettings;
}

// Attributes

void TODBCConnection::SetAccessMode(int32_t Mode) {
  if (!SupportsReadOnlyMode()) return;
  FAccessMode = Mode;
  FReadOnly = Mode == 1;
}

void TODBCConnection::SetCurrentCatalogAttr(const std::string& Name) {
  FCurrentCatalog = Name;
  if (SupportsCatalogs()) SetCurrentCatalog(Name);
}

void TODBCConnection::SetLoginTimeout(int32_t Seconds) {
  FLoginTimeout = Seconds;
  SetCoreLoginTimeout(Seconds);
}

void TODBCConnection::SetCoreLoginTimeout(int32_t Seconds) {
  CoreConnection().SetProp(prConnectionTimeout, Variant(Seconds));
  // The core takes the value without keeping it: the connection keeps what it handed over.
  FCoreLoginTimeout = Seconds;
}

void TODBCConnection::SetTxnIsolation(int32_t Level) {
  const TQVIsolationLevel Mapped = MapIsolationLevel(Level);
  FTxnIsolation = Level;
  if (FCoreConnection) FCoreConnection->SetIsolationLevel(Mapped);
}

void TODBCConnection::SetAutoCommit(bool On) {
  if (On == FAutoCommit) return;
  if (On && InTransaction()) {
    if (HasImplicitTransactions()) CoreConnection().SetProp(prAutoCommit, Variant(true));
    CommitCore();
  }
  FAutoCommit = On;
}

void TODBCConnection::CheckClientName(const std::string& Name) {
  TODBCEnvironment& Env = GetEnvironment();
  if (Name != "Microsoft Jet" || Env.GetCompatFlag(1)) return;
  Env.SetCompatFlag(1);
  // The flag changes what an open connection maps: its rules are made again.
  if (IsConnected()) AfterConnect();
}

void TODBCConnection::SetUserName(const std::string& Name) { CoreConnection().SetUsername(Name); }

void TODBCConnection::SetPassword(const std::string& Password) {
  CoreConnection().SetPassword(Password);
}

// Transactions

TQVIsolationLevel TODBCConnection::MapIsolationLevel(int32_t Level) {
  switch (Level) {
    case SQL_TXN_READ_UNCOMMITTED:
      return ilReadUnCommitted;
    case SQL_TXN_READ_COMMITTED:
      return ilReadCommitted;
    case SQL_TXN_REPEATABLE_READ:
      return ilRepeatableRead;
    case SQL_TXN_SERIALIZABLE:
      return ilIsolated;
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
}

bool TODBCConnection::InTransaction() {
  if (!IsConnected()) return false;
  if (HasImplicitTransactions()) return !FCoreConnection->AutoCommit;
  TQVTransaction& Transaction = FCoreConnection->GetInternalTransaction();
  // Refreshed from the database: SQL may have begun or ended a transaction itself.
  return Transaction.DetectInTransaction(true);
}

void TODBCConnection::StartCoreTransaction() {
  TQVTransaction& Transaction = CoreConnection().GetInternalTransaction();
  Transaction.SetProp(prIsolationLevel,
                      Variant(static_cast<int32_t>(MapIsolationLevel(FTxnIsolation))));
  Transaction.StartTransaction();
}

void TODBCConnection::CommitCore() {
  CoreConnection().GetInternalTransaction().Commit();
  if (HasImplicitTransactions()) CoreConnection().SetProp(prAutoCommit, Variant(true));
}

void TODBCConnection::RollbackCore() {
  CoreConnection().GetInternalTransaction().Rollback();
  if (HasImplicitTransactions()) CoreConnection().SetProp(prAutoCommit, Variant(true));
}

bool TODBCConnection::StartTransactionIfNeeded() {
  if (IsReadOnly() || FAutoCommit || InTransaction()) return false;
  if (HasImplicitTransactions())
    CoreConnection().SetProp(prAutoCommit, Variant(false));
  else
    StartCoreTransaction();
  return true;
}

void TODBCConnection::CommitOnAutoCommit() {
  if (NeedsCommitOnAutoCommit() && FAutoCommit)
    CoreConnection().GetInternalTransaction().CommitAfterStatement();
}

void TODBCConnection::RollbackTransaction() {
  if (HasImplicitTransactions())
    CoreConnection().SetProp(prAutoCommit, Variant(true));
  else
    RollbackCore();
}

bool TODBCConnection::StartReadOnlyTransaction() {
  TQVTransaction& Transaction = CoreConnection().GetInternalTransaction();
  Transaction.SetProp(prTransactionReadOnly, Variant(true));
  Transaction.SetProp(prIsolationLevel,
                      Variant(static_cast<int32_t>(MapIsolationLevel(FTxnIsolation))));
  Transaction.StartTransaction();
  return true;
}

void TODBCConnection::EndReadOnlyTransaction() { RollbackCore(); }

}  // namespace tvx
