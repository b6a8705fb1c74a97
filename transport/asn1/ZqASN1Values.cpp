// Value conversions of the ASN.1 engine: content octets of a data type to text, numbers,
// object identifiers and date-times, and back.
#include <charconv>
#include <limits>

#include "core/QVFunctionsEncoding.h"
#include "transport/asn1/ZqASN1Internal.h"

namespace tvx {

namespace {

// Raises an EZqError, which ReadAsString catches to fall back to raw text for times. Being
// noreturn, it lets value-returning callers end a branch with it.
[[noreturn]] void CannotConvert() { throw EZqError(TZqErrorCode::seCannotConvert); }

std::string UpperHex(std::span<const uint8_t> Data) {
  static constexpr char cDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(Data.size() * 2);
  for (uint8_t b : Data) {
    s.push_back(cDigits[b >> 4]);
    s.push_back(cDigits[b & 15]);
  }
  return s;
}

// Gives -1 for a character that is no hex digit, so callers must test the sign before they use the
// value.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Hex digit pairs; blanks between pairs are skipped.
TBytes ParseHex(std::string_view Text, bool AllowBlanks) {
  TBytes out;
  // Holds the first digit of a pair until the second arrives; -1 means that none is pending. For
  // "4F" it holds 4, then 4 << 4 | 15 gives 0x4F.
  int high = -1;
  for (char c : Text) {
    // The blank counts only while no digit is pending: "0A 1B" passes, but "0 A" reaches HexValue
    // with the blank and fails.
    if (AllowBlanks && c == ' ' && high < 0) continue;
    int v = HexValue(c);
    if (v < 0) CannotConvert();
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A digit still pending here means an odd number of digits.
  if (high >= 0) CannotConvert();
  return out;
}

void AppendUtf8(std::string& Out, uint32_t CodePoint) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are replaced before the
  // length is chosen. For a three-octet case, U+20AC gives E2 82 AC.
  if (CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)) CodePoint = 0xFFFD;
  if (CodePoint < 0x80) {
    Out.push_back(static_cast<char>(CodePoint));
  } else if (CodePoint < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | CodePoint >> 6));
    Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
  } else if (CodePoint < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | CodePoint >> 12));
    Out.push_back(static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | CodePoint >> 18));
    Out.push_back(static_cast<char>(0x80 | (CodePoint >> 12 & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
  }
}

// UTF-16BE to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string DecodeBMP(std::span<const uint8_t> Data) {
  if (Data.size() % 2) CannotConvert();
  std::string out;
  for (size_t i = 0; i < Data.size(); i += 2) {
    uint32_t u = static_cast<uint32_t>(Data[i] << 8 | Data[i + 1]);
    // The test on i + 3 makes sure both octets of the low unit exist before they are read. A high
    // surrogate at the end of the data stays unpaired.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < Data.size()) {
      uint32_t low = static_cast<uint32_t>(Data[i + 2] << 8 | Data[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra step of i then skips the low unit.
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate left unpaired arrives here unchanged, and AppendUtf8 does the replacing.
    AppendUtf8(out, u);
  }
  return out;
}

std::string DecodeUniversal(std::span<const uint8_t> Data) {
  if (Data.size() % 4) CannotConvert();
  std::string out;
  for (size_t i = 0; i < Data.size(); i += 4)
    AppendUtf8(out, static_cast<uint32_t>(Data[i]) << 24 |
                        static_cast<uint32_t>(Data[i + 1]) << 16 |
                        static_cast<uint32_t>(Data[i + 2]) << 8 | Data[i + 3]);
  return out;
}

// The code points of UTF-8 text (malformed forms as DecodeUtf8 reads them).
std::vector<uint32_t> CodePoints(std::string_view Text) {
  // DecodeUtf8 yields UTF-16 units, so a code point beyond U+FFFF arrives as a surrogate pair and
  // is joined again below.
  std::u16string w = DecodeUtf8(Text);
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t u = w[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(w[i + 1]) - 0xDC00);
      ++i;
    }
    cps.push_back(u);
  }
  return cps;
}

// Character strings kept byte for byte (UTF8String holds UTF-8 already).
bool IsByteString(TZqASN1DataType DataType) {
  switch (DataType) {
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
      return true;
    default:
      return false;
  }
}

bool IsTime(TZqASN1DataType DataType) {
  return DataType == dtUTCTime || DataType == dtGeneralizedTime;
}

// Reads Count ASCII digits from Pos without checking the length, so the caller must make sure that
// Pos + Count lies within Data. ReadAsDateTime does this by testing the exact size first.
bool Digits(std::span<const uint8_t> Data, size_t Pos, size_t Count, int32_t& Value) {
  Value = 0;
  for (size_t i = Pos; i < Pos + Count; ++i) {
    if (Data[i] < '0' || Data[i] > '9') return false;
    Value = Value * 10 + (Data[i] - '0');
  }
  return true;
}

}  // namespace

// ---- TZqASN1Reader ----

bool TZqASN1Reader::IsOIdContentValid(std::span<const uint8_t> Data) {
  // The high bit of an octet says that the subidentifier goes on. A clear bit in the last octet
  // therefore means the last arc is finished, which the loop in ReadAsOId relies on.
  return !Data.empty() && (Data.back() & 0x80) == 0;
}

std::string TZqASN1Reader::ReadAsString(std::span<const uint8_t> Data, TZqASN1DataType DataType) {
  if (IsByteString(DataType)) return std::string(Data.begin(), Data.end());
  switch (DataType) {
    case dtBoolean:
    case dtInteger:
    case dtEnumerated:
      // Plain hex without blanks, the form that WriteString parses back for these three types.
      return UpperHex(Data);
    case dtObjectIdentifier:
      return ReadAsOId(Data);
    case dtBMPString:
      return DecodeBMP(Data);
    case dtUniversalString:
      return DecodeUniversal(Data);
    case dtUTCTime:
    case dtGeneralizedTime:
      try {
        return FormatDateTime("", ReadAsDateTime(Data, DataType));
      } catch (const EZqError&) {
        // Fractions and zone offsets are valid times that have no plain date-time.
        return std::string(Data.begin(), Data.end());
      }
    default:
      // Types without a text form show as hex pairs split by blanks; the default branch of
      // WriteString accepts those blanks.
      return BytesToHexSep(Data, " ");
  }
}

bool TZqASN1Reader::ReadAsBoolean(std::span<const uint8_t> Data) {
  return !Data.empty() && Data[0] != 0;
}

// Takes one to eight octets as an unsigned big-endian number: 01 00 gives 256 and FF gives 255.
uint64_t TZqASN1Reader::ReadAsInteger(std::span<const uint8_t> Data) {
  if (Data.empty() || Data.size() > 8) CannotConvert();
  uint64_t v = 0;
  for (uint8_t b : Data) v = v << 8 | b;
  return v;
}

std::string TZqASN1Reader::ReadAsOId(std::span<const uint8_t> Data) {
  if (!IsOIdContentValid(Data)) ZqASN1Malformed();
  std::string out;
  uint64_t arc = 0;
  bool first = true;
  for (uint8_t b : Data) {
    // Tests before the shift that the top seven bits are free, since an arc above 64 bits would
    // otherwise lose them silently.
    if (arc > (std::numeric_limits<uint64_t>::max() >> 7)) CannotConvert();
    // Each octet adds seven bits: 86 48 gives 6 << 7 | 0x48 = 840.
    arc = arc << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      // X.690: the first subidentifier is 40 * first arc + second arc.
      uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      // 0x2A is 42, so top is 1 and the text starts "1.2". 0x55 is 85 and gives "2.5"; under top
      // arc 2 the second arc may exceed 39.
      out = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return out;
}

TDateTime TZqASN1Reader::ReadAsDateTime(std::span<const uint8_t> Data, TZqASN1DataType DataType) {
  // Zero marks a type that is no time and is refused on the next line.
  size_t yearDigits = DataType == dtUTCTime ? 2 : DataType == dtGeneralizedTime ? 4 : 0;
  // Only the full forms with seconds and a final Z pass: 13 octets for dtUTCTime, 15 for
  // dtGeneralizedTime. This also keeps the Digits calls below inside the data.
  if (!yearDigits || Data.size() != yearDigits + 11 || Data.back() != 'Z') CannotConvert();
  int32_t year, month, day, hour, minute, second;
  if (!Digits(Data, 0, yearDigits, year) || !Digits(Data, yearDigits, 2, month) ||
      !Digits(Data, yearDigits + 2, 2, day) || !Digits(Data, yearDigits + 4, 2, hour) ||
      !Digits(Data, yearDigits + 6, 2, minute) || !Digits(Data, yearDigits + 8, 2, second))
    CannotConvert();
  // RFC 5280: two-digit years below 50 are 20YY, the others 19YY.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  TDateTime dt;
  // Digits only proved that the fields are numeric; whether they form a date is left to this call.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, dt)) CannotConvert();
  return dt;
}

// ---- TZqASN1Writer ----

TBytes TZqASN1Writer::WriteBoolean(bool Value) { return {static_cast<uint8_t>(Value ? 0xFF : 0)}; }

TBytes TZqASN1Writer::WriteInteger(int64_t Value) {
  TBytes out(8);
  auto u = static_cast<uint64_t>(Value);
  // Fills the eight octets from the last to the first, giving big-endian two's complement.
  for (int i = 7; i >= 0; --i, u >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
  // Drop leading octets that only repeat the sign of the next one.
  size_t skip = 0;
  // An octet may go only if the next one still shows the same sign: 127 becomes 7F, 128 stays 00
  // 80, -1 becomes FF and -129 becomes FF 7F. The limit of 7 keeps one octet, so 0 is written as
  // 00.
  while (skip < 7 && ((out[skip] == 0x00 && (out[skip + 1] & 0x80) == 0) ||
                      (out[skip] == 0xFF && (out[skip + 1] & 0x80) != 0)))
    ++skip;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
  return out;
}

TBytes TZqASN1Writer::WriteOId(std::string_view Value) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  // With <= rather than <, a trailing dot or an empty text yields an empty part, which is refused
  // below.
  while (pos <= Value.size()) {
    size_t dot = Value.find('.', pos);
    std::string_view part = Value.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
    uint64_t arc = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), arc);
    // The whole part must be consumed, so signs, blanks and letters fail, as does a number beyond
    // 64 bits.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) CannotConvert();
    arcs.push_back(arc);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Under top arcs 0 and 1 the second arc must stay below 40, or the merged value would read back
  // as another identifier. The last test leaves room for adding up to 80.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
      arcs[1] > std::numeric_limits<uint64_t>::max() - 80)
    CannotConvert();
  // The first two arcs share one subidentifier: 2.5 becomes 85. The loop below therefore starts at
  // index 1.
  arcs[1] += 40 * arcs[0];
  TBytes out;
  for (size_t i = 1; i < arcs.size(); ++i) {
    // Ten groups of seven bits cover a 64-bit arc. They are gathered lowest first and written in
    // reverse, with the high bit on all but the last: 840 gives 86 48. The do loop writes arc 0 as
    // a single 00.
    uint8_t groups[10];
    int n = 0;
    uint64_t v = arcs[i];
    do {
      groups[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
  }
  return out;
}

TBytes TZqASN1Writer::WriteDateTime(TDateTime Value, TZqASN1DataType DataType) {
  if (!IsTime(DataType)) CannotConvert();
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDateTime(Value, year, month, day, hour, minute, second, msec);
  bool utc = DataType == dtUTCTime;
  // Two year digits cover only 1950 to 2049 under the rule in ReadAsDateTime; another year would
  // read back in the wrong century.
  if (year == 0 || (utc && (year < 1950 || year > 2049))) CannotConvert();
  char text[16];
  int pos = 0;
  auto put = [&](int32_t v, int width) {
    // Writes the digits from the right and pads with zeros, so 7 in width 2 becomes "07".
    for (int k = width - 1; k >= 0; --k, v /= 10) text[pos + k] = static_cast<char>('0' + v % 10);
    pos += width;
  };
  if (utc)
    put(year % 100, 2);
  else
    put(year, 4);
  put(month, 2);
  put(day, 2);
  put(hour, 2);
  put(minute, 2);
  put(second, 2);
  text[pos++] = 'Z';
  return TBytes(text, text + pos);
}

// Mirrors ReadAsString type by type, so a change to the text form of one type has to be made in
// both.
TBytes TZqASN1Writer::WriteString(std::string_view Text, TZqASN1DataType DataType) {
  if (IsByteString(DataType)) return TBytes(Text.begin(), Text.end());
  switch (DataType) {
    case dtBoolean:
    case dtInteger:
    case dtEnumerated:
      return ParseHex(Text, false);
    case dtObjectIdentifier:
      return WriteOId(Text);
    case dtBMPString: {
      TBytes out;
      // Writes the UTF-16 units as they are, so a code point beyond U+FFFF takes four octets as a
      // surrogate pair, which DecodeBMP joins again.
      for (char16_t u : DecodeUtf8(Text)) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
      }
      return out;
    }
    case dtUniversalString: {
      TBytes out;
      for (uint32_t cp : CodePoints(Text))
        for (int shift = 24; shift >= 0; shift -= 8)
          out.push_back(static_cast<uint8_t>(cp >> shift));
      return out;
    }
    case dtUTCTime:
    case dtGeneralizedTime: {
      TDateTime dt;
      if (!TryStrToDateTime(Text, dt)) CannotConvert();
      return WriteDateTime(dt, DataType);
    }
    default:
      return ParseHex(Text, true);
  }
}

}  // namespace tvx
