// Curve25519 arithmetic: X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032,
// PureEdDSA). The field is 2^255 - 19 in five 51-bit limbs; every operation on a secret
// scalar runs in constant time and allocates nothing.
#pragma once

#include <cstdint>
#include <span>

namespace tvx::Curve25519 {

inline constexpr int32_t cKeySize = 32;
inline constexpr int32_t cSignatureSize = 64;

// Result := Scalar x U (RFC 7748 5): the scalar is clamped, bit 255 of U is ignored.
void X25519(uint8_t Result[32], const uint8_t Scalar[32], const uint8_t U[32]);
// Result := Scalar x 9, the public key of a private scalar.
void X25519Base(uint8_t Result[32], const uint8_t Scalar[32]);
// Clamps a 32-byte scalar in place (RFC 7748 5).
void ClampScalar(uint8_t Scalar[32]);

// The public key A of a 32-byte private key (seed).
void Ed25519PublicKey(uint8_t Public[32], const uint8_t Seed[32]);
// Signs Message as given (no prehash).
void Ed25519Sign(uint8_t Signature[64], std::span<const uint8_t> Message, const uint8_t Seed[32],
                 const uint8_t Public[32]);
// Checks a signature: S below the group order, canonical encodings of A and R, and the
// cofactorless equation [S]B = R + [k]A.
bool Ed25519Verify(std::span<const uint8_t> Signature, std::span<const uint8_t> Message,
                   const uint8_t Public[32]);
// True when Public decodes to a point of the curve (canonical y, x recoverable).
bool Ed25519ValidPublicKey(const uint8_t Public[32]);

}  // namespace tvx::Curve25519
