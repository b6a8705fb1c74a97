// The data encryptor: the encrypted value format's sizes and layout, keys, the page codec's
// same-length form, and decryption of damaged, foreign and padded values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "access/QVEncryption.h"
#include "common/TestTools.h"
#include "core/QVHash.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

constexpr TQVEncryptionAlgorithm cAlgorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                                  eaAES256,    eaCast128,  eaRC4};
constexpr TQVHashAlgorithm cHashes[] = {haSHA1, haMD5, haSHA2_256, haSHA2_512};

TBytes RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 gen(Seed);
  TBytes r(Count);
  for (uint8_t& b : r) b = static_cast<uint8_t>(gen());
  return r;
}

void Configure(TQVEncryptor& E, TQVEncryptionAlgorithm A, TQVHashAlgorithm H,
               TQVEncDataHeader Header, const std::string& Password = "secret") {
  E.SetEncryptionAlgorithm(A);
  E.SetHashAlgorithm(H);
  E.SetDataHeader(Header);
  E.SetPassword(Password);
}

TBytes Encrypt(TQVEncryptor& E, const TBytes& Plain) {
  TBytes out;
  uint32_t size = static_cast<uint32_t>(Plain.size());
  E.EncryptBuffer(out, Plain.data(), size);
  EXPECT_EQ(size, out.size());
  return out;
}

// Decrypts a bytes value in place; answers the plaintext, or the untouched bytes.
TBytes Decrypt(TQVEncryptor& E, TBytes Value, TQVDecryptedDataType& Status) {
  uint32_t size = static_cast<uint32_t>(Value.size());
  E.DecryptValue(Value.data(), fdtBytes, size, Status);
  Value.resize(size);
  return Value;
}

// Holds one blob reference.
struct TBlobRef {
  TBlob* Obj = new TBlob();
  ~TBlobRef() { TSharedObject::Release(Obj); }
};

void AppendPiece(TBlob& Blob, const uint8_t* Data, size_t Count) {
  PPieceHeader p = TBlob::AllocPiece(static_cast<int32_t>(Count));
  std::memcpy(TPieceHeader::Data(p), Data, Count);
  TPieceHeader::SetUsed(p, static_cast<int32_t>(Count));
  Blob.AppendPiece(p);
}

TEST(QVEncryptionFormat, SizesTagAndDigestPosition) {
  struct TCase {
    TQVEncryptionAlgorithm Algorithm;
    TQVHashAlgorithm Hash;
    TQVEncDataHeader Header;
    size_t Length;
    size_t Expected;
  };
  // clang-format off
  const TCase cases[] = {
      {eaBlowfish, haSHA1,     ehTagAndHash, 0,   56},
      {eaAES256,   haSHA2_256, ehTagAndHash, 100, 168},
      {eaBlowfish, haSHA1,     ehTag,        8,   48},
      {eaRC4,      haSHA2_512, ehTagAndHash, 1,   24 + 96},
      {eaAES128,   haMD5,      ehTagAndHash, 15,  24 + 48},
      {eaTripleDES, haMD5,     ehTag,        7,   24 + 16},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Algorithm) << "/" << int(c.Hash) << "/" << c.Length);
    TQVEncryptor e;
    Configure(e, c.Algorithm, c.Hash, c.Header);
    const TBytes plain = RandomBytes(c.Length, 7);
    const TBytes value = Encrypt(e, plain);
    ASSERT_EQ(value.size(), c.Expected);
    EXPECT_EQ(0, std::memcmp(value.data(), cEncDataTag.data(), 16));
    if (c.Header == ehTagAndHash) {
      std::unique_ptr<THashAlgorithm> h;
      if (c.Hash == haSHA1) h = std::make_unique<THash_SHA1>();
      if (c.Hash == haMD5) h = std::make_unique<THash_MD5>();
      if (c.Hash == haSHA2_256) h = std::make_unique<THash_SHA2_256>();
      if (c.Hash == haSHA2_512) h = std::make_unique<THash_SHA2_512>();
      const TBytes digest = h->ComputeHash(plain);
      EXPECT_EQ(0, std::memcmp(value.data() + value.size() - digest.size(), digest.data(),
                               digest.size()));
    }
    // The plaintext never stands in the clear part or unchanged in the region.
    if (c.Length >= 8) {
      EXPECT_EQ(std::search(value.begin(), value.end(), plain.begin(), plain.end()), value.end());
    }
  }
  // The digest of nothing fills bytes 36 to 55 of the empty Blowfish value.
  TQVEncryptor e;
  e.SetPassword("pw");
  const TBytes value = Encrypt(e, {});
  EXPECT_EQ(test::ToHex(std::span<const uint8_t>(value.data() + 36, 20)),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(QVEncryptionFormat, EveryAlgorithmHashAndHeaderRoundTrips) {
  for (TQVEncryptionAlgorithm a : cAlgorithms)
    for (TQVHashAlgorithm h : cHashes)
      for (TQVEncDataHeader header : {ehTagAndHash, ehTag})
        for (size_t len : {0u, 1u, 7u, 8u, 9u, 31u, 33u, 100u}) {
          SCOPED_TRACE(testing::Message()
                       << int(a) << "/" << int(h) << "/" << int(header) << "/" << len);
          TQVEncryptor e;
          Configure(e, a, h, header);
          const TBytes plain = RandomBytes(len, static_cast<uint32_t>(len + a));
          const TBytes first = Encrypt(e, plain);
          EXPECT_NE(first, Encrypt(e, plain)) << "a fresh IV and padding every time";
          TQVDecryptedDataType status = ddtNonEncrypted;
          EXPECT_EQ(Decrypt(e, first, status), plain);
          EXPECT_EQ(status, ddtDecrypted);
        }
}

TEST(QVEncryptionFormat, FieldTypeFormsDecryptBack) {
  TQVEncryptor e;
  e.SetDataHeader(ehTag);
  e.SetPassword("pw");
  const TBytes plain = RandomBytes(8, 3);
  struct TCase {
    uint16_t Type;
    uint32_t ExpectedSize;
  };
  const TCase cases[] = {
      {fdtString, 96}, {fdtWideString, 96}, {fdtBytes, 48}, {fdtMemo, 96}, {fdtWideMemo, 192}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    Variant value;
    uint32_t size = 8;
    e.EncryptValue(value, plain.data(), c.Type, size);
    EXPECT_EQ(size, c.ExpectedSize);
    TBytes stored;  // the field's bytes, zero-terminated for the text types
    if (c.Type == fdtString) {
      const std::string text = value.AsString();
      EXPECT_EQ(text.size(), 96u);
      EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      stored.assign(text.begin(), text.end());
      stored.push_back(0);
    } else if (c.Type == fdtWideString) {
      const std::u16string text = value.AsWideString();
      stored.resize(text.size() * 2 + 2);
      std::memcpy(stored.data(), text.data(), text.size() * 2);
    } else {
      stored = value.AsBytes();
      EXPECT_EQ(stored.size(), c.ExpectedSize);
    }
    // Memo sizes are given in characters.
    uint32_t decSize = c.Type == fdtWideMemo ? c.ExpectedSize / 2 : c.ExpectedSize;
    TQVDecryptedDataType status = ddtError;
    e.DecryptValue(stored.data(), c.Type, decSize, status);
    EXPECT_EQ(status, ddtDecrypted);
    ASSERT_EQ(decSize, 8u);
    EXPECT_EQ(0, std::memcmp(stored.data(), plain.data(), 8));
  }
  Variant value;
  uint32_t size = 8;
  EXPECT_EQ(
      test::MessageOf<Exception>([&] { e.EncryptValue(value, plain.data(), fdtInt32, size); }),
      "Data type can't be encrypted: 9");
  TQVDecryptedDataType status;
  TBytes any(64, 1);
  size = 64;
  EXPECT_EQ(test::MessageOf<Exception>([&] { e.DecryptValue(any.data(), fdtInt32, size, status); }),
            "Data type can't be encrypted: 9");
}

TEST(QVEncryptionKeys, KeyLengthsPerAlgorithm) {
  struct TCase {
    TQVEncryptionAlgorithm Algorithm;
    int32_t KeyBytes;
  };
  const TCase cases[] = {{eaAES128, 16},    {eaAES192, 24},  {eaAES256, 32}, {eaBlowfish, 32},
                         {eaTripleDES, 24}, {eaCast128, 16}, {eaRC4, 32}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Algorithm));
    TQVEncryptor e;
    e.SetEncryptionAlgorithm(c.Algorithm);
    e.SetPassword("abc");
    ASSERT_NE(e.GetCipher(), nullptr);
    EXPECT_EQ(e.GetCipher()->GetKeySize(), c.KeyBytes);
    EXPECT_EQ(e.GetKeyMaterial().size(), 132u);
  }
}

TEST(QVEncryptionKeys, MissingKeyAndPasswordForms) {
  const std::string invalidKey = "Key is invalid. Set Key or Password first";
  TQVEncryptor e;
  const TBytes plain = {1, 2, 3};
  uint32_t size = 3;
  TBytes out;
  EXPECT_EQ(test::MessageOf<Exception>([&] { e.EncryptBuffer(out, plain.data(), size); }),
            invalidKey);
  e.SetPassword("abc");
  const TSymmetricAlgorithm* cipher = e.GetCipher();
  e.SetPassword("abc");
  EXPECT_EQ(e.GetCipher(), cipher) << "the same password changes nothing";
  EXPECT_EQ(test::MessageOf<Exception>([&] { e.SetPassword(""); }), invalidKey);
  EXPECT_TRUE(e.GetKeyMaterial().empty());
  EXPECT_EQ(test::MessageOf<Exception>([&] { e.EncryptBuffer(out, plain.data(), size); }),
            invalidKey);

  // A key given as is works without a password, and an empty one does not.
  const TBytes key = RandomBytes(40, 1);
  e.SetEncryptionAlgorithm(eaAES128);
  e.SetKeyRange(key, 4, 16);
  EXPECT_EQ(e.GetPassword(), "");
  TQVDecryptedDataType status;
  EXPECT_EQ(Decrypt(e, Encrypt(e, plain), status), plain);
  EXPECT_EQ(test::MessageOf<Exception>([&] { e.SetKey(key, 0); }), invalidKey);
  EXPECT_NE(test::MessageOf<Exception>([&] { e.SetKeyRange(key, 30, 16); }), "(no exception)");

  // The stored password form.
  TQVEncryptor f;
  f.SetPassword("abc");
  EXPECT_EQ(WriteEncryptedPassword(f), "9EFF9DFF9CFF");
  TQVEncryptor g;
  ReadEncryptedPassword(g, "9EFF9DFF9CFF");
  EXPECT_EQ(g.GetPassword(), "abc");
  f.SetPassword("pässwörd");
  ReadEncryptedPassword(g, WriteEncryptedPassword(f));
  EXPECT_EQ(g.GetPassword(), "pässwörd");
  EXPECT_EQ(Decrypt(g, Encrypt(f, plain), status), plain);
}

TEST(QVEncryptionKeys, AlgorithmChangeRekeysAndWrongPasswordIsCaught) {
  TQVEncryptor e;
  e.SetPassword("abc");
  const TBytes plain = RandomBytes(20, 2);
  const TBytes blowfish = Encrypt(e, plain);
  e.SetEncryptionAlgorithm(eaAES256);
  EXPECT_EQ(e.GetCipher(), nullptr);
  const TBytes aes = Encrypt(e, plain);
  EXPECT_EQ(aes.size(), 24u + 64u);
  TQVDecryptedDataType status;
  EXPECT_EQ(Decrypt(e, aes, status), plain);
  e.SetEncryptionAlgorithm(eaBlowfish);
  EXPECT_EQ(Decrypt(e, blowfish, status), plain);

  // Wrong password: the length field fails, or (rarely) it passes and the digest fails; never
  // a decryption.
  TQVEncryptor wrong;
  wrong.SetPassword("abd");
  wrong.SetInvalidHashAction(ihSkipData);
  int corrupt = 0, skipped = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    const TBytes value = Encrypt(e, RandomBytes(i % 40, i));
    try {
      const TBytes got = Decrypt(wrong, value, status);
      EXPECT_EQ(status, ddtError);
      EXPECT_TRUE(got.empty());
      ++skipped;
    } catch (const EInvalidEncData& x) {
      EXPECT_EQ(x.Message, "Encrypted data is corrupt");
      ++corrupt;
    }
  }
  EXPECT_EQ(corrupt + skipped, 300);
  EXPECT_GT(corrupt, 0);
}

TEST(QVEncryptionNone, SameLengthRepeatableReversible) {
  for (TQVEncryptionAlgorithm a : cAlgorithms)
    for (size_t len : {1u, 7u, 8u, 9u, 4099u}) {
      SCOPED_TRACE(testing::Message() << int(a) << "/" << len);
      TQVEncryptor e;
      Configure(e, a, haSHA1, ehNone);
      const TBytes plain = RandomBytes(len, static_cast<uint32_t>(len));
      const TBytes first = Encrypt(e, plain);
      ASSERT_EQ(first.size(), len);
      EXPECT_NE(first, plain);
      EXPECT_EQ(Encrypt(e, plain), first);
      TQVDecryptedDataType status = ddtError;
      EXPECT_EQ(Decrypt(e, first, status), plain);
      EXPECT_EQ(status, ddtDecrypted);
      // A second encryptor with the same password reads it too.
      TQVEncryptor other;
      Configure(other, a, haSHA1, ehNone);
      EXPECT_EQ(Decrypt(other, first, status), plain);
    }
  TQVEncryptor e;
  Configure(e, eaBlowfish, haSHA1, ehNone);
  TBytes out;
  uint32_t size = 0;
  e.EncryptBuffer(out, nullptr, size);
  EXPECT_TRUE(out.empty());
}

TEST(QVEncryptionNone, RC4IgnoresEarlierOperations) {
  for (TQVEncDataHeader header : {ehNone, ehTagAndHash}) {
    SCOPED_TRACE(int(header));
    TQVEncryptor e;
    Configure(e, eaRC4, haSHA1, header);
    const TBytes plain = RandomBytes(77, 5);
    const TBytes value = Encrypt(e, plain);
    for (int i = 0; i < 3; ++i) Encrypt(e, RandomBytes(50 + i, 9));
    TQVDecryptedDataType status;
    EXPECT_EQ(Decrypt(e, value, status), plain);
    EXPECT_EQ(Decrypt(e, value, status), plain);
    if (header == ehNone) {
      EXPECT_EQ(Encrypt(e, plain), value);
    }
  }
}

TEST(QVEncryptionDamage, DigestActionsAndForeignValues) {
  TQVEncryptor e;
  e.SetPassword("pw");
  const TBytes plain = RandomBytes(30, 11);
  TBytes value = Encrypt(e, plain);
  value.back() ^= 0x01;  // a digest byte
  TQVDecryptedDataType status;
  EXPECT_EQ(test::MessageOf<Exception>([&] { Decrypt(e, value, status); }),
            "Encrypted data is corrupt - Invalid hash");
  EXPECT_THROW(Decrypt(e, value, status), EInvalidHash);
  e.SetInvalidHashAction(ihIgnoreError);
  EXPECT_EQ(Decrypt(e, value, status), plain);
  EXPECT_EQ(status, ddtDecrypted);
  e.SetInvalidHashAction(ihSkipData);
  EXPECT_TRUE(Decrypt(e, value, status).empty());
  EXPECT_EQ(status, ddtError);

  // Values without the tag stay as they are.
  const TBytes short15(cEncDataTag.begin(), cEncDataTag.begin() + 15);
  EXPECT_EQ(Decrypt(e, short15, status), short15);
  EXPECT_EQ(status, ddtNonEncrypted);
  std::string text = test::ToHex(std::span<const uint8_t>(cEncDataTag)).substr(0, 31);
  uint32_t size = 0;
  std::string copy = text;
  e.DecryptValue(copy.data(), fdtString, size, status);
  EXPECT_EQ(status, ddtNonEncrypted);
  EXPECT_EQ(copy, text);
  std::string plainText = "just some text that is long enough to be checked";
  copy = plainText;
  e.DecryptValue(copy.data(), fdtString, size, status);
  EXPECT_EQ(status, ddtNonEncrypted);
  EXPECT_EQ(copy, plainText);
}

TEST(QVEncryptionDamage, PaddedTruncatedAndShortValues) {
  for (TQVEncryptionAlgorithm a : {eaBlowfish, eaAES256}) {
    SCOPED_TRACE(int(a));
    TQVEncryptor e;
    Configure(e, a, haSHA1, ehTagAndHash);
    const TBytes plain = RandomBytes(21, 13);
    const TBytes value = Encrypt(e, plain);
    TQVDecryptedDataType status;
    // Zero padding up to a fixed column length is ignored.
    TBytes padded = value;
    padded.resize(value.size() + 29, 0);
    EXPECT_EQ(Decrypt(e, padded, status), plain);

    const std::string badSize = "Invalid encrypted data size";
    // A value cut inside its region must not be read beyond its end.
    TBytes cut(value.begin(), value.end() - 3);
    if (cut.back() == 0) cut.back() = 1;
    EXPECT_EQ(test::MessageOf<Exception>([&] { Decrypt(e, cut, status); }), badSize);
    // Shorter than the digest and the first 8 encrypted bytes.
    TBytes tiny(value.begin(), value.begin() + 20 + 31);
    EXPECT_EQ(test::MessageOf<Exception>([&] { Decrypt(e, tiny, status); }), badSize);
    // Zeros that swallow the digest leave too little.
    TBytes zeros(value.begin(), value.begin() + 24);
    zeros.resize(24 + 40, 0);
    zeros[24] = 1;
    EXPECT_EQ(test::MessageOf<Exception>([&] { Decrypt(e, zeros, status); }), badSize);
    // The text form of a cut value: its region is no multiple of the block.
    Variant text;
    uint32_t size = static_cast<uint32_t>(plain.size());
    e.EncryptValue(text, plain.data(), fdtString, size);
    std::string hex = text.AsString();
    hex.resize(hex.size() - 6);
    EXPECT_EQ(
        test::MessageOf<Exception>([&] { e.DecryptValue(hex.data(), fdtString, size, status); }),
        badSize);
  }
}

TEST(QVEncryptionBlob, PiecesOfAnyLengthDecrypt) {
  for (TQVEncDataHeader header : {ehTagAndHash, ehNone}) {
    for (TQVEncryptionAlgorithm a : {eaBlowfish, eaAES128, eaRC4}) {
      SCOPED_TRACE(testing::Message() << int(header) << "/" << int(a));
      TQVEncryptor e;
      Configure(e, a, haSHA2_256, header);
      const TBytes plain = RandomBytes(301, 17);
      const TBytes value = Encrypt(e, plain);
      TBlobRef blob;
      // A 7-byte first piece, then odd-sized ones: no piece ends on a block boundary.
      size_t pos = 0;
      for (size_t n : {7u, 13u, 50u, 99u}) {
        AppendPiece(*blob.Obj, value.data() + pos, n);
        pos += n;
      }
      AppendPiece(*blob.Obj, value.data() + pos, value.size() - pos);
      uint32_t size = 0;
      TQVDecryptedDataType status = ddtError;
      e.DecryptValue(blob.Obj, fdtBlob, size, status);
      EXPECT_EQ(status, ddtDecrypted);
      EXPECT_EQ(size, plain.size());
      EXPECT_EQ(blob.Obj->GetAsBytes(), plain);
    }
  }
  // A blob without the tag is left alone.
  TQVEncryptor e;
  e.SetPassword("pw");
  TBlobRef blob;
  const TBytes other = RandomBytes(40, 1);
  AppendPiece(*blob.Obj, other.data(), other.size());
  uint32_t size = 0;
  TQVDecryptedDataType status = ddtError;
  e.DecryptValue(blob.Obj, fdtBlob, size, status);
  EXPECT_EQ(status, ddtNonEncrypted);
  EXPECT_EQ(blob.Obj->GetAsBytes(), other);
}

TEST(QVEncryptionMethods, BoundOperationsReachTheEncryptor) {
  TQVEncryptor e;
  e.SetPassword("pw");
  const TEncryptBufferMethod buffer = TQVEncryptorUtils::GetEncryptBufferMethod(e);
  const TEncryptValueMethod value = TQVEncryptorUtils::GetEncryptValueMethod(e);
  const TDecryptMethod decrypt = TQVEncryptorUtils::GetDecryptMethod(e);
  const TBytes plain = {9, 8, 7, 6};
  TBytes out;
  uint32_t size = 4;
  buffer(out, plain.data(), size);
  TQVDecryptedDataType status = ddtError;
  decrypt(out.data(), fdtBytes, size, status);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), 4));
  Variant v;
  size = 4;
  value(v, plain.data(), fdtBytes, size);
  TBytes bytes = v.AsBytes();
  decrypt(bytes.data(), fdtBytes, size, status);
  EXPECT_EQ(size, 4u);
}

}  // namespace
}  // namespace tvx
