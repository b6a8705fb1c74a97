// The run-time tagged value: a 16-bit type code followed by the data (16 bytes in all),
// with reference-counted strings and arrays and a registry of custom variant types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Currency.h"
#include "core/Rtl.h"

namespace tvx {

using TVarType = uint16_t;

// Type codes (the VARTYPE numbers) and flags.
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // int16
inline constexpr TVarType varInteger = 0x0003;   // int32
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;  // int64 of ten-thousandths
inline constexpr TVarType varDate = 0x0007;      // days since 1899-12-30
inline constexpr TVarType varOleStr = 0x0008;    // UTF-16 text
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;  // int16, -1 true
inline constexpr TVarType varVariant = 0x000C;  // only as an array element or by reference
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varDecimal = 0x000E;
inline constexpr TVarType varShortInt = 0x0010;  // int8
inline constexpr TVarType varByte = 0x0011;      // uint8
inline constexpr TVarType varWord = 0x0012;      // uint16
inline constexpr TVarType varLongWord = 0x0013;  // uint32
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;  // 8-bit text (UTF-8)
inline constexpr TVarType varAny = 0x0101;
inline constexpr TVarType varUString = 0x0102;      // UTF-16 text held as a counted string
inline constexpr TVarType varFirstCustom = 0x010F;  // first code handed to a custom type
inline constexpr TVarType varLastCustom = 0x0FFF;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;
inline constexpr TVarType varByteArray = varArray | varByte;  // 0x2011

class TVarArray;
class Variant;

// The raw 16 bytes of a variant. Custom variant types read and write it directly.
struct TVarData {
  TVarType VType;
  uint16_t Reserved1;
  uint16_t Reserved2;
  uint16_t Reserved3;
  union {
    int16_t VSmallInt;
    int32_t VInteger;
    float VSingle;
    double VDouble;
    int64_t VCurrency;  // scaled by 10,000
    double VDate;
    char16_t* VOleStr;  // characters of a counted block (varOleStr, varUString)
    int16_t VBoolean;
    int8_t VShortInt;
    uint8_t VByte;
    uint16_t VWord;
    uint32_t VLongWord;
    int64_t VInt64;
    uint64_t VUInt64;
    char* VString;      // characters of a counted block (varString)
    TVarArray* VArray;  // varArray
    void* VPointer;     // by-reference target, or a custom type's value object
    uint8_t VBytes[8];
  };
};
static_assert(sizeof(TVarData) == 16);

// Variant failures.
TVX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantBadVarTypeError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
TVX_DECLARE_EXCEPTION(EVariantNotArrayError, EVariantError);

inline constexpr TResString SVarTypeCouldNotConvert{
    "sysconst.svartypecouldnotconvert", "Could not convert variant of type (%s) into type (%s)"};
inline constexpr TResString SVarTypeRangeCheck2{
    "sysconst.svartyperangecheck2",
    "Range check error while converting variant of type (%s) into type (%s)"};
inline constexpr TResString SInvalidVarCast{"sysconst.sinvalidvarcast",
                                            "Invalid variant type cast"};
inline constexpr TResString SInvalidVarOp{"sysconst.sinvalidvarop", "Invalid variant operation"};
inline constexpr TResString SVarBadType{"sysconst.svarbadtype", "Invalid variant type"};
inline constexpr TResString SVarOutOfMemory{"sysconst.soutofmemory", "Out of memory"};
inline constexpr TResString SVarArrayCreate{"sysconst.svararraycreate",
                                            "Error creating variant or safe array"};
inline constexpr TResString SVarArrayBounds{"sysconst.svararraybounds",
                                            "Variant or safe array index out of bounds"};
inline constexpr TResString SVarNotArray{"sysconst.svarnotarray",
                                         "Variant doesn't contain an array"};
inline constexpr TResString SVarTypeTooManyCustom{
    "sysconst.svartypetoomanycustom", "Too many custom variant types have been registered"};

// Result of comparing two variants.
enum TVarCompareResult : int8_t { vcLessThan = -1, vcEqual = 0, vcGreaterThan = 1 };

// Base of a custom variant type. Constructing one registers it under the next free code;
// destroying it unregisters the code. A variant of the type keeps the type's own data in
// TVarData (normally a value object in VPointer) and the type's code in VType.
class TCustomVariantType {
 public:
  TCustomVariantType();
  virtual ~TCustomVariantType();
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  TVarType VarType() const { return FVarType; }
  // The name used in conversion messages.
  virtual std::string Name() const;

  // Frees the value; V must be left empty (VType varEmpty).
  virtual void Clear(TVarData& V) const = 0;
  // Dest is empty on entry and receives an independent copy of Source.
  virtual void Copy(TVarData& Dest, const TVarData& Source, bool Indirect) const = 0;
  // Compares two values of this type (Right may be of another type when Cast accepts it:
  // the caller casts it first). The default raises "Invalid variant operation".
  virtual TVarCompareResult Compare(const TVarData& Left, const TVarData& Right) const;
  // Source holds this type; Dest (empty) receives the value as the plain type VarType.
  // The default raises the could-not-convert error.
  virtual void CastTo(TVarData& Dest, const TVarData& Source, TVarType VarType) const;
  // Source holds another type; Dest (empty) receives it as this type. Default: the error.
  virtual void Cast(TVarData& Dest, const TVarData& Source) const;

 private:
  TVarType FVarType;
};

// The custom type registered under a code, or nullptr.
TCustomVariantType* FindCustomVariantType(TVarType Code);

// Bounds of one dimension of a variant array.
struct TVarArrayBound {
  int32_t LowBound;
  int32_t ElementCount;
};

// Text of a type code for messages ("Integer", "String", "Array of Byte", ...).
std::string VarTypeAsText(TVarType Code);

class Variant {
 public:
  Variant() noexcept {
    FData.VType = varEmpty;
    FData.VInt64 = 0;
  }
  Variant(const Variant& Other);
  Variant(Variant&& Other) noexcept : FData(Other.FData) { Other.FData.VType = varEmpty; }
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept;
  ~Variant() {
    if (FData.VType >= varOleStr) ClearSlow();
  }

  // Integers take the code of their own width and signedness.
  Variant(int8_t V) noexcept : Variant() {
    FData.VType = varShortInt;
    FData.VShortInt = V;
  }
  Variant(int16_t V) noexcept : Variant() {
    FData.VType = varSmallint;
    FData.VSmallInt = V;
  }
  Variant(int32_t V) noexcept : Variant() {
    FData.VType = varInteger;
    FData.VInteger = V;
  }
  Variant(int64_t V) noexcept : Variant() {
    FData.VType = varInt64;
    FData.VInt64 = V;
  }
  Variant(long long V) noexcept : Variant() {
    FData.VType = varInt64;
    FData.VInt64 = V;
  }
  Variant(uint8_t V) noexcept : Variant() {
    FData.VType = varByte;
    FData.VByte = V;
  }
  Variant(uint16_t V) noexcept : Variant() {
    FData.VType = varWord;
    FData.VWord = V;
  }
  Variant(uint32_t V) noexcept : Variant() {
    FData.VType = varLongWord;
    FData.VLongWord = V;
  }
  Variant(uint64_t V) noexcept : Variant() {
    FData.VType = varUInt64;
    FData.VUInt64 = V;
  }
  Variant(unsigned long long V) noexcept : Variant() {
    FData.VType = varUInt64;
    FData.VUInt64 = V;
  }
  // Every floating type gives a double.
  Variant(double V) noexcept : Variant() {
    FData.VType = varDouble;
    FData.VDouble = V;
  }
  Variant(float V) noexcept : Variant(static_cast<double>(V)) {}
  Variant(long double V) noexcept : Variant(static_cast<double>(V)) {}
  Variant(bool V) noexcept : Variant() {
    FData.VType = varBoolean;
    FData.VBoolean = V ? -1 : 0;
  }
  Variant(TCurrency V) noexcept : Variant() {
    FData.VType = varCurrency;
    FData.VCurrency = V.Scaled;
  }
  // 8-bit text gives varString, UTF-16 text varOleStr.
  Variant(std::string_view S);
  Variant(const std::string& S) : Variant(std::string_view(S)) {}
  Variant(const char* S) : Variant(std::string_view(S ? S : "")) {}
  Variant(char* S) : Variant(static_cast<const char*>(S)) {}
  Variant(std::u16string_view S);
  Variant(const std::u16string& S) : Variant(std::u16string_view(S)) {}
  Variant(const char16_t* S) : Variant(S ? std::u16string_view(S) : std::u16string_view()) {}
  Variant(char16_t* S) : Variant(static_cast<const char16_t*>(S)) {}
  Variant(std::nullptr_t) = delete;
  template <typename T>
  Variant(T*) = delete;  // no pointer becomes a Boolean by accident

  static Variant Null() noexcept {
    Variant v;
    v.FData.VType = varNull;
    return v;
  }
  static Variant Unassigned() noexcept { return Variant(); }
  static Variant FromDate(double DateTime) noexcept;
  static Variant FromSingle(float V) noexcept;
  static Variant FromUString(std::u16string_view S);         // varUString
  static Variant FromBytes(std::span<const uint8_t> Bytes);  // varByteArray, bounds 0 .. n-1
  // A by-reference variant (varVariant | varByRef) to target, which must outlive it.
  static Variant ByRef(Variant* Target) noexcept;
  // A by-reference variant of a plain type (code | varByRef) to the value at target.
  static Variant ByRef(TVarType Code, void* Target);

  // Type and state.
  TVarType VarType() const noexcept { return FData.VType; }
  bool IsEmpty() const noexcept { return FData.VType == varEmpty; }
  bool IsNull() const noexcept { return FData.VType == varNull; }
  bool IsArray() const noexcept { return (FData.VType & varArray) != 0; }
  bool IsByRef() const noexcept { return (FData.VType & varByRef) != 0; }
  bool IsByteArray() const noexcept { return FData.VType == varByteArray; }
  // The value behind references (itself when not by reference).
  const Variant& Deref() const;
  // varOleStr, varString, varUString (after dereferencing).
  bool IsString() const noexcept;
  // The integer and floating codes, currency included (after dereferencing).
  bool IsNumeric() const noexcept;
  bool IsOrdinal() const noexcept;
  bool IsFloat() const noexcept;
  bool IsCustom() const noexcept;
  void Clear() noexcept;

  // The raw data: custom types and low-level callers.
  TVarData& Data() noexcept { return FData; }
  const TVarData& Data() const noexcept { return FData; }
  // Takes ownership of raw data that a custom type filled; the old value is cleared.
  void Attach(const TVarData& Data) noexcept;

  // Conversions. Each raises EVariantTypeCastError when the value has no such form and
  // EVariantOverflowError when it lies outside the target's range.
  int8_t AsShortInt() const;
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsLongWord() const;
  uint64_t AsUInt64() const;
  float AsSingle() const;
  double AsDouble() const;
  TCurrency AsCurrency() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  std::string AsString() const;          // UTF-8
  std::u16string AsWideString() const;   // UTF-16
  std::vector<uint8_t> AsBytes() const;  // byte arrays only

  // Views of a string value without copying (empty unless the type matches).
  std::string_view StringView() const noexcept;     // varString
  std::u16string_view OleStrView() const noexcept;  // varOleStr and varUString

  // A copy of the value converted to a plain type code (the run time's VarAsType).
  Variant AsType(TVarType Code) const;

  // Arrays.
  int32_t ArrayDimCount() const noexcept;
  int32_t ArrayLowBound(int32_t Dim) const;  // dim counted from 1
  int32_t ArrayHighBound(int32_t Dim) const;
  size_t ArrayElementCount() const noexcept;  // all elements, every dimension
  TVarType ArrayElementType() const noexcept;
  size_t ArrayElementSize() const noexcept;
  const void* ArrayData() const noexcept;  // nullptr unless an array
  void* ArrayDataForWrite();               // unshares the array first
  Variant GetElement(std::initializer_list<int32_t> Indices) const;
  void PutElement(std::initializer_list<int32_t> Indices, const Variant& Value);

  // The run time's equality and order: numbers compare by value (integers exactly, also
  // against floating values), strings ordinally; Null comes first and equals only Null; Empty
  // counts as 0 or as the empty string. Raises EVariantInvalidOpError for values that do not
  // compare.
  friend TVarCompareResult VarCompareValue(const Variant& A, const Variant& B);
  friend bool operator==(const Variant& A, const Variant& B) {
    return VarCompareValue(A, B) == vcEqual;
  }

 private:
  void ClearSlow() noexcept;
  void CopyFrom(const TVarData& Src);
  TVarData FData;
};

// Creates an array of element type varType with the dimensions (low, high) given in pairs.
// Element types: the numeric codes, varDate, varBoolean and varVariant; Bounds holds at
// least one pair, each with low <= high + 1.
void CreateVarArray(Variant& V, std::span<const int32_t> Bounds, TVarType VarType);
Variant VarArrayCreate(std::span<const int32_t> Bounds, TVarType VarType);
Variant VarArrayOf(std::initializer_list<Variant> Values);  // varVariant elements 0 .. n-1

// The run time's helpers, as functions.
inline TVarType VarType(const Variant& V) noexcept { return V.VarType(); }
inline bool VarIsNull(const Variant& V) noexcept { return V.Deref().IsNull(); }
inline bool VarIsEmpty(const Variant& V) noexcept { return V.Deref().IsEmpty(); }
inline bool VarIsArray(const Variant& V) noexcept { return V.Deref().IsArray(); }
inline Variant Null() noexcept { return Variant::Null(); }
inline Variant Unassigned() noexcept { return Variant(); }
bool VarSameValue(const Variant& A, const Variant& B);

// The run time's arithmetic. A Null operand gives Null and Empty counts as 0 (as "" for the
// concatenation of two strings by VarAdd). Integers (Booleans as -1 and 0) give a 64-bit
// integer, or a double when that overflows; currency with currency or an integer gives
// currency (EVariantOverflowError beyond its range); a date plus or minus a number gives a
// date, a date minus a date a double; a string with a number is read as a number; anything
// else gives a double. VarDiv always gives a double (IEEE results for a zero divisor).
// Arrays and other values raise EVariantInvalidOpError or the cast error.
Variant VarAdd(const Variant& A, const Variant& B);
Variant VarSub(const Variant& A, const Variant& B);
Variant VarMul(const Variant& A, const Variant& B);
Variant VarDiv(const Variant& A, const Variant& B);
inline Variant operator+(const Variant& A, const Variant& B) { return VarAdd(A, B); }
inline Variant operator-(const Variant& A, const Variant& B) { return VarSub(A, B); }
inline Variant operator*(const Variant& A, const Variant& B) { return VarMul(A, B); }
inline Variant operator/(const Variant& A, const Variant& B) { return VarDiv(A, B); }

}  // namespace tvx
