// The algorithm factory and the cipher-suite, signature-scheme and named-group tables.
#include "transport/base/ZqAlgorithmSupport.h"

#include <algorithm>
#include <array>

#include "core/QVCipher.h"
#include "core/QVHash.h"

namespace tvx {

namespace {

using H = TZqHashAlgorithm;
using SA = TZqSymmetricAlgorithm;
using SG = TZqSignatureAlgorithm;
using P = TZqSSLProtocol;

// ---- Ciphers ----

struct TCipherRow {
  // The row stores only a function's address, which keeps the table a compile-time constant; the
  // class object is fetched when CreateCipher calls it.
  const TSymmetricAlgorithmClass& (*CipherClass)();
  TCipherMode Mode;
  // In bytes, and exact: CreateCipher rejects a key of any other length, so the 3DES row demands
  // 24 bytes.
  int32_t KeySize;
  // In bytes. It is also the length CreateCipher requires of an IV that is not empty.
  int32_t BlockSize;
  const char* OId;  // empty: no OID of its own
};

// clang-format off
constexpr TCipherRow cCiphers[] = {
    {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, "1.2.840.113549.3.7"},
    {&SymmetricClass<TCipher_Blowfish>, cmCBC, 16, 8, ""},
    {&SymmetricClass<TCipher_Cast128>, cmCBC, 16, 8, ""},
    {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, "2.16.840.1.101.3.4.1.2"},
    {&SymmetricClass<TCipher_Rijndael>, cmCBC, 24, 16, "2.16.840.1.101.3.4.1.22"},
    {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, "2.16.840.1.101.3.4.1.42"},
    {&SymmetricClass<TCipher_Rijndael>, cmCTR, 16, 16, ""},
    {&SymmetricClass<TCipher_Rijndael>, cmCTR, 24, 16, ""},
    {&SymmetricClass<TCipher_Rijndael>, cmCTR, 32, 16, ""},
};
// clang-format on
static_assert(std::size(cCiphers) == static_cast<size_t>(SA::saAES256_ctr) + 1);

// The enumeration value is the row index, so rows must stand in enumerator order. The assertion
// above proves only the number of rows; a row inserted in the wrong place would still compile and
// hand out another cipher's sizes and mode.
const TCipherRow& CipherRow(SA Algorithm) {
  auto i = static_cast<size_t>(Algorithm);
  // After the cast to an unsigned type this one comparison rejects values past the end and
  // negative ones alike.
  if (i >= std::size(cCiphers)) throw EZqError(TZqErrorCode::seInvalidCipherAlgorithm);
  return cCiphers[i];
}

// ---- Digests ----

struct THashRow {
  // Null in the haNone row, so it has to be tested before the call, as GetHashClass does.
  const THashAlgorithmClass& (*HashClass)();
  int32_t Size;
  const char* OId;
  const char* Name;
};

// clang-format off
constexpr THashRow cHashes[] = {
    {nullptr, 0, "", "NONE"},
    {&HashClass<THash_SHA1>, 20, "1.3.14.3.2.26", "SHA1"},
    {&HashClass<THash_SHA2_256>, 32, "2.16.840.1.101.3.4.2.1", "SHA256"},
    {&HashClass<THash_SHA2_512>, 64, "2.16.840.1.101.3.4.2.3", "SHA512"},
    {&HashClass<THash_SHA2_224>, 28, "2.16.840.1.101.3.4.2.4", "SHA224"},
    {&HashClass<THash_SHA2_384>, 48, "2.16.840.1.101.3.4.2.2", "SHA384"},
    {&HashClass<THash_MD5>, 16, "1.2.840.113549.2.5", "MD5"},
    {&HashClass<THash_MD4>, 16, "1.2.840.113549.2.4", "MD4"},
    {&HashClass<THash_MD2>, 16, "1.2.840.113549.2.2", "MD2"},
};
// clang-format on
static_assert(std::size(cHashes) == static_cast<size_t>(H::haMD2) + 1);

// Finds the row by position, as CipherRow does, but reports an unknown value as null so that each
// caller can raise its own error code. haNone is a real row, not null; callers that need a digest
// class or an OID have to reject it themselves.
const THashRow* FindHashRow(H Hash) {
  auto i = static_cast<size_t>(Hash);
  return i < std::size(cHashes) ? &cHashes[i] : nullptr;
}

// ---- Signature algorithms ----

struct TSignatureRow {
  // The search key. Unlike the cipher and digest tables, this one is searched rather than indexed,
  // so the order of its rows is free.
  SG Algorithm;
  const char* OId;
  // haNone where the identifier implies no digest: the plain RSA, DSA and EC entries and Ed25519.
  H Hash;
};

// clang-format off
constexpr TSignatureRow cSignatures[] = {
    {SG::saRSA_Encryption, "1.2.840.113549.1.1.1", H::haNone},
    {SG::saRSA_PSS_Encryption, "1.2.840.113549.1.1.10", H::haSHA1},
    {SG::saMD2_RSA_Encryption, "1.2.840.113549.1.1.2", H::haMD2},
    {SG::saMD4_RSA_Encryption, "1.2.840.113549.1.1.3", H::haMD4},
    {SG::saMD5_RSA_Encryption, "1.2.840.113549.1.1.4", H::haMD5},
    {SG::saSHA1_RSA_Encryption, "1.2.840.113549.1.1.5", H::haSHA1},
    {SG::saSHA224_RSA_Encryption, "1.2.840.113549.1.1.14", H::haSHA2_224},
    {SG::saSHA256_RSA_Encryption, "1.2.840.113549.1.1.11", H::haSHA2_256},
    {SG::saSHA384_RSA_Encryption, "1.2.840.113549.1.1.12", H::haSHA2_384},
    {SG::saSHA512_RSA_Encryption, "1.2.840.113549.1.1.13", H::haSHA2_512},
    {SG::saDSA, "1.2.840.10040.4.1", H::haNone},
    {SG::saDSA_SHA1, "1.2.840.10040.4.3", H::haSHA1},
    {SG::saDSA_SHA224, "2.16.840.1.101.3.4.3.1", H::haSHA2_224},
    {SG::saDSA_SHA256, "2.16.840.1.101.3.4.3.2", H::haSHA2_256},
    {SG::saEC, "1.2.840.10045.2.1", H::haNone},
    {SG::saECDSA_SHA1, "1.2.840.10045.4.1", H::haSHA1},
    {SG::saECDSA_SHA224, "1.2.840.10045.4.3.1", H::haSHA2_224},
    {SG::saECDSA_SHA256, "1.2.840.10045.4.3.2", H::haSHA2_256},
    {SG::saECDSA_SHA384, "1.2.840.10045.4.3.3", H::haSHA2_384},
    {SG::saECDSA_SHA512, "1.2.840.10045.4.3.4", H::haSHA2_512},
    {SG::saEd25519, "1.3.101.112", H::haNone},
};
// clang-format on

const TSignatureRow& SignatureRow(SG Algorithm) {
  for (const auto& row : cSignatures)
    if (row.Algorithm == Algorithm) return row;
  // Reached when an enumeration value has no row, so a new enumerator needs one here before either
  // of its lookups can work.
  throw EZqError(TZqErrorCode::seUnknownSignatureAlgorithm);
}

// ---- Cipher suites ----

constexpr TZqSSLProtocols cSsl3ToTls10{P::spSsl3, P::spTls1};
// Used by the single-DES suites, which stop short of TLS 1.2.
constexpr TZqSSLProtocols cSsl3ToTls11{P::spSsl3, P::spTls1, P::spTls11};
// Used by the 3DES and AES CBC suites with SHA-1 whose key exchange is anonymous DH, RSA or DHE.
constexpr TZqSSLProtocols cSsl3ToTls12{P::spSsl3, P::spTls1, P::spTls11, P::spTls12};
// The RC4 suites with ECDHE: the key exchange sets the lower limit and RC4 the upper one, which
// leaves a single version.
constexpr TZqSSLProtocols cTls10Only{P::spTls1};
// The ECDHE counterpart of the SHA-1 CBC range, without SSL 3.
constexpr TZqSSLProtocols cTls10ToTls12{P::spTls1, P::spTls11, P::spTls12};
// Besides the newer CBC suites this covers the GCM and ChaCha20 suites whose codes lie outside the
// 0x13xx block.
constexpr TZqSSLProtocols cTls12Only{P::spTls12};
// The 0x13xx suites name only a cipher and a hash, without key exchange or authentication, and are
// not shared with earlier versions.
constexpr TZqSSLProtocols cTls13Only{P::spTls13};

// One suite: its code on the wire, the two names NameToCipherAlgorithm accepts, and the record
// protection it selects. Row 0 stands for "no suite" and has a null CipherClass.
struct TSuiteRow {
  uint16_t Code;
  const char* Name;
  const char* IanaName;
  // Lengths are in bytes. 3DES_168 has 24, since its 168 effective bits are stored with parity in
  // 192, and DES_56 has 8 for the same reason. The IV length is 0 for RC4, the block size for CBC,
  // 4 for GCM in TLS 1.2, where the other 8 nonce bytes travel with each record, and 12 for
  // ChaCha20 and the TLS 1.3 suites. ChaCha20 rows carry cmGCM as their mode, so the mode alone
  // does not identify AES.
  TZqCipherDefinition Definition;
};

// One row per suite in enumeration order. SHA-256/384 CBC suites exist from TLS 1.2 on
// (RFC 5246, RFC 5289) and ECDHE suites from TLS 1.0 on (RFC 4492).
// clang-format off
constexpr TSuiteRow cSuites[] = {
    {0x0000, "None", "", {nullptr, cmCBC, 0, 0, H::haSHA1, {}}},
    {0x0018, "Anon_RC4_128_MD5", "TLS_DH_anon_WITH_RC4_128_MD5", {&SymmetricClass<TCipher_RC4>, cmECB, 16, 0, H::haMD5, cSsl3ToTls10}},
    {0x001B, "Anon_3DES_168_CBC_SHA", "TLS_DH_anon_WITH_3DES_EDE_CBC_SHA", {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, H::haSHA1, cSsl3ToTls12}},
    {0x0034, "Anon_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_128_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA1, cSsl3ToTls12}},
    {0x003A, "Anon_AES_256_CBC_SHA", "TLS_DH_anon_WITH_AES_256_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA1, cSsl3ToTls12}},
    {0x006C, "Anon_AES_128_CBC_SHA256", "TLS_DH_anon_WITH_AES_128_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA2_256, cTls12Only}},
    {0x006D, "Anon_AES_256_CBC_SHA256", "TLS_DH_anon_WITH_AES_256_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA2_256, cTls12Only}},
    {0x0004, "RSA_RC4_128_MD5", "TLS_RSA_WITH_RC4_128_MD5", {&SymmetricClass<TCipher_RC4>, cmECB, 16, 0, H::haMD5, cSsl3ToTls10}},
    {0x0005, "RSA_RC4_128_SHA", "TLS_RSA_WITH_RC4_128_SHA", {&SymmetricClass<TCipher_RC4>, cmECB, 16, 0, H::haSHA1, cSsl3ToTls10}},
    {0x0009, "RSA_DES_56_CBC_SHA", "TLS_RSA_WITH_DES_CBC_SHA", {&SymmetricClass<TCipher_1DES>, cmCBC, 8, 8, H::haSHA1, cSsl3ToTls11}},
    {0x000A, "RSA_3DES_168_CBC_SHA", "TLS_RSA_WITH_3DES_EDE_CBC_SHA", {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, H::haSHA1, cSsl3ToTls12}},
    {0x002F, "RSA_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_128_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA1, cSsl3ToTls12}},
    {0x0035, "RSA_AES_256_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA1, cSsl3ToTls12}},
    {0x003C, "RSA_AES_128_CBC_SHA256", "TLS_RSA_WITH_AES_128_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA2_256, cTls12Only}},
    {0x003D, "RSA_AES_256_CBC_SHA256", "TLS_RSA_WITH_AES_256_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA2_256, cTls12Only}},
    {0x009C, "RSA_AES_128_GCM_SHA256", "TLS_RSA_WITH_AES_128_GCM_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 16, 4, H::haSHA2_256, cTls12Only}},
    {0x009D, "RSA_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 32, 4, H::haSHA2_384, cTls12Only}},
    {0x0015, "DHE_RSA_DES_56_CBC_SHA", "TLS_DHE_RSA_WITH_DES_CBC_SHA", {&SymmetricClass<TCipher_1DES>, cmCBC, 8, 8, H::haSHA1, cSsl3ToTls11}},
    {0x0016, "DHE_RSA_3DES_168_CBC_SHA", "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, H::haSHA1, cSsl3ToTls12}},
    {0x0033, "DHE_RSA_AES_128_CBC_SHA", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA1, cSsl3ToTls12}},
    {0x0039, "DHE_RSA_AES_256_CBC_SHA", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA1, cSsl3ToTls12}},
    {0x0067, "DHE_RSA_AES_128_CBC_SHA256", "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA2_256, cTls12Only}},
    {0x006B, "DHE_RSA_AES_256_CBC_SHA256", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA2_256, cTls12Only}},
    {0x009E, "DHE_RSA_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 16, 4, H::haSHA2_256, cTls12Only}},
    {0x009F, "DHE_RSA_AES_256_GCM_SHA384", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 32, 4, H::haSHA2_384, cTls12Only}},
    {0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256", "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", {&SymmetricClass<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, H::haSHA2_256, cTls12Only}},
    {0xC011, "ECDHE_RSA_RC4_128_SHA", "TLS_ECDHE_RSA_WITH_RC4_128_SHA", {&SymmetricClass<TCipher_RC4>, cmECB, 16, 0, H::haSHA1, cTls10Only}},
    {0xC012, "ECDHE_RSA_3DES_168_CBC_SHA", "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, H::haSHA1, cTls10ToTls12}},
    {0xC013, "ECDHE_RSA_AES_128_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA1, cTls10ToTls12}},
    {0xC014, "ECDHE_RSA_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA1, cTls10ToTls12}},
    {0xC027, "ECDHE_RSA_AES_128_CBC_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA2_256, cTls12Only}},
    {0xC028, "ECDHE_RSA_AES_256_CBC_SHA384", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA2_384, cTls12Only}},
    {0xC02F, "ECDHE_RSA_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 16, 4, H::haSHA2_256, cTls12Only}},
    {0xC030, "ECDHE_RSA_AES_256_GCM_SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 32, 4, H::haSHA2_384, cTls12Only}},
    {0xCCA8, "ECDHE_RSA_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", {&SymmetricClass<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, H::haSHA2_256, cTls12Only}},
    {0xC007, "ECDHE_ECDSA_RC4_128_SHA", "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", {&SymmetricClass<TCipher_RC4>, cmECB, 16, 0, H::haSHA1, cTls10Only}},
    {0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", {&SymmetricClass<TCipher_3DES>, cmCBC, 24, 8, H::haSHA1, cTls10ToTls12}},
    {0xC009, "ECDHE_ECDSA_AES_128_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA1, cTls10ToTls12}},
    {0xC00A, "ECDHE_ECDSA_AES_256_CBC_SHA", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA1, cTls10ToTls12}},
    {0xC023, "ECDHE_ECDSA_AES_128_CBC_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 16, 16, H::haSHA2_256, cTls12Only}},
    {0xC024, "ECDHE_ECDSA_AES_256_CBC_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmCBC, 32, 16, H::haSHA2_384, cTls12Only}},
    {0xC02B, "ECDHE_ECDSA_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 16, 4, H::haSHA2_256, cTls12Only}},
    {0xC02C, "ECDHE_ECDSA_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 32, 4, H::haSHA2_384, cTls12Only}},
    {0xCCA9, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", {&SymmetricClass<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, H::haSHA2_256, cTls12Only}},
    {0x1301, "AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 16, 12, H::haSHA2_256, cTls13Only}},
    {0x1302, "AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", {&SymmetricClass<TCipher_Rijndael>, cmGCM, 32, 12, H::haSHA2_384, cTls13Only}},
    {0x1303, "CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", {&SymmetricClass<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, H::haSHA2_256, cTls13Only}},
};
// clang-format on
static_assert(std::size(cSuites) == static_cast<size_t>(cZqSSLCipherAlgorithmCount));

// The suite's enumeration value is its row index, so row order must follow the enumeration; the
// assertion above checks the count alone. caNone is a valid index and returns row 0 instead of
// raising an error.
const TSuiteRow& SuiteRow(TZqSSLCipherAlgorithm Algorithm) {
  auto i = static_cast<size_t>(Algorithm);
  if (i >= std::size(cSuites)) throw EZqError(TZqErrorCode::seInvalidCipherAlgorithm);
  return cSuites[i];
}

// Upper case, "-" as "_", without a leading "TLS_" and the first "WITH_".
std::string NormaliseSuiteName(std::string_view Name) {
  std::string s;
  s.reserve(Name.size());
  for (char c : Name) {
    if (c == '-') c = '_';
    // Plain ASCII arithmetic, independent of the locale: 'a' is 97 and becomes 65, 'A'. Other
    // bytes pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    s += c;
  }
  // This has to follow the loop, because the search is for upper case and an underscore: only then
  // is "-with-" found too. "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" becomes
  // "TLS_ECDHE_RSA_AES_128_GCM_SHA256" here and loses its "TLS_" on the next line, which gives our
  // own name.
  if (auto p = s.find("WITH_"); p != std::string::npos) s.erase(p, 5);
  if (s.starts_with("TLS_")) s.erase(0, 4);
  return s;
}

// ---- Signature schemes and named groups ----

// clang-format off
constexpr uint16_t cSignatureSchemeCodes[] = {
    0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805,
    0x0806, 0x0809, 0x080A, 0x080B, 0x0807, 0x0201, 0x0203,
};
// The curves must come first and the finite-field groups 256 to 260 last, because
// GroupCodeToECName searches only the leading cZqECNameCount entries. A position there is read
// both as a TZqECName and as a TZqKExNamedGroupType, so the two enumerations must agree on the
// order of the curves.
constexpr uint16_t cNamedGroupCodes[] = {
    29, 16, 17, 15, 19, 18, 21, 20, 23, 22, 24, 25, 2, 3, 1, 4,
    5, 7, 6, 8, 10, 9, 12, 11, 14, 13, 256, 257, 258, 259, 260,
};
// clang-format on
static_assert(std::size(cSignatureSchemeCodes) == static_cast<size_t>(cZqSSLSignatureSchemeCount));
// These assertions catch a missing or surplus code but not a swapped pair; the order has to be
// kept in step with the enumerations by hand.
static_assert(std::size(cNamedGroupCodes) == static_cast<size_t>(cZqKExNamedGroupCount));

}  // namespace

// ---- CipherFactory ----

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TZqSymmetricAlgorithm Algorithm,
                                                                 std::span<const uint8_t> Key,
                                                                 std::span<const uint8_t> IV) {
  // The lookup comes first, so an unknown algorithm is reported as such before the key and IV are
  // examined.
  const TCipherRow& row = CipherRow(Algorithm);
  // Sizes must match exactly; nothing is padded or cut. AES with a 32-byte key takes a 16-byte IV
  // or none at all. The check precedes Create, so no cipher object is made for bad input.
  if (Key.size() != static_cast<size_t>(row.KeySize) ||
      (!IV.empty() && IV.size() != static_cast<size_t>(row.BlockSize)))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  auto cipher = row.CipherClass().Create();
  cipher->SetMode(row.Mode);
  cipher->SetKey(Key);
  // An empty IV passes the size check but is not handed on; the cipher is then returned with only
  // its mode and key set.
  if (!IV.empty()) cipher->SetIV(IV);
  return cipher;
}

int32_t CipherFactory::GetCipherKeySize(TZqSymmetricAlgorithm Algorithm) {
  return CipherRow(Algorithm).KeySize;
}

int32_t CipherFactory::GetCipherBlockSize(TZqSymmetricAlgorithm Algorithm) {
  return CipherRow(Algorithm).BlockSize;
}

// Compares the text exactly and turns the matching position back into the enumeration value:
// "2.16.840.1.101.3.4.1.42" is found at index 5, AES CBC with a 32-byte key. An empty OId is
// refused before the search, since it would equal the field of a row that has no OID.
TZqSymmetricAlgorithm CipherFactory::OIdToCipherAlgorithm(std::string_view OId) {
  if (!OId.empty())
    for (size_t i = 0; i < std::size(cCiphers); ++i)
      if (OId == cCiphers[i].OId) return static_cast<SA>(i);
  throw EZqError(TZqErrorCode::seCipherNotSupported);
}

std::string CipherFactory::CipherAlgorithmToOId(TZqSymmetricAlgorithm Algorithm) {
  // Checks the range itself instead of calling CipherRow, so that an unknown value and a cipher
  // without an OID raise the same seCipherNotSupported.
  auto i = static_cast<size_t>(Algorithm);
  if (i >= std::size(cCiphers) || *cCiphers[i].OId == '\0')
    throw EZqError(TZqErrorCode::seCipherNotSupported);
  return cCiphers[i].OId;
}

const THashAlgorithmClass& CipherFactory::GetHashClass(TZqHashAlgorithm Hash) {
  const THashRow* row = FindHashRow(Hash);
  // Two cases end here: a value outside the table, which has no row, and haNone, which has a row
  // but no class to call.
  if (!row || !row->HashClass) throw EZqError(TZqErrorCode::seInvalidHashAlgorithm);
  return row->HashClass();
}

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TZqHashAlgorithm Hash) {
  return GetHashClass(Hash).Create();
}

// Unlike GetHashClass, this accepts haNone and answers 0, so a result of 0 does not mean that a
// digest can be created.
int32_t CipherFactory::GetHashSize(TZqHashAlgorithm Hash) {
  const THashRow* row = FindHashRow(Hash);
  if (!row) throw EZqError(TZqErrorCode::seInvalidHashAlgorithm);
  return row->Size;
}

std::string CipherFactory::HashAlgorithmToOId(TZqHashAlgorithm Hash) {
  const THashRow* row = FindHashRow(Hash);
  // haNone has a row without an OID and is refused together with values outside the table.
  if (!row || *row->OId == '\0') throw EZqError(TZqErrorCode::seUnknownHashAlgorithm);
  return row->OId;
}

// The reverse of HashAlgorithmToOId, again by position: "2.16.840.1.101.3.4.2.1" is found at index
// 2, SHA256. The empty string is excluded so that it cannot match the haNone row.
TZqHashAlgorithm CipherFactory::OIdToHashAlgorithm(std::string_view OId) {
  if (!OId.empty())
    for (size_t i = 0; i < std::size(cHashes); ++i)
      if (OId == cHashes[i].OId) return static_cast<H>(i);
  throw EZqError(TZqErrorCode::seUnknownHashAlgorithm);
}

TZqSignatureAlgorithm CipherFactory::OIdToSignatureAlgorithm(std::string_view OId) {
  if (!OId.empty())
    for (const auto& row : cSignatures)
      if (OId == row.OId) return row.Algorithm;
  throw EZqError(TZqErrorCode::seUnknownSignatureAlgorithm);
}

std::string CipherFactory::SignatureAlgorithmToOId(TZqSignatureAlgorithm Algorithm) {
  return SignatureRow(Algorithm).OId;
}

// haNone is an ordinary answer here, not an error. A caller that passes the result straight to
// CreateHash gets seInvalidHashAlgorithm for such algorithms, so it should test for haNone first.
TZqHashAlgorithm CipherFactory::SignatureAlgorithmToHashAlgorithm(TZqSignatureAlgorithm Algorithm) {
  return SignatureRow(Algorithm).Hash;
}

std::string CipherFactory::HashAlgorithmToName(TZqHashAlgorithm Hash) {
  const THashRow* row = FindHashRow(Hash);
  if (!row) throw EZqError(TZqErrorCode::seInvalidHashAlgorithm);
  return row->Name;
}

std::string CipherFactory::PublicKeyAlgorithmToName(TZqAsymmetricAlgorithm Algorithm) {
  // Every case returns, so the throw below is reached only by a value that is none of these three.
  // Having no default lets compilers that check switches warn about a new enumerator.
  switch (Algorithm) {
    case TZqAsymmetricAlgorithm::aaDSA:
      return "DSA";
    case TZqAsymmetricAlgorithm::aaRSA:
      return "RSA";
    case TZqAsymmetricAlgorithm::aaEC:
      return "EC";
  }
  throw EZqError(TZqErrorCode::seInvalidPublicKeyAlgorithm);
}

// ---- TCipherSuite ----

TCipherSuite::~TCipherSuite() {
  // The destructor body runs before the members are destroyed, so the bytes are overwritten while
  // their buffers still exist.
  WipeMemory(WriteIV.data(), WriteIV.size());
  WipeMemory(ReadIV.data(), ReadIV.size());
}

// ---- TCipherSuites ----

TZqSSLCipherAlgorithm TCipherSuites::CodeToCipherAlgorithm(uint16_t Code) {
  // Starts at 1 to leave out the "no suite" row; code 0x0000 still yields caNone, through the
  // fallback. For example 0xC02F is found at index 32, ECDHE_RSA_AES_128_GCM_SHA256. An unknown
  // code is no error, so callers must compare the result with caNone.
  for (size_t i = 1; i < std::size(cSuites); ++i)
    if (cSuites[i].Code == Code) return static_cast<TZqSSLCipherAlgorithm>(i);
  return TZqSSLCipherAlgorithm::caNone;
}

uint16_t TCipherSuites::CipherAlgorithmToCode(TZqSSLCipherAlgorithm Algorithm) {
  // caNone gives 0x0000 rather than an error.
  return SuiteRow(Algorithm).Code;
}

void TCipherSuites::WriteCipherAlgorithmCode(TZqSSLCipherAlgorithm Algorithm,
                                             std::span<uint8_t> Buffer, int32_t Offset) {
  // Looked up before the buffer is touched, so an invalid suite raises its error with nothing
  // written.
  uint16_t code = SuiteRow(Algorithm).Code;
  // The order of the tests matters. A negative offset is refused before the cast could turn it
  // into a huge one, and a buffer under two bytes before the unsigned subtraction could wrap
  // around. With 4 bytes, offset 2 is the last that fits and 3 is refused.
  if (Offset < 0 || Buffer.size() < 2 || static_cast<size_t>(Offset) > Buffer.size() - 2)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // 0xC02F is stored as 0xC0, then 0x2F.
  Buffer[static_cast<size_t>(Offset)] = static_cast<uint8_t>(code >> 8);
  Buffer[static_cast<size_t>(Offset) + 1] = static_cast<uint8_t>(code);
}

std::string TCipherSuites::CipherAlgorithmToName(TZqSSLCipherAlgorithm Algorithm) {
  return SuiteRow(Algorithm).Name;
}

TZqSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(std::string_view Name) {
  // The input and both names of each row go through the same normalisation, so they compare in one
  // form. Both names are needed because they can differ even then: "RSA_3DES_168_CBC_SHA" is
  // "RSA_3DES_EDE_CBC_SHA" in the IANA form, and "ANON_" is "DH_ANON_".
  std::string wanted = NormaliseSuiteName(Name);
  // The input can become empty here without having been so: "TLS_" alone leaves nothing. The
  // search also skips row 0, so "None" raises the error and does not return caNone.
  if (!wanted.empty())
    for (size_t i = 1; i < std::size(cSuites); ++i)
      if (wanted == NormaliseSuiteName(cSuites[i].Name) ||
          wanted == NormaliseSuiteName(cSuites[i].IanaName))
        return static_cast<TZqSSLCipherAlgorithm>(i);
  throw EZqError(TZqErrorCode::seInvalidCipherAlgorithm);
}

const TZqCipherDefinition& TCipherSuites::GetCipherDefinition(TZqSSLCipherAlgorithm Algorithm) {
  // The reference points into the constant table and stays valid for the whole run. For caNone it
  // is the row with a null CipherClass, which must be checked before that pointer is called.
  return SuiteRow(Algorithm).Definition;
}

TZqSSLSignatureScheme TCipherSuites::CodeToSignatureScheme(uint16_t Code) {
  // The position is the enumeration value: 0x0804 is found at index 6. A peer may offer schemes
  // not listed here, and those give the unknown marker instead of an exception.
  for (size_t i = 0; i < std::size(cSignatureSchemeCodes); ++i)
    if (cSignatureSchemeCodes[i] == Code) return static_cast<TZqSSLSignatureScheme>(i);
  return cZqUnknownSignatureScheme;
}

uint16_t TCipherSuites::SignatureSchemeToCode(TZqSSLSignatureScheme Scheme) {
  auto i = static_cast<size_t>(Scheme);
  // The unknown marker, 255, lies beyond the 15 entries, so a result of CodeToSignatureScheme has
  // to be checked before it is passed back here.
  if (i >= std::size(cSignatureSchemeCodes))
    throw EZqError(TZqErrorCode::seInvalidSignatureSchemeAlgorithm);
  return cSignatureSchemeCodes[i];
}

TZqECName TCipherSuites::GroupCodeToECName(uint16_t Code) {
  // The limit is the number of curves, not the size of the table, and must never exceed that size.
  // Code 23 is found at index 8, while 256 is in the table but lies past the limit and raises the
  // error just as an unlisted code does.
  for (size_t i = 0; i < static_cast<size_t>(cZqECNameCount); ++i)
    if (cNamedGroupCodes[i] == Code) return static_cast<TZqECName>(i);
  throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
}

uint16_t TCipherSuites::NamedGroupToCode(TZqKExNamedGroupType Group) {
  // Takes the whole table, finite-field groups included, so not every code it returns can be
  // passed to GroupCodeToECName.
  auto i = static_cast<size_t>(Group);
  if (i >= std::size(cNamedGroupCodes)) throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
  return cNamedGroupCodes[i];
}

}  // namespace tvx
