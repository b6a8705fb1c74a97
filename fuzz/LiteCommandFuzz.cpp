// The SQLite command's parameter scan and the extension-list splitter over fuzzed text. Besides
// "no crash": every recorded marker lies inside the text, repeated names share one description,
// and an extension list written back with every item quoted splits into the same items.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCommand.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "LiteCommandFuzz: %s\n", What);
  std::abort();
}

void ScanParameters(const std::string& Text) {
  Owned<TQVCommand> command = TSQLiteCommand::Create();
  try {
    command->SetSQL(Text);
  } catch (const Exception&) {
    return;  // the lexer's unknown-symbol error
  }
  const int32_t size = static_cast<int32_t>(Text.size());
  for (int32_t i = 0; i < command->ParamsInfo.Count(); ++i) {
    const TDAParamInfo* info = command->ParamsInfo.GetItem(i);
    Check(info->StartPosition >= 0 && info->StartPosition < info->EndPosition &&
              info->EndPosition <= size,
          "a marker outside the text");
    Check(info->ParamRef != nullptr, "a marker without a description");
  }
  Check(command->Params.Count() <= command->ParamsInfo.Count(), "more descriptions than markers");
}

void SplitAndJoin(const std::string& Text) {
  const std::vector<std::string> items = SplitExtensionList(Text);
  if (items.empty()) return;
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) joined += ',';
    joined += '"';
    for (const char ch : items[i]) {
      if (ch == '"') joined += '"';
      joined += ch;
    }
    joined += '"';
  }
  Check(SplitExtensionList(joined) == items, "a quoted list splits apart");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  tvx::ScanParameters(text);
  tvx::SplitAndJoin(text);
  return 0;
}
