// The data encryptor: key material, cipher preparation, the encrypted value format and the
// page codec's same-length form.
#include "access/QVEncryption.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/QVCipher.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVHash.h"
#include "core/QVRNG.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataTypes.h"
#include "memdata/MemUtils.h"

namespace tvx {

namespace {

// Reports a broken precondition as EAssertionFailed. The default argument __builtin_LINE() is
// evaluated at the call, so the message carries the caller's line; passing Line explicitly would
// lose that.
[[noreturn]] void EncryptionAssert(std::string_view Text, int32_t Line = __builtin_LINE()) {
  throw EAssertionFailed(Format("QVEncryption, line %d", {Line}), Text);
}

// The generator of IVs and padding, shared by all encryptors; it locks itself.
TZqRandomLFSR& EncryptorRandom() {
  // Built on the first call, not at program start, so static initialisation order does not matter.
  static TZqRandomLFSR Instance;
  return Instance;
}

// Random takes an int32_t count, so a longer request is split into chunks of 2^30 bytes; 3 * 2^30
// bytes take three calls. A Count of zero touches nothing.
void RandomFill(uint8_t* Data, size_t Count) {
  constexpr size_t cChunk = size_t{1} << 30;
  while (Count > 0) {
    const size_t n = std::min(Count, cChunk);
    EncryptorRandom().Random(Data, static_cast<int32_t>(n));
    Data += n;
    Count -= n;
  }
}

// The bytes must be overwritten before clear(), because after it size() is zero and nothing would
// be wiped. The three overloads have to stand above TWiped: its destructor calls Wipe unqualified,
// and for standard library types a later overload in this namespace would not be found.
void Wipe(TBytes& Bytes) {
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

void Wipe(std::string& Text) {
  WipeMemory(Text.data(), Text.size());
  Text.clear();
}

void Wipe(std::u16string& Text) {
  WipeMemory(Text.data(), Text.size() * sizeof(char16_t));
  Text.clear();
}

// Wipes its buffer when it goes, whatever way the scope is left.
template <typename T>
struct TWiped {
  // Initialised in braces from a temporary, the value is built in place, so no second, unwiped
  // copy of it arises.
  T Value;
  ~TWiped() { Wipe(Value); }
};

// Works in two passes: the call with a null buffer measures, the second converts, and resize keeps
// just the units it reports. Input beyond UINT32_MAX bytes is cut there because the converter
// counts in 32 bits.
std::u16string Utf8ToUtf16(std::string_view Text) {
  const auto bytes = static_cast<uint32_t>(std::min<size_t>(Text.size(), UINT32_MAX));
  const uint32_t units = Utf8ToUnicodeSafe(nullptr, 0, Text.data(), bytes);
  std::u16string result(units, u'\0');
  if (units > 0) result.resize(Utf8ToUnicodeSafe(result.data(), units, Text.data(), bytes));
  return result;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  // One UTF-16 unit can need up to three UTF-8 bytes, so limiting the units to a quarter of the
  // 32-bit range keeps the byte count from overflowing.
  const auto units = static_cast<uint32_t>(std::min<size_t>(Text.size(), UINT32_MAX / 4));
  const uint32_t bytes = UnicodeToUtf8Safe(nullptr, 0, Text.data(), units);
  std::string result(bytes, '\0');
  if (bytes > 0) result.resize(UnicodeToUtf8Safe(result.data(), bytes, Text.data(), units));
  return result;
}

// Writes the low byte first whatever the host's byte order, so "A" (U+0041) gives 41 00. Key
// material and the stored password form are both built from these bytes; another order would
// change every derived key.
TBytes Utf16Bytes(std::u16string_view Text) {
  TBytes bytes(Text.size() * 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(Text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(Text[i] >> 8);
  }
  return bytes;
}

std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TQVEncryptionAlgorithm Algorithm) {
  switch (Algorithm) {
    case eaTripleDES:
      return std::make_unique<TCipher_3DES>();
    case eaBlowfish:
      return std::make_unique<TCipher_Blowfish>();
    // The three AES variants share one class; they differ only in the key length that
    // PrepareCipher picks.
    case eaAES128:
    case eaAES192:
    case eaAES256:
      return std::make_unique<TCipher_Rijndael>();
    case eaCast128:
      return std::make_unique<TCipher_Cast128>();
    case eaRC4:
      return std::make_unique<TCipher_RC4>();
  }
  // Reached only with a value outside the enumeration, since each case above returns.
  EncryptionAssert("Unknown encryption algorithm");
}

int32_t ClampCount(uint64_t Count) {
  return static_cast<int32_t>(std::min<uint64_t>(Count, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life and settings

TQVEncryptor::TQVEncryptor() {
  // The slots are indexed by the hash enumeration, which is how CurrentHashSize finds the chosen
  // hash. DeriveKeyMaterial walks the same array, so the slot order also fixes the order of the
  // key material.
  FHashes[haSHA1] = std::make_unique<THash_SHA1>();
  FHashes[haMD5] = std::make_unique<THash_MD5>();
  FHashes[haSHA2_256] = std::make_unique<THash_SHA2_256>();
  FHashes[haSHA2_512] = std::make_unique<THash_SHA2_512>();
}

TQVEncryptor::~TQVEncryptor() {
  Wipe(FPassword);
  Wipe(FKeyMaterial);
  Wipe(FKey);
  WipeMemory(FScratch.data(), FScratch.size());
}

// Inverts each byte, so applying it twice gives the input back: 0x41 becomes 0xBE, then 0x41
// again. DecodePassword relies on this and simply calls it.
TBytes TQVEncryptor::EncodePassword(std::span<const uint8_t> Data) {
  TBytes result(Data.begin(), Data.end());
  for (uint8_t& b : result) b = static_cast<uint8_t>(~b);
  return result;
}

TBytes TQVEncryptor::DecodePassword(std::span<const uint8_t> Data) { return EncodePassword(Data); }

void TQVEncryptor::SetEncryptionAlgorithm(TQVEncryptionAlgorithm Value) {
  if (Value > eaRC4) EncryptionAssert("Unknown encryption algorithm");
  if (Value == FEncryptionAlgorithm) return;
  FEncryptionAlgorithm = Value;
  // Only drops the cipher. The password, key material and explicit key stay, and the next
  // operation's PrepareCipher builds the new cipher from them; the material does not depend on the
  // algorithm.
  FreeCipher();
}

// A password and an explicit key exclude each other: setting one wipes the other. An unchanged
// password returns early, so setting an empty one while an explicit key is in use leaves that key
// alone. Clearing a password that was set ends in SInvalidKey from PrepareCipher, with the old
// password and key already gone.
void TQVEncryptor::SetPassword(std::string_view Value) {
  if (Value == FPassword) return;
  Wipe(FPassword);
  FPassword.assign(Value);
  Wipe(FKey);
  Wipe(FKeyMaterial);
  if (!FPassword.empty()) DeriveKeyMaterial();
  FreeCipher();
  PrepareCipher();
}

void TQVEncryptor::SetKeyRange(std::span<const uint8_t> Key, size_t Offset, size_t Count) {
  // Comparing Count with the remainder avoids the overflow that Offset + Count could have. With 10
  // bytes and Offset 4, Count may be at most 6. The check comes before any wipe, so a bad range
  // leaves the current key in place.
  if (Offset > Key.size() || Count > Key.size() - Offset)
    throw EArgumentOutOfRangeException(ResText(SListIndexError), {static_cast<int64_t>(Offset)});
  Wipe(FKey);
  // A Count of zero passes the range check but leaves no key, and as the password is wiped below,
  // PrepareCipher then raises SInvalidKey.
  FKey.assign(Key.begin() + static_cast<ptrdiff_t>(Offset),
              Key.begin() + static_cast<ptrdiff_t>(Offset + Count));
  Wipe(FPassword);
  Wipe(FKeyMaterial);
  FreeCipher();
  PrepareCipher();
}

// Hashes the password's UTF-16 bytes with each hash and joins the digests in slot order: 20 bytes
// for SHA-1, 16 for MD5, 32 and 64 for the SHA-2 pair, 132 in all. PrepareCipher uses a prefix as
// the key, so reordering the hashes would make existing values undecryptable.
void TQVEncryptor::DeriveKeyMaterial() {
  TWiped<std::u16string> text{Utf8ToUtf16(FPassword)};
  TWiped<TBytes> bytes{Utf16Bytes(text.Value)};
  Wipe(FKeyMaterial);
  for (auto& hash : FHashes) {
    hash->Initialize();
    TWiped<TBytes> digest{hash->ComputeHash(bytes.Value)};
    FKeyMaterial.insert(FKeyMaterial.end(), digest.Value.begin(), digest.Value.end());
    // The hash keeps its last digest: a digest of the password must not outlive this call.
    Wipe(hash->HashValue);
    hash->Initialize();
  }
}

void TQVEncryptor::FreeCipher() { FCipher.reset(); }

size_t TQVEncryptor::CurrentHashSize() const {
  return FDataHeader == ehTagAndHash ? static_cast<size_t>(FHashes[FHashAlgorithm]->GetHashSize())
                                     : 0;
}

// Called at the start of each encryption or decryption and after each key change. It builds the
// cipher if there is none and gives it a key: the explicit key first, otherwise a prefix of the
// key material. A cipher that already has its key is left as it is, except RC4.
void TQVEncryptor::PrepareCipher() {
  if (FHashAlgorithm > haSHA2_512) EncryptionAssert("Unknown hash algorithm");
  if (!FCipher) {
    FCipher = CreateCipher(FEncryptionAlgorithm);
    FCipher->SetMode(cmCBC);
  }
  // RC4 restarts from the key schedule on every operation.
  if (FCipher->IsInitialized() && FEncryptionAlgorithm != eaRC4) return;
  if (!FKey.empty()) {
    FCipher->SetKey(FKey);
    return;
  }
  if (FPassword.empty()) throw Exception(DAConsts::SInvalidKey);
  size_t k = 0;
  switch (FEncryptionAlgorithm) {
    case eaAES128:
      k = 16;
      break;
    case eaAES192:
      k = 24;
      break;
    case eaAES256:
      k = 32;
      break;
    default:
      // Other ciphers take their longest legal key, converted from bits to bytes: 192 bits give
      // 24.
      k = static_cast<size_t>(FCipher->GetLegalKeySizes().MaxSize / 8);
      break;
  }
  // Caps the prefix at 32 bytes; a cipher whose longest key is 448 bits would give 56 and is cut
  // to 32. The limit is part of how keys are derived, so changing it would alter the key for such
  // ciphers.
  k = std::min<size_t>(k, 32);
  FCipher->SetKey(std::span<const uint8_t>(FKeyMaterial.data(), k));
}

void TQVEncryptor::SetValueIV(const uint8_t* IV8) {
  // A cipher with blocks longer than 8 bytes takes the 8 bytes and zeros.
  std::array<uint8_t, 64> iv{};
  std::memcpy(iv.data(), IV8, cEncIVSize);
  // The cipher expects exactly one block of IV, so the span is cut to the block size; with 16-byte
  // blocks that is the 8 stored bytes and 8 zeros.
  FCipher->SetIV(std::span<const uint8_t>(iv.data(), static_cast<size_t>(FCipher->GetBlockSize())));
}

// ---------------------------------------------------------------------------------------------
// Encryption

void TQVEncryptor::EncryptBuffer(TBytes& Result, const void* Data, uint32_t& Size) {
  PrepareCipher();
  if (Data == nullptr && Size != 0) EncryptionAssert("Data is nil");
  const auto* src = static_cast<const uint8_t*>(Data);
  switch (FDataHeader) {
    case ehTagAndHash:
    case ehTag: {
      const uint64_t l = Size, h = CurrentHashSize();
      const auto b = static_cast<uint64_t>(FCipher->GetBlockSize());
      // Rounds length field, data and digest up to whole blocks, always adding at least one byte
      // of padding. For 5 bytes with 16-byte blocks and a 20-byte digest, (5 + 8 + 20) / 16 + 1 =
      // 3, so d is 48 and the result 72 bytes. The region is then 28 bytes, 15 of them padding.
      const uint64_t d = b * ((l + 8 + h) / b + 1);
      if (cEncHeaderSize + d > UINT32_MAX) throw Exception(DAConsts::SInvalidEncDataSize);
      Result.assign(cEncHeaderSize + d, 0);
      uint8_t* p = Result.data();
      std::memcpy(p, cEncDataTag.data(), cEncDataTag.size());
      RandomFill(p + 16, cEncIVSize);
      SetValueIV(p + 16);
      WriteUInt32(p, 24, cEncFormatMarker);
      WriteUInt32(p, 28, Size);
      if (l > 0) std::memcpy(p + 32, src, l);
      const uint64_t regionEnd = cEncHeaderSize + d - h;
      RandomFill(p + 32 + l, regionEnd - 32 - l);
      if (h > 0) {
        THashAlgorithm& hash = CurrentHash();
        hash.Initialize();
        // The digest covers the plain data, so it must be taken before the in-place encryption
        // below overwrites it.
        const TBytes digest = hash.ComputeHashRange(std::span<const uint8_t>(p + 32, l), 0, l);
        std::memcpy(p + regionEnd, digest.data(), h);
      }
      FCipher->Encrypt(p + cEncHeaderSize, p + cEncHeaderSize, regionEnd - cEncHeaderSize);
      Size = static_cast<uint32_t>(Result.size());
      return;
    }
    case ehNone:
      Result.assign(src, src + Size);
      if (Size == 0) return;
      // No IV is stored in this form, so each value starts from the cleared IV; DecryptValue
      // clears it in the same way.
      FCipher->ClearIV();
      FCipher->Encrypt(Result.data(), Result.data(), Result.size());
      return;
  }
  EncryptionAssert("Unknown data header");
}

void TQVEncryptor::EncryptValue(Variant& Value, const void* Data, uint16_t DataType,
                                uint32_t& Size) {
  TBytes bytes;
  EncryptBuffer(bytes, Data, Size);
  const size_t n = bytes.size();
  // The widest form below needs four bytes per encrypted byte, so the limit of INT32_MAX / 4 keeps
  // each size within 32 bits. Value is still untouched when this raises.
  const auto count = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX / 4));
  if (static_cast<size_t>(count) != n) throw Exception(DAConsts::SInvalidEncDataSize);
  switch (DataType) {
    case fdtString: {
      std::string hex(2 * n, '\0');
      BinToHexAnsi(bytes.data(), hex.data(), count);
      Value = Variant(hex);
      Size = static_cast<uint32_t>(2 * n);
      return;
    }
    case fdtWideString: {
      std::u16string hex(2 * n, u'\0');
      BinToHexWide(bytes.data(), hex.data(), count);
      Value = Variant(hex);
      Size = static_cast<uint32_t>(2 * n);
      return;
    }
    case fdtBytes:
      Value = Variant::FromBytes(bytes);
      Size = static_cast<uint32_t>(n);
      return;
    case fdtMemo: {
      TBytes hex(2 * n);
      BinToHexAnsi(bytes.data(), reinterpret_cast<char*>(hex.data()), count);
      Value = Variant::FromBytes(hex);
      Size = static_cast<uint32_t>(2 * n);
      return;
    }
    case fdtWideMemo: {
      std::u16string hex(2 * n, u'\0');
      BinToHexWide(bytes.data(), hex.data(), count);
      Value = Variant::FromBytes(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hex.data()), 4 * n));
      // Counted in bytes, whereas fdtWideString reports characters: 40 encrypted bytes give 160
      // here and 80 there.
      Size = static_cast<uint32_t>(4 * n);
      return;
    }
    default:
      throw Exception(DAConsts::SEncryptionNotSupported, {IntToStr(DataType)});
  }
}

// ---------------------------------------------------------------------------------------------
// Decryption

bool TQVEncryptor::RecognizeText(void* Data, uint16_t DataType, uint32_t& Size) {
  const bool wide = DataType == fdtWideString || DataType == fdtWideMemo;
  if (DataType == fdtString) Size = static_cast<uint32_t>(std::strlen(static_cast<char*>(Data)));
  if (DataType == fdtWideString)
    Size = static_cast<uint32_t>(WideStrLength(static_cast<char16_t*>(Data)));
  if (Size < 2 * cEncDataTag.size()) return false;
  // The first 32 characters are decoded into the scratch buffer, not in place, so that a value
  // without the tag keeps its text.
  const int32_t tag = wide ? HexToBinWide(static_cast<const char16_t*>(Data), FScratch.data(), 16)
                           : HexToBinAnsi(static_cast<const char*>(Data), FScratch.data(), 16);
  const bool tagged = tag == 16 && std::memcmp(FScratch.data(), cEncDataTag.data(), 16) == 0;
  WipeMemory(FScratch.data(), 16);
  if (!tagged) return false;
  const int32_t pairs = ClampCount(Size / 2);
  // Decoding over the source works because each byte written replaces at least two bytes already
  // read.
  Size = static_cast<uint32_t>(wide ? HexToBinWide(static_cast<const char16_t*>(Data), Data, pairs)
                                    : HexToBinAnsi(static_cast<const char*>(Data), Data, pairs));
  return true;
}

// Undoes EncryptBuffer's tagged form within the caller's buffer, leaving the plain data at its
// start. The caller must have matched the tag and called PrepareCipher.
void TQVEncryptor::DecryptTagged(uint8_t* Data, uint16_t DataType, uint32_t& Size,
                                 TQVDecryptedDataType& Status) {
  const size_t h = CurrentHashSize();
  const auto b = static_cast<size_t>(FCipher->GetBlockSize());
  // The smallest value has 24 bytes of header, 8 of marker and length, and the digest. This also
  // keeps the later subtraction e - 8 from going below zero.
  if (Size < h + 32) throw Exception(DAConsts::SInvalidEncDataSize);
  const size_t available = Size - cEncHeaderSize;
  size_t r = available;
  SetValueIV(Data + 16);
  if (DataType == fdtBytes) {
    // A fixed-length bytes column may have padded the value with zeros.
    while (r > b && Data[cEncHeaderSize + r - 1] == 0) --r;
    // Trimming may also remove zeros that belong to the value's last block, so the length is
    // rounded back up. With 16-byte blocks, 48 real bytes ending in one zero and 8 of column
    // padding trim to 47 and return to 48.
    r = (r + b - 1) / b * b;
    // Rounding up must stay inside the value and leave room for marker, length and digest.
    if (r > available || r < h + 8) throw Exception(DAConsts::SInvalidEncDataSize);
  }
  if (r % b != 0) throw Exception(DAConsts::SInvalidEncDataSize);
  const size_t e = r - h;
  const size_t first = std::min(b, e);
  uint8_t* region = Data + cEncHeaderSize;
  // The first block goes to scratch because it holds the length, which has to be checked before
  // anything in Data is overwritten.
  FCipher->Decrypt(region, FScratch.data(), first);
  const uint32_t l = ReadUInt32(FScratch.data(), 4);
  // A length larger than the region can hold usually means the wrong key or damaged data.
  if (e - 8 < l) {
    WipeMemory(FScratch.data(), FScratch.size());
    throw EInvalidEncData(DAConsts::SInvalidEncData);
  }
  const size_t firstPlain = std::min<size_t>(l, first - 8);
  std::memcpy(Data, FScratch.data() + 8, firstPlain);
  WipeMemory(FScratch.data(), FScratch.size());
  if (l > firstPlain) {
    FCipher->Decrypt(region + b, region + b, e - b);
    // The ranges can overlap, hence memmove. For 20 bytes with 16-byte blocks, 8 come from the
    // first block and 12 from here. As l is at most e - 8, the plain data ends before region + e
    // and the stored digest is still intact for the comparison below.
    std::memmove(Data + firstPlain, region + b, l - firstPlain);
  }
  Status = ddtDecrypted;
  Size = l;
  if (h == 0) return;
  THashAlgorithm& hash = CurrentHash();
  hash.Initialize();
  const TBytes digest = hash.ComputeHashRange(std::span<const uint8_t>(Data, l), 0, l);
  if (ConstantTimeEqual(digest.data(), region + e, h)) return;
  switch (FInvalidHashAction) {
    case ihFail:
      throw EInvalidHash(DAConsts::SInvalidHash);
    case ihSkipData:
      // The value is reported as empty with ddtError; ihIgnoreError instead keeps the data and the
      // ddtDecrypted status set above.
      Size = 0;
      Status = ddtError;
      return;
    case ihIgnoreError:
      return;
  }
}

void TQVEncryptor::DecryptBlob(TBlob& Blob, uint32_t& Size, TQVDecryptedDataType& Status) {
  // The pieces are joined first: piece sizes need not be multiples of the block size, and only
  // the value's true last partial block takes the XOR rule.
  TWiped<TBytes> joined{Blob.GetAsBytes()};
  Size = static_cast<uint32_t>(joined.Value.size());
  if (FDataHeader == ehNone) {
    if (Size > 0) FCipher->Decrypt(joined.Value.data(), joined.Value.data(), Size);
  } else {
    // Without the tag the blob is left as it is, and Status keeps the ddtNonEncrypted set by
    // DecryptValue.
    if (Size < 16 || std::memcmp(joined.Value.data(), cEncDataTag.data(), 16) != 0) return;
    DecryptTagged(joined.Value.data(), fdtBlob, Size, Status);
    joined.Value.resize(Size);
  }
  // The blob is written only after decryption succeeds, so an exception leaves its content
  // unchanged. A digest mismatch under ihSkipData stores an empty blob.
  Blob.SetAsBytes(joined.Value);
  Size = Blob.GetSize();
}

// Data is overwritten in place, or points to a TBlob for fdtBlob. Without a header nothing marks a
// value as encrypted, so each one is decrypted; with a header a value lacking the tag comes back
// as ddtNonEncrypted.
void TQVEncryptor::DecryptValue(void* Data, uint16_t DataType, uint32_t& Size,
                                TQVDecryptedDataType& Status) {
  PrepareCipher();
  if (Data == nullptr) EncryptionAssert("Data is nil");
  if (FDataHeader == ehNone) {
    Status = ddtDecrypted;
    FCipher->ClearIV();
    switch (DataType) {
      case fdtString:
        Size = static_cast<uint32_t>(
            HexToBinAnsi(static_cast<const char*>(Data), Data,
                         ClampCount(std::strlen(static_cast<const char*>(Data)) / 2)));
        break;
      case fdtWideString:
        Size = static_cast<uint32_t>(
            HexToBinWide(static_cast<const char16_t*>(Data), Data,
                         ClampCount(WideStrLength(static_cast<const char16_t*>(Data)) / 2)));
        break;
      case fdtMemo:
        Size = static_cast<uint32_t>(
            HexToBinAnsi(static_cast<const char*>(Data), Data, ClampCount(Size / 2)));
        break;
      case fdtWideMemo:
        Size = static_cast<uint32_t>(
            HexToBinWide(static_cast<const char16_t*>(Data), Data, ClampCount(Size / 2)));
        break;
      case fdtBlob:
        DecryptBlob(*static_cast<TBlob*>(Data), Size, Status);
        return;
      default:
        break;
    }
    // Reached with raw bytes: text types were decoded from hex above and Size is now the byte
    // count.
    if (Size > 0) FCipher->Decrypt(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data), Size);
    return;
  }
  if (FDataHeader != ehTagAndHash && FDataHeader != ehTag) EncryptionAssert("Unknown data header");
  Status = ddtNonEncrypted;
  switch (DataType) {
    case fdtString:
    case fdtMemo:
    case fdtWideString:
    case fdtWideMemo:
      if (!RecognizeText(Data, DataType, Size)) return;
      break;
    case fdtBytes:
      if (Size < 16 || std::memcmp(Data, cEncDataTag.data(), 16) != 0) return;
      break;
    case fdtBlob:
      DecryptBlob(*static_cast<TBlob*>(Data), Size, Status);
      return;
    default:
      throw Exception(DAConsts::SEncryptionNotSupported, {IntToStr(DataType)});
  }
  DecryptTagged(static_cast<uint8_t*>(Data), DataType, Size, Status);
}

// ---------------------------------------------------------------------------------------------
// The stored password form and the method references

std::string WriteEncryptedPassword(TQVEncryptor& Encryptor) {
  if (Encryptor.GetPassword().empty()) return {};
  TWiped<std::u16string> text{Utf8ToUtf16(Encryptor.GetPassword())};
  TWiped<TBytes> bytes{Utf16Bytes(text.Value)};
  TWiped<TBytes> encoded{Encryptor.EncodePassword(bytes.Value)};
  std::string hex(2 * encoded.Value.size(), '\0');
  BinToHexAnsi(encoded.Value.data(), hex.data(), ClampCount(encoded.Value.size()));
  return hex;
}

void ReadEncryptedPassword(TQVEncryptor& Encryptor, std::string_view Text) {
  TWiped<TBytes> bytes{TBytes(Text.size() / 2)};
  // The copy supplies a terminating zero, which a string_view need not have, and is wiped on exit.
  TWiped<std::string> hex{std::string(Text)};
  bytes.Value.resize(static_cast<size_t>(
      HexToBinAnsi(hex.Value.c_str(), bytes.Value.data(), ClampCount(bytes.Value.size()))));
  TWiped<TBytes> decoded{Encryptor.DecodePassword(bytes.Value)};
  TWiped<std::u16string> text{std::u16string(decoded.Value.size() / 2, u'\0')};
  for (size_t i = 0; i < text.Value.size(); ++i)
    text.Value[i] = static_cast<char16_t>(decoded.Value[2 * i] | (decoded.Value[2 * i + 1] << 8));
  TWiped<std::string> password{Utf16ToUtf8(text.Value)};
  // An empty Text arrives here as an empty password: it changes nothing if none is set and
  // otherwise raises SInvalidKey.
  Encryptor.SetPassword(password.Value);
}

// The returned function holds a reference, as do those of the two methods below, so the encryptor
// must outlive them. Later changes to its key or settings take effect in them.
TEncryptBufferMethod TQVEncryptorUtils::GetEncryptBufferMethod(TQVEncryptor& Encryptor) {
  return [&Encryptor](TBytes& Result, const void* Data, uint32_t& Size) {
    Encryptor.EncryptBuffer(Result, Data, Size);
  };
}

TEncryptValueMethod TQVEncryptorUtils::GetEncryptValueMethod(TQVEncryptor& Encryptor) {
  return [&Encryptor](Variant& Value, const void* Data, uint16_t DataType, uint32_t& Size) {
    Encryptor.EncryptValue(Value, Data, DataType, Size);
  };
}

TDecryptMethod TQVEncryptorUtils::GetDecryptMethod(TQVEncryptor& Encryptor) {
  return [&Encryptor](void* Data, uint16_t DataType, uint32_t& Size, TQVDecryptedDataType& Status) {
    Encryptor.DecryptValue(Data, DataType, Size, Status);
  };
}

}  // namespace tvx
