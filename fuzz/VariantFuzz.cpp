// Variant conversions from fuzzed text (8-bit and UTF-16): each plain type, BCD and the SQL
// timestamps convert or raise a variant or conversion error; a converted value's text
// converts again, and after one such round the text no longer changes.
//
// Input: a type byte, a form byte (UTF-8 or UTF-16 variant), then the text.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/FMTBcd.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVTimeStamp.h"
#include "core/Variant.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

constexpr int cPlain = 15;  // plain types; then BCD and the two timestamp types
constexpr int cChoices = cPlain + 3;

// A value of the chosen type from the variant, or an empty variant when it raises.
Variant Convert(const Variant& V, int Choice) {
  static const TVarType plain[] = {varSmallint, varInteger, varSingle,   varDouble, varCurrency,
                                   varDate,     varBoolean, varShortInt, varByte,   varWord,
                                   varLongWord, varInt64,   varUInt64,   varString, varUString};
  static_assert(sizeof plain / sizeof plain[0] == cPlain);
  try {
    if (Choice < cPlain) return V.AsType(plain[Choice]);
    switch (Choice - cPlain) {
      case 0:
        return VarFMTBcdCreate(VarToBcd(V));
      case 1:
        return VarSQLTimeStampCreate(VarToSQLTimeStamp(V));
      default:
        return VarSQLTimeStampOffsetCreate(VarToSQLTimeStampOffset(V));
    }
  } catch (const EVariantError&) {
  } catch (const EConvertError&) {
  }
  return Variant();
}

void Check(fuzz::TFuzzInput& In) {
  const int choice = static_cast<int>(In.Below(cChoices - 1));
  const bool wide = In.Bool();
  const std::string text = In.Rest();
  const Variant source = wide ? Variant(DecodeUtf8(text)) : Variant(text);
  const Variant value = Convert(source, choice);
  if (VarIsEmpty(value)) return;
  const std::string what = "'" + fuzz::Escaped(text) + "' as " + VarTypeAsText(value.VarType());
  std::string shown;
  try {
    shown = value.AsString();
  } catch (const EVariantError&) {
    // The timestamp variant types have no text form.
    TVX_FUZZ_CHECK(choice >= cPlain + 1, what + " has no text");
    return;
  }
  // A date's text drops the milliseconds (and then a zero time), so the text is stable from
  // the second conversion on.
  std::string previous = shown;
  for (int round = 0; round < 2; ++round) {
    const Variant again = Convert(Variant(previous), choice);
    // A single next to its largest value shows 15 digits of its double, which round beyond
    // the single range.
    if (VarIsEmpty(again) && value.VarType() == varSingle &&
        std::fabs(value.AsDouble()) > 3.4028234e38)
      return;
    TVX_FUZZ_CHECK(!VarIsEmpty(again), what + " shows as '" + fuzz::Escaped(previous) +
                                           "', which does not convert again");
    const std::string text = again.AsString();
    if (round == 1)
      TVX_FUZZ_CHECK(text == previous, what + " shows as '" + fuzz::Escaped(previous) +
                                           "', converted again as '" + fuzz::Escaped(text) + "'");
    previous = text;
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  tvx::Check(in);
  return 0;
}
