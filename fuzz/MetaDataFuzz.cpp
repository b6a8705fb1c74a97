// The catalog's restriction helpers over fuzzed restriction values. Besides "no crash": a
// condition is empty, "NAME IS NULL" or "NAME = '...'" whose literal no quote can end early;
// a restriction list is sorted, distinct, trimmed and never empty; a types list has one flag
// per name, all set for an empty text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessMetaData.h"
#include "core/RtlStrings.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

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
};

class TFuzzMetaData : public TQVMetaData {
 public:
  static Owned<TFuzzMetaData> Create() { return Constructed(new TFuzzMetaData()); }
  Owned<TQVRecordSet> CreateRecordSet() override { return TFuzzRecordSet::Create(); }
  TMemData& GetTables(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetColumns(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetProcedures(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetProcedureParameters(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetIndexes(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetIndexColumns(const TStrValueStringList&) override { RaiseUnsupportedKind(); }
  TMemData& GetConstraints(const TStrValueStringList&) override { RaiseUnsupportedKind(); }

 private:
  TFuzzMetaData() = default;
};

TFuzzMetaData& MetaData() {
  static Owned<TFuzzMetaData> meta = TFuzzMetaData::Create();
  return *meta;
}

void CheckCondition(const std::string& Value, bool AllowNull) {
  std::string where;
  MetaData().AddRestrictionCondition(where, "NAME", Value, AllowNull);
  const std::string detail = fuzz::Escaped(Value) + " -> " + fuzz::Escaped(where);
  if (where.empty()) {
    TVX_FUZZ_CHECK(!AllowNull, detail);
    return;
  }
  if (Value.empty()) {
    TVX_FUZZ_CHECK(where == "NAME IS NULL", detail);
    return;
  }
  constexpr std::string_view head = "NAME = '";
  TVX_FUZZ_CHECK(where.size() > head.size() && where.starts_with(head) && where.back() == '\'',
                 detail);
  // Inside the literal every quote is doubled.
  const std::string_view inner(where.data() + head.size(), where.size() - head.size() - 1);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\'') continue;
    TVX_FUZZ_CHECK(i + 1 < inner.size() && inner[i + 1] == '\'', detail);
    ++i;
  }
  // A second condition is joined with AND.
  const std::string first = where;
  MetaData().AddRestrictionCondition(where, "X", Value, AllowNull);
  TVX_FUZZ_CHECK(where.starts_with(first + " AND X "), detail);
}

void CheckRestrictionList(const std::string& Text) {
  TStringList list;
  TQVMetaData::ParseRestrictionList(Text, list);
  const std::string detail = fuzz::Escaped(Text);
  TVX_FUZZ_CHECK(!list.empty(), detail);
  if (list.size() == 1 && list[0].empty()) return;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& item = list[i];
    TVX_FUZZ_CHECK(!item.empty() && Trim(item) == item, detail);
    TVX_FUZZ_CHECK(item.find(',') == std::string::npos, detail);
    if (i > 0) TVX_FUZZ_CHECK(AnsiCompareText(list[i - 1], item) < 0, detail);
  }
}

void CheckTypesList(const std::string& Text) {
  static constexpr std::string_view names[] = {"TABLE", "VIEW", "SYSTEM TABLE", "table"};
  std::vector<bool> flags;
  TQVMetaData::ParseTypesList(flags, Text, names);
  const std::string detail = fuzz::Escaped(Text);
  TVX_FUZZ_CHECK(flags.size() == std::size(names), detail);
  if (Text.empty()) {
    TVX_FUZZ_CHECK(std::all_of(flags.begin(), flags.end(), [](bool F) { return F; }), detail);
    return;
  }
  // Only the first of two equal names is set by a piece.
  TVX_FUZZ_CHECK(!flags[3], detail);
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput input(Data, Size);
  const bool allowNull = input.Bool();
  const std::string value = input.Rest();
  tvx::CheckCondition(value, allowNull);
  tvx::CheckRestrictionList(value);
  tvx::CheckTypesList(value);
  return 0;
}
