// Arbitrary-precision signed integers: representation and conversions. The arithmetic and
// number theory live in QVBigIntegerArith.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/FMTBcd.h"
#include "core/Rtl.h"

namespace tvx {

class IZqRandom;

// The kernels of modular exponentiation: the best the CPU has, the portable one, or MULX
// and ADX (BMI2). A path the CPU lacks runs as mpGeneric.
enum TModPowPath : uint8_t { mpAuto = 0, mpGeneric = 1, mpMulx = 2 };

inline constexpr TResString SEInvalidInputArgs{"daconsts.seinvalidinputargs",
                                               "Invalid input arguments"};
inline constexpr TResString SENegativeUnderflow{"daconsts.senegativeunderflow",
                                                "Value negative underflow"};
inline constexpr TResString SEPositiveOverflow{"daconsts.sepositiveoverflow",
                                               "Value positive overflow"};
inline constexpr TResString SEInvalidBigIntegerRadix{"daconsts.seinvalidbigintegerradix",
                                                     "Radix must be in following range: [2..36]"};
inline constexpr TResString SEValueHasNoInverse{"daconsts.sevaluehasnoinverse",
                                                "The BigInteger value has no inverse"};
inline constexpr TResString SENotPositiveExponents{"daconsts.senotpositiveexponents",
                                                   "Only positive exponent is allowed"};
inline constexpr TResString SInternalError{"daconsts.sinternalerror", "Internal Error"};

// A two's complement integer of 32-bit words, least significant first: Words[0 ..
// WordCount-1] are significant and every word above them (Words[WordCount] at least) is the
// sign word, 0 or 0xFFFFFFFF. Every value is kept in one form: a non-negative value has no
// zero top word (zero is one word 0); a negative value's top significant word has bit 31 set
// and is not 0xFFFFFFFF above a word that has it set (-1 is one word 0xFFFFFFFF, -2^32 the
// words 0 and 0xFFFFFFFF). Const operations never change the object, so a value may be read
// from several threads; the caches for the arithmetic are built under Lock.
class TBigInteger {
 public:
  // No value: WordCount 0.
  TBigInteger();
  // The signed value, or with AsUnsigned the 64 bits as an unsigned number.
  explicit TBigInteger(int64_t Value, bool AsUnsigned = false);
  // The number written in Text in the radix: blanks around it, an optional '-', digits
  // 0-9 and A-Z (either case) below the radix. Raises "Invalid input arguments" for other
  // characters and for an empty text, "Value negative underflow" for "-0" and a lone "-".
  TBigInteger(std::string_view Text, int32_t Radix);
  // The unsigned big-endian number in Bytes[Offset .. Offset + Count - 1].
  explicit TBigInteger(std::span<const uint8_t> Bytes);
  TBigInteger(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count);
  // A copy of the value (no cache is copied).
  TBigInteger(const TBigInteger& Source);
  TBigInteger(TBigInteger&& Source) noexcept;
  TBigInteger& operator=(const TBigInteger& Source);
  TBigInteger& operator=(TBigInteger&& Source) noexcept;
  // Overwrites the words with zeros.
  ~TBigInteger();

  // The non-negative number whose words are given most significant first (empty: 0).
  static TBigInteger FromWords(std::span<const uint32_t> WordsMostSignificantFirst);
  // The unscaled magnitude of a packed BCD number (sign and places are ignored). Raises
  // "Invalid input arguments" for a precision above 64 or a digit above 9.
  static TBigInteger CreateFromBCD(const TBcd& Bcd);

  // Takes the value of Source; a cache built for the old value is discarded.
  void Assign(const TBigInteger& Source);

  // Conversions.
  std::string ToString() const { return ToString(10); }
  std::string ToString(int32_t Radix) const;
  // The magnitude most significant byte first in the fewest bytes (zero: one 0 byte), or
  // right-aligned in exactly Size bytes (Size -1: the fewest).
  std::vector<uint8_t> GetBigEndianBytes(int32_t Size = -1) const;
  // The magnitude least significant byte first in the fewest bytes (zero: one 0 byte).
  std::vector<uint8_t> GetBytes() const;
  // Writes GetBytes into Buffer from Offset and answers the count.
  int32_t WriteLittleEndianBytes(std::span<uint8_t> Buffer, int32_t Offset) const;
  static std::vector<uint8_t> LittleEndianToBigEndian(std::span<const uint8_t> Bytes,
                                                      int32_t Offset, int32_t Count);
  static std::vector<uint8_t> LittleEndianToBigEndian(std::span<const uint8_t> Bytes);
  // The significant words, least significant first.
  std::vector<uint32_t> GetWords() const;
  // Words[1] * 2^32 + Words[0] (one word: zero-extended; no words: 0).
  int64_t AsInt64() const;
  // Words[0] as a signed value (no words: 0).
  int32_t AsInt32() const;

  // Comparisons and bits.
  bool IsNegative() const noexcept;
  bool IsZeroOrNegative() const noexcept;
  bool IsOdd() const noexcept { return FWordCount > 0 && (FWords[0] & 1) != 0; }
  bool Equals(const TBigInteger* Other) const noexcept;
  bool Equals(const TBigInteger& Other) const noexcept { return Equals(&Other); }
  bool NotEquals(const TBigInteger& Other) const noexcept { return !Equals(&Other); }
  bool Greater(const TBigInteger& Other) const noexcept { return Compare(Other) > 0; }
  bool Less(const TBigInteger& Other) const noexcept { return Compare(Other) < 0; }
  bool GreaterOrEqual(const TBigInteger& Other) const noexcept { return Compare(Other) >= 0; }
  bool LessOrEqual(const TBigInteger& Other) const noexcept { return Compare(Other) <= 0; }
  // -1, 0 or 1 in numeric order.
  int32_t Compare(const TBigInteger& Other) const noexcept;
  static TBigInteger Max(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Min(const TBigInteger& A, const TBigInteger& B);
  TBigInteger Abs() const;
  // Significant bits of a non-negative value; raises "Value negative underflow" for a
  // negative one.
  int32_t BitCount() const;
  bool TestBit(int32_t Bit) const noexcept;
  // In place.
  void SetBit(int32_t Bit);
  void SetZero();
  void ShiftRightOneInPlace();

  // Representation access for the arithmetic.
  int32_t WordCount() const noexcept { return FWordCount; }
  uint32_t SignWord() const noexcept {
    return static_cast<size_t>(FWordCount) < FWords.size() ? FWords[FWordCount] : 0;
  }
  const std::vector<uint32_t>& Words() const noexcept { return FWords; }
  // Replaces the value by WordCount significant words and the sign word, then brings it
  // into the one form above.
  void SetWords(std::vector<uint32_t> Words, int32_t WordCount, bool Negative);
  // Brings Words and WordCount into the one form (after an in-place change).
  void Normalize();

  // Arithmetic and number theory (QVBigIntegerArith.cpp). Each operation returns a new value;
  // the operands do not change unless marked in place. Division by zero raises EDivByZero.
  static TBigInteger Add(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Add(const TBigInteger& A, int64_t B);
  static TBigInteger Subtract(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Subtract(const TBigInteger& A, int64_t B);
  static TBigInteger Negate(const TBigInteger& A);
  static TBigInteger Multiply(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Multiply(const TBigInteger& A, int64_t B);
  // A * 2^N and A div 2^N (N <= 0: a copy); a negative A shifts its magnitude.
  static TBigInteger ShiftLeft(const TBigInteger& A, int32_t N);
  static TBigInteger ShiftRight(const TBigInteger& A, int32_t N);
  // The quotient truncated toward zero.
  static TBigInteger Divide(const TBigInteger& A, const TBigInteger& B);
  // The remainder in 0 .. |B| - 1 for either sign of A.
  static TBigInteger Modulo(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Modulo(const TBigInteger& A, int64_t B);
  // Two's complement bit operations (the shorter operand extended with its sign word).
  static TBigInteger Or(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger And(const TBigInteger& A, const TBigInteger& B);
  static TBigInteger Xor(const TBigInteger& A, const TBigInteger& B);
  static void XorInPlace(TBigInteger& A, const TBigInteger& B);
  // The greatest common divisor of |A| and |B|.
  static TBigInteger Gcd(const TBigInteger& A, const TBigInteger& B);
  // A^-1 mod |M|; raises "The BigInteger value has no inverse" when gcd(A, M) is not 1.
  static TBigInteger ModInverse(const TBigInteger& A, const TBigInteger& M);
  // Base^Exponent mod |M|; a negative base or exponent raises "Only positive exponent is
  // allowed". Variable time: for public exponents only.
  static TBigInteger ModPow(const TBigInteger& Base, const TBigInteger& Exponent,
                            const TBigInteger& M, TModPowPath Path = mpAuto);
  // The same result in constant time for a secret exponent (and base): fixed window, every
  // table entry read under a mask, branch-free reductions, a loop length set by the
  // lengths of the operands. Zero M raises EDivByZero.
  static TBigInteger ModPowSecret(const TBigInteger& Base, const TBigInteger& Exponent,
                                  const TBigInteger& M, TModPowPath Path = mpAuto);
  // Builds M's Barrett constant once; it is immutable afterwards, so reductions by a shared
  // modulus run in parallel without a lock.
  static void PrepareBarrett(TBigInteger& M);
  // Frees the constant: not while another thread reduces by M.
  static void ClearBarrett(TBigInteger& M);
  // X mod M through M's Barrett constant ("Invalid input arguments" unless prepared).
  static TBigInteger BarrettReduce(const TBigInteger& X, const TBigInteger& M);
  static TBigInteger MulMod(const TBigInteger& A, const TBigInteger& B, const TBigInteger& M);
  // In place: a random value of exactly Bits bits from Random ("Internal Error" for none);
  // 0 for Bits <= 0. Discards the Barrett constant.
  void GenRandomBits(int32_t Bits, IZqRandom* Random);
  // Trial division by the primes below 2000, then RabinMillerTest.
  bool IsProbablePrime(int32_t Confidence) const;
  // Confidence rounds of Miller-Rabin with witnesses drawn uniformly from [2, x - 2] of the
  // unit's default random source.
  bool RabinMillerTest(int32_t Confidence) const;
  // A probable prime of exactly Bits bits; "Invalid input arguments" below 2 bits.
  static TBigInteger GenPseudoPrime(int32_t Bits, int32_t Confidence, IZqRandom* Random);

  // Polynomials over GF(2): bit i is the coefficient of x^i (QVBigIntegerGF2m.cpp). A field
  // polynomial has three or five set bits; its exponent list is built once.
  static void BuildPolyExponents(TBigInteger& F);
  static std::vector<int32_t> GetPolyExponents(TBigInteger& F);
  static TBigInteger PolyReduce(const TBigInteger& A, const TBigInteger& F);
  static TBigInteger PolyMulMod(const TBigInteger& A, const TBigInteger& B, const TBigInteger& F);
  static TBigInteger PolySquareMod(const TBigInteger& A, const TBigInteger& F);
  static TBigInteger PolyInverseMod(const TBigInteger& A, const TBigInteger& F);
  static TBigInteger PolyDivMod(const TBigInteger& A, const TBigInteger& B, const TBigInteger& F);

 private:
  // The magnitude's words, least significant first, without top zero words (zero: empty).
  std::vector<uint32_t> Magnitude() const;
  void DiscardCache() noexcept;

  std::vector<uint32_t> FWords;
  int32_t FWordCount = 0;

 public:
  // Caches of the arithmetic, built on first use under Lock. CacheBuilt is set while either
  // exists; each cache is read without the lock once its own flag is set (release after the
  // build), so building the other cache never races with its readers.
  mutable std::mutex Lock;
  std::atomic<bool> CacheBuilt{false};
  std::atomic<bool> BarrettBuilt{false};
  std::atomic<bool> PolyBuilt{false};
  std::unique_ptr<TBigInteger> BarrettR1;
  std::unique_ptr<TBigInteger> BarrettR2;
  std::unique_ptr<TBigInteger> BarrettMu;
  std::vector<int32_t> PolyExponents;
};

// The 64-bit carry-less product of two words, and the 128-bit one of two two-word values
// (words least significant first in the result).
void CarrylessMul32(uint32_t A, uint32_t B, uint32_t& High, uint32_t& Low);
void CarrylessMul64(uint32_t A1, uint32_t A0, uint32_t B1, uint32_t B0, uint32_t (&Result)[4]);
// The number of significant bits of W.
int32_t BitLength32(uint32_t W);

// The unit's default random source for the primality test (created on first use); after
// ReleaseBigIntegerRandom the test raises "Internal Error".
std::shared_ptr<IZqRandom> BigIntegerDefaultRandom();
void ReleaseBigIntegerRandom();

}  // namespace tvx
