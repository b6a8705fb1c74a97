// The refusing zlib placeholder.
#include "transport/base/ZqCompression.h"

#include "core/CLRClasses.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

TBytes TZqZCompression::Compress(std::span<const uint8_t>, int32_t, int32_t) {
  throw NotSupportedException(SZqNotImplemented);
}

TBytes TZqZCompression::Decompress(std::span<const uint8_t>, int32_t, int32_t) {
  throw NotSupportedException(SZqNotImplemented);
}

}  // namespace tvx
