// Interval converters: the literal text form (formatter, tokenizer, parser) and the conversions
// to and from numbers, Boolean, bit, the numeric structure, times of day, other interval kinds
// and bytes. The kind of the interval side is the scale of that side in the conversion record.
#include <charconv>
#include <cmath>

#include "odbc/ODBCDataTypeMapValues.h"
#include "typemap/QVDataConverterReaders.h"

namespace tvx {

namespace {

using C = TDataConverters;
using odbcconv::Worst;

// Fields of a kind as a mask: year 1, month 2, day 4, hour 8, minute 16, second 32.
enum : uint8_t { fYear = 1, fMonth = 2, fDay = 4, fHour = 8, fMinute = 16, fSecond = 32 };
// clang-format off
constexpr uint8_t cKindFields[14] = {
    0, fYear, fMonth, fDay, fHour, fMinute, fSecond, fYear | fMonth, fDay | fHour,
    fDay | fHour | fMinute, fDay | fHour | fMinute | fSecond, fHour | fMinute,
    fHour | fMinute | fSecond, fMinute | fSecond};
// clang-format on
// The slot of each field, in the order of the mask bits.
constexpr int cFieldSlot[6] = {0, 1, 0, 1, 2, 3};

uint8_t KindFields(int32_t K) noexcept { return K >= 1 && K <= 13 ? cKindFields[K] : 0; }

// The slot of a single-field kind 1 to 6; -1 for any other.
int SingleSlot(int32_t K) noexcept {
  switch (K) {
    case 1:
    case 3:
      return 0;
    case 2:
    case 4:
      return 1;
    case 5:
      return 2;
    case 6:
      return 3;
    default:
      return -1;
  }
}

// "." and the fraction's microseconds, zero-padded to six digits, trailing zeros dropped.
void AddFraction(convert::TNumberText& Text, uint32_t F) noexcept {
  if (F == 0) return;
  convert::TNumberText digits;
  convert::AddIntegerText(digits, F);
  int32_t n = digits.Len;
  while (n > 1 && digits.Data[n - 1] == '0') --n;
  Text.Add('.');
  for (int32_t k = digits.Len; k < cIntervalFractionDigits; ++k) Text.Add('0');
  Text.Add(std::string_view(digits.Data, static_cast<size_t>(n)));
}

// The value pattern of each kind (a digit: that slot; 'f': the fraction when not 0; others
// as they stand) and its qualifier; entry 0 serves a kind outside 1 to 13.
struct TKindText {
  std::string_view Pattern, Qualifier;
};
constexpr TKindText cKindTexts[14] = {
    {"0", ""},
    {"0", "YEAR"},
    {"1", "MONTH"},
    {"0", "DAY"},
    {"1", "HOUR"},
    {"2", "MINUTE"},
    {"3f", "SECOND"},
    {"0-1", "YEAR TO MONTH"},
    {"0 1", "DAY TO HOUR"},
    {"0 1:2", "DAY TO MINUTE"},
    {"0 1:2:3f", "DAY TO SECOND"},
    {"1:2", "HOUR TO MINUTE"},
    {"1:2:3f", "HOUR TO SECOND"},
    {"2:3f", "MINUTE TO SECOND"},
};

// The literal text of an interval into a stack buffer, and its fit in L characters.
TConvertStatus FormatInterval(const TODBCInterval& V, int32_t K, int32_t L,
                              convert::TNumberText& Text) noexcept {
  const TKindText& kind = cKindTexts[K >= 1 && K <= 13 ? K : 0];
  Text.Add("{INTERVAL ");
  if (V.Sign == 1) Text.Add('-');
  Text.Add('\'');
  for (char c : kind.Pattern) {
    if (c >= '0' && c <= '3')
      convert::AddIntegerText(Text, V.Slot[c - '0']);
    else if (c == 'f')
      AddFraction(Text, V.Slot[4]);
    else
      Text.Add(c);
  }
  Text.Add("' ");
  Text.Add(kind.Qualifier);
  Text.Add('}');
  if (Text.Len <= L) return csSuccess;
  const size_t p = Text.View().find('.');
  return p == std::string_view::npos || static_cast<int64_t>(L) < static_cast<int64_t>(p)
             ? csValueOverflow
             : csFractionTruncated;
}

// ---- the tokenizer -------------------------------------------------------------------------

struct TScanner {
  std::string_view Text;
  size_t Pos = 0;

  std::string_view Next() noexcept {
    while (Pos < Text.size() && Text[Pos] == ' ') ++Pos;
    if (Pos >= Text.size()) return {};
    const size_t start = Pos;
    const char c = Text[Pos];
    constexpr std::string_view cOpen = "\"'([{", cClose = "\"')]}";
    if (const size_t g = cOpen.find(c); g != std::string_view::npos) {
      const size_t end = Text.find(cClose[g], Pos + 1);
      if (end == std::string_view::npos) {
        Pos = Text.size();
        return {};
      }
      Pos = end + 1;
    } else if (c >= '0' && c <= '9') {
      while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9') ++Pos;
    } else if (c >= 'A' && c <= 'Z') {
      while (Pos < Text.size() && Text[Pos] >= 'A' && Text[Pos] <= 'Z') ++Pos;
    } else {
      ++Pos;
    }
    return Text.substr(start, Pos - start);
  }
};

bool IsDigits(std::string_view T) noexcept {
  if (T.empty()) return false;
  for (char c : T)
    if (c < '0' || c > '9') return false;
  return true;
}

// A 32-bit signed integer of digits (blanks around allowed; empty reads as 0 where Empty).
bool ReadInt32(std::string_view T, bool Empty, uint32_t& V) noexcept {
  T = convert::TrimNumberText(T);
  if (T.empty()) {
    V = 0;
    return Empty;
  }
  if (!IsDigits(T)) return false;
  int32_t v = 0;
  const auto r = std::from_chars(T.data(), T.data() + T.size(), v);
  if (r.ec != std::errc() || r.ptr != T.data() + T.size()) return false;
  V = static_cast<uint32_t>(v);
  return true;
}

// Fraction digits as microseconds: padded or cut to six digits.
uint32_t ReadFraction(std::string_view T) noexcept {
  uint32_t v = 0;
  for (size_t i = 0; i < cIntervalFractionDigits; ++i)
    v = v * 10 + (i < T.size() ? static_cast<uint32_t>(T[i] - '0') : 0);
  return v;
}

constexpr std::string_view cFieldWords[7] = {"",     "YEAR",   "MONTH", "DAY",
                                             "HOUR", "MINUTE", "SECOND"};

// A qualifier field with an optional precision list; 0 when the token is no field word or the
// list is not made of integers. Following: the token after it.
int ReadIntervalField(TScanner& S, std::string_view& Following) noexcept {
  const std::string_view t = S.Next();
  int code = 0;
  for (int i = 1; i <= 6; ++i)
    if (t == cFieldWords[i]) code = i;
  if (code == 0) {
    Following = t;
    return 0;
  }
  std::string_view next = S.Next();
  if (!next.empty() && next.front() == '(') {
    const std::string_view inside = next.substr(1, next.size() - 2);
    const size_t comma = code == 6 ? inside.find(',') : std::string_view::npos;
    uint32_t lead, frac;
    const bool ok = comma == std::string_view::npos
                        ? ReadInt32(inside, true, lead)
                        : ReadInt32(inside.substr(0, comma), true, lead) &&
                              ReadInt32(inside.substr(comma + 1), true, frac);
    if (!ok) {
      Following = next;
      return 0;
    }
    next = S.Next();
  }
  Following = next;
  return code;
}

// A single number (in slot 1) moved to the slot of K (1 to 6).
void PlaceSingleValue(TODBCInterval& V, int32_t K) noexcept {
  const uint32_t n = V.Slot[0];
  V.Slot[0] = 0;
  V.Slot[SingleSlot(K)] = n;
  V.Kind = static_cast<uint32_t>(K);
}

// H:M read as minutes and seconds.
void HourMinuteToMinuteSecond(TODBCInterval& V) noexcept {
  V.Slot[3] = V.Slot[2];
  V.Slot[2] = V.Slot[1];
  V.Slot[1] = 0;
  V.Kind = 13;
}

// The value text's tokens into slots; the shape (a kind, 1 for a single number) or 0.
uint32_t ReadValueShape(std::string_view Value, TODBCInterval& V) noexcept {
  TScanner s{Value};
  std::string_view t[8];
  int n = 0;
  for (std::string_view tok = s.Next(); !tok.empty(); tok = s.Next()) {
    if (n == 8) return 0;  // no shape has more tokens
    t[n++] = tok;
  }
  struct TShape {
    std::string_view Pattern;  // 'N' a number, 'F' the fraction, others the separator itself
    uint32_t Kind;
  };
  static constexpr TShape cShapes[] = {
      {"N", 1},      {"NN", 8},     {"N-N", 7},     {"N:N", 11},     {"N.F", 6},       {"NN:N", 9},
      {"N:N:N", 12}, {"N:N.F", 13}, {"NN:N:N", 10}, {"N:N:N.F", 12}, {"NN:N:N.F", 10},
  };
  const auto match = [&](std::string_view P) {
    if (static_cast<int>(P.size()) != n) return false;
    for (int i = 0; i < n; ++i) {
      const char p = P[static_cast<size_t>(i)];
      if (p == 'N' || p == 'F') {
        if (!IsDigits(t[i])) return false;
      } else if (t[i].size() != 1 || t[i][0] != p) {
        return false;
      }
    }
    return true;
  };
  const auto fill = [&](std::string_view P, uint32_t Kind) -> uint32_t {
    // Numbers go to the slots of the kind's fields in order; the fraction to slot 5.
    int slots[5], k = 0;
    const uint8_t fields = Kind == 1 ? uint8_t(fYear) : cKindFields[Kind];
    for (int b = 0; b < 6; ++b)
      if (fields & (1 << b)) slots[k++] = cFieldSlot[b];
    k = 0;
    for (int i = 0; i < n; ++i) {
      const char p = P[static_cast<size_t>(i)];
      if (p == 'F') {
        V.Slot[4] = ReadFraction(t[i]);
      } else if (p == 'N') {
        uint32_t v;
        if (!ReadInt32(t[i], false, v)) return 0;
        V.Slot[slots[k++]] = v;
      }
    }
    V.Kind = Kind;
    return Kind;
  };
  for (const TShape& sh : cShapes)
    if (match(sh.Pattern)) return fill(sh.Pattern, sh.Kind);
  return 0;
}

}  // namespace

TConvertStatus TSQLODBCDataConverters::IntervalToText(const TODBCInterval& V, int32_t K, int32_t L,
                                                      std::string& Text) {
  convert::TNumberText text;
  const TConvertStatus s = FormatInterval(V, K, L, text);
  Text.assign(text.View());
  return s;
}

TConvertStatus TSQLODBCDataConverters::TextToInterval(std::string_view Text, int32_t K,
                                                      TODBCInterval& V) noexcept {
  V = TODBCInterval{};
  if (Text.empty()) return csInvalidIntervalValue;
  char small[256];
  std::string large;
  char* up = small;
  if (Text.size() > sizeof small) {
    try {
      large.resize(Text.size());
    } catch (...) {
      return csInvalidIntervalValue;
    }
    up = large.data();
  }
  for (size_t i = 0; i < Text.size(); ++i)
    up[i] = Text[i] >= 'a' && Text[i] <= 'z' ? static_cast<char>(Text[i] - 32) : Text[i];
  TScanner s{std::string_view(up, Text.size())};
  std::string_view t = s.Next();
  if (!t.empty() && t.front() == '{') {
    s = TScanner{t.substr(1, t.size() - 2)};
    t = s.Next();
  }
  if (t == "INTERVAL") t = s.Next();
  if (t == "-") {
    V.Sign = 1;
    t = s.Next();
  } else if (t == "+") {
    t = s.Next();
  }
  std::string_view value;
  if (!t.empty() && t.front() == '\'') {
    value = t.substr(1, t.size() - 2);
  } else if (!t.empty()) {
    // Unquoted: the token and everything after it.
    value =
        std::string_view(t.data(), static_cast<size_t>(s.Text.data() + s.Text.size() - t.data()));
    s.Pos = s.Text.size();
  }
  if (value.empty()) return csInvalidIntervalValue;
  const uint32_t shape = ReadValueShape(value, V);
  if (shape == 0) return csInvalidIntervalValue;
  std::string_view following;
  const int q1 = ReadIntervalField(s, following);
  int q2 = 0;
  if (!following.empty()) {
    if (following != "TO") return csInvalidIntervalValue;
    std::string_view rest;
    q2 = ReadIntervalField(s, rest);
    if (q2 == 0) return csInvalidIntervalValue;
  }
  if (q1 == 0) {
    if (shape == 1 && K >= 1 && K <= 6)
      PlaceSingleValue(V, K);
    else if (shape == 11 && K == 13)
      HourMinuteToMinuteSecond(V);
  } else if (q2 == 0) {
    if (shape == 1)
      PlaceSingleValue(V, q1);
    else if (!(shape == 6 && q1 == 6))
      return csInvalidIntervalValue;
  } else {
    struct TPair {
      int Q1, Q2;
      uint32_t Shape;
    };
    static constexpr TPair cPairs[] = {{1, 2, 7},  {3, 4, 8},  {3, 5, 9},
                                       {3, 6, 10}, {4, 5, 11}, {4, 6, 12}};
    bool ok = false;
    for (const TPair& p : cPairs)
      if (p.Q1 == q1 && p.Q2 == q2) ok = p.Shape == shape;
    if (q1 == 5 && q2 == 6) {
      if (shape == 11) HourMinuteToMinuteSecond(V);
      ok = V.Kind == 13;
    }
    if (!ok) return csInvalidIntervalValue;
  }
  return V.Kind == static_cast<uint32_t>(K) ? csSuccess : csInvalidIntervalValue;
}

TConvertStatus TSQLODBCDataConverters::IntervalToInt64(const TODBCInterval& V, int32_t K,
                                                       int64_t& Result) noexcept {
  Result = 0;
  const int slot = SingleSlot(K);
  if (slot < 0) return csInvalidDataMapping;
  Result = V.Slot[slot];
  if (V.Sign == 1) Result = -Result;
  return K == 6 && V.Slot[4] != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus TSQLODBCDataConverters::IntervalToFloat(const TODBCInterval& V, int32_t K,
                                                       double& Result) noexcept {
  Result = 0;
  const int slot = SingleSlot(K);
  if (slot < 0) return csInvalidDataMapping;
  Result = V.Slot[slot];
  if (K == 6) Result += V.Slot[4] / 1e6;
  if (V.Sign == 1) Result = -Result;
  return csSuccess;
}

TConvertStatus TSQLODBCDataConverters::Int64ToInterval(int64_t Source, TODBCInterval& V, int32_t K,
                                                       bool IgnoreErrors) noexcept {
  const int16_t sign = Source < 0 ? 1 : 0;
  uint64_t mag = Source < 0 ? 0 - static_cast<uint64_t>(Source) : static_cast<uint64_t>(Source);
  TConvertStatus s = csSuccess;
  if (mag > UINT32_MAX) {
    s = csValueOutOfRange;
    if (!IgnoreErrors) return s;
    mag = UINT32_MAX;
  }
  int slot = SingleSlot(K);
  if (slot < 0) {
    s = csInvalidDataMapping;
    if (!IgnoreErrors) return s;
    slot = 0;
  }
  V.Slot[slot] = static_cast<uint32_t>(mag);
  V.Kind = static_cast<uint32_t>(K);
  V.Sign = sign;
  return s;
}

TConvertStatus TSQLODBCDataConverters::IntervalToTimeOfDay(const TODBCInterval& V, int32_t K,
                                                           int32_t& MSecs) noexcept {
  MSecs = 0;
  const uint8_t f = KindFields(K);
  if (K < 4 || K == 7 || f == 0) return csInvalidDataMapping;
  const auto low = [&](int Slot) { return static_cast<int32_t>(V.Slot[Slot] & 0xFFFF); };
  const int32_t h = f & fHour ? low(1) : 0, m = f & fMinute ? low(2) : 0,
                sec = f & fSecond ? low(3) : 0;
  const int64_t ms = f & fSecond ? V.Slot[4] / 1000 : 0;
  TDateTime t;
  if (ms > 999 || !TryEncodeTimeValue(h, m, sec, static_cast<int32_t>(ms), t))
    return csInvalidDateTimeValue;
  MSecs = h * 3600000 + m * 60000 + sec * 1000 + static_cast<int32_t>(ms);
  return csSuccess;
}

TConvertStatus TSQLODBCDataConverters::TimeStampToInterval(int32_t D, int32_t T, TODBCInterval& V,
                                                           int32_t K, bool IgnoreErrors,
                                                           bool& Write) noexcept {
  Write = false;
  TConvertStatus s = csSuccess;
  if (D != 0 && D != 693594) {
    s = csDataTruncated;
    if (!IgnoreErrors) return s;
  }
  if (T < 0) {
    s = csInvalidDateTimeValue;
    if (!IgnoreErrors) return s;
    T = 0;
  }
  const int32_t minutes = T / 60000, hours = minutes / 60, mins = minutes % 60,
                secs = T % 60000 / 1000, ms = T % 1000;
  const auto need = [&](bool Zero) {
    if (!Zero) s = Worst(s, csValueOutOfRange);
    return Zero || IgnoreErrors;
  };
  TODBCInterval r;
  switch (K) {
    case 4:
    case 8:
      if (!need(mins == 0 && secs == 0)) return s;
      r.Slot[1] = static_cast<uint32_t>(hours);
      break;
    case 5:
      if (!need(hours == 0 && secs == 0)) return s;
      r.Slot[2] = static_cast<uint32_t>(mins);
      break;
    case 6:
      if (!need(hours == 0 && mins == 0)) return s;
      r.Slot[3] = static_cast<uint32_t>(secs);
      r.Slot[4] = static_cast<uint32_t>(ms) * 1000;
      break;
    case 9:
    case 11:
      if (!need(secs == 0)) return s;
      r.Slot[1] = static_cast<uint32_t>(hours);
      r.Slot[2] = static_cast<uint32_t>(mins);
      break;
    case 10:
    case 12:
      r.Slot[1] = static_cast<uint32_t>(hours);
      r.Slot[2] = static_cast<uint32_t>(mins);
      r.Slot[3] = static_cast<uint32_t>(secs);
      r.Slot[4] = static_cast<uint32_t>(ms) * 1000;
      break;
    case 13:
      if (!need(hours == 0)) return s;
      r.Slot[2] = static_cast<uint32_t>(mins);
      r.Slot[3] = static_cast<uint32_t>(secs);
      r.Slot[4] = static_cast<uint32_t>(ms) * 1000;
      break;
    default:
      s = Worst(s, csInvalidDataMapping);
      if (!IgnoreErrors) return s;
      break;
  }
  r.Kind = static_cast<uint32_t>(K);
  r.Sign = 0;
  V = r;
  Write = true;
  return s;
}

TConvertStatus TSQLODBCDataConverters::IntervalToInterval(const TODBCInterval& Source, int32_t S,
                                                          TODBCInterval& Dest, int32_t D,
                                                          bool IgnoreErrors, bool& Write) noexcept {
  Write = false;
  const uint8_t sf = KindFields(S), df = KindFields(D);
  if (df == 0) {
    if (IgnoreErrors) {
      Dest = TODBCInterval{static_cast<uint32_t>(D), Source.Sign, {}};
      Write = true;
    }
    return csInvalidDataMapping;
  }
  if ((sf & df) == 0) {
    if (IgnoreErrors) {
      const int slot = SingleSlot(D);
      if (slot >= 0) {
        for (uint32_t& x : Dest.Slot) x = 0;
        Dest.Slot[slot] = Source.Slot[slot];
      }
      Dest.Kind = static_cast<uint32_t>(D);
      Dest.Sign = Source.Sign;
      Write = true;
    }
    return csInvalidDataMapping;
  }
  TConvertStatus s = csSuccess;
  for (int b = 0; b < 6; ++b)
    if ((sf & ~df) & (1 << b) && Source.Slot[cFieldSlot[b]] != 0) s = csValueOutOfRange;
  if (s != csSuccess && !IgnoreErrors) return s;
  TODBCInterval r;
  for (int b = 0; b < 6; ++b)
    if ((sf & df) & (1 << b)) r.Slot[cFieldSlot[b]] = Source.Slot[cFieldSlot[b]];
  if ((sf & df) & fSecond) r.Slot[4] = Source.Slot[4];
  r.Kind = static_cast<uint32_t>(D);
  r.Sign = Source.Sign;
  Dest = r;
  Write = true;
  return s;
}

namespace odbcconv {

namespace {

using DC = TSQLODBCDataConverters;
constexpr int32_t cDateDelta = 693594;
constexpr int64_t cMSecsPerDay = 86400000;

TConvertStatus StoreFromInt64(TConvertInfo& Info, int64_t V, bool Ignore) noexcept {
  TODBCInterval r = LoadODBCInterval(Info.Dest);
  const TConvertStatus s = DC::Int64ToInterval(V, r, Info.DestScale, Ignore);
  if (s == csSuccess || Ignore) StoreODBCInterval(Info.Dest, r);
  return s;
}

struct TIntervalFamily {
  template <uint16_t A, uint16_t B>
  static TConvertStatus Out(TConvertInfo& Info) {
    const TODBCInterval v = LoadODBCInterval(Info.Source);
    const int32_t k = Info.SourceScale;
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsBinaryCode(B)) {
      return WriteImage(Info, B, Info.Source, cODBCIntervalSize);
    } else if constexpr (IsIntervalCode(B)) {
      TODBCInterval r = LoadODBCInterval(Info.Dest);
      bool write;
      const TConvertStatus s = DC::IntervalToInterval(v, k, r, Info.DestScale, ignore, write);
      if (write) StoreODBCInterval(Info.Dest, r);
      return s;
    } else if constexpr (IsTextCode(B)) {
      convert::TNumberText text;
      const TConvertStatus s = FormatInterval(v, k, Info.DestLen, text);
      if (s != csSuccess && !ignore) return s;
      return Worst(s, WriteTextTo(Info, B, text.View()));
    } else if constexpr (B == fdtTime || B == fdtDateTime) {
      int32_t ms;
      const TConvertStatus s = DC::IntervalToTimeOfDay(v, k, ms);
      if (s != csSuccess && !ignore) return s;
      if constexpr (B == fdtTime)
        StoreAt<int32_t>(Info.Dest, 0, ms);
      else
        StoreAt<double>(Info.Dest, 0, static_cast<double>(cDateDelta) * cMSecsPerDay + ms);
      return s;
    } else if constexpr (B == fdtSingle || B == fdtFloat || B == fdtExtended || B == fdtBCD ||
                         B == fdtFMTBCD) {
      double f;
      TConvertStatus s = DC::IntervalToFloat(v, k, f);
      if (s != csSuccess && !ignore) return s;
      if constexpr (B == fdtBCD) {
        constexpr double cLimit = 922337203685477.0;
        if (f > cLimit || f < -cLimit) {
          if (!ignore) return csValueOutOfRange;
          s = csValueOutOfRange;
          f = f > 0 ? cLimit : -cLimit;
        }
        const double whole = std::trunc(f);
        const int64_t frac = std::llround((f - whole) * 1e8);
        if (frac % 10000 != 0) {
          if (!ignore) return csFractionTruncated;
          s = Worst(s, csFractionTruncated);
        }
        const int64_t value = static_cast<int64_t>(whole) * 10000 + frac / 10000;
        return Worst(s, C::ApplyDestScale(value, Info.Dest, Info.DestLen, Info.DestScale, ignore));
      } else if constexpr (B == fdtFMTBCD) {
        return Worst(s,
                     C::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale, ignore, DoubleToBcd(f)));
      } else {
        convert::WriteFloat<B>(Info, f);
        return s;
      }
    } else {
      int64_t n;
      const TConvertStatus s = DC::IntervalToInt64(v, k, n);
      if (s != csSuccess && !ignore) return s;
      if constexpr (B == fdtInt64) {
        StoreAt<int64_t>(Info.Dest, 0, n);
      } else if constexpr (B == fdtUInt64) {
        if (n < 0) {
          if (ignore) StoreAt<uint64_t>(Info.Dest, 0, 0);
          return csValueOutOfRange;
        }
        StoreAt<uint64_t>(Info.Dest, 0, static_cast<uint64_t>(n));
      } else if constexpr (B == fdtBoolean) {
        StoreAt<int16_t>(Info.Dest, 0, static_cast<int16_t>(n));
      } else if constexpr (B == fdtODBCBit) {
        StoreAt<uint8_t>(Info.Dest, 0, n != 0 ? 1 : 0);
      } else if constexpr (IsNumericCode(B)) {
        TSQLNumericStruct num;
        const TConvertStatus t = DC::Int64ToNumeric(n, Info.DestScale, num);
        StoreAt(Info.Dest, 0, num);
        return Worst(s, t);
      } else {
        return Worst(s, convert::WriteInteger<B>(Info, n));
      }
      return s;
    }
  }

  template <uint16_t B, uint16_t A>
  static TConvertStatus In(TConvertInfo& Info) {
    const int32_t k = Info.DestScale;
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsBinaryCode(B)) {
      return ReadImage<B>(Info, Info.Dest, cODBCIntervalSize);
    } else if constexpr (IsTextCode(B)) {
      TTextBuffer buffer;
      TODBCInterval r;
      const TConvertStatus s = DC::TextToInterval(SourceText<B>(Info, buffer), k, r);
      if (s == csSuccess || ignore) StoreODBCInterval(Info.Dest, r);
      return s;
    } else if constexpr (B == fdtTime || B == fdtDateTime) {
      int32_t day = cDateDelta, ms = 0;
      TConvertStatus s = csSuccess;
      if constexpr (B == fdtTime) {
        ms = LoadAt<int32_t>(Info.Source, 0);
      } else {
        const double v = std::trunc(LoadAt<double>(Info.Source, 0));
        if (!(v >= 0 && v < 2147483647.0 * cMSecsPerDay)) {
          s = csInvalidDateTimeValue;
          if (!ignore) return s;
        } else {
          day = static_cast<int32_t>(static_cast<int64_t>(v) / cMSecsPerDay);
          ms = static_cast<int32_t>(static_cast<int64_t>(v) % cMSecsPerDay);
        }
      }
      TODBCInterval r = LoadODBCInterval(Info.Dest);
      bool write;
      const TConvertStatus t = DC::TimeStampToInterval(day, ms, r, k, ignore, write);
      if (write) StoreODBCInterval(Info.Dest, r);
      return Worst(s, t);
    } else if constexpr (B == fdtInt64) {
      return StoreFromInt64(Info, LoadAt<int64_t>(Info.Source, 0), ignore);
    } else if constexpr (B == fdtUInt64) {
      uint64_t u = LoadAt<uint64_t>(Info.Source, 0);
      TConvertStatus s = csSuccess;
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        if (!ignore) return csValueOutOfRange;
        s = csValueOutOfRange;
        u = 0;
      }
      return Worst(s, StoreFromInt64(Info, static_cast<int64_t>(u), false));
    } else if constexpr (B == fdtSingle || B == fdtFloat || B == fdtExtended) {
      long double f;
      if constexpr (B == fdtExtended)
        f = convert::LoadExtended(Info.Source);
      else if constexpr (B == fdtSingle)
        f = LoadAt<float>(Info.Source, 0);
      else
        f = LoadAt<double>(Info.Source, 0);
      constexpr long double cLimit = 9223372036854775808.0L;
      int64_t n = 0;
      TConvertStatus s = csSuccess;
      if (!(f > -cLimit && f < cLimit)) {
        s = csValueOutOfRange;
      } else {
        const long double whole = std::trunc(f);
        n = static_cast<int64_t>(whole);
        if (whole != f) s = csFractionTruncated;
      }
      if (s != csSuccess && !ignore) return s;
      return Worst(s, StoreFromInt64(Info, n, ignore));
    } else if constexpr (B == fdtBCD) {
      const int64_t v = LoadAt<int64_t>(Info.Source, 0);
      const TConvertStatus s = v % 10000 != 0 ? csFractionTruncated : csSuccess;
      if (s != csSuccess && !ignore) return s;
      return Worst(s, StoreFromInt64(Info, v / 10000, ignore));
    } else if constexpr (B == fdtFMTBCD) {
      const auto bcd = LoadAt<TBcd>(Info.Source, 0);
      const TConvertStatus s = convert::FractionDigits(bcd) != 0 ? csFractionTruncated : csSuccess;
      if (s != csSuccess && !ignore) return s;
      return Worst(s, StoreFromInt64(Info, BcdToInt64(bcd, true), ignore));
    } else if constexpr (IsNumericCode(B)) {
      int64_t n;
      const TConvertStatus s = DC::NumericToInt64(LoadAt<TSQLNumericStruct>(Info.Source, 0), n);
      if (s != csSuccess && !ignore) return s;
      return Worst(s, StoreFromInt64(Info, n, ignore));
    } else {
      // Integers, Boolean (its 16-bit value) and bit: the flag taken as off.
      int64_t n;
      if constexpr (B == fdtBoolean)
        n = LoadAt<int16_t>(Info.Source, 0);
      else if constexpr (B == fdtODBCBit)
        n = LoadAt<uint8_t>(Info.Source, 0);
      else
        n = LoadAt<typename convert::TIntegerOf<B>::T>(Info.Source, 0);
      return StoreFromInt64(Info, n, false);
    }
  }
};

template <uint16_t A>
void RegisterIntervalKind(TConverterManager& M) {
  if constexpr (A <= fdtODBCIntervalSecond)
    AddPairs<TIntervalFamily, A, fdtInt8, fdtUInt8, fdtInt16, fdtUInt16, fdtInt32, fdtUInt32,
             fdtInt64, fdtUInt64, fdtFloat, fdtSingle, fdtExtended, fdtBCD, fdtFMTBCD, fdtBoolean,
             fdtODBCBit, fdtODBCNumeric, fdtODBCDecimal>(M);
  AddPairs<TIntervalFamily, A, fdtTime, fdtDateTime, fdtString, fdtWideString, fdtExtString,
           fdtExtWideString, fdtBytes, fdtVarBytes, fdtExtBytes, fdtExtVarBytes>(M);
}

template <uint16_t... As>
void RegisterIntervalKinds(TConverterManager& M, std::integer_sequence<uint16_t, As...>) {
  (RegisterIntervalKind<fdtODBCIntervalYear + As>(M), ...);
}

}  // namespace

void RegisterIntervalConverters(TConverterManager& M) {
  RegisterIntervalKinds(M, std::make_integer_sequence<uint16_t, 13>());
  // One converter serves every pair of distinct kinds, both ways.
  const TConvertProcedure cross = &TIntervalFamily::Out<fdtODBCIntervalYear, fdtODBCIntervalMonth>;
  for (uint16_t a = fdtODBCIntervalYear; a <= fdtODBCIntervalMinuteToSecond; ++a)
    for (uint16_t b = fdtODBCIntervalYear; b <= fdtODBCIntervalMinuteToSecond; ++b)
      if (a != b) M.AddOnDemandConverter(a, b, cross, cross);
}

}  // namespace odbcconv

}  // namespace tvx
