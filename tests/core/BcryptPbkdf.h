// bcrypt_pbkdf (as OpenSSH's key files use it) over the little-endian Blowfish and its two
// state expansions, shared by the cipher tests.
#pragma once

#include <string>

#include "core/QVCipherBlowfish.h"
#include "core/QVHash.h"

namespace tvx::test {

// The password expands into the key state first, then 64 rounds mix in salt and password in that
// order; swapping the two calls would give another state. The result is the fixed text encrypted
// in place 64 times with that state.
inline TBytes BcryptHash(const TBytes& sha2pass, const TBytes& sha2salt) {
  TCipher_BlowfishLE bf;
  bf.ExpandState(sha2pass, sha2salt);
  for (int i = 0; i < 64; ++i) {
    bf.ExpandZeroState(sha2salt);
    bf.ExpandZeroState(sha2pass);
  }
  const char* magic = "OxychromaticBlowfishSwatDynamite";
  TBytes data(32);
  // Groups of four characters are read as big-endian words and written back with WriteUInt32
  // before the little-endian cipher sees them.
  for (int i = 0; i < 8; ++i) WriteUInt32(data.data(), i * 4, ReadUInt32BE(magic, i * 4));
  bf.SetMode(cmECB);
  for (int i = 0; i < 64; ++i) bf.Encrypt(data);
  return data;
}

inline TBytes BcryptPbkdf(const std::string& pass, const TBytes& salt, size_t keylen, int rounds) {
  THash_SHA2_512 sha;
  const TBytes sha2pass = sha.ComputeHash(TBytes(pass.begin(), pass.end()));
  // For keylen 48 this gives stride 2 and amt 24: two blocks that supply 24 bytes each. keylen
  // must be at least 1, as amt divides by stride.
  const size_t stride = (keylen + 31) / 32, amt = (keylen + stride - 1) / stride;
  TBytes key(keylen);
  for (uint32_t count = 1; count <= stride; ++count) {
    TBytes countsalt = salt;
    // The block number, counted from 1, follows the salt as four big-endian bytes, so the blocks
    // differ.
    for (int b = 3; b >= 0; --b) countsalt.push_back(static_cast<uint8_t>(count >> (8 * b)));
    TBytes tmp = BcryptHash(sha2pass, sha.ComputeHash(countsalt));
    TBytes out = tmp;
    for (int r = 1; r < rounds; ++r) {
      tmp = BcryptHash(sha2pass, sha.ComputeHash(tmp));
      for (size_t i = 0; i < out.size(); ++i) out[i] ^= tmp[i];
    }
    for (size_t i = 0; i < amt; ++i) {
      // Blocks are interleaved: with stride 2 the first fills bytes 0, 2, 4 and the second 1, 3,
      // 5. With keylen 33 the second block's last target would be 33, hence the stop.
      const size_t dest = i * stride + (count - 1);
      if (dest >= keylen) break;
      key[dest] = out[i];
    }
  }
  return key;
}

}  // namespace tvx::test
