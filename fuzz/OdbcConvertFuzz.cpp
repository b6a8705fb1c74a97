// The ODBC value converters over fuzzed values: the input picks a registered pair, the source
// bytes and length, the destination length and scales and the ignore-errors flag. Checked:
// nothing is written outside the destination, the status is a known one, only the documented
// conversion exceptions leave a converter, numeric text reads back canonically, interval text
// formats and reads back to the same structure, and GUID text round-trips.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzTools.h"
#include "memdata/MemDataRaw.h"
#include "odbc/ODBCDataTypeMap.h"

namespace tvx {
namespace {

#define CHECK(Cond, Detail) \
  if (!(Cond)) fuzz::Fail(__FILE__, __LINE__, #Cond, Detail)

// Codes whose values live in the record buffer itself (no heap, blob or variant slot).
// clang-format off
constexpr uint16_t cCodes[] = {
    1, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 39,
    151, 152, 153, 154, 155, 156, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172};
// clang-format on

TConverterManager& Manager() {
  static TConverterManager* M = [] {
    InitQVDataTypeMap();
    auto* m = new TConverterManager();
    TSQLODBCConverterManager::Instance().RegisterConverters(*m);
    return m;
  }();
  return *M;
}

bool SameNumeric(const TSQLNumericStruct& A, const TSQLNumericStruct& B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

bool SameInterval(const TODBCInterval& A, const TODBCInterval& B) {
  return A.Kind == B.Kind && A.Sign == B.Sign && std::memcmp(A.Slot, B.Slot, sizeof A.Slot) == 0;
}

void RoundTrips(uint16_t S, uint16_t D, const TConvertInfo& Info, std::string_view Text) {
  if (S != fdtString) return;
  const std::string shown = fuzz::Escaped(Text);
  if (D == fdtODBCNumeric || D == fdtODBCDecimal) {
    const auto num = LoadAt<TSQLNumericStruct>(Info.Dest, 0);
    std::string text;
    TSQLODBCDataConverters::NumericToText(num, '.', text);
    TSQLNumericStruct again;
    CHECK(TSQLODBCDataConverters::TextToNumeric(text, Info.DestLen, Info.DestScale, again) ==
              csSuccess,
          shown + " -> " + text);
    std::string text2;
    TSQLODBCDataConverters::NumericToText(again, '.', text2);
    CHECK(text2 == text && SameNumeric(again, num), shown + " -> " + text);
  } else if (D >= fdtODBCIntervalYear && D <= fdtODBCIntervalMinuteToSecond) {
    const TODBCInterval v = LoadODBCInterval(Info.Dest);
    std::string text;
    CHECK(TSQLODBCDataConverters::IntervalToText(v, Info.DestScale, 1000, text) == csSuccess,
          shown);
    TODBCInterval again;
    CHECK(TSQLODBCDataConverters::TextToInterval(text, Info.DestScale, again) == csSuccess,
          shown + " -> " + text);
    CHECK(SameInterval(again, v), shown + " -> " + text);
  } else if (D == fdtODBCGuid) {
    TGUID g;
    std::memcpy(&g, Info.Dest, sizeof g);
    TSQLGuid back;
    CHECK(TSQLODBCDataConverters::TextToGuid(GuidToStr(g), back), shown);
    CHECK(std::memcmp(&back, &g, sizeof g) == 0, shown);
  }
}

void Run(const uint8_t* Data, size_t Size) {
  fuzz::TFuzzInput in(Data, Size);
  const uint16_t s = in.Pick(cCodes), d = in.Pick(cCodes);
  TOnDemandConverter* c = Manager().GetOnDemandConverter(s, d);
  if (!c || (s < 151 && d < 151)) return;
  constexpr size_t cGuard = 16, cRoom = 64;
  const bool ignore = in.Bool();
  const int32_t sourceScale = static_cast<int32_t>(in.Below(16)) - 1;
  const int32_t destScale = static_cast<int32_t>(in.Below(44)) - 2;
  const int32_t destLen = static_cast<int32_t>(in.Below(30));
  const std::string bytes = in.Rest();
  alignas(8) uint8_t source[256] = {};
  std::memcpy(source, bytes.data(), std::min(bytes.size(), sizeof source));
  uint8_t dest[cRoom + 2 * cGuard];
  std::memset(dest, 0xA5, sizeof dest);
  TFormatSettings settings;
  TConvertInfo info;
  info.Source = source;
  info.SourceLen = static_cast<int32_t>(s == fdtWideString ? std::min<size_t>(bytes.size() / 2, 127)
                                                           : std::min(bytes.size(), sizeof source));
  info.SourceScale = sourceScale;
  info.Dest = dest + cGuard;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  info.FormatSettings = &settings;
  const std::string_view text(reinterpret_cast<const char*>(source),
                              static_cast<size_t>(info.SourceLen));
  TConvertStatus status = csSuccess;
  try {
    status = c->Converter(info);
  } catch (const Exception& e) {
    const std::string_view name = e.ClassName();
    CHECK(e.InheritsFromName("EConvertError"), std::string(name) + ": " + e.Message);
    return;
  }
  CHECK(status <= csInvalidNumericValue, std::to_string(status));
  for (size_t k = 0; k < cGuard; ++k) {
    CHECK(dest[k] == 0xA5, std::to_string(s) + " -> " + std::to_string(d) + " before");
    CHECK(dest[cGuard + cRoom + k] == 0xA5, std::to_string(s) + " -> " + std::to_string(d));
  }
  if (status == csSuccess) RoundTrips(s, d, info, text);
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::Run(Data, Size);
  return 0;
}
