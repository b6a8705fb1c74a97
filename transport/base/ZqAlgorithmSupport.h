// The algorithm factory (ciphers, digests and their object identifiers, signature
// algorithms) and the TLS tables: cipher suites with their codes, names and definitions,
// signature-scheme codes and named-group codes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/QVHMAC.h"
#include "core/QVHashAlgorithm.h"
#include "core/QVSymmetricAlgorithm.h"
#include "transport/base/ZqSSLEnums.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class CipherFactory {
 public:
  CipherFactory() = delete;

  // A new cipher with Key and (when given) IV set, CBC or CTR by the value; an unknown value
  // raises seInvalidCipherAlgorithm, a key of the wrong size seInvalidInputArgs.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TZqSymmetricAlgorithm Algorithm,
                                                           std::span<const uint8_t> Key,
                                                           std::span<const uint8_t> IV);
  // Bytes: AES-256 32, AES-192 24, AES-128 16, 3DES 24, Blowfish and CAST-128 16.
  static int32_t GetCipherKeySize(TZqSymmetricAlgorithm Algorithm);
  // Bytes: 16 for AES, 8 for 3DES, Blowfish and CAST-128.
  static int32_t GetCipherBlockSize(TZqSymmetricAlgorithm Algorithm);
  // The AES CBC and 3DES CBC algorithms by their OIDs; others raise seCipherNotSupported.
  static TZqSymmetricAlgorithm OIdToCipherAlgorithm(std::string_view OId);
  static std::string CipherAlgorithmToOId(TZqSymmetricAlgorithm Algorithm);

  // haNone and unknown values raise seInvalidHashAlgorithm.
  static const THashAlgorithmClass& GetHashClass(TZqHashAlgorithm Hash);
  static std::unique_ptr<THashAlgorithm> CreateHash(TZqHashAlgorithm Hash);
  // Digest size in bytes; 0 for haNone.
  static int32_t GetHashSize(TZqHashAlgorithm Hash);
  // The digest OID; haNone and unknown OIDs raise seUnknownHashAlgorithm.
  static std::string HashAlgorithmToOId(TZqHashAlgorithm Hash);
  static TZqHashAlgorithm OIdToHashAlgorithm(std::string_view OId);

  // Signature algorithms and their OIDs; unknown ones raise seUnknownSignatureAlgorithm.
  static TZqSignatureAlgorithm OIdToSignatureAlgorithm(std::string_view OId);
  static std::string SignatureAlgorithmToOId(TZqSignatureAlgorithm Algorithm);
  // The hash a signature algorithm implies; haNone for the hash-less ones (RSASSA-PSS names
  // haSHA1, its default; the real hash is in its parameters).
  static TZqHashAlgorithm SignatureAlgorithmToHashAlgorithm(TZqSignatureAlgorithm Algorithm);

  // "NONE", "SHA1", "SHA256", "SHA512", "SHA224", "SHA384", "MD5", "MD4", "MD2".
  static std::string HashAlgorithmToName(TZqHashAlgorithm Hash);
  // "DSA", "RSA", "EC".
  static std::string PublicKeyAlgorithmToName(TZqAsymmetricAlgorithm Algorithm);
};

// How one suite protects records. CipherClass is null for caNone.
struct TZqCipherDefinition {
  const TSymmetricAlgorithmClass& (*CipherClass)();
  TCipherMode Mode;
  int32_t KeyLength;
  int32_t IVLength;
  TZqHashAlgorithm Hash;
  TZqSSLProtocols Protocols;
};

// The keys of one negotiated suite. The implicit IV or nonce parts are wiped when the object
// goes; the ciphers wipe their own key schedules.
class TCipherSuite {
 public:
  TCipherSuite() = default;
  ~TCipherSuite();
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;

  std::unique_ptr<TSymmetricAlgorithm> WriteCipher;
  std::unique_ptr<TSymmetricAlgorithm> ReadCipher;
  std::unique_ptr<TKeyedHashAlgorithm> WriteMAC;  // null for AEAD suites
  std::unique_ptr<TKeyedHashAlgorithm> ReadMAC;
  TBytes WriteIV;
  TBytes ReadIV;
};

class TCipherSuites {
 public:
  TCipherSuites() = delete;

  // The suite of a 16-bit code, caNone when unknown.
  static TZqSSLCipherAlgorithm CodeToCipherAlgorithm(uint16_t Code);
  static uint16_t CipherAlgorithmToCode(TZqSSLCipherAlgorithm Algorithm);
  // Writes the suite's code, high byte first, at Buffer[Offset]; seInvalidInputArgs when the
  // two bytes do not fit.
  static void WriteCipherAlgorithmCode(TZqSSLCipherAlgorithm Algorithm, std::span<uint8_t> Buffer,
                                       int32_t Offset);
  // The name: the enumeration name without "ca" ("ECDHE_RSA_AES_128_GCM_SHA256").
  static std::string CipherAlgorithmToName(TZqSSLCipherAlgorithm Algorithm);
  // Our name or the IANA name, compared upper-cased with "-" as "_" and without a leading
  // "TLS_" and the first "WITH_"; seInvalidCipherAlgorithm when none matches.
  static TZqSSLCipherAlgorithm NameToCipherAlgorithm(std::string_view Name);
  static const TZqCipherDefinition& GetCipherDefinition(TZqSSLCipherAlgorithm Algorithm);

  // The scheme of a 16-bit code, cZqUnknownSignatureScheme (255) when unknown.
  static TZqSSLSignatureScheme CodeToSignatureScheme(uint16_t Code);
  static uint16_t SignatureSchemeToCode(TZqSSLSignatureScheme Scheme);

  // The curve of a named-group code; finite-field and unknown codes raise
  // seInvalidEllipticCurveName.
  static TZqECName GroupCodeToECName(uint16_t Code);
  static uint16_t NamedGroupToCode(TZqKExNamedGroupType Group);
};

}  // namespace tvx
