// The data encryptor (TQVEncryptor): values in the self-describing encrypted value format for
// encrypted fields and parameters, and the header-less same-length form of the page codec.
//
// Encrypted value format (ehTagAndHash, ehTag). L plaintext bytes, H digest bytes (0 for ehTag),
// B the cipher's block size, D = B * ((L + 8 + H) div B + 1); the value is 24 + D bytes:
//   0   16  kind tag C5 44 E5 29 2C 9C 42 A5 B9 4F E2 79 12 70 29 01      clear
//   16  8   IV: random; a cipher with longer blocks pads it with zeros       clear
//   24  4   format marker cEncFormatMarker, little endian                   encrypted
//   28  4   L, little endian                                                 encrypted
//   32  L   plaintext                                                        encrypted
//   ..      random padding, at least one byte                                encrypted
//   24+D-H  H  digest of the plaintext with the current hash                clear
// The region 24 .. 24+D-H is CBC-encrypted; a final partial block is XORed with the encryption
// of the preceding cipher block (of the IV when there is none). Text fields hold the value as
// upper-case hex digits. ehNone: the data CBC-encrypted from a zero IV, same length.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "access/QVAccessTypes.h"
#include "core/QVHashAlgorithm.h"
#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"
#include "core/Variant.h"

namespace tvx {

class TBlob;

enum TQVEncryptionAlgorithm : uint8_t {
  eaTripleDES,
  eaBlowfish,
  eaAES128,
  eaAES192,
  eaAES256,
  eaCast128,
  eaRC4
};
enum TQVHashAlgorithm : uint8_t { haSHA1, haMD5, haSHA2_256, haSHA2_512 };
enum TQVEncDataHeader : uint8_t { ehTagAndHash, ehTag, ehNone };
enum TQVInvalidHashAction : uint8_t { ihFail, ihSkipData, ihIgnoreError };
enum TQVDecryptedDataType : uint8_t { ddtDecrypted, ddtNonEncrypted, ddtError };

namespace DAConsts {
// clang-format off
inline constexpr TResString SInvalidKey{"daconsts.sinvalidkey", "Key is invalid. Set Key or Password first"};
inline constexpr TResString SInvalidEncDataSize{"daconsts.sinvalidencdatasize", "Invalid encrypted data size"};
inline constexpr TResString SInvalidEncData{"daconsts.sinvalidencdata", "Encrypted data is corrupt"};
inline constexpr TResString SInvalidHash{"daconsts.sinvalidhash", "Encrypted data is corrupt - Invalid hash"};
// clang-format on
}  // namespace DAConsts

TVX_DECLARE_EXCEPTION(EInvalidEncData, Exception);
TVX_DECLARE_EXCEPTION(EInvalidHash, Exception);

// clang-format off
inline constexpr std::array<uint8_t, 16> cEncDataTag = {
    0xC5, 0x44, 0xE5, 0x29, 0x2C, 0x9C, 0x42, 0xA5, 0xB9, 0x4F, 0xE2, 0x79, 0x12, 0x70, 0x29, 0x01};
// clang-format on
inline constexpr uint32_t cEncFormatMarker = 0x31435654;  // "TVC1"
inline constexpr size_t cEncHeaderSize = 24;              // tag and IV
inline constexpr size_t cEncIVSize = 8;

// The method references that fields, parameters and the page codec call.
using TEncryptBufferMethod = std::function<void(TBytes& Result, const void* Data, uint32_t& Size)>;
using TEncryptValueMethod =
    std::function<void(Variant& Value, const void* Data, uint16_t DataType, uint32_t& Size)>;
using TDecryptMethod = std::function<void(void* Data, uint16_t DataType, uint32_t& Size,
                                          TQVDecryptedDataType& Status)>;

// Not safe for concurrent use: the cipher's chain, the current hash and the scratch buffer are
// shared by all operations. Password, key material, key and scratch are wiped when replaced and
// at destruction.
class TQVEncryptor {
 public:
  TQVEncryptor();
  virtual ~TQVEncryptor();
  TQVEncryptor(const TQVEncryptor&) = delete;
  TQVEncryptor& operator=(const TQVEncryptor&) = delete;

  // Both answer a copy of Data with every byte inverted: the stored "EncryptedPassword" form.
  virtual TBytes EncodePassword(std::span<const uint8_t> Data);
  virtual TBytes DecodePassword(std::span<const uint8_t> Data);

  TQVEncDataHeader GetDataHeader() const { return FDataHeader; }
  void SetDataHeader(TQVEncDataHeader Value) { FDataHeader = Value; }
  TQVEncryptionAlgorithm GetEncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  void SetEncryptionAlgorithm(TQVEncryptionAlgorithm Value);
  TQVHashAlgorithm GetHashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TQVHashAlgorithm Value) { FHashAlgorithm = Value; }
  TQVInvalidHashAction GetInvalidHashAction() const { return FInvalidHashAction; }
  void SetInvalidHashAction(TQVInvalidHashAction Value) { FInvalidHashAction = Value; }
  const std::string& GetPassword() const { return FPassword; }
  // UTF-8 text; its UTF-16 little-endian bytes feed the key material.
  void SetPassword(std::string_view Value);
  // Count bytes of Key (from Offset) become the key as given; the password is emptied.
  void SetKey(std::span<const uint8_t> Key, size_t Count) { SetKeyRange(Key, 0, Count); }
  void SetKeyRange(std::span<const uint8_t> Key, size_t Offset, size_t Count);

  // Encrypts Size bytes at Data; Size becomes the length of Result.
  void EncryptBuffer(TBytes& Result, const void* Data, uint32_t& Size);
  // EncryptBuffer, then Value in the form of the field type (hex text for text types).
  void EncryptValue(Variant& Value, const void* Data, uint16_t DataType, uint32_t& Size);
  // Decrypts in place; Data is the TBlob for fdtBlob. Size becomes the plaintext length.
  void DecryptValue(void* Data, uint16_t DataType, uint32_t& Size, TQVDecryptedDataType& Status);

  // The 132 bytes derived from the password (SHA-1, MD5, SHA-256, SHA-512 digests).
  std::span<const uint8_t> GetKeyMaterial() const { return FKeyMaterial; }
  // The cipher as prepared for the next operation (nil before the first one).
  const TSymmetricAlgorithm* GetCipher() const { return FCipher.get(); }

 protected:
  void PrepareCipher();

 private:
  void DeriveKeyMaterial();
  void FreeCipher();
  size_t CurrentHashSize() const;
  THashAlgorithm& CurrentHash() { return *FHashes[FHashAlgorithm]; }
  void SetValueIV(const uint8_t* IV8);
  // The header kinds on Size bytes at Data, already recognised; Data[0 .. Size) holds the value.
  void DecryptTagged(uint8_t* Data, uint16_t DataType, uint32_t& Size,
                     TQVDecryptedDataType& Status);
  void DecryptBlob(TBlob& Blob, uint32_t& Size, TQVDecryptedDataType& Status);
  bool RecognizeText(void* Data, uint16_t DataType, uint32_t& Size);

  TQVEncDataHeader FDataHeader = ehTagAndHash;
  TQVEncryptionAlgorithm FEncryptionAlgorithm = eaBlowfish;
  TQVHashAlgorithm FHashAlgorithm = haSHA1;
  TQVInvalidHashAction FInvalidHashAction = ihFail;
  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  std::array<std::unique_ptr<THashAlgorithm>, 4> FHashes;
  std::string FPassword;
  TBytes FKeyMaterial;
  TBytes FKey;
  std::array<uint8_t, 64> FScratch{};
};

// The stored "EncryptedPassword" text: the password's UTF-16 little-endian bytes through
// EncodePassword as upper-case hex, and back through DecodePassword and SetPassword.
std::string WriteEncryptedPassword(TQVEncryptor& Encryptor);
void ReadEncryptedPassword(TQVEncryptor& Encryptor, std::string_view Text);

// The encryptor's three working operations bound to one encryptor.
struct TQVEncryptorUtils {
  static TEncryptBufferMethod GetEncryptBufferMethod(TQVEncryptor& Encryptor);
  static TEncryptValueMethod GetEncryptValueMethod(TQVEncryptor& Encryptor);
  static TDecryptMethod GetDecryptMethod(TQVEncryptor& Encryptor);
};

}  // namespace tvx
