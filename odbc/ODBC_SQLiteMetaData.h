// The catalog object of the SQLite connection: its largest lengths (the size rules come from
// the base class).
#pragma once

#include "odbc/ODBC_MetaData.h"

namespace tvx {

class TODBCSqliteMetaData : public TODBCMetaData {
 public:
  using TODBCMetaData::TODBCMetaData;

  // SQLite enforces no declared length; these are the sizes reported where none is declared.
  int32_t GetMaxCharLength() const override { return 255; }
  int32_t GetMaxVarCharLength() const override { return 4000; }
  bool ReportMaxSizeForUnknownLength() const override { return true; }
};

}  // namespace tvx
