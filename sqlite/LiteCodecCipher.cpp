#include "sqlite/LiteCodecCipher.h"

#include <cstring>
#include <stdexcept>

#include "core/QVCipher.h"
#include "core/QVHash.h"
#include "core/QVHashAlgorithm.h"

namespace tvx {

namespace {

struct TAlgorithmInfo {
  const TSymmetricAlgorithmClass& (*Class)();
  size_t KeyLength;
};

template <class T>
const TSymmetricAlgorithmClass& ClassOf() {
  return SymmetricClass<T>();
}

// clang-format off
const TAlgorithmInfo cAlgorithms[] = {
  {ClassOf<TCipher_3DES>, 24},      // leTripleDES
  {ClassOf<TCipher_Blowfish>, 32},  // leBlowfish
  {ClassOf<TCipher_Rijndael>, 16},  // leAES128
  {ClassOf<TCipher_Rijndael>, 24},  // leAES192
  {ClassOf<TCipher_Rijndael>, 32},  // leAES256
  {ClassOf<TCipher_Cast128>, 16},   // leCast128
  {ClassOf<TCipher_RC4>, 32},       // leRC4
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

TLitePageCipher::~TLitePageCipher() {
  WipeMemory(FPassword.data(), FPassword.size());
  WipeMemory(FKey, sizeof(FKey));
}

void TLitePageCipher::SetPassword(const std::string& Key) {
  WipeMemory(FPassword.data(), FPassword.size());
  WipeMemory(FKey, sizeof(FKey));
  FPassword.clear();
  FKeyLength = 0;
  FCipher.reset();  // the cipher's destructor wipes its schedule
  if (Key.empty()) return;
  FPassword = Key;

  std::u16string wide = LiteKeyToUtf16(Key);
  TBytes utf16(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    utf16[2 * i] = static_cast<uint8_t>(wide[i] & 0xFF);
    utf16[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
  }
  WipeMemory(wide.data(), wide.size() * sizeof(char16_t));
  const TAlgorithmInfo& info = cAlgorithms[FAlgorithm];
  THash_SHA1 sha1;
  THash_MD5 md5;
  THash_SHA2_256 sha256;
  THash_SHA2_512 sha512;
  THashAlgorithm* hashes[] = {&sha1, &md5, &sha256, &sha512};
  size_t filled = 0;
  for (THashAlgorithm* h : hashes) {
    if (filled == info.KeyLength) break;
    TBytes digest = h->ComputeHash(utf16);
    const size_t take = std::min(digest.size(), info.KeyLength - filled);
    std::memcpy(FKey + filled, digest.data(), take);
    filled += take;
    WipeMemory(digest.data(), digest.size());
    WipeMemory(h->HashValue.data(), h->HashValue.size());
  }
  WipeMemory(utf16.data(), utf16.size());
  FKeyLength = info.KeyLength;
  FCipher = info.Class().Create();
  FCipher->SetMode(cmCBC);
  FCipher->SetKey(std::span<const uint8_t>(FKey, FKeyLength));
}

void TLitePageCipher::Restart() {
  if (FAlgorithm == leRC4) {
    // The key stream starts afresh for every page.
    FCipher->SetKey(std::span<const uint8_t>(FKey, FKeyLength));
  }
  FCipher->ClearIV();
}

void TLitePageCipher::Encrypt(uint8_t* Data, size_t Count) {
  if (!FCipher) throw std::logic_error("page cipher without key");
  Restart();
  FCipher->Encrypt(std::span<uint8_t>(Data, Count));
}

void TLitePageCipher::Decrypt(uint8_t* Data, size_t Count) {
  if (!FCipher) throw std::logic_error("page cipher without key");
  Restart();
  FCipher->Decrypt(std::span<uint8_t>(Data, Count));
}

}  // namespace tvx
