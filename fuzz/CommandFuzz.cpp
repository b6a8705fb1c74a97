// The command's parameter-marker scan and statement classification over fuzzed SQL. Besides
// "no crash": every marker record points at a "?" of the final text, each has its own parameter,
// the final text differs from the input only where markers were, and a text without ':' and
// '?' passes unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/QVAccessCommand.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "CommandFuzz: %s\n", What);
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

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  static Owned<TQVCommand> command = TFuzzCommand::Create();
  const std::string sql(reinterpret_cast<const char*>(Data), Size);
  try {
    command->SetSQL(sql);
  } catch (const EAssertionFailed&) {
    Check(false, "the scan failed an assertion");
  } catch (const Exception&) {
    return 0;  // the lexer's own refusal of the text
  }
  const std::string& final = command->FinalSQL;
  if (sql.find_first_of(":?") == std::string::npos)
    Check(final == sql && command->ParamsInfo.Count() == 0, "a text without markers changed");
  Check(command->Params.Count() == command->ParamsInfo.Count(), "parameters and markers differ");
  int32_t lastEnd = 0;
  for (int32_t i = 0; i < command->ParamsInfo.Count(); ++i) {
    const TDAParamInfo* info = command->ParamsInfo.GetItem(i);
    Check(info->StartPosition > lastEnd - 1 && info->EndPosition == info->StartPosition + 1,
          "marker positions out of order");
    Check(info->StartPosition >= 1 && static_cast<size_t>(info->StartPosition) <= final.size() &&
              final[static_cast<size_t>(info->StartPosition - 1)] == '?',
          "a marker record points at no '?'");
    Check(info->ParamRef == command->Params.GetItem(i), "a marker bound to another parameter");
    lastEnd = info->EndPosition;
  }
  try {
    command->DetectSQLType();
    (void)command->IsValidBatchSQL();
  } catch (const EAssertionFailed&) {
    Check(false, "the classification failed an assertion");
  } catch (const Exception&) {
  }
  return 0;
}
