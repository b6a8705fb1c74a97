// Text formatting of SQL timestamps and the byte/character position helpers.
#include "core/QVTimeStamp.h"

namespace tvx {

std::string SQLTimeStampToStr(std::string_view Format, const TSQLTimeStamp& TS,
                              const TFormatSettings& Settings) {
  TDateTimeFields fields;
  fields.Year = TS.Year;
  fields.Month = TS.Month;
  fields.Day = TS.Day;
  fields.Hour = TS.Hour;
  fields.Minute = TS.Minute;
  fields.Second = TS.Second;
  fields.Fractions = TS.Fractions;
  return FormatDateTimeFields(Format, fields, Settings);
}

int32_t BytePosToCharPos(std::string_view S, int32_t BytePos) {
  return BytePos >= 1 && static_cast<size_t>(BytePos) <= S.size() ? BytePos : 0;
}

int32_t ByteLenToCharLen(std::string_view S, int32_t ByteLen) {
  if (ByteLen < 1) return 0;
  return static_cast<size_t>(ByteLen) < S.size() ? ByteLen : static_cast<int32_t>(S.size());
}

int32_t CharLenToByteLen(std::string_view S, int32_t CharLen) {
  return ByteLenToCharLen(S, CharLen);
}

int32_t CharPosToBytePos(std::string_view S, int32_t CharPos) {
  return BytePosToCharPos(S, CharPos);
}

}  // namespace tvx
