// AES-GCM and ChaCha20-Poly1305 on every code path give the portable path's cipher text and
// tag: random keys, IV lengths, AAD of 0 to 64 bytes, every data length around the block and
// step edges up to 1100 bytes, 16 KiB and 1 MiB, on fresh objects and on one object reused;
// a tag one bit off is refused on every path; RFC 8439's AEAD vector on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipher.h"

namespace tvx {
namespace {

enum TKind { kAes128, kAes192, kAes256, kChaCha };

struct TPathCase {
  TKind Kind;
  int Path;  // TAesPath or TChaChaPath
};

std::string PathCaseName(const TPathCase& c) {
  static const char* kinds[] = {"Aes128Gcm", "Aes192Gcm", "Aes256Gcm", "ChaCha20Poly1305"};
  static const char* aes[] = {"Portable", "AesNi", "Vaes"};
  static const char* chacha[] = {"Portable", "SSSE3", "AVX2"};
  return std::string(kinds[c.Kind]) + "_" + (c.Kind == kChaCha ? chacha : aes)[c.Path];
}

bool Available(const TPathCase& c) {
  return c.Kind == kChaCha
             ? TCipher_Chacha20Poly1305::PathAvailable(static_cast<TChaChaPath>(c.Path))
             : TCipher_Rijndael::PathAvailable(static_cast<TAesPath>(c.Path));
}

std::unique_ptr<TSymmetricAlgorithm> Make(TKind Kind, int Path, const TBytes& Key) {
  std::unique_ptr<TSymmetricAlgorithm> c;
  if (Kind == kChaCha) {
    auto p = std::make_unique<TCipher_Chacha20Poly1305>();
    p->SetPath(static_cast<TChaChaPath>(Path));
    c = std::move(p);
  } else {
    auto p = std::make_unique<TCipher_Rijndael>();
    p->SetPath(static_cast<TAesPath>(Path));
    c = std::move(p);
  }
  c->SetMode(cmGCM);
  c->SetKey(Key);
  return c;
}

size_t KeyLength(TKind Kind) { return Kind == kAes128 ? 16 : Kind == kAes192 ? 24 : 32; }

TBytes Random(std::mt19937& Rng, size_t N) {
  TBytes b(N);
  for (auto& v : b) v = static_cast<uint8_t>(Rng());
  return b;
}

// Every length to 300, then the lengths around each multiple of 16 up to 1100 (the block,
// 64-byte, 128-byte and 8- and 16-block edges among them), then 16 KiB and 1 MiB.
std::vector<size_t> Lengths() {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 300; ++n) v.push_back(n);
  for (size_t m = 304; m <= 1104; m += 16)
    for (size_t n : {m - 1, m, m + 1})
      if (n <= 1100) v.push_back(n);
  v.push_back(16384);
  v.push_back(1 << 20);
  return v;
}

class AeadPaths : public ::testing::TestWithParam<TPathCase> {
 protected:
  void SetUp() override {
    if (!Available(GetParam()))
      GTEST_SKIP() << PathCaseName(GetParam()) << ": the CPU lacks "
                   << (GetParam().Kind == kChaCha
                           ? (GetParam().Path == ccAVX2 ? "AVX2" : "SSSE3")
                           : (GetParam().Path == apVaes ? "VAES/VPCLMULQDQ/AVX2"
                                                        : "AES-NI/PCLMULQDQ"));
  }
};

TEST_P(AeadPaths, SameBytesAsPortable) {
  const TPathCase pc = GetParam();
  std::mt19937 rng(1000 + pc.Kind * 10 + pc.Path);
  TBytes sharedKey = Random(rng, KeyLength(pc.Kind));
  auto shared = Make(pc.Kind, pc.Path, sharedKey);
  auto sharedRef = Make(pc.Kind, 0, sharedKey);
  int round = 0;
  for (size_t len : Lengths()) {
    ++round;
    const bool fresh = round % 3 == 0;
    const TBytes key = fresh ? Random(rng, KeyLength(pc.Kind)) : sharedKey;
    const size_t ivLength = pc.Kind == kChaCha || round % 4 != 0 ? 12 : 1 + rng() % 16;
    const TBytes iv = Random(rng, ivLength), aad = Random(rng, round % 65), data = Random(rng, len);
    SCOPED_TRACE("length " + std::to_string(len) + " AAD " + std::to_string(aad.size()) + " IV " +
                 std::to_string(ivLength) + (fresh ? " fresh" : " reused"));
    std::unique_ptr<TSymmetricAlgorithm> freshObj, freshRef;
    if (fresh) {
      freshObj = Make(pc.Kind, pc.Path, key);
      freshRef = Make(pc.Kind, 0, key);
    }
    TSymmetricAlgorithm& c = fresh ? *freshObj : *shared;
    TSymmetricAlgorithm& ref = fresh ? *freshRef : *sharedRef;
    TBytes out = data, want = data;
    for (TSymmetricAlgorithm* x : {&c, &ref}) {
      x->AAD = aad;
      x->SetIV(iv);
    }
    c.Encrypt(out);
    ref.Encrypt(want);
    ASSERT_EQ(out, want);
    ASSERT_EQ(c.GetTag(), ref.GetTag());
    uint8_t tag[16];
    c.GetTag(tag);
    ASSERT_EQ(TBytes(tag, tag + 16), ref.GetTag());
    c.SetIV(iv);
    c.SetExpectedTag(tag);
    c.Decrypt(out);
    ASSERT_EQ(out, data);
  }
}

TEST_P(AeadPaths, TagOneBitOffIsRefused) {
  const TPathCase pc = GetParam();
  std::mt19937 rng(7);
  const TBytes key = Random(rng, KeyLength(pc.Kind)), iv = Random(rng, 12);
  for (size_t len : {0u, 1u, 64u, 200u, 1024u, 5000u}) {
    for (int bit : {0, 77, 127}) {
      SCOPED_TRACE("length " + std::to_string(len) + " bit " + std::to_string(bit));
      auto c = Make(pc.Kind, pc.Path, key);
      c->AAD = Random(rng, 13);
      c->SetIV(iv);
      TBytes buf = Random(rng, len);
      c->Encrypt(buf);
      TBytes tag = c->GetTag();
      tag[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
      c->SetIV(iv);
      c->SetExpectedTag(tag);
      EXPECT_EQ(test::MessageOf([&] { c->Decrypt(buf); }), "Encrypted data is corrupt");
    }
  }
}

// The GCM vectors run on every AES path in RijndaelPaths.
class ChaChaPaths : public AeadPaths {};

TEST_P(ChaChaPaths, Rfc8439AeadVector) {
  const TPathCase pc = GetParam();
  // RFC 8439, section 2.8.2.
  auto c = Make(pc.Kind, pc.Path,
                test::HexBytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  c->AAD = test::HexBytes("50515253c0c1c2c3c4c5c6c7");
  c->SetIV(test::HexBytes("070000004041424344454647"));
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  TBytes buf(text.begin(), text.end());
  c->Encrypt(buf);
  EXPECT_EQ(test::ToHex(buf),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fa"
            "fb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4"
            "fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(test::ToHex(c->GetTag()), "1ae10b594f09e26a7e902ecbd0600691");
}

// cmCTR is the plain ChaCha20 stream from the current counter: every path leaves the same
// bytes and counter, also across the counter's wrap modulo 2^32 and over split calls.
TEST_P(ChaChaPaths, CtrStreamAndCounterAcrossTheWrap) {
  struct TProbe : TCipher_Chacha20Poly1305 {
    void SetCounter(uint32_t C) { WriteUInt32(IV.data(), 48, C); }
  };
  std::mt19937 rng(21);
  const TBytes key = Random(rng, 32), nonce = Random(rng, 12);
  for (uint32_t start : {0u, 0xFFFFFFF0u, 0xFFFFFFFDu}) {
    for (size_t len : {63u, 64u, 700u, 1500u}) {
      SCOPED_TRACE("counter " + std::to_string(start) + " length " + std::to_string(len));
      const TBytes data = Random(rng, len);
      TBytes out[2], iv[2];
      for (int k = 0; k < 2; ++k) {
        TProbe c;
        c.SetPath(k == 0 ? ccPortable : static_cast<TChaChaPath>(GetParam().Path));
        c.SetMode(cmCTR);
        c.SetKey(key);
        c.SetIV(nonce);
        c.SetCounter(start);
        out[k] = data;
        const size_t cut = len / 3 / 64 * 64;  // a split on a block edge keeps the stream
        c.EncryptRange(out[k], 0, cut, out[k], 0);
        c.EncryptRange(out[k], cut, len - cut, out[k], cut);
        iv[k] = c.GetIV();
      }
      EXPECT_EQ(out[1], out[0]);
      EXPECT_EQ(iv[1], iv[0]);
    }
  }
}

std::vector<TPathCase> AllPathCases() {
  std::vector<TPathCase> v;
  for (TKind k : {kAes128, kAes192, kAes256, kChaCha})
    for (int p = 0; p < 3; ++p) v.push_back({k, p});
  return v;
}

INSTANTIATE_TEST_SUITE_P(, AeadPaths, ::testing::ValuesIn(AllPathCases()),
                         [](const auto& Info) { return PathCaseName(Info.param); });
INSTANTIATE_TEST_SUITE_P(, ChaChaPaths,
                         ::testing::Values(TPathCase{kChaCha, ccPortable},
                                           TPathCase{kChaCha, ccSSSE3}, TPathCase{kChaCha, ccAVX2}),
                         [](const auto& Info) { return PathCaseName(Info.param); });

// The span form of GetTag: the tag of the message into the first 16 bytes, a shorter span
// refused, and outside GCM the same refusal as the TBytes form.
TEST(AeadSpanTag, WritesSixteenBytesAndRefusesShortSpansAndOtherModes) {
  for (TKind k : {kAes128, kChaCha}) {
    auto c = Make(k, 0, TBytes(KeyLength(k), 9));
    c->SetIV(TBytes(12, 1));
    TBytes buf(40, 2);
    c->Encrypt(buf);
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof(out));
    c->GetTag(std::span<uint8_t>(out, 20));
    EXPECT_EQ(TBytes(out, out + 16), c->GetTag());
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(test::MessageOf([&] { c->GetTag(std::span<uint8_t>(out, 15)); }),
              "Invalid input arguments");
  }
  TCipher_Rijndael cbc;
  cbc.SetKey(TBytes(16, 3));
  uint8_t out[16];
  EXPECT_EQ(test::MessageOf([&] { cbc.GetTag(out); }), "GCM mode must be used");
}

// The first ciphers of each class are made on eight threads at once: the path probes and
// tables are built once, and every thread's messages give the portable path's tag.
TEST(AeadThreads, FirstUseFromSeveralThreads) {
  const TBytes key(32, 0x11), iv(12, 0x22), data(3000, 0x33);
  TBytes want[2];
  for (int k = 0; k < 2; ++k) {
    auto ref = Make(k ? kChaCha : kAes256, 0, key);
    ref->SetIV(iv);
    TBytes buf = data;
    ref->Encrypt(buf);
    want[k] = ref->GetTag();
  }
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) {
        const int k = (t + i) % 2;
        std::unique_ptr<TSymmetricAlgorithm> c;
        if (k) {
          auto p = std::make_unique<TCipher_Chacha20Poly1305>();
          p->SetPath(static_cast<TChaChaPath>(i % 3));
          c = std::move(p);
        } else {
          auto p = std::make_unique<TCipher_Rijndael>();
          p->SetPath(static_cast<TAesPath>(i % 3));
          c = std::move(p);
        }
        c->SetMode(cmGCM);
        c->SetKey(key);
        c->SetIV(iv);
        TBytes buf = data;
        c->Encrypt(buf);
        if (c->GetTag() != want[k]) ++bad;
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
