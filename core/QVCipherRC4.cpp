// RC4 key schedule and key stream in 32-byte blocks.
#include "core/QVCipherRC4.h"

#include <cstring>
#include <utility>

#include "core/QVCryptoConsts.h"

namespace tvx {

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(StaticInfo()) {}

TCipher_RC4::~TCipher_RC4() { TCipher_RC4::Clear(); }

TCipherInfo TCipher_RC4::StaticInfo() { return TCipherInfo{32, 512, TKeySizes{2048, 40, 8}}; }

void TCipher_RC4::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  I = J = 0;
  uint8_t* s = ContextBytes();
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + Key[k]);
    // Short keys repeat: a 5-byte key restarts at i = 5, 10 and so on, while a 256-byte key is
    // used exactly once.
    if (++k == Key.size()) k = 0;
    std::swap(s[i], s[j]);
  }
  // EndInitKey runs ResetChain, which restores the saved permutation: save it first.
  std::memcpy(s + 256, s, 256);
  SavedI = I;
  SavedJ = J;
  EndInitKey(AIV);
}

void TCipher_RC4::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) {
  uint8_t* p = Data + WordIndex * 4;
  // The length need not be a multiple of 32; the stream resumes at the very next byte on the
  // following call.
  const size_t n = Count == 0 ? 32 : Count;
  uint8_t* s = ContextBytes();
  uint8_t i = I, j = J;
  for (size_t k = 0; k < n; ++k) {
    i = static_cast<uint8_t>(i + 1);
    // Both values are read before the swap, so the index si + sj needs no second lookup. When i
    // equals j, both writes store the same value and the permutation stays intact.
    const uint8_t si = s[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    p[k] ^= s[static_cast<uint8_t>(si + sj)];
  }
  I = i;
  J = j;
}

void TCipher_RC4::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) {
  // XOR with the same key stream undoes itself, provided decryption starts at the stream position
  // where encryption did.
  EncodeBlock(Data, WordIndex, Count);
}

void TCipher_RC4::ResetChain() {
  TSymmetricAlgorithm::ResetChain();
  uint8_t* s = ContextBytes();
  // Brings back the permutation saved by InitKey, so the stream can restart without running the
  // key schedule again.
  std::memcpy(s, s + 256, 256);
  I = SavedI;
  J = SavedJ;
}

void TCipher_RC4::Clear() {
  TSymmetricAlgorithm::Clear();
  I = J = SavedI = SavedJ = 0;
}

void TCipher_RC4::AuthSetup() { throw Exception(QVCryptoConsts::SGCMCannotBeUsed); }

void TCipher_RC4::AuthStart() { throw Exception(QVCryptoConsts::SGCMCannotBeUsed); }

}  // namespace tvx
