// The generator's statements over a fuzzed user query: the key-only query, the split of the
// query for key conditions and the key-value query of one row. Besides "no crash": a key-only
// query keeps the text before its SELECT and from its FROM on, and every marker record of the
// key-value query points at a "?" of its text, in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/DASQLGenerator.h"
#include "access/QVAccessRecordSet.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "GeneratorFuzz: %s\n", What);
  std::abort();
}

class TFuzzCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TFuzzCommand()); }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TFuzzCommand>::Instance();
  }
  bool GetPrepared() const override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() const override { return csInactive; }
  void SetCursorState(TCursorState) override {}

 protected:
  TFuzzCommand() = default;
};

class TFuzzRecordSet : public TQVRecordSet {
 public:
  explicit TFuzzRecordSet(TCreateKey Key) : TQVRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TFuzzRecordSet>(); }
  void CreateCommand() override { SetCommand(TFuzzCommand::Create()); }
  void InternalInitFieldDescs() override {
    const struct {
      const char* Name;
      uint16_t Type;
      uint16_t Length;
    } Columns[] = {{"A", fdtInt32, 0}, {"B", fdtString, 10}};
    for (const auto& C : Columns) {
      auto F = CreateFieldDesc();
      F->Name = C.Name;
      F->ActualName = C.Name;
      F->SetDataType(C.Type);
      F->Length = C.Length;
      F->Size = GetBufferSize(C.Type, C.Length);
      F->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      Fields->Add(std::move(F));
    }
  }
};

class TFuzzService : public TSQLGeneratorService {
 public:
  static Owned<TSQLGeneratorService> Create() { return Constructed(new TFuzzService()); }
  const TSQLGeneratorServiceClass& GetClass() const override {
    return TSQLGeneratorServiceClassOf<TFuzzService>::Instance();
  }
  uint8_t* GetNewRecBuf() override { return nullptr; }
  uint8_t* GetOldRecBuf() override { return nullptr; }
  void GetBaseSQL(std::string& SQL) override { SQL.clear(); }
  void GetFinalSQL(std::string& SQL) override { SQL.clear(); }

 protected:
  TFuzzService() = default;
};

struct TState {
  TState()
      : Owner(TFuzzRecordSet::Create()),
        Generator(TDASQLGenerator::Create(TSQLGeneratorServiceClassOf<TFuzzService>::Instance())) {
    Owner->InitFields();
    Owner->TablesInfo->Add()->SetTableName("T");
    Owner->ResolveUpdatingTable();
    Owner->SetProp(prKeyFields, Variant(std::string("A")));
    Generator->SetRecordSet(Owner.get());
    uint8_t* Buf = Owner->AllocRecBuf();
    std::memset(Buf, 0, static_cast<size_t>(Owner->Layout.RecordSize));
    Owner->InitRecord(Buf);
    Owner->PutFieldAsVariant(Owner->FieldByName("A"), Buf, Variant(1));
    Owner->AppendRecord(Buf);
    TData::FreeRecBuf(Buf);
  }
  Owned<TQVRecordSet> Owner;
  Owned<TDASQLGenerator> Generator;
};

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  static TState State;
  TQVRecordSet& RS = *State.Owner;
  TDASQLGenerator& G = *State.Generator;
  const std::string Query(reinterpret_cast<const char*>(Data), Size);
  try {
    RS.SavedSQL = Query;
    std::string SQL;
    G.GenerateSmartFetchKeyOnlySQL(SQL, {});
    if (!SQL.empty()) {
      // The query with its select list replaced by " A ": at most those three characters are
      // new, the rest is the query's head and tail.
      size_t Head = 0;
      while (Head < SQL.size() && Head < Query.size() && SQL[Head] == Query[Head]) ++Head;
      size_t Tail = 0;
      while (Tail < SQL.size() - Head && Tail < Query.size() - std::min(Head, Query.size()) &&
             SQL[SQL.size() - 1 - Tail] == Query[Query.size() - 1 - Tail])
        ++Tail;
      Check(Head + Tail + 3 >= SQL.size(), "the key-only query changed more than its list");
      Check(SQL.find(" A ") != std::string::npos, "the key list is missing");
    }

    TQVCommand& Cmd = *RS.GetCommand();
    Cmd.SetSQL(Query);
    const int32_t UserMarkers = Cmd.ParamsInfo.Count();
    TSmartFetchInfo Info;
    RS.GetKeyFieldDescs(Info.KeyFieldDescs);
    Info.ParamsInfo.Assign(Cmd.ParamsInfo);
    G.GenerateSmartFetchDataSQL(Cmd.FinalSQL, Info);
    TDAParamsInfo Markers;
    G.GenerateKeyValuesCondition(SQL, Info, Markers, RS.GetFirstItem(), 1);
    Check(Markers.Count() == UserMarkers + 1, "a marker was lost or added");
    Check(Cmd.Params.Count() == Markers.Count(), "parameters and markers differ");
    int32_t Last = 0;
    for (int32_t i = 0; i < Markers.Count(); ++i) {
      const TDAParamInfo* M = Markers.GetItem(i);
      Check(M->StartPosition > Last, "markers out of order");
      Check(M->StartPosition >= 1 && static_cast<size_t>(M->StartPosition) <= SQL.size() &&
                SQL[static_cast<size_t>(M->StartPosition) - 1] == '?',
            "a marker record points past its marker");
      Check(Cmd.Params.GetItem(i) == M->ParamRef, "parameters are not in marker order");
      Last = M->StartPosition;
    }
    // The key parameter goes again; the user's stay.
    for (int32_t i = Cmd.Params.Count() - 1; i >= 0; --i)
      if (Cmd.Params.GetItem(i)->GetName() == "P_0_A") Cmd.Params.Remove(Cmd.Params.GetItem(i));
  } catch (const EAssertionFailed&) {
    Check(false, "the generator failed an assertion");
  } catch (const Exception&) {
    // A lexer refusal, or "Only SELECT statement is allowed".
  }
  return 0;
}
