// SSL 3.0 (RFC 6101): the MD5/SHA-1 key derivation stream of section 6.2, the record MAC of
// section 5.2.3.1, the keyed finish of the handshake hashes (Finished and CertificateVerify,
// sections 5.6.8 and 5.6.9), and the protocol object the handshake layer selects for SSL 3.0.
//
// The derivation: block i (1 to 26) = MD5(Secret + SHA1(Salt_i + Secret + Seed)), Salt_i being
// the letter 'A' + i - 1 repeated i times. Both MACs are hash(Key + Pad2 + hash(Key + Pad1 +
// data)) in some order of their parts, with 48-byte pads for MD5 and 40-byte pads for SHA-1;
// no other hash has SSL 3.0 pads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/QVHMAC.h"
#include "core/QVHash.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

// The SSL 3.0 derivation as a byte stream: successive reads continue the same output, at most
// 416 bytes in all. The secret, the seed and the current block are wiped when it goes.
class TSsl3DeriveBytes final : public TPseudoRandomDeriveBytes {
 public:
  static constexpr int32_t cBlockSize = 16;
  static constexpr int32_t cMaxBlocks = 26;
  static constexpr int32_t cMaxOutput = cBlockSize * cMaxBlocks;

  // Randoms: client random then server random (64 bytes, else seInvalidInputArgs). The seed is
  // in that order when ClientFirst (master secret), else server random first (key block).
  TSsl3DeriveBytes(std::span<const uint8_t> Secret, std::span<const uint8_t> Randoms,
                   bool ClientFirst);
  ~TSsl3DeriveBytes() override;
  TSsl3DeriveBytes(const TSsl3DeriveBytes&) = delete;
  TSsl3DeriveBytes& operator=(const TSsl3DeriveBytes&) = delete;

  using TPseudoRandomDeriveBytes::GetBytes;
  // Past the 416th byte: seSsl3PseudoRandomError, before anything is handed out.
  void GetBytes(std::span<uint8_t> Out) override;

 private:
  void NextBlock();

  TBytes Secret;
  uint8_t Block[cBlockSize] = {};
  int32_t BlockPosition = cBlockSize;  // bytes of Block already handed out
  uint8_t Seed[64] = {};
  THash_MD5 MD5;
  THash_SHA1 SHA1;
  int32_t Counter = 1;  // number of the next block
};

// The SSL 3.0 record MAC: hash(Key + Pad2 + hash(Key + Pad1 + data)). The record layer feeds
// the sequence number, content type, length and fragment as the data.
class TSsl3RecordMAC final : public TKeyedHashAlgorithm {
 public:
  // HashAlgorithm haMD5 or haSHA1 (else seInvalidHashAlgorithm); an empty Key raises
  // seInvalidInputArgs.
  TSsl3RecordMAC(TZqHashAlgorithm HashAlgorithm, std::span<const uint8_t> Key);
  ~TSsl3RecordMAC() override;
  static const char* StaticClassName() { return "TSsl3RecordMAC"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }

  // The inner hash's size: 16 or 20.
  int32_t GetHashSize() const override { return InnerHash->GetHashSize(); }
  void Initialize() override;
  void HashCore(std::span<const uint8_t> Data) override;
  // Leaves the object ready for the next record.
  TBytes HashFinal() override;

 private:
  void Start();

  std::unique_ptr<THashAlgorithm> InnerHash;
  bool Started = false;
  int32_t FPadLength;
};

// The keyed finish of an SSL 3.0 handshake hash: InnerHash already holds the handshake messages
// (and for Finished the sender); the result is hash(Secret + Pad2 + hash(messages + Secret +
// Pad1)). InnerHash is the caller's and is reset by HashFinal.
class TSsl3HandshakeMac final : public TKeyedHashAlgorithm {
 public:
  // HashAlgorithm haMD5 or haSHA1 and an InnerHash of that kind (else seInvalidHashAlgorithm);
  // an empty Secret raises seInvalidInputArgs.
  TSsl3HandshakeMac(TZqHashAlgorithm HashAlgorithm, THashAlgorithm* InnerHash,
                    std::span<const uint8_t> Secret);
  ~TSsl3HandshakeMac() override;
  static const char* StaticClassName() { return "TSsl3HandshakeMac"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }

  int32_t GetHashSize() const override { return InnerHash->GetHashSize(); }
  void Initialize() override;
  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;

 private:
  TZqHashAlgorithm FHashAlgorithm;
  THashAlgorithm* InnerHash;
  int32_t FPadLength;
};

// The SSL 3.0 protocol object. Certificate messages, CertificateVerify and key-exchange
// signatures over MD5+SHA-1 and tickets are the base's; under SSL 3.0 the base's MD5+SHA-1
// digests of the transcript go through TSsl3HandshakeMac keyed with the master secret.
class TSsl3HandshakeProtocol final : public THandshakeProtocolService {
 public:
  static constexpr int32_t cFinishedSize = 36;

  TSsl3HandshakeProtocol(THandshakeLayer* AHandshakeLayer, TZqSSLConnectionEnd AConnectionEnd);
  // Makes the class the one the handshake layer selects for SSL 3.0 (idempotent). SSL 3.0 is
  // there only for a caller that asks for it this way.
  static void Register();

  // Both directions; Part is not looked at. A suite without an SSL 3.0 MAC (a hash other than
  // MD5 and SHA-1, an AEAD suite, none) raises adHandshakeFailure/seInvalidCipherAlgorithm.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition& Definition,
                                                  TCipherPart Part) override;
  // The label is not used; a Seed other than the 64 bytes of the randoms (an extended master
  // secret's session hash) raises seInvalidInputArgs.
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed,
           std::string_view Label) override;
  void WriteFinished(THandshakeMessage& Msg) override;
  // Not 36 bytes: adDecodeError/seInvalidMessage; a difference (compared in constant time):
  // adDecryptError/seHashVerificationNotCorrespond.
  void VerifyFinished(std::span<const uint8_t> Data) override;
  // MD5+SHA-1 in SSL 3.0 mode, keyed with the master secret known when it is created.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TZqSSLProtocol GetProtocol() const override { return TZqSSLProtocol::spSsl3; }

  // The 36 verify bytes of Sender's Finished over the transcript so far.
  TBytes ComputeFinished(TZqSSLConnectionEnd Sender) const;
};

}  // namespace tvx
