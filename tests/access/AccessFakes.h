// Fakes of the provider classes for the connection tests: a connection that counts Connect and
// Disconnect and can be told to fail, a command, a transaction and a record set that reads rows
// from a table kept by the connection. Header only: every .cpp of this folder is a test.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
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
inline TFakeCounters& RecordSetCommandCounters() {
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
    Counters.LastFreedId = Id;
    ++Counters.Freed;
  }
  void Execute() override;
  // With RecordBatches set, a batch is only noted as (Iters, Offset).
  void ExecuteBatch(int32_t Iters, int32_t Offset) override {
    if (!RecordBatches) return TQVCommand::ExecuteBatch(Iters, Offset);
    Batches.emplace_back(Iters, Offset);
  }
  bool RecordBatches = false;
  std::vector<std::pair<int32_t, int32_t>> Batches;

  // The connection's commands and the record sets' own ones are counted apart.
  TFakeCounters& Counters;
  const int Id = ++Counters.Created;
  // Set while a caller holds the command; a second holder at once is a fault.
  std::atomic<bool> InUse{false};
  TCursorState State = csInactive;

 protected:
  explicit TFakeCommand(TFakeCounters& ACounters = CommandCounters()) : Counters(ACounters) {}
  friend class TFakeRecordSet;
};

// A column of the fake record set.
struct TFakeColumn {
  const char* Name;
  uint16_t DataType;
  uint16_t Length = 0;
};

// Reads rows from a vector: the connection's results for its SQL text when it has them, else
// Rows as set by the test. FailOnBlock (1 = the first) makes that block's read raise.
class TFakeRecordSet : public TQVRecordSet {
 public:
  explicit TFakeRecordSet(TCreateKey Key) : TQVRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TFakeRecordSet>(); }
  const char* ClassName() const noexcept override { return "TFakeRecordSet"; }
  ~TFakeRecordSet() override {
    RecordSetCounters().LastFreedId = Id;
    ++RecordSetCounters().Freed;
  }

  void CreateCommand() override {
    SetCommand(Constructed<TQVCommand>(new TFakeCommand(RecordSetCommandCounters())));
    Command->CommandType = ctCursor;
  }
  TFakeCommand& FakeCommand() { return static_cast<TFakeCommand&>(*Command); }

  bool SetProp(int32_t Prop, const Variant& Value) override {
    if (Prop == prFlatBuffers || Prop == prLongStrings || Prop == prFetchAll) Props[Prop] = Value;
    return TQVRecordSet::SetProp(Prop, Value);
  }

  void InternalOpen(bool KeepFields) override;
  // Close fails on request also when the record set is not open.
  void Close() override;
  void ExecuteCommand(int32_t Iters, int32_t Offset) override {
    Command->CommandType = ctCursor;
    TQVRecordSet::ExecuteCommand(Iters, Offset);
    FakeCommand().State = csExecuted;
  }
  void InternalInitFieldDescs() override {
    for (const TFakeColumn& C : Columns) {
      auto F = CreateFieldDesc();
      F->Name = C.Name;
      F->SetDataType(C.DataType);
      F->Length = C.Length;
      F->Size = GetBufferSize(C.DataType, C.Length);
      F->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      Fields->Add(std::move(F));
    }
  }
  void AllocFetchBuffer() override {
    ++FetchBufferAllocs;
    FetchBuffer = std::malloc(16);
    FetchBufferSize = 16;
  }
  void InternalFetchBlock(PBlockHeader Block, bool, int32_t& ARowsFetched) override {
    ++Blocks;
    if (FailOnBlock == Blocks) throw Exception("fetch failed");
    const uint16_t count = TBlockHeader::GetItemCount(Block);
    // A provider may hand back fewer rows than the block holds while more remain.
    const size_t limit = MaxRowsPerBlock > 0 && MaxRowsPerBlock < count ? MaxRowsPerBlock : count;
    const int32_t recordSize = BlockManager->RecordSize;
    int32_t row = 0;
    for (; static_cast<size_t>(row) < limit && Next < Rows.size(); ++row, ++Next) {
      uint8_t* rec =
          TItemHeader::Data(TBlockHeader::ItemAt(Block, static_cast<size_t>(row), recordSize));
      InitRecord(rec);
      for (int32_t f = 0; f < Fields->Count() && f < static_cast<int32_t>(Rows[Next].size()); ++f) {
        TFieldDesc* field = Fields->Items(f);
        const Variant& value = Rows[Next][static_cast<size_t>(f)];
        if (value.IsNull()) continue;
        if (void* ext = GetExtDataAddress(field, row)) {
          // Direct mode: the value goes to the bound buffer, the record only says "not null".
          if (field->GetDataType() == fdtInt32) {
            const int32_t v = value.AsInteger();
            std::memcpy(ext, &v, sizeof v);
            StoreExtLength(field, row, sizeof v);
          } else {
            const std::string text = value.AsString();
            std::memcpy(ext, text.data(), text.size());
            StoreExtLength(field, row, static_cast<int64_t>(text.size()));
          }
          SetNull(field, rec, false);
          continue;
        }
        PutFieldAsVariant(field, rec, value);
      }
    }
    ARowsFetched = row;
    BlockRows.push_back(row);
    if (Next >= Rows.size() && row < count) FakeCommand().State = csFetched;
  }

  void FromConnection(TFakeConnection& Connection);

  const int Id = ++RecordSetCounters().Created;
  std::map<int32_t, Variant> Props;
  std::vector<TFakeColumn> Columns{{"A", fdtInt32}};
  std::vector<std::vector<Variant>> Rows;
  size_t Next = 0;
  int Blocks = 0;
  int FailOnBlock = 0;
  int FetchBufferAllocs = 0;
  size_t MaxRowsPerBlock = 0;
  std::vector<int32_t> BlockRows;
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

inline void TFakeRecordSet::InternalOpen(bool KeepFields) {
  if (auto* connection = static_cast<TFakeConnection*>(GetConnection()))
    FromConnection(*connection);
  Next = 0;
  Blocks = 0;
  TQVRecordSet::InternalOpen(KeepFields);
}

inline void TFakeRecordSet::FromConnection(TFakeConnection& Connection) {
  if (Connection.FailOpen) throw Exception("open failed");
  const auto it = Connection.Results.find(GetSQL());
  if (it != Connection.Results.end()) Rows = it->second;
}

inline void TFakeRecordSet::Close() {
  TQVRecordSet::Close();
  auto* connection = static_cast<TFakeConnection*>(GetConnection());
  if (connection && connection->FailClose) throw Exception("close failed");
}

}  // namespace tvx::test
