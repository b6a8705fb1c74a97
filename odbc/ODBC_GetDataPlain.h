// SQLGetData's plain copies: numbers, text and bytes read from the current row's record
// straight into the application's buffer, planned once per column and C type.
#pragma once

#include <sqlext.h>

#include <cstdint>

#include "odbc/ODBC_Fetch.h"

namespace tvx {

class TQVFieldDesc;

// The targets a plain copy writes.
enum TPlainTarget : uint8_t {
  ptOther,
  ptSigned,
  ptUnsigned,
  ptBit,
  ptFloat,
  ptChar,
  ptWide,
  ptBinary
};

// What a plain copy did.
enum TPlainResult : uint8_t {
  prGeneral,  // nothing: the general path reads the value (a conversion, an error to report)
  prDone,     // the whole value is in the target, its length in Length
  prNull,     // the value is NULL
  prLoaded    // S holds the value's text or bytes for the general writer (it is cut into pieces)
};

// Fills the plain-copy part of P for field F of record set Rs into a Target of Size bytes
// (0: variable length); pcNone where only the general path reads the field as it must.
void PlanPlainCopy(const TQVRecordSet& Rs, const TQVFieldDesc& F, TPlainTarget Target, uint8_t Size,
                   TODBCGetDataPlan& P);

// Copies the value of the record Data by plan P (Copy other than pcNone) into Target. The
// record set's per-block state (value notes, smart fetch) is the caller's to check first.
TPlainResult CopyPlain(const TODBCGetDataPlan& P, TODBCGetDataState& S, const uint8_t* Data,
                       void* Target, SQLLEN BufferLength, SQLLEN& Length);

}  // namespace tvx
