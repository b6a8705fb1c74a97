// The record store's shared failures: assertion, out of memory, database error.
#include "memdata/MemDataConsts.h"

namespace tvx {

void MemDataAssert(std::string_view text) { throw EAssertionFailed(MemDataUnit, text); }

void RaiseOutOfMemory() { throw EOutOfMemory(SOutOfMemory); }

void DatabaseError(const std::string& msg) { throw Exception(msg); }

}  // namespace tvx
