// The converter calling convention: the conversion record, the status codes and the
// converter procedure type. The message templates of the statuses are in typemap/QVDataTypeMap.h.
#pragma once

#include <cstdint>
#include <string>

namespace tvx {

class TStringHeap;
struct TFormatSettings;

// What a conversion came to. Where two statuses meet, the numerically larger one is kept.
enum TConvertStatus : uint8_t {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};

inline constexpr int cConvertStatusCount = 18;
static_assert(sizeof(TConvertStatus) == 1);

// The conversion record: the caller owns it and everything it points to. Lengths count
// characters for text and bytes for binary values; DestLen is the room on entry (the precision
// for BCD destinations) and, for variable-length results, DestOffset plus what was written
// after the call.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;  // receives heap-held destinations (types 2, 4, 29, 30)
  const void* Source = nullptr;
  int32_t SourceOffset = 0;
  int32_t SourceLen = 0;  // negative: text up to its terminating zero
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestOffset = 0;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  // Clear: a value that cannot be represented exactly leaves Dest unwritten. Set: the nearest
  // result is written; the status is answered either way.
  bool IgnoreConvertErrors = false;
  std::string Format;
  const TFormatSettings* FormatSettings = nullptr;
};

// A converter: reads Source, writes Dest, raises nothing and keeps no state.
using TConvertProcedure = TConvertStatus (*)(TConvertInfo& ConvertInfo);

}  // namespace tvx
