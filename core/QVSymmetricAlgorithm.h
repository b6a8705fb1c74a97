// The base of every cipher (TSymmetricAlgorithm): key sizes, IV and chaining register, the
// ECB, CBC, CTR and GCM modes run over the cipher's block function, the GCM tag, in-place
// encryption of memory and byte ranges, and ICryptoTransform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/QVCryptoTransformIntf.h"
#include "core/QVHashAlgorithm.h"

namespace tvx {

enum TCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };

// Stored for callers only: the ciphers neither add nor remove padding.
enum TPaddingMode : uint8_t { pmNone = 0, pmPKCS7 = 1, pmZeros = 2 };

// Legal key sizes in bits: MinSize, MinSize + SkipSize, ... up to MaxSize; only MinSize when
// SkipSize is 0.
struct TKeySizes {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
};

// What a cipher class reports about itself (GetInfo).
struct TCipherInfo {
  int32_t BlockSize = 0;    // bytes
  int32_t ContextSize = 0;  // bytes of key schedule and working state
  TKeySizes KeySizes;
};

class TSymmetricAlgorithm;

// Class reference of a cipher: creates one through its constructor without arguments.
struct TSymmetricAlgorithmClass {
  virtual ~TSymmetricAlgorithmClass() = default;
  virtual std::unique_ptr<TSymmetricAlgorithm> Create() const = 0;
  virtual TCipherInfo GetInfo() const = 0;
  virtual const char* ClassName() const = 0;
};

template <class T>
struct TSymmetricAlgorithmClassOf final : TSymmetricAlgorithmClass {
  std::unique_ptr<TSymmetricAlgorithm> Create() const override { return std::make_unique<T>(); }
  TCipherInfo GetInfo() const override { return T::StaticInfo(); }
  const char* ClassName() const override { return T::StaticClassName(); }
};

// The class reference of cipher T (one instance per class). T provides
// static TCipherInfo StaticInfo() and static const char* StaticClassName().
template <class T>
const TSymmetricAlgorithmClass& SymmetricClass() {
  static const TSymmetricAlgorithmClassOf<T> Instance;
  return Instance;
}

// The class-name pair of a cipher class (StaticClassName for its class reference, ClassName
// for messages).
#define TVX_CIPHER_CLASS_NAME(Name)                      \
  static const char* StaticClassName() { return #Name; } \
  const char* ClassName() const noexcept override { return StaticClassName(); }

// A concrete cipher passes its TCipherInfo to the constructor, names its class with
// TVX_CIPHER_CLASS_NAME and overrides InitKey (BeginInitKey ... EndInitKey), EncodeBlock
// and DecodeBlock; an authenticated cipher also the Auth* hooks. A cipher that keeps secrets
// in members of its own (outside Context, IV, Chain, Scratch and Tag) overrides Clear to wipe
// them too, and wipes them in its destructor.
//
// Block functions take Data and a word index: the block starts at byte WordIndex*4 of Data.
// Count is 0 for a whole block; a stream cipher may take a positive Count as the number of
// bytes to process, block ciphers ignore it.
//
// All failures raise tvx::Exception with a message of QVCryptoConsts.
class TSymmetricAlgorithm : public ICryptoTransform {
 public:
  ~TSymmetricAlgorithm() override;
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;

  static const char* StaticClassName() { return "TSymmetricAlgorithm"; }
  virtual const char* ClassName() const noexcept { return StaticClassName(); }

  // ---- Virtual operations ----
  // Adds one to the counter in IV: bytes 1 .. BlockSize-1 as one big-endian number (byte 0
  // never changes); in cmGCM only the last four bytes, modulo 2^32 (inc32).
  virtual void IncrementCounter();
  // The authenticator of cmGCM; empty in the base.
  virtual void AuthSetup() {}
  virtual void AuthStart() {}
  virtual void AuthUpdate(const uint8_t* Data, size_t Count) {
    (void)Data;
    (void)Count;
  }
  virtual void AuthFinish(uint64_t DataLength) { (void)DataLength; }
  // Chain := IV.
  virtual void ResetChain();
  // The block size, context size and legal key sizes the cipher passed to the constructor.
  virtual void GetInfo(int32_t& BlockSize, int32_t& ContextSize, TKeySizes& KeySizes) const;
  virtual void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count);
  virtual void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count);
  // The key schedule; IV points to BlockSize bytes or is null (then IV := E(zero block)). An
  // IV pointing into the object's own IV gives a zero IV: BeginInitKey clears it first.
  virtual void InitKey(std::span<const uint8_t> Key, const uint8_t* IV);
  // Not initialised; IV, Chain, Scratch, Context and Tag zero-filled.
  virtual void Clear();
  // BlockSize; 1 for a stream cipher that takes no IV.
  size_t OutputBlockSize() const override;
  // A random IV of BlockSize bytes (getrandom) through SetIV.
  virtual void GenerateIV();
  // A random key of KeySize bytes (getrandom) through SetKey.
  virtual void GenerateKey();
  // Copies Count bytes to the start of IV; Chain := IV. Count 0 (unless OutputBlockSize is 1)
  // or above BlockSize raises SInvalidIV.
  void SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) override;

  // ---- Operations ----
  void SetIV(std::span<const uint8_t> AIV) { SetIV(AIV, 0, AIV.size()); }
  TCipherMode GetMode() const { return Mode; }
  void SetMode(TCipherMode Value);
  TPaddingMode GetPadding() const { return Padding; }
  void SetPadding(TPaddingMode Value) { Padding = Value; }
  // KeySize := Key.size(); InitKey(Key, IV) with the object's own (zeroed) IV.
  void SetKey(std::span<const uint8_t> Key);
  // IV, Chain and Tag := zeros; key schedule and mode stay.
  void ClearIV();
  bool IsLegalKeySize(int32_t Bits) const;

  // Copies Count bytes from Input to Output (unless the same address), then encrypts Output
  // in place in the current mode.
  void Encrypt(const uint8_t* Input, uint8_t* Output, size_t Count);
  void Decrypt(const uint8_t* Input, uint8_t* Output, size_t Count);
  void EncryptRange(std::span<const uint8_t> Input, size_t InputOffset, size_t Count,
                    std::span<uint8_t> Output, size_t OutputOffset);
  void DecryptRange(std::span<const uint8_t> Input, size_t InputOffset, size_t Count,
                    std::span<uint8_t> Output, size_t OutputOffset);
  // In place over a whole span.
  void Encrypt(std::span<uint8_t> Data) { EncryptInPlace(Data.data(), Data.size()); }
  void Decrypt(std::span<uint8_t> Data) { DecryptInPlace(Data.data(), Data.size()); }
  // Encrypts in place, then ResetChain.
  void EncryptAndReset(uint8_t* Data, size_t Count);

  // The 16 bytes of the last GCM tag; raises SGCMModeMustBeUsed outside cmGCM.
  TBytes GetTag() const;
  // The same into the first 16 bytes of Out, without allocating (shorter Out raises).
  void GetTag(std::span<uint8_t> Out) const;
  // The tag that the next GCM decryption must reproduce (empty when Count is 0).
  void SetExpectedTag(std::span<const uint8_t> ATag, size_t Offset, size_t Count);
  void SetExpectedTag(std::span<const uint8_t> ATag) { SetExpectedTag(ATag, 0, ATag.size()); }

  // Choose the direction of every ICryptoTransform use of this object (the last call wins).
  ICryptoTransform& CreateEncryptor();
  ICryptoTransform& CreateDecryptor();

  // ---- ICryptoTransform ----
  void TransformBlock(std::span<uint8_t> Data, size_t Offset, size_t Count) override;
  size_t TransformBlockWithOutput(std::span<const uint8_t> Input, size_t InputOffset,
                                  size_t InputCount, std::span<uint8_t> Output,
                                  size_t OutputOffset) override;
  void TransformFinalBlock(std::span<uint8_t> Data, size_t Offset, size_t Count) override;

  // ---- Readers ----
  int32_t GetBlockSize() const { return BlockSize; }
  int32_t GetKeySize() const { return KeySize; }
  int32_t GetContextSize() const { return ContextSize; }
  const TKeySizes& GetLegalKeySizes() const { return LegalKeySizes; }
  bool IsInitialized() const { return Initialized; }
  const TBytes& GetIV() const { return IV; }
  const TBytes& GetChain() const { return Chain; }
  const TBytes& GetExpectedTag() const { return ExpectedTag; }

  // Additional authenticated data of the next GCM message; stays until replaced.
  TBytes AAD;

 protected:
  explicit TSymmetricAlgorithm(const TCipherInfo& Info);

  // Shared prologue and epilogue of every InitKey (KeyLength in bytes).
  void BeginInitKey(size_t KeyLength);
  void EndInitKey(const uint8_t* IV);

  // The mode engines behind every encrypting and decrypting operation.
  void EncryptInPlace(uint8_t* Data, size_t Count);
  void DecryptInPlace(uint8_t* Data, size_t Count);

  // Optional fast path of a cipher: may process a prefix of whole blocks of Data in the
  // current mode (for cmGCM after AuthStart, authenticating them as AuthUpdate would) with
  // exactly the effect of the generic loop on the data, Chain and IV; returns the number of
  // bytes done (a multiple of BlockSize). The base does nothing.
  virtual size_t TransformBlocksFast(uint8_t* Data, size_t Count, bool Encrypting) {
    (void)Data;
    (void)Count;
    (void)Encrypting;
    return 0;
  }

  // Context as bytes and as 32-bit words (storage is word-aligned).
  uint8_t* ContextBytes() { return reinterpret_cast<uint8_t*>(Context.data()); }
  uint32_t* ContextWords() { return Context.data(); }

  enum TTransformDirection : uint8_t { tdNone, tdEncrypt, tdDecrypt };

  TTransformDirection TransformMethod = tdNone;
  TCipherMode Mode = cmCBC;
  TPaddingMode Padding = pmNone;
  TKeySizes LegalKeySizes;
  TBytes Chain;
  bool Initialized = false;
  std::vector<uint32_t> Context;  // ContextSize bytes, rounded up to whole words
  int32_t ContextSize = 0;
  int32_t KeySize = 0;
  int32_t BlockSize = 0;
  int32_t BlockWords = 0;
  TBytes Scratch;
  TBytes IV;
  TBytes Tag;
  TBytes ExpectedTag;

 private:
  void RunTransform(std::span<const uint8_t> Input, size_t InputOffset, size_t Count,
                    std::span<uint8_t> Output, size_t OutputOffset);
  [[noreturn]] void RaiseNotInitialized() const;
  void CheckECBLength(size_t Count) const;
  void EcbTail(uint8_t* Data, size_t Count);
  void CbcTail(uint8_t* Data, size_t Count);
  void CtrInPlace(uint8_t* Data, size_t Count);
};

// Fills Data with bytes from the system's random source (getrandom); raises on failure.
void SystemRandomBytes(uint8_t* Data, size_t Count);

}  // namespace tvx
