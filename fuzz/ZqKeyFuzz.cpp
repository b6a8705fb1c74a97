// Fuzz target: key files and received points. The first byte chooses: even, the rest is a key
// file (PEM or DER) for TZqKey::LoadFromBytes; odd, the second byte names a curve and the rest
// is a point for DecodePoint. Only the documented error codes may be raised, and whatever
// loads must answer its properties and encode back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/crypto/ZqECC.h"
#include "transport/x509/ZqKeys.h"

namespace {

using namespace tvx;

bool Expected(TZqErrorCode Code) {
  switch (Code) {
    case TZqErrorCode::seWrongDataFormat:
    case TZqErrorCode::seECurveDomainTypeNotSupported:
    case TZqErrorCode::seInvalidEllipticCurveName:
    case TZqErrorCode::seWrongECPointFormat:
    case TZqErrorCode::seInvalidHashAlgorithm:
    case TZqErrorCode::seUnknownHashAlgorithm:
    case TZqErrorCode::seInvalidInputArgs:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const std::span<const uint8_t> rest(Data + 1, Size - 1);
  try {
    if ((Data[0] & 1) == 0) {
      TZqKey key;
      key.LoadFromBytes(rest);
      if (!key.GetIsReady() || key.GetBitCount() <= 0 || key.GetAlgorithmOId().empty()) abort();
      if (key.GetAlgorithm() == TZqAsymmetricAlgorithm::aaEC) {
        const TBytes point = key.GetPublicPoint();
        if (point.empty()) abort();
      }
    } else {
      const auto name = static_cast<TZqECName>(1 + Data[1] % (cZqECNameCount - 1));
      const TZqECCurve& curve = TZqECCurve::Get(name);
      const auto p = curve.DecodePoint(rest.subspan(1));
      // An accepted point encodes back to the same bytes.
      const auto again = curve.EncodePoint(p);
      if (again.size() != rest.size() - 1 ||
          !std::equal(again.begin(), again.end(), rest.begin() + 1))
        abort();
    }
  } catch (const EZqError& e) {
    if (!Expected(e.Code)) abort();
  }
  return 0;
}
