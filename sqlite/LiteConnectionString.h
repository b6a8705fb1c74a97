// TLiteConnectionStringBuilder: the SQLite connection-string keys, with the encryption
// algorithm written and read by its plain name.
#pragma once

#include "access/QVConnectionString.h"

namespace tvx {

class TLiteConnectionStringBuilder : public TQVConnectionStringBuilder {
 public:
  // The user keys are recognised and never assigned, defaulted or written.
  bool IsParamIgnored(int32_t Code) const override;
  std::string ValueToText(const TConnectionStringParam& Param, const Variant& Value) const override;
  // An unknown algorithm name selects leDefault.
  Variant TextToValue(const TConnectionStringParam& Param, const std::string& Text) const override;

 protected:
  void InitParams() override;
};

}  // namespace tvx
