// The connection-string parser over fuzzed text. Besides "no crash": a text that parses is
// written back pair by pair and parses again to the same names and values, and assigning it
// to a small table fails only with EConnectionStringError.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "access/QVConnectionString.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "ConnectionStringFuzz: %s\n", What);
  std::abort();
}

constexpr std::string_view cModeNames[] = {"lmNormal", "lmExclusive"};
constexpr TEnumTypeInfo cModeType{"TLockingMode", cModeNames};

class TFuzzBuilder : public TQVConnectionStringBuilder {
 protected:
  void InitParams() override {
    static constexpr std::string_view synonyms[] = {"Data Source"};
    AddParam(ppNormal, "Database", synonyms, 1, cParamString, Variant(""));
    AddParam(ppHighest, "Direct", {}, 2, cParamBoolean, Variant(true));
    AddParam(ppLow, "Timeout", {}, 3, cParamInteger, Variant(int32_t{0}));
    AddParam(ppNormal, "Mode", {}, 4, cParamEnum, Variant(int32_t{0}), &cModeType, "lm");
    AddParam(ppNormal, "PWD", {}, 5, cParamString, Variant("")).Secret = true;
  }
};

void RoundTrip(TConnectionStringBuilder& Builder, const std::string& Text) {
  TConnectionStringPairs first;
  try {
    first = Builder.ParseConnectionString(Text, true);
  } catch (const EConnectionStringError&) {
    return;
  }
  std::string written;
  for (int32_t i = 0; i < first->Count(); ++i) {
    Check(!first->GetKey(i).empty(), "an empty name was kept");
    Builder.AppendParamText(written, first->GetKey(i), first->GetValueFromIndex(i));
  }
  const TConnectionStringPairs second = Builder.ParseConnectionString(written, true);
  Check(second->Count() == first->Count(), "the written text has another number of pairs");
  for (int32_t i = 0; i < first->Count(); ++i) {
    Check(second->GetKey(i) == first->GetKey(i), "a name changed on writing and reading");
    Check(second->GetValueFromIndex(i) == first->GetValueFromIndex(i),
          "a value changed on writing and reading");
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  static std::map<int32_t, Variant> values;
  static const auto builder = TConnectionStringBuilder::Create<TFuzzBuilder>(
      [](int32_t Code) { return values.count(Code) ? values[Code] : Variant::Null(); },
      [](int32_t Code, const Variant& Value) { values[Code] = Value; });
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  RoundTrip(*builder, text);
  try {
    builder->SetConnectionString(text);
    (void)builder->GetConnectionString();
  } catch (const EConnectionStringError&) {
  }
  return 0;
}
