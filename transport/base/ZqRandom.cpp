// The getrandom-backed generator of the transport library.
#include "transport/base/ZqRandom.h"

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

void TZqSystemRandom::RandomizeBytes(std::span<const uint8_t> Seed) { (void)Seed; }

void TZqSystemRandom::RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (Count < 1) return;
  if (Offset < 0 || static_cast<size_t>(Offset) > Buffer.size() ||
      static_cast<size_t>(Count) > Buffer.size() - static_cast<size_t>(Offset))
    throw EArgumentOutOfRangeException("Offset and Count do not fit the buffer");
  SystemRandomBytes(Buffer.data() + Offset, static_cast<size_t>(Count));
}

void TZqSystemRandom::Random(void* Buffer, int32_t Count) {
  if (Count < 1 || !Buffer) return;
  SystemRandomBytes(static_cast<uint8_t*>(Buffer), static_cast<size_t>(Count));
}

IZqRandom& ZqRandom() {
  static TZqSystemRandom instance;
  return instance;
}

}  // namespace tvx
