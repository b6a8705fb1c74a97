// Arbitrary-precision integers: representation, construction and conversions.
#include "core/QVBigInteger.h"

#include <algorithm>
#include <cstring>

namespace tvx {

namespace {

// Builds, converts and compares integers held as two's complement 32-bit words, least significant
// first, with a sign word above the significant ones. The constructors and factories gather a
// magnitude with one spare top word, negate it if needed, and hand it to SetWords, which writes
// the sign word and calls Normalize. Equals and Compare depend on the single form Normalize
// leaves, because they look at word counts before words. Text output goes back through Magnitude,
// while the byte conversions read the words directly and rely on BitCount to refuse negative
// values. Old words are zeroed before their storage is replaced or released, and Assign discards
// the arithmetic caches only when the value really changes.
[[noreturn]] void Fail(const TResString& Res) { throw Exception(Res); }

// Writes through a volatile pointer, because plain stores into memory about to be freed or
// overwritten could be dropped as dead.
void Wipe(std::vector<uint32_t>& Words) noexcept {
  if (Words.empty()) return;
  volatile uint32_t* p = Words.data();
  for (size_t i = 0; i < Words.size(); ++i) p[i] = 0;
}

// mag := mag * mul + add, on a little-endian magnitude.
void MulAdd(std::vector<uint32_t>& Mag, uint32_t Mul, uint32_t Add) {
  uint64_t carry = Add;
  for (uint32_t& w : Mag) {
    // Cannot overflow: the largest case, (2^32 - 1) * (2^32 - 1) + (2^32 - 1), is still below
    // 2^64. An empty magnitude stands for zero and stays empty when Add is 0, so leading zero
    // digits add no words.
    const uint64_t t = static_cast<uint64_t>(w) * Mul + carry;
    w = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry) Mag.push_back(static_cast<uint32_t>(carry));
}

// mag := mag div d, answering mag mod d; top zero words dropped.
uint32_t DivSmall(std::vector<uint32_t>& Mag, uint32_t D) {
  uint64_t r = 0;
  for (size_t i = Mag.size(); i-- > 0;) {
    // The remainder r is below D, so the quotient of cur by D fits one word. Dividing 2^32, the
    // words {0, 1}, by 10 takes 1 first (quotient 0, r = 1), then 2^32 (quotient 429496729,
    // remainder 6).
    const uint64_t cur = (r << 32) | Mag[i];
    Mag[i] = static_cast<uint32_t>(cur / D);
    r = cur % D;
  }
  while (!Mag.empty() && Mag.back() == 0) Mag.pop_back();
  return static_cast<uint32_t>(r);
}

// Two's complement of the words, in place.
void NegateWords(std::vector<uint32_t>& W) {
  // Inverts and adds one. The carry out of the last word is dropped, so an all-zero vector comes
  // back as all zeros, a case Magnitude tests for.
  uint64_t carry = 1;
  for (uint32_t& x : W) {
    const uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~x)) + carry;
    x = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}

// Zero is handled apart because __builtin_clz is undefined for it.
int WordBitLength(uint32_t W) { return W ? 32 - __builtin_clz(W) : 0; }

}  // namespace

// ---- construction ----------------------------------------------------------------------

TBigInteger::TBigInteger() = default;

TBigInteger::TBigInteger(int64_t Value, bool AsUnsigned) {
  const bool neg = !AsUnsigned && Value < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude 2^63 has no
  // positive int64_t.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  std::vector<uint32_t> w = {static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32), 0};
  // -5 starts as {5, 0, 0} and becomes {0xFFFFFFFB, 0xFFFFFFFF, 0xFFFFFFFF}; with a count of 1,
  // the second word then serves as the sign word.
  if (neg) NegateWords(w);  // over all three words
  SetWords(std::move(w), (mag >> 32) ? 2 : 1, neg);
}

TBigInteger::TBigInteger(std::string_view Text, int32_t Radix) {
  std::string_view s = Text;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  if (s.empty()) Fail(SEInvalidInputArgs);
  // The sign must touch the digits: blanks are stripped only at the outer ends, so "- 5" fails at
  // the blank inside.
  const bool neg = s.front() == '-';
  if (neg) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  std::vector<uint32_t> mag;
  for (char c : s) {
    int32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else
      Fail(SEInvalidInputArgs);
    if (d >= Radix) Fail(SEInvalidInputArgs);
    // Horner's scheme, one digit at a time: "FF" in radix 16 gives 15, then 15 * 16 + 15 = 255.
    MulAdd(mag, static_cast<uint32_t>(Radix), static_cast<uint32_t>(d));
  }
  while (!mag.empty() && mag.back() == 0) mag.pop_back();
  if (neg && mag.empty()) Fail(SENegativeUnderflow);  // "-0" and a lone "-"
  if (mag.empty()) mag.push_back(0);
  const int32_t n = static_cast<int32_t>(mag.size());
  // The spare word makes room for the sign word that SetWords stores at index n.
  mag.push_back(0);
  if (neg) NegateWords(mag);
  SetWords(std::move(mag), n, neg);
}

TBigInteger::TBigInteger(std::span<const uint8_t> Bytes)
    : TBigInteger(Bytes, 0, static_cast<int32_t>(std::min<size_t>(Bytes.size(), INT32_MAX))) {}

TBigInteger::TBigInteger(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 ||
      static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Bytes.size())
    Fail(SEInvalidInputArgs);
  // Rounds up to whole words without computing Count + 3, which could overflow. A Count of 0 still
  // gets one word, so the value is zero and not the empty state.
  const int32_t n = std::max(1, Count / 4 + (Count % 4 != 0 ? 1 : 0));
  std::vector<uint32_t> w(static_cast<size_t>(n) + 1, 0);
  const uint8_t* p = Bytes.data() + Offset;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t fromEnd = Count - 1 - i;  // byte weight 256^fromEnd
    // The bytes 01 02 03 04 05 become the words 0x02030405 and 0x00000001: the first byte has
    // fromEnd 4, hence word 1, shift 0.
    w[static_cast<size_t>(fromEnd / 4)] |= static_cast<uint32_t>(p[i]) << (8 * (fromEnd % 4));
  }
  SetWords(std::move(w), n, false);
}

TBigInteger::TBigInteger(const TBigInteger& Source)
    : FWords(Source.FWords), FWordCount(Source.FWordCount) {}

TBigInteger::TBigInteger(TBigInteger&& Source) noexcept
    : FWords(std::move(Source.FWords)), FWordCount(Source.FWordCount) {
  // Leaves Source in the state of a default-constructed object, with no words and count 0. Its
  // caches are not taken over; the new object starts without them.
  Source.FWords.clear();
  Source.FWordCount = 0;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& Source) {
  Assign(Source);
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& Source) noexcept {
  if (this == &Source) return *this;
  // The comparison must come before the wipe, while the old words still exist. Replacing a modulus
  // by an equal value therefore keeps its prepared constant.
  if (FWordCount != Source.FWordCount || FWords != Source.FWords) DiscardCache();
  Wipe(FWords);
  FWords = std::move(Source.FWords);
  FWordCount = Source.FWordCount;
  Source.FWords.clear();
  Source.FWordCount = 0;
  return *this;
}

TBigInteger::~TBigInteger() { Wipe(FWords); }

void TBigInteger::Assign(const TBigInteger& Source) {
  if (this == &Source) return;
  if (FWordCount != Source.FWordCount || FWords != Source.FWords) DiscardCache();
  Wipe(FWords);
  FWords = Source.FWords;
  FWordCount = Source.FWordCount;
}

void TBigInteger::DiscardCache() noexcept {
  // Flags and cached data change together under Lock, but a thread already reading a cache without
  // the lock is not held off. The value must not be replaced while others compute with it.
  std::lock_guard<std::mutex> guard(Lock);
  CacheBuilt = false;
  BarrettBuilt = false;
  PolyBuilt = false;
  BarrettR1.reset();
  BarrettR2.reset();
  BarrettMu.reset();
  PolyExponents.clear();
}

TBigInteger TBigInteger::FromWords(std::span<const uint32_t> WordsMostSignificantFirst) {
  std::vector<uint32_t> w(WordsMostSignificantFirst.rbegin(), WordsMostSignificantFirst.rend());
  if (w.empty()) w.push_back(0);
  const int32_t n = static_cast<int32_t>(w.size());
  w.push_back(0);
  TBigInteger r;
  r.SetWords(std::move(w), n, false);
  return r;
}

TBigInteger TBigInteger::CreateFromBCD(const TBcd& Bcd) {
  // Precision counts digits. Zero digits skip the loop below and give the value 0.
  if (Bcd.Precision > 64) Fail(SEInvalidInputArgs);
  std::vector<uint32_t> mag;
  // chunks of at most nine digits: acc = acc * 10^k + chunk
  uint32_t chunk = 0, weight = 1;
  for (int32_t i = 0; i < Bcd.Precision; ++i) {
    const uint8_t d = BcdDigit(Bcd, i);
    if (d > 9) Fail(SEInvalidInputArgs);
    chunk = chunk * 10 + d;
    weight *= 10;
    // Nine digits is the most a chunk can take, as 10^9 fits 32 bits and 10^10 does not. A
    // 12-digit number is folded in as nine digits with weight 10^9, then three with weight 1000.
    if (weight == 1000000000u || i == Bcd.Precision - 1) {
      MulAdd(mag, weight, chunk);
      chunk = 0;
      weight = 1;
    }
  }
  while (!mag.empty() && mag.back() == 0) mag.pop_back();
  if (mag.empty()) mag.push_back(0);
  const int32_t n = static_cast<int32_t>(mag.size());
  mag.push_back(0);
  TBigInteger r;
  r.SetWords(std::move(mag), n, false);
  return r;
}

// ---- form ------------------------------------------------------------------------------

void TBigInteger::SetWords(std::vector<uint32_t> Words, int32_t WordCount, bool Negative) {
  if (WordCount < 0) WordCount = 0;
  // Guarantees a slot for the sign word; whatever the caller left at that index is overwritten.
  // The caches are not touched here, so a caller that needs them dropped must do it separately.
  if (Words.size() < static_cast<size_t>(WordCount) + 1)
    Words.resize(static_cast<size_t>(WordCount) + 1, 0);
  Words[static_cast<size_t>(WordCount)] = Negative ? 0xFFFFFFFFu : 0;
  Wipe(FWords);
  FWords = std::move(Words);
  FWordCount = WordCount;
  Normalize();
}

void TBigInteger::Normalize() {
  if (FWords.empty()) {
    FWordCount = 0;
    return;
  }
  // Has to be read before the count changes, because SignWord looks at the word just above the
  // current count.
  const uint32_t sign = SignWord();
  // Keeps at least one significant word, so a count of 0 over existing words turns into a one-word
  // value.
  size_t n = std::clamp<size_t>(static_cast<size_t>(std::max(FWordCount, 1)), 1, FWords.size());
  if (sign == 0) {
    while (n > 1 && FWords[n - 1] == 0) --n;
  } else {
    while (n > 1 && FWords[n - 1] == 0xFFFFFFFFu && (FWords[n - 2] & 0x80000000u)) --n;
    // The negative of 0xFFFFFFFF has the low word 1, whose bit 31 is clear, so the count grows to
    // 2 and the words are 1 and 0xFFFFFFFF.
    if (!(FWords[n - 1] & 0x80000000u)) ++n;  // the top word must carry the sign bit
  }
  if (FWords.size() < n + 1) FWords.resize(n + 1, sign);
  // Refills the words above the count with the sign, so SetBit can later raise the count over them
  // without changing the value.
  for (size_t i = n; i < FWords.size(); ++i) FWords[i] = sign;
  FWordCount = static_cast<int32_t>(n);
}

std::vector<uint32_t> TBigInteger::Magnitude() const {
  std::vector<uint32_t> m(FWords.begin(), FWords.begin() + FWordCount);
  if (IsNegative()) {
    // |v| = b^n - low
    NegateWords(m);
    bool allZero = true;
    // All zeros after negation means the low words were zero, so the magnitude is b^n and needs
    // one more word.
    for (uint32_t x : m) allZero = allZero && x == 0;
    if (allZero) m.push_back(1);
  }
  while (!m.empty() && m.back() == 0) m.pop_back();
  return m;
}

// ---- conversions -----------------------------------------------------------------------

std::string TBigInteger::ToString(int32_t Radix) const {
  if (Radix < 2 || Radix > 36) Fail(SEInvalidBigIntegerRadix);
  static constexpr char cDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Works on a copy because DivSmall consumes it. Digits come out lowest first, the '-' is
  // appended last, and the final reverse puts both in reading order.
  std::vector<uint32_t> mag = Magnitude();
  if (mag.empty()) return "0";
  std::string s;
  while (!mag.empty()) s.push_back(cDigits[DivSmall(mag, static_cast<uint32_t>(Radix))]);
  if (IsNegative()) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

std::vector<uint8_t> TBigInteger::GetBigEndianBytes(int32_t Size) const {
  const int32_t bits = BitCount();
  const int32_t minimal = std::max(1, (bits + 7) / 8);
  // The smallest length is at least 1, so Size 0 and negative sizes other than -1 are refused
  // along with those too short for the value.
  if (Size != -1 && Size < minimal) Fail(SEInvalidInputArgs);
  const int32_t len = Size == -1 ? minimal : Size;
  std::vector<uint8_t> out(static_cast<size_t>(len), 0);
  const int32_t used = bits == 0 ? 0 : (bits + 7) / 8;
  for (int32_t i = 0; i < used; ++i) {
    const uint32_t w = FWords[static_cast<size_t>(i / 4)];
    // 0x1234 with Size 4 has 13 bits and so 2 used bytes: 0x34 goes to index 3, 0x12 to index 2,
    // and the leading two stay 0.
    out[static_cast<size_t>(len - 1 - i)] = static_cast<uint8_t>(w >> (8 * (i % 4)));
  }
  return out;
}

std::vector<uint8_t> TBigInteger::GetBytes() const {
  const int32_t bits = BitCount();
  const int32_t len = bits == 0 ? 1 : (bits - 1) / 8 + 1;
  std::vector<uint8_t> out(static_cast<size_t>(len), 0);
  // The count test covers an object without words, which yields its single 0 byte without reading
  // FWords.
  for (int32_t i = 0; i < len && FWordCount > 0; ++i)
    out[static_cast<size_t>(i)] =
        static_cast<uint8_t>(FWords[static_cast<size_t>(i / 4)] >> (8 * (i % 4)));
  return out;
}

int32_t TBigInteger::WriteLittleEndianBytes(std::span<uint8_t> Buffer, int32_t Offset) const {
  const std::vector<uint8_t> bytes = GetBytes();
  // Checked before copying, so Buffer is unchanged when this raises.
  if (Offset < 0 || static_cast<uint64_t>(Offset) + bytes.size() > Buffer.size())
    Fail(SEInvalidInputArgs);
  std::memcpy(Buffer.data() + Offset, bytes.data(), bytes.size());
  return static_cast<int32_t>(bytes.size());
}

std::vector<uint8_t> TBigInteger::LittleEndianToBigEndian(std::span<const uint8_t> Bytes,
                                                          int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 ||
      static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Bytes.size())
    Fail(SEInvalidInputArgs);
  size_t n = static_cast<size_t>(Count);
  const uint8_t* p = Bytes.data() + Offset;
  while (n > 1 && p[n - 1] == 0) --n;
  return std::vector<uint8_t>(std::make_reverse_iterator(p + n), std::make_reverse_iterator(p));
}

std::vector<uint8_t> TBigInteger::LittleEndianToBigEndian(std::span<const uint8_t> Bytes) {
  return LittleEndianToBigEndian(Bytes, 0,
                                 static_cast<int32_t>(std::min<size_t>(Bytes.size(), INT32_MAX)));
}

std::vector<uint32_t> TBigInteger::GetWords() const {
  return std::vector<uint32_t>(FWords.begin(), FWords.begin() + FWordCount);
}

int64_t TBigInteger::AsInt64() const {
  if (FWordCount == 0) return 0;
  if (FWordCount == 1) return static_cast<int64_t>(static_cast<uint64_t>(FWords[0]));
  // Words above the second are dropped: 2^64 + 7 gives 7.
  return static_cast<int64_t>((static_cast<uint64_t>(FWords[1]) << 32) | FWords[0]);
}

int32_t TBigInteger::AsInt32() const {
  return FWordCount == 0 ? 0 : static_cast<int32_t>(FWords[0]);
}

// ---- comparisons and bits --------------------------------------------------------------

bool TBigInteger::IsNegative() const noexcept { return SignWord() == 0xFFFFFFFFu; }

bool TBigInteger::IsZeroOrNegative() const noexcept {
  return IsNegative() || FWordCount == 0 || (FWordCount == 1 && FWords[0] == 0);
}

bool TBigInteger::Equals(const TBigInteger* Other) const noexcept {
  if (!Other) return false;
  // Comparing counts first is valid only because equal values share one form. An object without
  // words differs from zero, which has one word.
  if (IsNegative() != Other->IsNegative() || FWordCount != Other->FWordCount) return false;
  return std::equal(FWords.begin(), FWords.begin() + FWordCount, Other->FWords.begin());
}

int32_t TBigInteger::Compare(const TBigInteger& Other) const noexcept {
  const bool na = IsNegative(), nb = Other.IsNegative();
  if (na != nb) return na ? -1 : 1;
  if (FWordCount != Other.FWordCount) {
    const bool more = FWordCount > Other.FWordCount;
    return (more != na) ? 1 : -1;  // more words: larger when non-negative, smaller when negative
  }
  for (int32_t i = FWordCount; i-- > 0;) {
    // With equal signs and counts, unsigned word order is numeric order for negatives too: -1 is
    // 0xFFFFFFFF and -2 is 0xFFFFFFFE.
    const uint32_t a = FWords[static_cast<size_t>(i)], b = Other.FWords[static_cast<size_t>(i)];
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

TBigInteger TBigInteger::Max(const TBigInteger& A, const TBigInteger& B) {
  return A.Greater(B) ? A : B;
}
TBigInteger TBigInteger::Min(const TBigInteger& A, const TBigInteger& B) {
  return A.Less(B) ? A : B;
}

TBigInteger TBigInteger::Abs() const {
  if (!IsNegative()) return *this;
  std::vector<uint32_t> mag = Magnitude();
  const int32_t n = static_cast<int32_t>(mag.size());
  TBigInteger r;
  r.SetWords(std::move(mag), n, false);
  return r;
}

int32_t TBigInteger::BitCount() const {
  if (IsNegative()) Fail(SENegativeUnderflow);
  int32_t n = FWordCount;
  while (n > 0 && FWords[static_cast<size_t>(n - 1)] == 0) --n;  // read only: never shrinks
  if (n == 0) return 0;
  // Full words below the top one count 32 bits each: 2^32 has the words 0 and 1, giving 32 + 1 =
  // 33.
  return 32 * (n - 1) + WordBitLength(FWords[static_cast<size_t>(n - 1)]);
}

bool TBigInteger::TestBit(int32_t Bit) const noexcept {
  if (Bit < 0 || Bit / 32 >= FWordCount) return false;
  return (FWords[static_cast<size_t>(Bit / 32)] >> (Bit % 32)) & 1;
}

void TBigInteger::SetBit(int32_t Bit) {
  if (Bit < 0) Fail(SEInvalidInputArgs);
  const size_t word = static_cast<size_t>(Bit / 32);
  // Saved before the count moves, since afterwards SignWord would look at a different index.
  const uint32_t sign = SignWord();
  if (FWords.size() < word + 2) FWords.resize(word + 2, sign);
  if (FWordCount < static_cast<int32_t>(word) + 1) FWordCount = static_cast<int32_t>(word) + 1;
  // Setting bit 40 of the value 1 raises the count to 2 and makes word 1 equal to 0x100.
  FWords[word] |= 1u << (Bit % 32);
  FWords[static_cast<size_t>(FWordCount)] = sign;
  Normalize();
}

void TBigInteger::SetZero() {
  Wipe(FWords);
  FWords.assign(2, 0);
  FWordCount = 1;
}

void TBigInteger::ShiftRightOneInPlace() {
  for (int32_t i = 0; i < FWordCount; ++i) {
    // Going upwards, the next word is read before it is shifted itself, so its lowest bit can move
    // into bit 31 here.
    const uint32_t hi = i + 1 < FWordCount ? FWords[static_cast<size_t>(i + 1)] : 0;
    FWords[static_cast<size_t>(i)] = (FWords[static_cast<size_t>(i)] >> 1) | (hi << 31);
  }
  Normalize();
}

}  // namespace tvx
