// Message texts of the hash and cipher units.
#pragma once

#include "core/Rtl.h"

namespace tvx::QVCryptoConsts {

inline constexpr TResString SInvalidKeySize{
    "daconsts.sinvalidkeysize",
    "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes"};
inline constexpr TResString SNotInitialized{"daconsts.snotinitialized",
                                            "%s is not initialized. Set Key first"};
inline constexpr TResString SInvalidIV{"daconsts.sinvalidiv", "Invalid Initialization Vector"};
inline constexpr TResString SGCMCannotBeUsed{
    "daconsts.sgcmcannotbeused",
    "GCM supports only symmetric block ciphers whose block size is 128 bits"};
inline constexpr TResString SGCMModeMustBeUsed{"daconsts.sgcmmodemustbeused",
                                               "GCM mode must be used"};
inline constexpr TResString SInvalidEncData{"daconsts.sinvalidencdata",
                                            "Encrypted data is corrupt"};
inline constexpr TResString SInvalidInputArgs{"daconsts.sinvalidinputargs",
                                              "Invalid input arguments"};
// ECB over a block cipher takes whole blocks only.
inline constexpr TResString SInvalidECBLength{
    "daconsts.sinvalidecblength", "Data length for %s in ECB mode must be a multiple of %d bytes"};
// An ICryptoTransform used before CreateEncryptor or CreateDecryptor chose its direction.
inline constexpr TResString SNoTransformDirection{
    "daconsts.snotransformdirection",
    "%s has no transform direction. Call CreateEncryptor or CreateDecryptor first"};
// The system's random source failed.
inline constexpr TResString SRandomSourceFailed{"daconsts.srandomsourcefailed",
                                                "The system random source failed"};

}  // namespace tvx::QVCryptoConsts
