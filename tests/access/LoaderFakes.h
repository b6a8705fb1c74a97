// Fakes of the loader tests: a command that records each execution's parameter values and a
// loader over it. Header only: every .cpp of this folder is a test.
#pragma once

#include <string>
#include <vector>

#include "access/QVAccessLoader.h"
#include "memdata/MemDataBlob.h"
#include "memdata/QVParser.h"

namespace tvx::test {

// Records each execution as the parameter values at that moment: Null for a null parameter,
// the bytes of a by-reference blob, else the value itself.
class TRecordingCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TRecordingCommand()); }
  static const TParserClass* StaticParserClass() { return &TParserClassOf<TSQLParser>::Instance(); }
  const TQVCommandClass& GetClass() const override {
    return TQVCommandClassOf<TRecordingCommand>::Instance();
  }
  bool GetPrepared() const override { return State != csInactive; }
  TCursorState GetCursorState() const override { return State; }
  void SetCursorState(TCursorState Value) override { State = Value; }
  void Prepare() override {
    ++Prepares;
    TQVCommand::Prepare();
  }
  void Execute() override {
    if (FailExecute) throw Exception("constraint failed");
    std::vector<Variant> row;
    for (int32_t i = 0; i < Params.Count(); ++i) {
      TParamDesc* p = Params.GetItem(i);
      if (auto* blob = dynamic_cast<TBlob*>(p->GetObject())) {
        const std::string bytes = blob->GetAsString();
        row.push_back(
            Variant::FromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
      } else if (p->GetNull()) {
        row.push_back(Variant::Null());
      } else {
        row.push_back(p->GetValue());
      }
    }
    Executed.push_back(std::move(row));
  }

  TCursorState State = csInactive;
  int Prepares = 0;
  bool FailExecute = false;
  std::vector<std::vector<Variant>> Executed;

 protected:
  TRecordingCommand() = default;
};

class TTestLoader : public TQVSimpleLoader {
 public:
  static Owned<TQVLoader> Create() { return Constructed<TQVLoader>(new TTestLoader()); }
  void CreateCommand() override { Command = TRecordingCommand::Create(); }
  TRecordingCommand& Cmd() { return static_cast<TRecordingCommand&>(*Command); }

 protected:
  TTestLoader() = default;
};

inline void AddLoaderColumn(TQVLoader& L, const char* Name, uint16_t DataType, int32_t Size = 0) {
  auto c = std::make_unique<TQVLoaderColumn>();
  c->Name = Name;
  c->SetDataType(DataType);
  c->Size = Size;
  L.Columns.Add(std::move(c));
}

}  // namespace tvx::test
