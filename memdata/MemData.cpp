// The record store's shared failures: assertion, out of memory, database error.
#include "memdata/MemDataConsts.h"

namespace tvx {

void MemDataAssert(std::string_view Text) { throw EAssertionFailed(MemDataUnit, Text); }

void RaiseOutOfMemory() { throw EOutOfMemory(SOutOfMemory); }

void DatabaseError(const std::string& Msg) { throw Exception(Msg); }

}  // namespace tvx
