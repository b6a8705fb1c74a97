// Fakes of the provider classes for the connection tests: a connection that counts Connect and
// Disconnect and can be told to fail, a command, a transaction and a record set that reads rows
// from a table kept by the connection. Header only: every .cpp of this folder is a test.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "access/QVAccessConnection.h"
#include "core/RtlStrings.h"

namespace tvx::test {

// Objects made and freed, per fake class.
struct TFakeCounters {
  std::atomic<int> Created{0};
  std::atomic<int> Freed{0};
  std::atomic<int> LastFreedId{0};
  void Reset() {
    Created = 0;
    Freed = 0;
    LastFreedId = 0;
  }
};

inline TFakeCounters& CommandCounters() {
  static TFakeCounters counters;
  return counters;
}
inline TFakeCounters& RecordSetCounters() {
  static TFakeCounters counters;
  return counters;
}

class TFakeConnection;

class TFakeCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TFakeCommand()); }
  const char* ClassName() const noexcept override { return "TFakeCommand"; }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TFakeCommand>::Instance();
  }
  bool GetPrepared() const override { return State != csInactive; }
  TCursorState GetCursorState() const override { return State; }
  void SetCursorState(TCursorState Value) override { State = Value; }
  ~TFakeCommand() override {
    CommandCounters().LastFreedId = Id;
    ++CommandCounters().Freed;
  }
  void Execute() override;

  const int Id = ++CommandCounters().Created;
  // Set while a caller holds the command; a second holder at once is a fault.
  std::atomic<bool> InUse{false};
  TCursorState State = csInactive;

 protected:
  TFakeCommand() = default;
};

class TFakeRecordSet : public TQVRecordSet {
 public:
  static Owned<TQVRecordSet> Create() { return Constructed(new TFakeRecordSet()); }
  const char* ClassName() const noexcept override { return "TFakeRecordSet"; }
  ~TFakeRecordSet() override {
    RecordSetCounters().LastFreedId = Id;
    ++RecordSetCounters().Freed;
  }

  bool SetProp(int32_t Prop, const Variant& Value) override {
    if (Prop != prFlatBuffers && Prop != prLongStrings && Prop != prFetchAll)
      return TQVRecordSet::SetProp(Prop, Value);
    Props[Prop] = Value;
    return true;
  }
  void Open() override;
  void Close() override;
  int32_t GetRecordCount() const override { return static_cast<int32_t>(Rows.size()); }

  const int Id = ++RecordSetCounters().Created;
  std::map<int32_t, Variant> Props;
  std::vector<std::vector<Variant>> Rows;
  bool Active = false;

 protected:
  TFakeRecordSet() = default;
};

class TFakeTransaction : public TQVTransaction {
 public:
  static Owned<TQVTransaction> Create() { return Constructed(new TFakeTransaction()); }
  const char* ClassName() const noexcept override { return "TFakeTransaction"; }
  void StartTransaction() override {
    if (GetConnections().Count() == 0) throw Exception(DAConsts::SNoConnectionsInTransaction);
    CheckInactive();
    InTransaction = true;
    NativeTransaction = true;
  }
  void Commit() override {
    CheckActive();
    InTransaction = false;
  }
  void Rollback() override {
    CheckActive();
    InTransaction = false;
  }

 protected:
  TFakeTransaction() = default;
};

class TFakeConnection : public TQVConnection {
 public:
  static Owned<TFakeConnection> Create() { return Constructed(new TFakeConnection()); }
  const char* ClassName() const noexcept override { return "TFakeConnection"; }

  const TQVCommandClass& GetCommandClass() const override {
    return TQVCommandClassOf<TFakeCommand>::Instance();
  }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TFakeRecordSet>::Instance();
  }
  const TQVTransactionClass& GetTransactionClass() const override {
    return TQVTransactionClassOf<TFakeTransaction>::Instance();
  }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("the fakes have no loader");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("the fakes have no metadata");
  }

  void Connect(const std::string& ConnectString) override {
    ++Connects;
    Log("connect");
    if (FailConnect) throw Exception("connect failed");
    TQVConnection::Connect(ConnectString);
    Connected = true;
  }
  void Disconnect() override {
    ++Disconnects;
    Log("disconnect timeout=" + IntToStr(Timeout) + " freed=" + IntToStr(CommandCounters().Freed) +
        "," + IntToStr(RecordSetCounters().Freed));
    Connected = false;
  }
  void Ping() override {}
  void AssignConnect(TQVConnection*) override {}
  std::string GetServerVersionFull() override { return "fake 1.0"; }
  std::string GetClientVersion() override { return "fake"; }
  std::string GetServerVersion() override { return "1.0"; }

  // The provider's own handling of id 4, so that DoError's lowering shows.
  bool SetProp(int32_t Prop, const Variant& Value) override {
    if (Prop == prConnectionTimeout && HandleTimeout) Timeout = PropAsInteger(Value);
    return TQVConnection::SetProp(Prop, Value);
  }
  bool GetProp(int32_t Prop, Variant& Value) override {
    if (Prop != prConnectionTimeout || !HandleTimeout) return TQVConnection::GetProp(Prop, Value);
    Value = Variant(Timeout);
    return true;
  }

  bool CanReuseInternalCommand(TQVCommand&) override { return ReuseCommands; }

  void Log(const std::string& Entry) {
    const std::lock_guard<std::mutex> guard(JournalLock);
    Journal.push_back(Entry);
    if (Echo != nullptr) Echo->push_back(Entry);
  }

  int Connects = 0;
  int Disconnects = 0;
  int32_t Timeout = 15;
  bool HandleTimeout = true;
  bool FailConnect = false;
  bool FailExecute = false;
  bool FailOpen = false;
  bool FailClose = false;
  bool ReuseCommands = true;
  // Result rows by SQL text; a text not listed gives no rows.
  std::map<std::string, std::vector<std::vector<Variant>>> Results;
  std::atomic<int> Executed{0};
  std::mutex JournalLock;
  std::vector<std::string> Journal;
  // A journal outside the connection, to read what happens while it is destroyed.
  std::vector<std::string>* Echo = nullptr;

 protected:
  TFakeConnection() = default;
};

inline void TFakeCommand::Execute() {
  auto& connection = static_cast<TFakeConnection&>(*GetConnection());
  ++connection.Executed;
  if (connection.FailExecute) throw Exception("execute failed: " + GetSQL());
}

inline void TFakeRecordSet::Open() {
  auto& connection = static_cast<TFakeConnection&>(*GetConnection());
  if (connection.FailOpen) throw Exception("open failed");
  const auto it = connection.Results.find(GetSQL());
  if (it != connection.Results.end()) Rows = it->second;
  Active = true;
}

inline void TFakeRecordSet::Close() {
  auto& connection = static_cast<TFakeConnection&>(*GetConnection());
  if (connection.FailClose) throw Exception("close failed");
  Rows.clear();
  Active = false;
}

}  // namespace tvx::test
