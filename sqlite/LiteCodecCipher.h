// The page cipher of the codec: one key and one algorithm over the data encryptor in its
// header-less form (CBC from a zero IV, same length, the cipher's partial-block rule for a short
// tail). The key material is SHA-1 | MD5 | SHA-256 | SHA-512 of the key's UTF-16LE form; key
// bytes that are not UTF-8 map one to one to U+DC00 + byte, so binary keys stay distinct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "access/QVEncryption.h"
#include "sqlite/LiteCall.h"

namespace tvx {

// The UTF-16 form of key bytes: UTF-8 decoded strictly, every other byte b as U+DC00 + b.
std::u16string LiteKeyToUtf16(const std::string& Key);

class TLitePageCipher {
 public:
  explicit TLitePageCipher(TLiteEncryptionAlgorithm Algorithm);
  ~TLitePageCipher();
  TLitePageCipher(const TLitePageCipher&) = delete;
  TLitePageCipher& operator=(const TLitePageCipher&) = delete;

  // Keys the encryptor from Key (an empty key leaves it without one); old keys are wiped.
  void SetPassword(const std::string& Key);
  const std::string& GetPassword() const { return FPassword; }
  bool HasKey() const { return !FPassword.empty(); }
  // Decrypts Count bytes in place; raises on failure.
  void Decrypt(uint8_t* Data, size_t Count);
  // The encryption of Count bytes at Data, in a buffer of the cipher's that stays valid until
  // its next encryption; raises on failure.
  const uint8_t* Encrypt(const uint8_t* Data, size_t Count);

 private:
  void Clear();

  TLiteEncryptionAlgorithm FAlgorithm;
  std::string FPassword;
  std::unique_ptr<TQVEncryptor> FEncryptor;
  TBytes FResult;
};

}  // namespace tvx
