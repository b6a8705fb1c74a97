// The page cipher of the codec: one key and one algorithm, encrypting or decrypting a page
// region in place in CBC with a zero IV (the cipher's partial-block rule covers a short tail).
// The key material is SHA-1 | MD5 | SHA-256 | SHA-512 of the key's UTF-16LE form; a cipher
// takes its first bytes. Key bytes that are not UTF-8 map one to one to U+DC00 + byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/QVSymmetricAlgorithm.h"

namespace tvx {

// Ordinals of the codec's algorithms; 7 is "no encryption".
enum TLiteEncryptionAlgorithm : uint8_t {
  leTripleDES = 0,
  leBlowfish = 1,
  leAES128 = 2,
  leAES192 = 3,
  leAES256 = 4,
  leCast128 = 5,
  leRC4 = 6,
  leDefault = 7
};

// The UTF-16 form of key bytes: UTF-8 decoded strictly, every other byte b as U+DC00 + b.
std::u16string LiteKeyToUtf16(const std::string& Key);

class TLitePageCipher {
 public:
  explicit TLitePageCipher(TLiteEncryptionAlgorithm Algorithm);
  ~TLitePageCipher();
  TLitePageCipher(const TLitePageCipher&) = delete;
  TLitePageCipher& operator=(const TLitePageCipher&) = delete;

  // Keys the cipher from Key (an empty key leaves it without one); the old key is wiped.
  void SetPassword(const std::string& Key);
  const std::string& GetPassword() const { return FPassword; }
  bool HasKey() const { return !FPassword.empty(); }
  // In place over Count bytes; raise on a cipher failure.
  void Encrypt(uint8_t* Data, size_t Count);
  void Decrypt(uint8_t* Data, size_t Count);

 private:
  void Restart();

  TLiteEncryptionAlgorithm FAlgorithm;
  std::string FPassword;
  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  uint8_t FKey[32] = {};
  size_t FKeyLength = 0;
};

}  // namespace tvx
