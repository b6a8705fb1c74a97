// HttpException: the HTTP client's failure with the status code it came from (0 when none) and
// the body of the error response when it had one. The tunnel channel raises it for bad script
// answers; the HTTP client raises it for statuses it does not handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Rtl.h"

namespace tvx {

class HttpException : public Exception {
 public:
  static constexpr const char* StaticClassName = "HttpException";

  explicit HttpException(std::string AMessage) : Exception(std::move(AMessage)) {}
  explicit HttpException(const TResString& Res) : Exception(Res) {}
  HttpException(int32_t AStatusCode, std::string AMessage, std::string AServerMessage = {})
      : Exception(std::move(AMessage)),
        StatusCode(AStatusCode),
        ServerMessage(std::move(AServerMessage)) {}

  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<HttpException>(*this);
  }

  int32_t StatusCode = 0;
  std::string ServerMessage;
};

}  // namespace tvx
