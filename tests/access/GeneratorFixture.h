// A record set and a generator service for the update-SQL generator and smart-fetch tests: the
// record set answers its statements from a vector of rows (all rows, key columns only, or the
// rows whose key A the key-value parameters name), the service hands out two buffers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "access/DASQLGenerator.h"
#include "access/QVAccessRecordSet.h"
#include "common/TestTools.h"
#include "core/RtlStrings.h"

namespace tvx::test {

class TGenCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed<TQVCommand>(new TGenCommand()); }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TGenCommand>::Instance();
  }
  bool GetPrepared() const override { return State != csInactive; }
  TCursorState GetCursorState() const override { return State; }
  void SetCursorState(TCursorState Value) override { State = Value; }
  void Execute() override {
    Executed.push_back(FinalSQL);
    if (!FailOn.empty() && FinalSQL.find(FailOn) != std::string::npos)
      throw Exception("execute failed");
  }
  TCursorState State = csInactive;
  std::vector<std::string> Executed;
  std::string FailOn;

 protected:
  TGenCommand() = default;
};

struct TGenColumn {
  std::string Name;
  uint16_t DataType;
  uint16_t Length = 0;
};

class TGenRecordSet : public TQVRecordSet {
 public:
  explicit TGenRecordSet(TCreateKey Key) : TQVRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TGenRecordSet>(); }
  const char* ClassName() const noexcept override { return "TGenRecordSet"; }

  void CreateCommand() override {
    SetCommand(TGenCommand::Create());
    Command->CommandType = ctCursor;
  }
  TGenCommand& Cmd() { return static_cast<TGenCommand&>(*Command); }
  bool IdentityIsDataField() const override { return IdentityData; }

  void ExecuteCommand(int32_t Iters, int32_t Offset) override {
    TQVRecordSet::ExecuteCommand(Iters, Offset);
    Cmd().State = csExecuted;
    Command->CommandType = ctCursor;
    Selected.clear();
    Next = 0;
    const std::string& SQL = Command->FinalSQL;
    if (SQL.find("1=0") != std::string::npos) return;
    if (SmartFetchState != sfDataByKey) {
      for (size_t i = 0; i < Rows.size(); ++i) Selected.push_back(i);
      return;
    }
    // The rows whose A one of the key-value parameters names.
    for (int32_t p = 0; p < Command->Params.Count(); ++p) {
      TParamDesc* Param = Command->Params.GetItem(p);
      if (Param->GetName().rfind("P_", 0) != 0) continue;
      const Variant Key = Param->GetValue();
      for (size_t i = 0; i < Rows.size(); ++i)
        if (!Rows[i][0].IsNull() && Rows[i][0].AsInteger() == Key.AsInteger())
          Selected.push_back(i);
    }
  }

  // The columns of the current statement: the select list of a key-only statement, else all.
  std::vector<const TGenColumn*> ResultColumns() const {
    std::vector<const TGenColumn*> Result;
    const std::string& SQL = Command->FinalSQL;
    if (SmartFetchState == sfKeyOnly) {
      const size_t From = SQL.find(" FROM ");
      const size_t Start = SQL.find("SELECT ") + 7;
      for (const TGenColumn& C : Columns) {
        const std::string List = SQL.substr(Start, From - Start);
        for (const std::string& Item : Split(List))
          if (Item == C.Name) Result.push_back(&C);
      }
      return Result;
    }
    for (const TGenColumn& C : Columns) Result.push_back(&C);
    return Result;
  }

  static std::vector<std::string> Split(const std::string& List) {
    std::vector<std::string> Items;
    size_t Pos = 0;
    while (Pos <= List.size()) {
      size_t End = List.find(", ", Pos);
      if (End == std::string::npos) End = List.size();
      Items.push_back(List.substr(Pos, End - Pos));
      Pos = End + 2;
    }
    return Items;
  }

  void InternalInitFieldDescs() override {
    for (const TGenColumn* C : ResultColumns()) {
      auto F = CreateFieldDesc();
      auto* Q = static_cast<TQVFieldDesc*>(F.get());
      Q->Name = C->Name;
      Q->ActualName = C->Name;
      Q->SetDataType(C->DataType);
      Q->Length = C->Length;
      Q->Size = GetBufferSize(C->DataType, C->Length);
      Q->DBType = C->DataType;
      if (SmartFetchState == sfDataByKey && C->Name == ChangedLayoutColumn) Q->DBType = 999;
      Q->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      Q->ActualFieldNo = Q->FieldNo;
      Q->IsAutoIncrement = C->Name == IdentityColumn;
      if (TablesInfo && TablesInfo->Count() > 0) Q->TableInfo = TablesInfo->GetItem(0);
      Fields->Add(std::move(F));
    }
  }

  void InternalFetchBlock(PBlockHeader Block, bool, int32_t& ARowsFetched) override {
    ++Blocks;
    const std::vector<const TGenColumn*> Result = ResultColumns();
    const uint16_t Count = TBlockHeader::GetItemCount(Block);
    const int32_t RecSize = BlockManager->RecordSize;
    int32_t Row = 0;
    for (; Row < Count && Next < Selected.size(); ++Row, ++Next) {
      if (Row == FailAtRow) throw Exception("fetch failed");
      uint8_t* Rec =
          TItemHeader::Data(TBlockHeader::ItemAt(Block, static_cast<size_t>(Row), RecSize));
      InitRecord(Rec);
      CreateComplexFields(Rec, true);
      const std::vector<Variant>& Values = Rows[Selected[Next]];
      for (size_t c = 0; c < Columns.size(); ++c) {
        TFieldDesc* Field = FindField(Columns[c].Name);
        const bool Delivered = std::find(Result.begin(), Result.end(), &Columns[c]) != Result.end();
        if (!Field || !Delivered || Values[c].IsNull()) continue;
        PutFieldAsVariant(Field, Rec, Values[c]);
        if (FailAtRow >= 0 && IsBlobDataType(Field->GetDataType()))
          if (TSharedObject* Object = GetObjectFromBuf(Rec + Field->DataOffset))
            Held.push_back(Object->AddRef());
      }
    }
    ARowsFetched = Row;
    if (Next >= Selected.size()) Cmd().State = csFetched;
  }

  std::vector<TGenColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  std::vector<size_t> Selected;
  size_t Next = 0;
  int Blocks = 0;
  std::string ChangedLayoutColumn;
  std::string IdentityColumn;
  bool IdentityData = false;
  // A block's read throws at this row (-1: never); meanwhile the blobs of the rows read are
  // held here with a reference of their own, so a test sees whether the record set let go.
  int32_t FailAtRow = -1;
  std::vector<TSharedObject*> Held;
};

// Both buffers and both query texts, set by the test.
class TTestService : public TSQLGeneratorService {
 public:
  static Owned<TSQLGeneratorService> Create() {
    return Constructed<TSQLGeneratorService>(new TTestService());
  }
  const TSQLGeneratorServiceClass& GetClass() const override {
    return TSQLGeneratorServiceClassOf<TTestService>::Instance();
  }
  uint8_t* GetNewRecBuf() override { return NewBuf; }
  uint8_t* GetOldRecBuf() override { return OldBuf; }
  bool IsFieldChanged(TFieldDesc*) override { return BlobChanged; }
  void GetBaseSQL(std::string& SQL) override { SQL = BaseSQL; }
  void GetFinalSQL(std::string& SQL) override { SQL = FinalSQL; }

  uint8_t* NewBuf = nullptr;
  uint8_t* OldBuf = nullptr;
  bool BlobChanged = false;
  std::string BaseSQL;
  std::string FinalSQL;

 protected:
  TTestService() = default;
};

// A generator whose parameter names may be at most five characters long.
class TShortNamesGenerator : public TDASQLGenerator {
 public:
  static Owned<TDASQLGenerator> Create(const TSQLGeneratorServiceClass& ServiceClass) {
    return Constructed<TDASQLGenerator>(new TShortNamesGenerator(ServiceClass));
  }
  const TDASQLGeneratorClass& GetClass() const override {
    return TDASQLGeneratorClassOf<TShortNamesGenerator>::Instance();
  }
  int32_t MaxParamNameLength() const override { return 5; }

 protected:
  using TDASQLGenerator::TDASQLGenerator;
};

// A dialect without quoted parameter names.
class TNoQuotedParamsInfo : public TSQLInfo {
 public:
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    return Constructed<TSQLInfo>(new TNoQuotedParamsInfo(ParserClass));
  }
  bool ParamQuoteAllowed() const override { return false; }

 protected:
  using TSQLInfo::TSQLInfo;
};

// Record set T (A key, B) with the generator and both buffers.
struct TGeneratorFixture {
  explicit TGeneratorFixture(std::vector<TGenColumn> Columns = {{"A", fdtInt32},
                                                                {"B", fdtString, 20}},
                             const TDASQLGeneratorClass& GeneratorClass =
                                 TDASQLGeneratorClassOf<TDASQLGenerator>::Instance())
      : RecordSetOwner(TGenRecordSet::Create()),
        RS(static_cast<TGenRecordSet&>(*RecordSetOwner)),
        Generator(GeneratorClass.Create(TSQLGeneratorServiceClassOf<TTestService>::Instance())),
        Service(static_cast<TTestService&>(Generator->GetService())) {
    RS.Columns = std::move(Columns);
    RS.TablesInfo->Add()->SetTableName("T");
    RS.InitFields();
    RS.ResolveUpdatingTable();
    RS.SetProp(prKeyFields, Variant(std::string("A")));
    Generator->SetRecordSet(&RS);
    NewBuf = RS.AllocRecBuf();
    OldBuf = RS.AllocRecBuf();
    std::memset(NewBuf, 0, static_cast<size_t>(RS.Layout.RecordSize));
    std::memset(OldBuf, 0, static_cast<size_t>(RS.Layout.RecordSize));
    RS.InitRecord(NewBuf);
    RS.InitRecord(OldBuf);
    RS.CreateComplexFields(NewBuf, true);
    RS.CreateComplexFields(OldBuf, true);
    Service.NewBuf = NewBuf;
    Service.OldBuf = OldBuf;
  }
  ~TGeneratorFixture() {
    RS.FreeComplexFields(NewBuf, true);
    RS.FreeComplexFields(OldBuf, true);
    TData::FreeRecBuf(NewBuf);
    TData::FreeRecBuf(OldBuf);
  }
  TGeneratorFixture(const TGeneratorFixture&) = delete;
  TGeneratorFixture& operator=(const TGeneratorFixture&) = delete;

  TFieldDesc* F(const char* Name) { return RS.FieldByName(Name); }
  // Writes one value into both buffers (old and new alike).
  void Put(const char* Name, const Variant& Value) {
    RS.PutFieldAsVariant(F(Name), NewBuf, Value);
    RS.PutFieldAsVariant(F(Name), OldBuf, Value);
  }
  std::string Generate(_TStatementType Type, bool ModifiedOnly = false) {
    Info.Clear();
    std::string SQL;
    Generator->GenerateSQL(SQL, Info, Type, ModifiedOnly);
    return SQL;
  }

  Owned<TQVRecordSet> RecordSetOwner;
  TGenRecordSet& RS;
  Owned<TDASQLGenerator> Generator;
  TTestService& Service;
  uint8_t* NewBuf = nullptr;
  uint8_t* OldBuf = nullptr;
  TDAParamsInfo Info;
};

}  // namespace tvx::test
