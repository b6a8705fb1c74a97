#include "sqlite/LiteCodecCipher.h"

#include <cstring>
#include <stdexcept>

#include "core/QVHash.h"
#include "core/QVHashAlgorithm.h"
#include "memdata/MemDataTypes.h"

namespace tvx {

namespace {

// Key lengths the encryptor takes from the key material, by algorithm.
// clang-format off
constexpr size_t cKeyLength[] = {
  24,  // leTripleDES
  32,  // leBlowfish
  16,  // leAES128
  24,  // leAES192
  32,  // leAES256
  16,  // leCast128
  32,  // leRC4
};
// clang-format on

// Length of the valid UTF-8 sequence at P (at most Left bytes), 0 when there is none;
// Code receives its code point.
size_t Utf8Sequence(const uint8_t* P, size_t Left, char32_t& Code) {
  const uint8_t b = P[0];
  size_t n;
  char32_t min;
  if (b < 0x80) {
    Code = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80, Code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, Code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, Code = b & 0x07;
  } else {
    return 0;
  }
  if (Left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((P[i] & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (P[i] & 0x3F);
  }
  if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return n;
}

// SHA-1 | MD5 | SHA-256 | SHA-512 of the key's UTF-16LE form (132 bytes).
TBytes KeyMaterial(const std::string& Key) {
  std::u16string wide = LiteKeyToUtf16(Key);
  TBytes utf16(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    utf16[2 * i] = static_cast<uint8_t>(wide[i] & 0xFF);
    utf16[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
  }
  WipeMemory(wide.data(), wide.size() * sizeof(char16_t));
  THash_SHA1 sha1;
  THash_MD5 md5;
  THash_SHA2_256 sha256;
  THash_SHA2_512 sha512;
  TBytes material;
  material.reserve(132);
  for (THashAlgorithm* h : std::initializer_list<THashAlgorithm*>{&sha1, &md5, &sha256, &sha512}) {
    TBytes digest = h->ComputeHash(utf16);
    material.insert(material.end(), digest.begin(), digest.end());
    WipeMemory(digest.data(), digest.size());
    WipeMemory(h->HashValue.data(), h->HashValue.size());
  }
  WipeMemory(utf16.data(), utf16.size());
  return material;
}

}  // namespace

std::u16string LiteKeyToUtf16(const std::string& Key) {
  std::u16string out;
  out.reserve(Key.size());
  const auto* p = reinterpret_cast<const uint8_t*>(Key.data());
  size_t i = 0;
  while (i < Key.size()) {
    char32_t code = 0;
    const size_t n = Utf8Sequence(p + i, Key.size() - i, code);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + p[i]));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += n;
  }
  return out;
}

TLitePageCipher::TLitePageCipher(TLiteEncryptionAlgorithm Algorithm) : FAlgorithm(Algorithm) {
  if (Algorithm >= leDefault) throw std::invalid_argument("page cipher algorithm");
}

TLitePageCipher::~TLitePageCipher() { Clear(); }

void TLitePageCipher::Clear() {
  WipeMemory(FPassword.data(), FPassword.size());
  FPassword.clear();
  WipeMemory(FResult.data(), FResult.size());
  FEncryptor.reset();  // the encryptor wipes its password, material and key
}

void TLitePageCipher::SetPassword(const std::string& Key) {
  Clear();
  if (Key.empty()) return;
  auto encryptor = std::make_unique<TQVEncryptor>();
  encryptor->SetDataHeader(ehNone);
  encryptor->SetEncryptionAlgorithm(static_cast<TQVEncryptionAlgorithm>(FAlgorithm));
  // The key material is derived here rather than by the encryptor from a UTF-8 password: its
  // decoding would merge key bytes that are not UTF-8.
  TBytes material = KeyMaterial(Key);
  encryptor->SetKey(material, cKeyLength[FAlgorithm]);
  WipeMemory(material.data(), material.size());
  FEncryptor = std::move(encryptor);
  FPassword = Key;
}

void TLitePageCipher::Decrypt(uint8_t* Data, size_t Count) {
  if (!FEncryptor) throw std::logic_error("page cipher without key");
  auto size = static_cast<uint32_t>(Count);
  TQVDecryptedDataType status = ddtError;
  FEncryptor->DecryptValue(Data, fdtBytes, size, status);
  if (status == ddtError || size != Count) throw std::runtime_error("page decryption failed");
}

const uint8_t* TLitePageCipher::Encrypt(const uint8_t* Data, size_t Count) {
  if (!FEncryptor) throw std::logic_error("page cipher without key");
  auto size = static_cast<uint32_t>(Count);
  FEncryptor->EncryptBuffer(FResult, Data, size);
  if (size == 0 || FResult.size() != Count) throw std::runtime_error("page encryption failed");
  return FResult.data();
}

}  // namespace tvx
