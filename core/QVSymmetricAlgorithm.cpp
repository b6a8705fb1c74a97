// The cipher base: key and IV handling, the ECB, CBC, CTR and GCM engines, ICryptoTransform.
#include "core/QVSymmetricAlgorithm.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/QVCryptoConsts.h"

namespace tvx {

using namespace QVCryptoConsts;

namespace {

// Overwrites the contents but keeps the length: the mode engines index IV, Chain and Scratch by
// BlockSize without checking.
void Zero(TBytes& B) { WipeMemory(B.data(), B.size()); }

}  // namespace

void SystemRandomBytes(uint8_t* Data, size_t Count) {
  while (Count > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues with what remains.
    ssize_t got = getrandom(Data, Count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(SRandomSourceFailed);
    }
    Data += got;
    Count -= static_cast<size_t>(got);
  }
}

// Key sizes arrive in bits and KeySize is in bytes; it starts at the largest legal size, which
// GenerateKey uses until a key is set. Context is rounded up to whole words: 5 bytes take 2 words.
TSymmetricAlgorithm::TSymmetricAlgorithm(const TCipherInfo& Info)
    : LegalKeySizes(Info.KeySizes),
      Chain(static_cast<size_t>(Info.BlockSize), 0),
      Context((static_cast<size_t>(Info.ContextSize) + 3) / 4, 0),
      ContextSize(Info.ContextSize),
      KeySize(Info.KeySizes.MaxSize / 8),
      BlockSize(Info.BlockSize),
      BlockWords(Info.BlockSize / 4),
      Scratch(static_cast<size_t>(Info.BlockSize), 0),
      IV(static_cast<size_t>(Info.BlockSize), 0),
      Tag(16, 0) {}

// Derived parts are already gone here, so this can only wipe the base's own buffers.
TSymmetricAlgorithm::~TSymmetricAlgorithm() { TSymmetricAlgorithm::Clear(); }

void TSymmetricAlgorithm::IncrementCounter() {
  const size_t bs = static_cast<size_t>(BlockSize);
  if (bs == 0) return;
  if (Mode == cmGCM && bs >= 4) {
    // The wrap stays within these four bytes: FFFFFFFF becomes 00000000 without a carry into the
    // rest of the IV.
    WriteUInt32BE(IV.data(), bs - 4, ReadUInt32BE(IV.data(), bs - 4) + 1u);
    return;
  }
  // The carry moves left only while a byte wraps to 0, so an ending of 00 FF becomes 01 00.
  for (size_t i = bs - 1; i >= 1; --i)
    if (++IV[i] != 0) break;
}

void TSymmetricAlgorithm::ResetChain() { std::memcpy(Chain.data(), IV.data(), IV.size()); }

void TSymmetricAlgorithm::GetInfo(int32_t& ABlockSize, int32_t& AContextSize,
                                  TKeySizes& AKeySizes) const {
  ABlockSize = BlockSize;
  AContextSize = ContextSize;
  AKeySizes = LegalKeySizes;
}

void TSymmetricAlgorithm::EncodeBlock(uint8_t*, size_t, size_t) {}
// Needed only for whole blocks in ECB and CBC. CTR, GCM and the short tails run EncodeBlock in
// both directions.
void TSymmetricAlgorithm::DecodeBlock(uint8_t*, size_t, size_t) {}
void TSymmetricAlgorithm::InitKey(std::span<const uint8_t>, const uint8_t*) {}

// Mode, KeySize, AAD and ExpectedTag stay, so a mode chosen before the key survives the Clear
// inside BeginInitKey.
void TSymmetricAlgorithm::Clear() {
  Initialized = false;
  Zero(IV);
  Zero(Chain);
  Zero(Scratch);
  WipeMemory(Context.data(), Context.size() * sizeof(uint32_t));
  Zero(Tag);
}

size_t TSymmetricAlgorithm::OutputBlockSize() const { return static_cast<size_t>(BlockSize); }

// Block sizes up to 256 bytes use the stack buffer, larger ones the heap. SetIV copies the bytes,
// so the temporary is wiped afterwards.
void TSymmetricAlgorithm::GenerateIV() {
  uint8_t buf[256];
  TBytes big;
  uint8_t* p = buf;
  const size_t n = static_cast<size_t>(BlockSize);
  if (n > sizeof(buf)) {
    big.resize(n);
    p = big.data();
  }
  SystemRandomBytes(p, n);
  SetIV(std::span<const uint8_t>(p, n), 0, n);
  WipeMemory(p, n);
}

// Uses the length of the last key passed to SetKey. Setting the key clears the IV, so GenerateIV
// has to come after this call.
void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(static_cast<size_t>(KeySize));
  SystemRandomBytes(key.data(), key.size());
  try {
    SetKey(key);
  } catch (...) {
    Zero(key);
    throw;
  }
  Zero(key);
}

void TSymmetricAlgorithm::SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) {
  // A stream cipher without an IV accepts an empty one as a no-op; for the others it is an error.
  if (OutputBlockSize() == 1 && Count == 0) return;
  if (Count == 0 || Count > static_cast<size_t>(BlockSize)) throw Exception(SInvalidIV);
  CheckCryptoRange(AIV.size(), Offset, Count);
  // A short IV replaces only the first Count bytes: with 16-byte blocks and Count 12, bytes 12..15
  // keep their values, which are zero right after SetKey. memmove allows AIV to be this object's
  // own IV.
  std::memmove(IV.data(), AIV.data() + Offset, Count);
  ResetChain();
}

void TSymmetricAlgorithm::SetMode(TCipherMode Value) {
  if (Value == Mode) return;
  if (Value == cmGCM) {
    if (BlockSize <= 0 || BlockSize % 16 != 0) throw Exception(SGCMCannotBeUsed);
    // Without a key the setup is left to EndInitKey. Here it runs before Mode changes, so if it
    // throws the old mode stays.
    if (Initialized) AuthSetup();
  }
  Mode = Value;
}

void TSymmetricAlgorithm::SetKey(std::span<const uint8_t> Key) {
  KeySize = static_cast<int32_t>(Key.size());
  // An IV set earlier is lost when InitKey begins with BeginInitKey, so callers set the IV after
  // the key.
  InitKey(Key, IV.data());
}

void TSymmetricAlgorithm::ClearIV() {
  Zero(IV);
  Zero(Chain);
  Zero(Tag);
}

bool TSymmetricAlgorithm::IsLegalKeySize(int32_t Bits) const {
  // Widened to 64 bits so that hi + skip cannot overflow. With MinSize 128, MaxSize 256 and
  // SkipSize 64, 192 passes and 160 fails on the remainder.
  const int64_t bits = Bits, lo = LegalKeySizes.MinSize, hi = LegalKeySizes.MaxSize,
                skip = LegalKeySizes.SkipSize;
  if (skip <= 0) return bits == lo;
  return bits >= lo && bits < hi + skip && (bits - lo) % skip == 0;
}

// The old key is wiped before the new length is checked, so a rejected key leaves the object
// uninitialised. The 0x0FFFFFFF bound keeps KeyLength * 8 within int32_t.
void TSymmetricAlgorithm::BeginInitKey(size_t KeyLength) {
  Initialized = false;
  Clear();
  const bool legal = KeyLength <= 0x0FFFFFFF && IsLegalKeySize(static_cast<int32_t>(KeyLength * 8));
  if (!legal)
    throw Exception(SInvalidKeySize,
                    {ClassName(), LegalKeySizes.MinSize / 8, LegalKeySizes.MaxSize / 8});
}

// Call it once the key schedule is complete: a null AIV encrypts the zeroed IV in place, and in
// cmGCM AuthSetup runs on the finished key.
void TSymmetricAlgorithm::EndInitKey(const uint8_t* AIV) {
  if (AIV == nullptr)
    EncodeBlock(IV.data(), 0, 0);
  else if (AIV != IV.data())
    std::memcpy(IV.data(), AIV, IV.size());
  ResetChain();
  Initialized = true;
  if (Mode == cmGCM) AuthSetup();
}

void TSymmetricAlgorithm::RaiseNotInitialized() const {
  throw Exception(SNotInitialized, {ClassName()});
}

void TSymmetricAlgorithm::CheckECBLength(size_t Count) const {
  // Both callers return or stop before a BlockSize of 0 reaches this division. Ciphers with an
  // output block size of 1 may pass any length.
  if (Count % static_cast<size_t>(BlockSize) != 0 && OutputBlockSize() > 1)
    throw Exception(SInvalidECBLength, {ClassName(), BlockSize});
}

// Reached only when OutputBlockSize() is at most 1, as CheckECBLength raises for the rest. Count
// is below BlockSize and so fits Scratch.
void TSymmetricAlgorithm::EcbTail(uint8_t* Data, size_t Count) {
  // Both directions replace the tail by the first bytes of an encrypted scratch block.
  std::memcpy(Scratch.data(), Data, Count);
  EncodeBlock(Scratch.data(), 0, Count);
  std::memcpy(Data, Scratch.data(), Count);
}

// Keeps the output as long as the input without padding: 20 bytes in 16-byte blocks are one CBC
// block and 4 bytes xored with key stream. The new Chain does not depend on the data.
void TSymmetricAlgorithm::CbcTail(uint8_t* Data, size_t Count) {
  // Key stream from the chain, then Chain xor= that block: both directions agree.
  std::memcpy(Scratch.data(), Chain.data(), Chain.size());
  EncodeBlock(Scratch.data(), 0, Count);
  XorBlock(Data, 0, Scratch.data(), Count);
  XorBlock(Chain.data(), 0, Scratch.data(), Chain.size());
}

// IV itself is the running counter, so the next call continues after this one and decryption needs
// the starting IV set again. A short last block uses up a whole counter value: 20 bytes advance it
// by 2 with 16-byte blocks, so a message may be split only at block boundaries.
void TSymmetricAlgorithm::CtrInPlace(uint8_t* Data, size_t Count) {
  const size_t bs = static_cast<size_t>(BlockSize);
  const size_t done = TransformBlocksFast(Data, Count - Count % bs, true);
  Data += done;
  Count -= done;
  while (Count > 0) {
    const size_t k = Count < bs ? Count : bs;
    std::memcpy(Scratch.data(), IV.data(), bs);
    EncodeBlock(Scratch.data(), 0, 0);
    XorBlock(Data, 0, Scratch.data(), k);
    IncrementCounter();
    Data += k;
    Count -= k;
  }
}

void TSymmetricAlgorithm::EncryptInPlace(uint8_t* Data, size_t Count) {
  if (!Initialized) RaiseNotInitialized();
  const size_t bs = static_cast<size_t>(BlockSize);
  if (bs == 0) return;
  uint8_t* p = Data;
  size_t n = Count;
  switch (Mode) {
    case cmECB: {
      CheckECBLength(n);
      // The fast path may handle all, some or none of the whole blocks; p and n then describe what
      // is left for the generic loop.
      size_t done = TransformBlocksFast(p, n - n % bs, true);
      p += done;
      n -= done;
      for (; n >= bs; p += bs, n -= bs) EncodeBlock(p, 0, 0);
      if (n > 0) EcbTail(p, n);
      break;
    }
    case cmCBC: {
      size_t done = TransformBlocksFast(p, n - n % bs, true);
      p += done;
      n -= done;
      // prev follows the last cipher block inside the data itself, which saves a copy into Chain
      // per block.
      const uint8_t* prev = Chain.data();
      for (; n >= bs; p += bs, n -= bs) {
        XorBlock(p, 0, prev, bs);
        EncodeBlock(p, 0, 0);
        prev = p;
      }
      // Has to come before CbcTail, which reads Chain. If the loop did not run, prev still is
      // Chain and nothing needs copying.
      if (prev != Chain.data()) std::memcpy(Chain.data(), prev, bs);
      if (n > 0) CbcTail(p, n);
      break;
    }
    case cmCTR:
      CtrInPlace(p, n);
      break;
    case cmGCM: {
      AuthStart();
      size_t done = TransformBlocksFast(p, n - n % bs, true);
      p += done;
      n -= done;
      while (n > 0) {
        const size_t k = n < bs ? n : bs;
        // Incremented before use, unlike in CTR, so the counter value the message starts from
        // never encrypts data.
        IncrementCounter();
        std::memcpy(Scratch.data(), IV.data(), bs);
        EncodeBlock(Scratch.data(), 0, 0);
        XorBlock(p, 0, Scratch.data(), k);
        // The tag covers cipher text, so this follows the xor here, while decryption calls it
        // before the xor.
        AuthUpdate(p, k);
        p += k;
        n -= k;
      }
      // Takes the full message length, including bytes done by the fast path, not the remaining n.
      AuthFinish(Count);
      break;
    }
  }
}

void TSymmetricAlgorithm::DecryptInPlace(uint8_t* Data, size_t Count) {
  if (!Initialized) RaiseNotInitialized();
  const size_t bs = static_cast<size_t>(BlockSize);
  if (bs == 0) return;
  uint8_t* p = Data;
  size_t n = Count;
  switch (Mode) {
    case cmECB: {
      CheckECBLength(n);
      size_t done = TransformBlocksFast(p, n - n % bs, false);
      p += done;
      n -= done;
      for (; n >= bs; p += bs, n -= bs) DecodeBlock(p, 0, 0);
      if (n > 0) EcbTail(p, n);
      break;
    }
    case cmCBC: {
      size_t done = TransformBlocksFast(p, n - n % bs, false);
      p += done;
      n -= done;
      for (; n >= bs; p += bs, n -= bs) {
        // DecodeBlock overwrites the cipher block in place, but the next block needs it as its
        // chain value, so it is saved first.
        std::memcpy(Scratch.data(), p, bs);  // this cipher block
        DecodeBlock(p, 0, 0);
        XorBlock(p, 0, Chain.data(), bs);
        // Exchanges the two buffers instead of copying, so a pointer to Chain's data does not stay
        // valid as the chain across blocks.
        Chain.swap(Scratch);  // Chain := this cipher block
      }
      if (n > 0) CbcTail(p, n);
      break;
    }
    case cmCTR:
      CtrInPlace(p, n);
      break;
    case cmGCM: {
      AuthStart();
      size_t done = TransformBlocksFast(p, n - n % bs, false);
      p += done;
      n -= done;
      while (n > 0) {
        const size_t k = n < bs ? n : bs;
        AuthUpdate(p, k);
        IncrementCounter();
        std::memcpy(Scratch.data(), IV.data(), bs);
        EncodeBlock(Scratch.data(), 0, 0);
        XorBlock(p, 0, Scratch.data(), k);
        p += k;
        n -= k;
      }
      AuthFinish(Count);
      // Without an expected tag of exactly 16 bytes, GCM decryption always fails. The data is
      // already decrypted at this point, so it is wiped before raising. ExpectedTag remains for
      // the next message until replaced.
      if (ExpectedTag.size() != 16 || Tag.size() < 16 ||
          !ConstantTimeEqual(ExpectedTag.data(), Tag.data(), 16)) {
        WipeMemory(Data, Count);
        throw Exception(SInvalidEncData);
      }
      break;
    }
  }
}

void TSymmetricAlgorithm::Encrypt(const uint8_t* Input, uint8_t* Output, size_t Count) {
  // memmove lets Input and Output overlap; the work is then done entirely in Output.
  if (Count > 0 && Input != Output) std::memmove(Output, Input, Count);
  EncryptInPlace(Output, Count);
}

void TSymmetricAlgorithm::Decrypt(const uint8_t* Input, uint8_t* Output, size_t Count) {
  if (Count > 0 && Input != Output) std::memmove(Output, Input, Count);
  DecryptInPlace(Output, Count);
}

void TSymmetricAlgorithm::EncryptRange(std::span<const uint8_t> Input, size_t InputOffset,
                                       size_t Count, std::span<uint8_t> Output,
                                       size_t OutputOffset) {
  // Both ranges are checked before Output is touched.
  CheckCryptoRange(Input.size(), InputOffset, Count);
  CheckCryptoRange(Output.size(), OutputOffset, Count);
  Encrypt(Input.data() + InputOffset, Output.data() + OutputOffset, Count);
}

void TSymmetricAlgorithm::DecryptRange(std::span<const uint8_t> Input, size_t InputOffset,
                                       size_t Count, std::span<uint8_t> Output,
                                       size_t OutputOffset) {
  CheckCryptoRange(Input.size(), InputOffset, Count);
  CheckCryptoRange(Output.size(), OutputOffset, Count);
  Decrypt(Input.data() + InputOffset, Output.data() + OutputOffset, Count);
}

void TSymmetricAlgorithm::EncryptAndReset(uint8_t* Data, size_t Count) {
  EncryptInPlace(Data, Count);
  // In CBC the next call starts from the same IV again. CTR and GCM advance IV itself, so this
  // does not rewind them.
  ResetChain();
}

TBytes TSymmetricAlgorithm::GetTag() const {
  if (Mode != cmGCM) throw Exception(SGCMModeMustBeUsed);
  return TBytes(Tag.begin(), Tag.begin() + 16);
}

void TSymmetricAlgorithm::GetTag(std::span<uint8_t> Out) const {
  if (Mode != cmGCM) throw Exception(SGCMModeMustBeUsed);
  CheckCryptoRange(Out.size(), 0, 16);
  std::memcpy(Out.data(), Tag.data(), 16);
}

void TSymmetricAlgorithm::SetExpectedTag(std::span<const uint8_t> ATag, size_t Offset,
                                         size_t Count) {
  if (Count == 0) {
    ExpectedTag.clear();
    return;
  }
  // The length is not compared with 16 here; a tag of another length makes the GCM decryption
  // raise.
  CheckCryptoRange(ATag.size(), Offset, Count);
  ExpectedTag.assign(ATag.begin() + static_cast<ptrdiff_t>(Offset),
                     ATag.begin() + static_cast<ptrdiff_t>(Offset + Count));
}

// Returns this same object, not a new one, so the reference lives only as long as the cipher, and
// CreateDecryptor changes its direction too.
ICryptoTransform& TSymmetricAlgorithm::CreateEncryptor() {
  TransformMethod = tdEncrypt;
  return *this;
}

ICryptoTransform& TSymmetricAlgorithm::CreateDecryptor() {
  TransformMethod = tdDecrypt;
  return *this;
}

void TSymmetricAlgorithm::RunTransform(std::span<const uint8_t> Input, size_t InputOffset,
                                       size_t Count, std::span<uint8_t> Output,
                                       size_t OutputOffset) {
  switch (TransformMethod) {
    case tdEncrypt:
      EncryptRange(Input, InputOffset, Count, Output, OutputOffset);
      return;
    case tdDecrypt:
      DecryptRange(Input, InputOffset, Count, Output, OutputOffset);
      return;
    // Neither CreateEncryptor nor CreateDecryptor has been called yet, so this falls through to
    // the exception.
    case tdNone:
      break;
  }
  throw Exception(SNoTransformDirection, {ClassName()});
}

void TSymmetricAlgorithm::TransformBlock(std::span<uint8_t> Data, size_t Offset, size_t Count) {
  // The same span and offset serve as input and output, so Encrypt and Decrypt skip their copy.
  RunTransform(Data, Offset, Count, Data, Offset);
}

size_t TSymmetricAlgorithm::TransformBlockWithOutput(std::span<const uint8_t> Input,
                                                     size_t InputOffset, size_t InputCount,
                                                     std::span<uint8_t> Output,
                                                     size_t OutputOffset) {
  RunTransform(Input, InputOffset, InputCount, Output, OutputOffset);
  // Output is as long as input, since nothing is buffered or padded between calls.
  return InputCount;
}

// Adds no padding and closes nothing: it runs just like TransformBlock. In cmGCM each call is a
// complete message with its own tag, so one message must go through in a single call.
void TSymmetricAlgorithm::TransformFinalBlock(std::span<uint8_t> Data, size_t Offset,
                                              size_t Count) {
  RunTransform(Data, Offset, Count, Data, Offset);
}

}  // namespace tvx
