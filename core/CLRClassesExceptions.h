// General exception classes of the helper classes, conversion of a caught exception into a
// copy of a known class, and class tests by name.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

inline constexpr TResString SOperationCanceled{"clrclasses.soperationcanceled",
                                               "Operation canceled"};
inline constexpr TResString SStringIndexOutOfRange{
    "clrclasses.sstringindexoutofrange",
    "String index out of range (%d).  Must be >= %d and <= %d"};

// Created with a message or without one (empty).
TVX_DECLARE_EXCEPTION(ArgumentException, Exception);
TVX_DECLARE_EXCEPTION(NotSupportedException, Exception);
TVX_DECLARE_EXCEPTION(InvalidDataException, Exception);
TVX_DECLARE_EXCEPTION(InvalidOperationException, Exception);
TVX_DECLARE_EXCEPTION(JSONException, Exception);
TVX_DECLARE_EXCEPTION(OperationCanceledException, Exception);

// Several failures raised together; owns its inner exceptions. The message is the inner
// messages joined with "\r\n" in order.
class AggregateException : public Exception {
 public:
  static constexpr const char* StaticClassName = "AggregateException";
  explicit AggregateException(std::vector<std::unique_ptr<Exception>> Exceptions);
  AggregateException(const AggregateException& Other);
  AggregateException& operator=(const AggregateException& Other);
  AggregateException(AggregateException&&) noexcept = default;
  AggregateException& operator=(AggregateException&&) noexcept = default;
  ~AggregateException() override = default;

  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<AggregateException>(*this);
  }

  std::vector<std::unique_ptr<Exception>> InnerExceptions;
};

// A new exception with E's message, of the first of ArgumentException, InvalidDataException,
// InvalidOperationException, JSONException and OperationCanceledException that E's class is
// or derives from (compared by class name), else of Exception; null for null.
std::unique_ptr<Exception> ConvertException(const Exception* E);

// True when the class of Obj or one of its ancestors has exactly that class name; false for
// null. Classes of the same name from another module count as equal.
bool InheritsFromName(const Exception* Obj, std::string_view ClassName);

// The class test by name: Obj is of class T or derives from it.
template <typename T>
bool IsClass(const Exception* Obj) {
  return InheritsFromName(Obj, T::StaticClassName);
}

}  // namespace tvx
