// The TLS 1.3 key schedule of RFC 8446 section 7: HKDF (RFC 5869) with the "tls13 " labels,
// the early, handshake, application and resumption secrets, traffic keys and IVs, Finished
// data, PSK binders and KeyUpdate. Transcript hashes are handed in by the caller.
//
// The running secret (ChainSecret) moves through the schedule in one order:
//   ComputeEarlySecret       -> Derive-Secret(early secret, "derived", "")
//   ComputeHandshakeSecrets  -> Derive-Secret(handshake secret, "derived", "")
//   ComputeApplicationSecrets-> the master secret
//   ComputeResumptionSecret  -> empty
// Each step reads what the previous one left, so callers run them in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/QVHMAC.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqSSLTypes.h"

namespace tvx {

// HKDF-Expand of RFC 5869 section 2.3 as a byte stream: T(1), T(2), ... with successive
// GetBytes continuing the output. At most 255 blocks exist; asking past them raises
// seInvalidInputArgs.
class THMACDeriveKeyBytes {
 public:
  // A null hash class or an empty Key raises seInvalidInputArgs.
  THMACDeriveKeyBytes(const THashAlgorithmClass* HashClass, std::span<const uint8_t> Key,
                      std::span<const uint8_t> AInfo);
  ~THMACDeriveKeyBytes();
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes&) = delete;
  THMACDeriveKeyBytes& operator=(const THMACDeriveKeyBytes&) = delete;

  // The next Count bytes; a negative Count raises seInvalidInputArgs.
  void GetBytes(TBytes& Result, int32_t Count);
  void GetBytes(std::span<uint8_t> Out);

 private:
  void NextBlock();
  std::unique_ptr<THMAC> HMAC;
  TBytes Info;  // info bytes, then the counter byte
  TBytes Block;
  int32_t BlockPosition = 0;
  TBytes PreviousBlock;
};

class TTls13KeySchedule {
 public:
  static constexpr int32_t cIVLength = 12;
  static constexpr size_t cMaxContext = 255;

  // Announces a protocol failure; it must not return (the handshake layer's RaiseAlert).
  // Without one, EZqAlertError is raised without sending anything.
  using TAlertHandler = std::function<void(TZqAlertDescription, TZqErrorCode)>;

  // Hash: the suite hash; haSHA2_384 selects SHA-384, anything else SHA-256.
  explicit TTls13KeySchedule(TZqHashAlgorithm Hash = TZqHashAlgorithm::haSHA2_256);
  ~TTls13KeySchedule();
  TTls13KeySchedule(const TTls13KeySchedule&) = delete;
  TTls13KeySchedule& operator=(const TTls13KeySchedule&) = delete;

  // Changes the hash; the cached empty hash goes with the old one.
  void SetHash(TZqHashAlgorithm Hash);
  TZqHashAlgorithm GetHash() const { return FHash; }
  const THashAlgorithmClass& GetHashClass() const { return *FHashClass; }
  // Hash.length: 32 or 48.
  int32_t HashLength() const { return FHashClass->HashSize(); }
  std::unique_ptr<THashAlgorithm> CreateHash() const { return FHashClass->Create(); }

  // ---- HKDF ----
  // HMAC-Hash(Salt, IKM); an empty salt is an empty HMAC key, equal to Hash.length zeros.
  void HkdfExtract(TBytes& PRK, std::span<const uint8_t> Salt, std::span<const uint8_t> IKM) const;
  void HkdfExpand(TBytes& OKM, std::span<const uint8_t> PRK, std::span<const uint8_t> AInfo,
                  int32_t Length) const;
  // HkdfLabel = Length (16 bits), 6 + |Label| (8 bits), "tls13 " Label, |Context| (8 bits),
  // Context. A context of 256 bytes or more is adDecodeError/seInvalidInputArgs.
  void HkdfExpandLabel(TBytes& Result, std::span<const uint8_t> Secret, std::string_view Label,
                       std::span<const uint8_t> Context, int32_t Length) const;
  // HkdfExpandLabel(Secret, Label, MessagesHash, Hash.length).
  void DeriveSecret(TBytes& Result, std::span<const uint8_t> Secret, std::string_view Label,
                    std::span<const uint8_t> MessagesHash) const;
  // Transcript-Hash("").
  const TBytes& GetEmptyHash();

  // ---- The schedule ----
  // IKM = Psk, or Hash.length zeros for an empty Psk. With a Psk: BinderKey ("res binder")
  // and BinderFinishedKey.
  void ComputeEarlySecret(std::span<const uint8_t> Psk);
  // TranscriptHash: ClientHello through ServerHello.
  void ComputeHandshakeSecrets(std::span<const uint8_t> SharedSecret,
                               std::span<const uint8_t> TranscriptHash);
  // TranscriptHash: through the server Finished.
  void ComputeApplicationSecrets(std::span<const uint8_t> TranscriptHash);
  // TranscriptHash: through the client Finished. Later calls (post-handshake
  // authentication) keep the secret.
  void ComputeResumptionSecret(std::span<const uint8_t> TranscriptHash);
  // KeyUpdate: the side's application secret moves to its next generation.
  void UpdateClientTrafficSecret();
  void UpdateServerTrafficSecret();

  // The AEAD keys of the current traffic secrets; cpLocal is Self's write direction. A
  // definition that is not an AEAD one raises seInvalidInputArgs.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition& Definition,
                                                  TCipherPart Part, TZqSSLConnectionEnd Self) const;

  // ---- Finished ----
  // The verify data of Sender over TranscriptHash, keyed from Sender's handshake traffic
  // secret while it exists, else from its current traffic secret.
  void ComputeFinished(TBytes& VerifyData, TZqSSLConnectionEnd Sender,
                       std::span<const uint8_t> TranscriptHash) const;
  // Wipes and empties Side's handshake traffic secret (its Finished is done).
  void ClearHandshakeTrafficSecret(TZqSSLConnectionEnd Side);
  // Checks the Finished body Data of Self's peer: the peer's handshake secret is emptied,
  // then a length other than Hash.length is adDecodeError/seInvalidMessage and a
  // difference (compared in constant time) adDecryptError/seHashVerificationNotCorrespond.
  void VerifyFinished(TZqSSLConnectionEnd Self, std::span<const uint8_t> TranscriptHash,
                      std::span<const uint8_t> Data);

  // ---- Resumption ----
  // The PSK of a ticket: HkdfExpandLabel(ResumptionSecret, "resumption", TicketNonce,
  // Hash.length).
  void ComputeResumptionPsk(TBytes& Psk, std::span<const uint8_t> ResumptionSecret,
                            std::span<const uint8_t> TicketNonce) const;
  // Starts the early secret from the ticket's PSK and returns HMAC(BinderFinishedKey, H),
  // H being the hash of Prefix followed by TruncatedHello.
  void ComputeBinder(TBytes& Binder, std::span<const uint8_t> Prefix,
                     std::span<const uint8_t> TruncatedHello,
                     std::span<const uint8_t> ResumptionSecret,
                     std::span<const uint8_t> TicketNonce);

  // Wipes and empties every secret.
  void Clear();
  [[noreturn]] void Alert(TZqAlertDescription Description, TZqErrorCode Code) const;

  TAlertHandler OnAlert;

  TBytes EmptyHash;
  TBytes ChainSecret;
  TBytes BinderKey;
  TBytes BinderFinishedKey;
  TBytes ClientTrafficSecret;
  TBytes ServerTrafficSecret;
  TBytes ClientHandshakeTrafficSecret;
  TBytes ServerHandshakeTrafficSecret;
  TBytes ClientApplicationTrafficSecret;
  TBytes ServerApplicationTrafficSecret;
  TBytes ResumptionMasterSecret;

 private:
  void UpdateTrafficSecret(TBytes& Application, TBytes& Current);
  void Mac(TBytes& Result, std::span<const uint8_t> Key, std::span<const uint8_t> Data) const;

  TZqHashAlgorithm FHash;
  const THashAlgorithmClass* FHashClass;
};

}  // namespace tvx
