// TQVConnection, the provider-neutral connection: credentials and settings by property id, its
// internal transaction, SQL information, mapping rules and option records, the cached internal
// command and record set, and error processing with reconnection. Also EFailOver, and the
// command and record-set bases as far as the connection drives them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "access/QVAccessCommand.h"
#include "access/QVAccessOptions.h"
#include "access/QVAccessRecordSet.h"
#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTransaction.h"
#include "access/QVAccessTypes.h"
#include "core/RtlSync.h"
#include "memdata/MemDataStore.h"
#include "memdata/QVParser.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

class TQVConnection;
class TQVRecordSet;
struct TQVLoaderClass;
struct TQVMetaDataClass;

// Raised by DoError after a reconnection that the handler wants followed by re-execution. Its
// message is one NUL character.
class EFailOver : public Exception {
 public:
  static constexpr const char* StaticClassName = "EFailOver";
  explicit EFailOver(TConnLostCause AConnLostCause)
      : Exception(std::string(1, '\0')), ConnLostCause(AConnLostCause) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EFailOver>(*this); }

  TConnLostCause ConnLostCause;
};

// ---------------------------------------------------------------------------------------------
// The connection

// The error handler: it may clear Fail (the error is not raised), ask for a reconnection, for
// re-execution after it, and name the cause.
using TErrorProc =
    std::function<void(const Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                       int32_t ReconnectAttempt, TConnLostCause& ConnLostCause)>;
using TConnectionEvent = std::function<void()>;

struct TQVConnectionClass {
  virtual ~TQVConnectionClass() = default;
  virtual Owned<TQVConnection> Create() const = 0;
};

template <typename T>
struct TQVConnectionClassOf final : TQVConnectionClass {
  Owned<TQVConnection> Create() const override { return T::Create(); }
  static const TQVConnectionClassOf& Instance() {
    static const TQVConnectionClassOf instance;
    return instance;
  }
};

// A provider derives its connection, supplies the class factories, Connect, Disconnect, Ping,
// AssignConnect and the version queries, and handles its own ids before passing the rest on.
// Everything but the cache is used by one thread at a time; CacheLock guards only the two
// cache slots, so that the check, hand-out and put-back are atomic.
class TQVConnection : public TQVObject {
 public:
  const char* ClassName() const noexcept override { return "TQVConnection"; }

  // Class factories.
  virtual const TQVCommandClass& GetCommandClass() const = 0;
  virtual const TQVRecordSetClass& GetRecordSetClass() const = 0;
  virtual const TQVTransactionClass& GetTransactionClass() const = 0;
  virtual const TQVLoaderClass& GetLoaderClass() const = 0;
  virtual const TQVMetaDataClass& GetMetaDataClass() const = 0;
  virtual const TQVMapRulesClass& GetMapRulesClass() const {
    return GetCommandClass().GetMapRulesClass();
  }
  virtual const TQVCommandClass& GetInternalCommandClass() const { return GetCommandClass(); }

  // The internal command and record set: the caller owns what Get answers until it hands it
  // back with Release, which caches it in an empty slot or frees it.
  Owned<TQVCommand> GetInternalCommand();
  void ReleaseInternalCommand(Owned<TQVCommand>& Command);
  Owned<TQVRecordSet> GetInternalRecordSet();
  // Closes the record set first; one whose Close fails is freed and the failure passes on.
  void ReleaseInternalRecordSet(Owned<TQVRecordSet>& RecordSet);
  // One SQL text without parameters on the internal command.
  void ExecSQL(const std::string& SQL);
  // An open internal record set, or null when the query gave no rows.
  Owned<TQVRecordSet> OpenSQL(const std::string& SQL);

  // Error processing: the handler's decisions, reconnection and re-execution.
  virtual void DoError(const Exception& E, bool& Fail);

  // The base part stores ConnectTick and sets ConnectSeen; ConnectString is the provider's.
  virtual void Connect(const std::string& ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  bool GetConnected() const { return Connected; }
  void SetConnected(bool Value);

  // Server, user, password, BCD flags, ids 47 and 98, OnError, AssignedRef and the option
  // records; not AutoCommit, ConvertEOL, IsolationLevel or DefaultSortType.
  virtual void Assign(const TQVConnection& Source);
  virtual void AssignConnect(TQVConnection* Source) = 0;

  virtual TQVTransaction& GetInternalTransaction() const { return *FInternalTransaction; }
  TSQLInfo& GetSQLInfo();
  TQVMapRules& GetMapRules() const { return *FMapRules; }
  TQVConnectionOptions& GetOptions() const { return *FOptions; }

  virtual void SetIsolationLevel(TQVIsolationLevel Value) { IsolationLevel = Value; }
  virtual void SetUsername(const std::string& Value) { Username = Value; }
  // The old password is wiped from memory.
  virtual void SetPassword(const std::string& Value);
  virtual void SetServer(const std::string& Value) { Server = Value; }
  const std::string& GetUsername() const { return Username; }
  const std::string& GetPassword() const { return Password; }
  const std::string& GetServer() const { return Server; }
  TQVIsolationLevel GetIsolationLevel() const { return IsolationLevel; }
  TSortType GetDefaultSortType() const { return DefaultSortType; }

  virtual std::string GetServerVersionFull() = 0;
  virtual std::string GetClientVersion() = 0;
  virtual std::string GetServerVersion() = 0;

  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  TErrorProc OnError;
  TConnectionEvent OnReconnectFailed;
  TConnectionEvent OnReconnected;
  uint32_t ConnectTick = 0;
  void* AuxRefs[2] = {nullptr, nullptr};
  bool Connected = false;
  // The connection owns its provider handle (cleared by AssignConnect).
  bool NativeConnection = true;
  bool& OwnsHandle = NativeConnection;
  bool AutoCommit = false;
  bool ConvertEOL = false;
  bool ConnectSeen = false;
  bool ConnectionFlag19 = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool ConnectionFlag47 = true;
  uint8_t ConnectionByte98 = 0;
  bool InProcessError = false;
  bool Reconnected = false;
  void* AssignedRef = nullptr;

 protected:
  TQVConnection() = default;

  // Runs the steps of Create: the internal transaction listing this connection, the option
  // records and the mapping rules.
  void AfterConstruction() override;
  // Frees the cached command and record set, disconnects, then frees the rest.
  void BeforeDestruction() override;

  virtual Owned<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TQVMapRules> CreateMapRules();
  virtual bool CanReuseInternalCommand(TQVCommand&) { return true; }
  virtual void InitInternalCommand(TQVCommand&) {}
  virtual bool CanReuseInternalRecordSet(TQVRecordSet&) { return true; }
  // Flat buffers off, long strings on, fetch all on.
  virtual void InitInternalRecordSet(TQVRecordSet& RecordSet);
  Owned<TQVCommand> CreateInternalCommand();
  Owned<TQVRecordSet> CreateInternalRecordSet();

  std::string Username;
  std::string Password;
  std::string Server;
  TQVIsolationLevel IsolationLevel = ilReadCommitted;
  TSortType DefaultSortType = stCaseSensitive;

 private:
  void FreeInternalCache() noexcept;

  Owned<TSQLInfo> FSQLInfo;
  std::unique_ptr<TQVMapRules> FMapRules;
  Owned<TQVCommand> FInternalCommand;
  Owned<TQVRecordSet> FInternalRecordSet;
  TCriticalSection FCacheLock;
  Owned<TQVTransaction> FInternalTransaction;
  Owned<TQVConnectionOptions> FOptions;
};

}  // namespace tvx
