// ESQLiteError: a failed engine call, with the engine's (extended) result code.
#pragma once

#include "core/QVTypes.h"

namespace tvx {

class ESQLiteError : public EQVError {
 public:
  static constexpr const char* StaticClassName = "ESQLiteError";
  using EQVError::EQVError;
  ESQLiteError(int32_t ErrorCode, std::string Msg) : EQVError(ErrorCode, std::move(Msg)) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || EQVError::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<ESQLiteError>(*this);
  }
};

}  // namespace tvx
