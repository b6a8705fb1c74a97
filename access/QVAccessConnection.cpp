// The connection: construction and destruction order, the internal command and record-set
// cache, error processing with reconnection, Assign and the connection's property ids.
#include "access/QVAccessConnection.h"

#include <chrono>
#include <cstring>
#include <exception>

namespace tvx {

namespace {

// Overwrites the characters of a text that is about to be dropped.
void WipeString(std::string& Text) noexcept {
  if (!Text.empty()) {
    volatile char* p = Text.data();
    for (size_t i = 0; i < Text.size(); ++i) p[i] = 0;
  }
  Text.clear();
}

// Sets a flag for a scope and clears it at the end, also on exceptions.
class TFlagScope {
 public:
  explicit TFlagScope(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

// stCaseSensitive, stCaseInsensitive, stBinary.
constexpr int32_t cSortTypeCount = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifetime

void TQVConnection::AfterConstruction() {
  Connected = false;
  NativeConnection = true;
  ConnectSeen = true;
  FInternalTransaction = GetTransactionClass().Create();
  FInternalTransaction->AddConnection(this);
  AuxRefs[0] = AuxRefs[1] = nullptr;
  ConnectionFlag47 = true;
  ConnectionByte98 = 0;
  FOptions = TQVConnectionOptions::Create();
  AssignedRef = nullptr;
  FMapRules = CreateMapRules();
}

void TQVConnection::FreeInternalCache() noexcept {
  const TCriticalSectionGuard guard(FCacheLock);
  FInternalCommand.reset();
  FInternalRecordSet.reset();
}

void TQVConnection::BeforeDestruction() {
  // The cached command and record set may hold prepared statements of the engine handle, so
  // they go before Disconnect closes it.
  FreeInternalCache();
  std::exception_ptr failure;
  try {
    Disconnect();
  } catch (...) {
    failure = std::current_exception();
  }
  FInternalTransaction.reset();
  FSQLInfo.reset();
  FOptions.reset();
  FMapRules.reset();
  WipeString(Password);
  if (failure) std::rethrow_exception(failure);
}

Owned<TSQLInfo> TQVConnection::CreateSQLInfo() {
  const TQVCommandClass& commandClass = GetCommandClass();
  return commandClass.GetSQLInfoClass().Create(commandClass.GetParserClass());
}

std::unique_ptr<TQVMapRules> TQVConnection::CreateMapRules() { return GetMapRulesClass().Create(); }

TSQLInfo& TQVConnection::GetSQLInfo() {
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return *FSQLInfo;
}

// ---------------------------------------------------------------------------------------------
// Internal command and record set

void TQVConnection::InitInternalRecordSet(TQVRecordSet& RecordSet) {
  RecordSet.SetProp(prFlatBuffers, Variant(false));
  RecordSet.SetProp(prLongStrings, Variant(true));
  RecordSet.SetProp(prFetchAll, Variant(true));
}

Owned<TQVCommand> TQVConnection::CreateInternalCommand() {
  Owned<TQVCommand> command = GetInternalCommandClass().Create();
  command->SetConnection(this);
  InitInternalCommand(*command);
  return command;
}

Owned<TQVRecordSet> TQVConnection::CreateInternalRecordSet() {
  Owned<TQVRecordSet> recordSet = GetRecordSetClass().Create();
  recordSet->SetConnection(this);
  InitInternalRecordSet(*recordSet);
  return recordSet;
}

Owned<TQVCommand> TQVConnection::GetInternalCommand() {
  const TCriticalSectionGuard guard(FCacheLock);
  if (FInternalCommand) {
    if (CanReuseInternalCommand(*FInternalCommand)) return std::move(FInternalCommand);
    FInternalCommand.reset();
  }
  return CreateInternalCommand();
}

void TQVConnection::ReleaseInternalCommand(Owned<TQVCommand>& Command) {
  if (!Command) return;
  Owned<TQVCommand> surplus;
  {
    const TCriticalSectionGuard guard(FCacheLock);
    if (!FInternalCommand)
      FInternalCommand = std::move(Command);
    else
      surplus = std::move(Command);
  }
  // A surplus command is freed outside the lock.
}

Owned<TQVRecordSet> TQVConnection::GetInternalRecordSet() {
  const TCriticalSectionGuard guard(FCacheLock);
  if (FInternalRecordSet) {
    if (CanReuseInternalRecordSet(*FInternalRecordSet)) return std::move(FInternalRecordSet);
    FInternalRecordSet.reset();
  }
  return CreateInternalRecordSet();
}

void TQVConnection::ReleaseInternalRecordSet(Owned<TQVRecordSet>& RecordSet) {
  if (!RecordSet) return;
  Owned<TQVRecordSet> held = std::move(RecordSet);
  held->Close();  // a failure frees the record set on the way out
  Owned<TQVRecordSet> surplus;
  const TCriticalSectionGuard guard(FCacheLock);
  if (!FInternalRecordSet)
    FInternalRecordSet = std::move(held);
  else
    surplus = std::move(held);
}

void TQVConnection::ExecSQL(const std::string& SQL) {
  // Hands the command back also when SetSQL or Execute fails.
  struct TLease {
    TQVConnection& Connection;
    Owned<TQVCommand> Command;
    ~TLease() { Connection.ReleaseInternalCommand(Command); }
  } lease{*this, GetInternalCommand()};
  lease.Command->SetSQL(SQL);
  lease.Command->Execute();
}

Owned<TQVRecordSet> TQVConnection::OpenSQL(const std::string& SQL) {
  Owned<TQVRecordSet> recordSet = GetInternalRecordSet();
  // A failure here frees the record set instead of caching it.
  recordSet->SetSQL(SQL);
  recordSet->Open();
  if (recordSet->GetRecordCount() == 0) ReleaseInternalRecordSet(recordSet);
  return recordSet;
}

// ---------------------------------------------------------------------------------------------
// Error processing

void TQVConnection::DoError(const Exception& E, bool& Fail) {
  if (InProcessError) return;  // a nested error is the outer call's
  int32_t attempt = 0;
  bool reconnect = false;
  for (;;) {
    reconnect = attempt > 0;
    bool reexecute = false;
    TConnLostCause cause = clUnknown;
    if (OnError) {
      const TErrorProc handler = OnError;  // the handler may replace itself
      const TFlagScope inProcess(InProcessError);
      handler(E, Fail, reconnect, reexecute, attempt, cause);
    }
    if (reconnect) {
      Reconnected = false;
      {
        const TFlagScope inProcess(InProcessError);
        if (attempt == 0) {
          Variant timeout;
          bool remembered = false;
          try {
            GetProp(prConnectionTimeout, timeout);
            remembered = true;
            SetProp(prConnectionTimeout, Variant(int32_t{1}));
            Disconnect();
          } catch (...) {  // NOLINT(bugprone-empty-catch): the outcome shows in Reconnected
          }
          if (remembered) try {
              SetProp(prConnectionTimeout, timeout);
            } catch (...) {  // NOLINT(bugprone-empty-catch)
            }
        }
        try {
          Connect(std::string());
          if (OnReconnected) OnReconnected();
          Reconnected = true;
        } catch (...) {  // NOLINT(bugprone-empty-catch)
        }
      }
      if (Reconnected && reexecute) throw EFailOver(cause);
      ++attempt;
    }
    if (!reconnect && attempt > 0 && !Reconnected && OnReconnectFailed) {
      const TFlagScope inProcess(InProcessError);
      Connected = true;
      try {
        OnReconnectFailed();
      } catch (...) {  // NOLINT(bugprone-empty-catch)
      }
      Connected = false;
    }
    if (!reconnect || Reconnected) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Connecting, copying and settings

void TQVConnection::Connect(const std::string&) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  ConnectTick = static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
  ConnectSeen = true;
}

void TQVConnection::SetConnected(bool Value) {
  if (Value)
    Connect(std::string());
  else
    Disconnect();
}

void TQVConnection::SetPassword(const std::string& Value) {
  if (&Value == &Password) return;
  WipeString(Password);
  Password = Value;
}

void TQVConnection::Assign(const TQVConnection& Source) {
  if (&Source == this) return;
  SetServer(Source.Server);
  SetUsername(Source.Username);
  SetPassword(Source.Password);
  EnableBCD = Source.EnableBCD;
  EnableFMTBCD = Source.EnableFMTBCD;
  ConnectionFlag47 = Source.ConnectionFlag47;
  ConnectionByte98 = Source.ConnectionByte98;
  OnError = Source.OnError;
  AssignedRef = Source.AssignedRef;
  Source.FOptions->HttpOptions.AssignTo(FOptions->HttpOptions);
  Source.FOptions->ProxyOptions.AssignTo(FOptions->ProxyOptions);
  Source.FOptions->SSHOptions.AssignTo(FOptions->SSHOptions);
  Source.FOptions->SSLOptions.AssignTo(FOptions->SSLOptions);
}

bool TQVConnection::SetProp(int32_t Prop, const Variant& Value) {
  if (FindOptionProp(Prop) != nullptr) return FOptions->SetProp(Prop, Value);
  switch (Prop) {
    case prUsername:
      SetUsername(PropAsString(Value));
      return true;
    case prPassword:
      SetPassword(PropAsString(Value));
      return true;
    case prServer:
      SetServer(PropAsString(Value));
      return true;
    case prConnectionTimeout:
      (void)PropAsInteger(Value);
      return true;
    case prAutoCommit:
      AutoCommit = PropAsBoolean(Value);
      return true;
    case prConvertEOL:
      ConvertEOL = PropAsBoolean(Value);
      return true;
    case prConnectionFlag19:
      ConnectionFlag19 = PropAsBoolean(Value);
      return true;
    case prIsolationLevel:
      SetIsolationLevel(static_cast<TQVIsolationLevel>(
          PropAsOrdinal(Value, cIsolationLevelCount, "TQVIsolationLevel")));
      return true;
    case prDatabase:
      (void)PropAsString(Value);
      return true;
    case prConnectionValue25:
      (void)PropAsInteger(Value);
      return true;
    case prEnableBCD:
      EnableBCD = PropAsBoolean(Value);
      return true;
    case prEnableFMTBCD:
      EnableFMTBCD = PropAsBoolean(Value);
      return true;
    case prDefaultSortType:
      DefaultSortType = static_cast<TSortType>(PropAsOrdinal(Value, cSortTypeCount, "TSortType"));
      return true;
    case prConnectionFlag47:
      ConnectionFlag47 = PropAsBoolean(Value);
      return true;
    case prConnectionByte98:
      ConnectionByte98 = PropAsByte(Value);
      return true;
    default:
      return TQVObject::SetProp(Prop, Value);
  }
}

bool TQVConnection::GetProp(int32_t Prop, Variant& Value) {
  if (FindOptionProp(Prop) != nullptr) return FOptions->GetProp(Prop, Value);
  switch (Prop) {
    case prUsername:
      Value = Variant(Username);
      return true;
    case prPassword:
      Value = Variant(Password);
      return true;
    case prServer:
      Value = Variant(Server);
      return true;
    case prConnectionTimeout:
    case prConnectionValue26:
    case prLastInsertId:
      Value = Variant(int32_t{0});
      return true;
    case prAutoCommit:
      Value = Variant(AutoCommit);
      return true;
    case prIsolationLevel:
      Value = Variant(static_cast<int32_t>(IsolationLevel));
      return true;
    case prConnectionFlag47:
      Value = Variant(ConnectionFlag47);
      return true;
    case prConnectionByte98:
      Value = Variant(static_cast<int32_t>(ConnectionByte98));
      return true;
    default:
      return TQVObject::GetProp(Prop, Value);
  }
}

}  // namespace tvx
