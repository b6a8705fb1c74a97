// Parameter values over fuzzed input: a C type and an SQL type picked from the front of the
// input, the rest as the application's value, converted for the engine as an execution does.
// Checked: the state is one a parameter may post, text and bytes lie within the input or the
// parameter's own buffer, integers lie within the SQL type's range, date-time text has the
// engine's fixed form, and a plan's fast conversion agrees with the general one.
#include <sqlext.h>

#include <cstring>
#include <string>

#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_Params.h"

namespace tvx {
namespace {

#define CHECK(Cond, Detail) \
  if (!(Cond)) fuzz::Fail(__FILE__, __LINE__, #Cond, Detail)

struct TPair {
  TParamSource Source;
  uint8_t Width;
};
// clang-format off
constexpr TPair cSources[] = {
    {psChar, 0}, {psWChar, 0}, {psBinary, 0}, {psSigned, 1}, {psSigned, 2}, {psSigned, 4},
    {psSigned, 8}, {psUnsigned, 1}, {psUnsigned, 4}, {psUnsigned, 8}, {psFloat, 0},
    {psDouble, 0}, {psDate, 0}, {psTime, 0}, {psTimestamp, 0}, {psNumeric, 0}, {psGuid, 0},
    {psInterval, 6}, {psInterval, 7}, {psInterval, 10}, {psInterval, 13}};
constexpr TParamTarget cTargets[] = {ptText, ptBlob, ptInteger, ptReal, ptNumeric, ptDate,
                                     ptTime, ptTimestamp};
constexpr uint64_t cFixed[] = {0, 0, 0, 1, 2, 4, 8, 1, 4, 8, 4, 8, 6, 6, 16, 19, 16,
                               28, 28, 28, 28};
static_assert(std::size(cFixed) == std::size(cSources));
// clang-format on

bool Within(const char* P, size_t N, const void* Base, size_t Size) {
  auto* B = static_cast<const char*>(Base);
  return N == 0 || (P >= B && P + N <= B + Size);
}

bool DigitsAt(const std::string& S, std::initializer_list<size_t> At) {
  for (size_t I : At)
    if (I >= S.size() || S[I] < '0' || S[I] > '9') return false;
  return true;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  fuzz::TFuzzInput In(Data, Size);
  const uint32_t SourceIndex = In.Below(std::size(cSources) - 1);
  TParamPlan Plan;
  Plan.Source = cSources[SourceIndex].Source;
  Plan.Width = cSources[SourceIndex].Width;
  Plan.Target = In.Pick(cTargets);
  Plan.Min = In.Bool() ? INT32_MIN : 0;
  Plan.Max = In.Bool() ? UINT64_MAX : INT32_MAX;
  Plan.MaxUnits = In.Below(64);
  // An interval value may go to the text of another kind.
  if (Plan.Source == psInterval) Plan.IntervalKind = static_cast<uint8_t>(In.Below(13));
  const std::string Value = In.Rest();
  const uint64_t Fixed = cFixed[SourceIndex];
  if (Value.size() < Fixed) return 0;
  // A fresh copy without slack: reading past the value is an error the sanitizer sees.
  std::string Copy = Value;
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Copy.data());
  TParamValue Out;
  const TSQLState State =
      ConvertParamValue(Plan, Bytes, static_cast<int64_t>(Fixed ? Fixed : Copy.size()), Out);
  const std::string Shown = fuzz::Escaped(Value);
  CHECK(State == ssSuccess || State == ss01S07 || State == ss07006 || State == ss22001 ||
            State == ss22003 || State == ss22007 || State == ss22008 || State == ss22015 ||
            State == ss22018,
        Shown);
  // A plan's fast conversion, where it has one, gives the same outcome.
  if (State != ss07006) {
    TParamPlan FastPlan = Plan;
    FastPlan.Fast = FastPathOf(Plan);
    if (FastPlan.Fast != pfNone) {
      TParamValue Fast;
      const TSQLState FastState = ConvertParamValue(
          FastPlan, Bytes, static_cast<int64_t>(Fixed ? Fixed : Copy.size()), Fast);
      CHECK(FastState == State, Shown);
      if (State <= cLastWarning)
        CHECK(Fast.Kind == Out.Kind && Fast.Integer == Out.Integer &&
                  std::memcmp(&Fast.Real, &Out.Real, sizeof Fast.Real) == 0 &&
                  Fast.Size == Out.Size && (!Fast.Size || Fast.Data == Out.Data),
              Shown);
    }
  }
  if (State > cLastWarning) return 0;
  if (Out.Kind == TParamValue::vkText || Out.Kind == TParamValue::vkBlob) {
    CHECK(Within(Out.Data, Out.Size, Copy.data(), Copy.size()) ||
              Within(Out.Data, Out.Size, Plan.Scratch.data(), Plan.Scratch.size()),
          Shown);
    const std::string Text(Out.Data ? Out.Data : "", Out.Size);
    if (Plan.Target == ptDate) CHECK(Text.size() == 10 && DigitsAt(Text, {0, 3, 5, 6, 8, 9}), Text);
    if (Plan.Target == ptTime) CHECK(Text.size() == 8 && DigitsAt(Text, {0, 1, 3, 4, 6, 7}), Text);
    if (Plan.Source == psInterval && Plan.Target == ptText)
      CHECK(Text.starts_with("{INTERVAL ") && Text.back() == '}', Text);
    if (Plan.Target == ptTimestamp)
      CHECK(Text.size() >= 19 && Text[10] == ' ' && DigitsAt(Text, {0, 3, 5, 8, 11, 14, 17}), Text);
  }
  if (Out.Kind == TParamValue::vkInteger && Plan.Target == ptInteger)
    CHECK(Out.Integer >= Plan.Min &&
              (Out.Integer < 0 || static_cast<uint64_t>(Out.Integer) <= Plan.Max),
          Shown);
  return 0;
}
