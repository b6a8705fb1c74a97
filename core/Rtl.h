// Run-time services shared by every layer: the exception root and the general
// exception classes, named replaceable message texts and Format. The string services are in
// core/RtlStrings.h.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace tvx {

// A named, replaceable message text: Name is "unit.identifier", Default the English text.
struct TResString {
  const char* Name;
  const char* Default;
};

// The current text of a message (the default unless replaced).
std::string ResText(const TResString& Res);
// Replaces the text of the message with that name; an empty text restores the default.
void ReplaceResText(std::string_view Name, std::string Text);

// Messages of Format.
inline constexpr TResString SInvalidFormat{"rtl.sinvalidformat",
                                           "Format '%s' invalid or incompatible with argument"};
inline constexpr TResString SArgumentMissing{"rtl.sargumentmissing", "No argument for format '%s'"};

// One argument of Format. Integers keep their byte size, so that %x and %u of a negative
// value show 32 bits (64 for a 64-bit type). Character types are not accepted (pass a string).
class TFormatArg {
 public:
  enum TKind : uint8_t { fkInt, fkUInt, fkFloat, fkString, fkPointer };
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char>) TFormatArg(T V)
      : Kind(fkInt), Size(sizeof(T)), Int(V) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char32_t>) TFormatArg(T V)
      : Kind(fkUInt), Size(sizeof(T)), UInt(V) {}
  template <typename T>
  requires(std::is_enum_v<T>) TFormatArg(T V)
      : TFormatArg(static_cast<std::underlying_type_t<T>>(V)) {}
  TFormatArg(bool V) : Kind(fkInt), Size(1), Int(V ? 1 : 0) {}
  TFormatArg(double V) : Kind(fkFloat), Size(sizeof(double)), Float(V) {}
  TFormatArg(float V) : Kind(fkFloat), Size(sizeof(double)), Float(V) {}
  TFormatArg(long double V) : Kind(fkFloat), Size(sizeof(double)), Float(static_cast<double>(V)) {}
  TFormatArg(const char* V) : Kind(fkString), Size(0), Int(0), Str(V ? V : "") {}
  TFormatArg(std::string_view V) : Kind(fkString), Size(0), Int(0), Str(V) {}
  TFormatArg(const std::string& V) : Kind(fkString), Size(0), Int(0), Str(V) {}
  TFormatArg(const void* V) : Kind(fkPointer), Size(sizeof(void*)), Ptr(V) {}

  TKind Kind;
  uint8_t Size;  // byte size of an integer argument
  union {
    int64_t Int;
    uint64_t UInt;
    double Float;
    const void* Ptr;
  };
  std::string_view Str;
};

// Formats with the system's format strings: %[index:][-][width][.prec]type with the types
// d u e f g n m p s x (upper or lower case) and %% for a percent sign. Numbers use "." as the
// decimal separator and "," as the thousands separator; halves round away from zero
// ("%.0f" of 2.5 is "3"). A missing or mismatched argument raises EConvertError.
std::string Format(std::string_view Format, std::initializer_list<TFormatArg> Args);

// Root of every exception the system raises. Message is UTF-8.
class Exception : public std::exception {
 public:
  static constexpr const char* StaticClassName = "Exception";

  Exception() = default;
  explicit Exception(std::string AMessage) : Message(std::move(AMessage)) {}
  // The message Format(format, args).
  Exception(std::string_view AFormat, std::initializer_list<TFormatArg> Args)
      : Message(Format(AFormat, Args)) {}
  // The current text of a named message, and that text formatted with args.
  explicit Exception(const TResString& Res) : Message(ResText(Res)) {}
  Exception(const TResString& Res, std::initializer_list<TFormatArg> Args)
      : Message(Format(ResText(Res), Args)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return Message.c_str(); }
  // The class name, for messages and for class tests by name.
  virtual const char* ClassName() const noexcept { return StaticClassName; }
  // True when this class or one of its ancestors has exactly that name.
  virtual bool InheritsFromName(std::string_view Name) const noexcept {
    return Name == StaticClassName;
  }
  // A copy of the same dynamic type, for exceptions that outlive their handler.
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }

  std::string Message;
};

// Declares an exception class with no members of its own.
#define TVX_DECLARE_EXCEPTION(Name, Base)                                                       \
  class Name : public Base {                                                                    \
   public:                                                                                      \
    static constexpr const char* StaticClassName = #Name;                                       \
    using Base::Base;                                                                           \
    const char* ClassName() const noexcept override { return StaticClassName; }                 \
    bool InheritsFromName(std::string_view AName) const noexcept override {                     \
      return AName == StaticClassName || Base::InheritsFromName(AName);                         \
    }                                                                                           \
    std::unique_ptr<Exception> Clone() const override { return std::make_unique<Name>(*this); } \
  }

TVX_DECLARE_EXCEPTION(EConvertError, Exception);
TVX_DECLARE_EXCEPTION(EListError, Exception);
TVX_DECLARE_EXCEPTION(EInvalidCast, Exception);
TVX_DECLARE_EXCEPTION(EVariantError, Exception);
TVX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
TVX_DECLARE_EXCEPTION(EStreamError, Exception);
TVX_DECLARE_EXCEPTION(EArgumentException, Exception);
TVX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
TVX_DECLARE_EXCEPTION(EDivByZero, Exception);
// An index or value outside its range (an array index, for example).
TVX_DECLARE_EXCEPTION(ERangeError, Exception);
// A silent exception: it ends an operation, and handlers that report failures drop it.
TVX_DECLARE_EXCEPTION(EAbort, Exception);

// An internal inconsistency; the message names the unit that found it.
class EAssertionFailed : public Exception {
 public:
  static constexpr const char* StaticClassName = "EAssertionFailed";
  EAssertionFailed(std::string_view Unit, std::string_view What)
      : Exception(std::string(What) + " (" + std::string(Unit) + ")") {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<EAssertionFailed>(*this);
  }
};

// General messages of the run-time classes.
inline constexpr TResString SListIndexError{"rtl.slistindexerror", "List index (%d) out of bounds"};
inline constexpr TResString SInvalidInteger{"rtl.sinvalidinteger",
                                            "'%s' is not a valid integer value"};

// Raises EListError "List index (Index) out of bounds".
[[noreturn]] void RaiseListIndexError(int64_t Index);

}  // namespace tvx
