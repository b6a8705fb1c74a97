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
std::string ResText(const TResString& res);
// Replaces the text of the message with that name; an empty text restores the default.
void ReplaceResText(std::string_view name, std::string text);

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
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
  TFormatArg(T v) : Kind(fkInt), Size(sizeof(T)), Int(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
             !std::is_same_v<T, char32_t>)
  TFormatArg(T v) : Kind(fkUInt), Size(sizeof(T)), UInt(v) {}
  template <typename T>
    requires(std::is_enum_v<T>)
  TFormatArg(T v) : TFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  TFormatArg(bool v) : Kind(fkInt), Size(1), Int(v ? 1 : 0) {}
  TFormatArg(double v) : Kind(fkFloat), Size(sizeof(double)), Float(v) {}
  TFormatArg(float v) : Kind(fkFloat), Size(sizeof(double)), Float(v) {}
  TFormatArg(long double v) : Kind(fkFloat), Size(sizeof(double)), Float(static_cast<double>(v)) {}
  TFormatArg(const char* v) : Kind(fkString), Size(0), Int(0), Str(v ? v : "") {}
  TFormatArg(std::string_view v) : Kind(fkString), Size(0), Int(0), Str(v) {}
  TFormatArg(const std::string& v) : Kind(fkString), Size(0), Int(0), Str(v) {}
  TFormatArg(const void* v) : Kind(fkPointer), Size(sizeof(void*)), Ptr(v) {}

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

// Formats with the model's format strings: %[index:][-][width][.prec]type with the types
// d u e f g n m p s x (upper or lower case) and %% for a percent sign. Numbers use "." as the
// decimal separator and "," as the thousands separator; halves round away from zero
// ("%.0f" of 2.5 is "3"). A missing or mismatched argument raises EConvertError.
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);

// Root of every exception the system raises. Message is UTF-8.
class Exception : public std::exception {
 public:
  static constexpr const char* StaticClassName = "Exception";

  Exception() = default;
  explicit Exception(std::string message) : Message(std::move(message)) {}
  // The message Format(format, args).
  Exception(std::string_view format, std::initializer_list<TFormatArg> args)
      : Message(Format(format, args)) {}
  // The current text of a named message, and that text formatted with args.
  explicit Exception(const TResString& res) : Message(ResText(res)) {}
  Exception(const TResString& res, std::initializer_list<TFormatArg> args)
      : Message(Format(ResText(res), args)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return Message.c_str(); }
  // The class name, for messages and for class tests by name.
  virtual const char* ClassName() const noexcept { return StaticClassName; }
  // True when this class or one of its ancestors has exactly that name.
  virtual bool InheritsFromName(std::string_view name) const noexcept {
    return name == StaticClassName;
  }
  // A copy of the same dynamic type, for exceptions that outlive their handler.
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }

  std::string Message;
};

// Declares an exception class with no members of its own.
#define TVX_DECLARE_EXCEPTION(Name, Base)                                                  \
  class Name : public Base {                                                               \
   public:                                                                                 \
    static constexpr const char* StaticClassName = #Name;                                  \
    using Base::Base;                                                                      \
    const char* ClassName() const noexcept override { return StaticClassName; }            \
    bool InheritsFromName(std::string_view name) const noexcept override {                 \
      return name == StaticClassName || Base::InheritsFromName(name);                      \
    }                                                                                      \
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
  EAssertionFailed(std::string_view unit, std::string_view what)
      : Exception(std::string(what) + " (" + std::string(unit) + ")") {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view name) const noexcept override {
    return name == StaticClassName || Exception::InheritsFromName(name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<EAssertionFailed>(*this);
  }
};

// General messages of the run-time classes.
inline constexpr TResString SListIndexError{"rtl.slistindexerror", "List index (%d) out of bounds"};
inline constexpr TResString SInvalidInteger{"rtl.sinvalidinteger", "'%s' is not a valid integer value"};

// Raises EListError "List index (Index) out of bounds".
[[noreturn]] void RaiseListIndexError(int64_t index);

}  // namespace tvx

