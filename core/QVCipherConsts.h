// Message texts of the block and stream ciphers beyond those of the symmetric base.
#pragma once

#include "core/Rtl.h"

namespace tvx::QVCipherConsts {

inline constexpr TResString SChaChaModeNotSupported{
    "daconsts.schachamodenotsupported",
    "%s supports only the CTR and GCM modes (ChaCha20 and ChaCha20-Poly1305)"};
inline constexpr TResString SInvalidEffectiveKeyBits{
    "daconsts.sinvalideffectivekeybits", "Effective key bits for %s must be %d-%d, not %d"};

}  // namespace tvx::QVCipherConsts
