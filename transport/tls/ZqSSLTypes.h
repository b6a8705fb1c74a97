// The TLS vocabulary: content, handshake and alert types with their wire codes, version and
// compression negotiation helpers, the cipher-suite collection, saved sessions with their
// tickets, the asynchronous-operation result and the RFC 7919 finite-field groups.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "core/QVBigInteger.h"
#include "core/QVFunctionsThread.h"
#include "core/RtlSync.h"
#include "transport/base/ZqSSLEnums.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class TZqCertificate;
class TZqDistinguishedNameList;

// ---- Enumerations (declaration order; wire codes are the tables below) ----

using TZqSSLCipherAlgorithmArray = std::vector<TZqSSLCipherAlgorithm>;

// Major then minor, as on the wire.
struct TZqSSLVersionRec {
  uint8_t Major = 0;
  uint8_t Minor = 0;
};
static_assert(sizeof(TZqSSLVersionRec) == 2);

enum class TZqECurveDomainType : uint8_t { ecdtExplicitPrime, ecdtExplicitChar2, ecdtNamedCurve };
enum class TZqFiniteFieldGroupType : uint8_t {
  ffDHE2048,
  ffDHE3072,
  ffDHE4096,
  ffDHE6144,
  ffDHE8192
};
enum class TZqSSLStatus : uint8_t { ssOK, ssContinueNeeded, ssMessageIncomplete, ssShuttedDown };
enum class TZqSSLConnectionEnd : uint8_t { ceClient, ceServer };
enum class TZqExtendedMasterSecretMode : uint8_t { emsmDisable, emsmAllow, emsmRequire };
enum class TZqCredentialVerification : uint8_t { cvManual, cvAuto, cvNone };

enum class TZqContentType : uint8_t {
  ctChangeCipherSpec,
  ctAlert,
  ctHandshake,
  ctApplicationData,
  ctHeartBeat,
  ctUnknown
};
// Wire codes of the content types before ctUnknown, which has none.
inline constexpr std::array<uint8_t, 5> cZqContentTypeCodes{20, 21, 22, 23, 24};

enum class TZqHandshakeType : uint8_t {
  htHelloRequest,
  htClientHello,
  htServerHello,
  htNewSessionTicket,
  htEndOfEarlyData,
  htEncryptedExtensions,
  htCertificate,
  htServerKeyExchange,
  htCertificateRequest,
  htServerHelloDone,
  htCertificateVerify,
  htClientKeyExchange,
  htFinished,
  htKeyUpdate,
  htMessageHash,
  htShuttdownSent,
  htShuttdownRecv,
  htShuttedDown,
  htChangeCipherSpec,
  htNothing
};
// clang-format off
// Wire codes of the handshake types; 201 and above are internal states.
inline constexpr std::array<uint8_t, 20> cZqHandshakeTypeCodes{
    0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 254, 201, 202, 203, 204, 255};
// clang-format on

enum class TZqAlertLevel : uint8_t { alWarning, alFatal };
inline constexpr std::array<uint8_t, 2> cZqAlertLevelCodes{1, 2};

enum class TZqAlertDescription : uint8_t {
  adCloseNotify,
  adUnexpectedMessage,
  adBadRecordMac,
  adDecryptionFailed,
  adRecordOverflow,
  adDecompressionFailure,
  adHandshakeFailure,
  adBadCertificate,
  adUnsupportedCertificate,
  adCertificateRevoked,
  adCertificateExpired,
  adCertificateUnknown,
  adIllegalParameter,
  adUnknownCa,
  adAccessDenied,
  adDecodeError,
  adDecryptError,
  adExportRestriction,
  adProtocolVersion,
  adInsufficientSecurity,
  adInternalError,
  adInappropriateFallback,
  adUserCanceled,
  adNoRenegotiation,
  adMissingExtension,
  adUnsupportedExtension,
  adUnrecognizedName,
  adBadCertificateStatusResponse,
  adUnknownPskIdentity,
  adCertificateRequired,
  adNoApplicationProtocol
};
// clang-format off
inline constexpr std::array<uint8_t, 31> cZqAlertDescriptionCodes{
    0, 10, 20, 21, 22, 30, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50,
    51, 60, 70, 71, 80, 86, 90, 100, 109, 110, 112, 113, 115, 116, 120};
// clang-format on

// A certificate_types value of a CertificateRequest.
using TZqClientCertificateType = uint8_t;

// Asked for the local chain: the handler appends certificates to CertList, leaf first.
// Acceptable is the peer's list of issuer names, or null.
using TZqOnCertificateRequest = std::function<void(const TZqDistinguishedNameList* Acceptable,
                                                   std::vector<TZqCertificate*>& CertList)>;
// Asked before a received chain is validated.
using TZqOnNeedVerifyCertificate = std::function<void(bool& NeedVerify)>;

enum class TZqKeyUpdateRequest : uint8_t { kurUpdateNotRequested, kurUpdateRequested };
inline constexpr std::array<uint8_t, 2> cZqKeyUpdateRequestCodes{0, 1};

// RFC 8446 4.1.3: the last eight bytes of a server random that signal a downgrade to TLS 1.2
// and to TLS 1.1 or below, and the random that marks a HelloRetryRequest.
inline constexpr std::array<uint8_t, 8> cZqDowngradeTls12{'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01};
inline constexpr std::array<uint8_t, 8> cZqDowngradeTls11{'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x00};
// clang-format off
inline constexpr std::array<uint8_t, 32> cZqHelloRetryRequestRandom{
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// clang-format on

// ---- Helpers ----

class TZqSSLVersionHelper {
 public:
  TZqSSLVersionHelper() = delete;
  // The highest member of Protocols not above Offered; False when there is none.
  static bool TryNegotiateProtocol(TZqSSLProtocols Protocols, TZqSSLProtocol Offered,
                                   TZqSSLProtocol& Protocol);
  // The same, raising seNotAgreeOnProtocol when there is none.
  static TZqSSLProtocol NegotiateProtocol(TZqSSLProtocols Protocols, TZqSSLProtocol Offered);
  // 3.3 and above spTls12 (TLS 1.3 is told by supported_versions), 3.2 spTls11, 3.1 spTls1,
  // anything lower spSsl3.
  static TZqSSLProtocol GetProtocolFromVersion(TZqSSLVersionRec Version);
  static TZqSSLVersionRec GetVersionFromProtocol(TZqSSLProtocol Protocol);
  // The lowest and highest member; spSsl3 for an empty set.
  static TZqSSLProtocol GetMinProtocol(TZqSSLProtocols Protocols);
  static TZqSSLProtocol GetMaxProtocol(TZqSSLProtocols Protocols);
};

class TZqCompressionHelper {
 public:
  TZqCompressionHelper() = delete;
  // 0 csNone, 1 (DEFLATE) csRequired; others raise seInvalidCompressionAlgorithm.
  static TZqCompression MethodToCompression(uint8_t Method);
  // csNone: 0; csAllowed and csRequired: 0, 1 (the null method is always offered).
  static void GetCompressionMethods(TBytes& Methods, TZqCompression Compression);
};

class TZqLayersHelper {
 public:
  TZqLayersHelper() = delete;
  static uint8_t ContentTypeToByte(TZqContentType Value);
  // ctUnknown for a byte that is no content type.
  static TZqContentType ContentTypeFromByte(uint8_t Value);
  static uint8_t HandshakeTypeToByte(TZqHandshakeType Value);
  // htNothing for 255 and every unassigned byte.
  static TZqHandshakeType HandshakeTypeFromByte(uint8_t Value);
  static uint8_t AlertDescriptionToByte(TZqAlertDescription Value);
};

// ---- Cipher-suite collection ----

class TZqSSLCipherSuiteItem : public TZqCollectionItem {
 public:
  explicit TZqSSLCipherSuiteItem(TCollection* Collection) : TZqCollectionItem(Collection) {}
  const char* ClassName() const noexcept override { return "TZqSSLCipherSuiteItem"; }

  void AssignTo(TPersistent& Dest) const override;
  std::string GetAsString() const override;
  // Trimmed, upper-cased and looked up by name; an unknown name raises
  // seInvalidCipherAlgorithm.
  void SetAsString(std::string_view Value) override;

  TZqSSLCipherAlgorithm CipherAlgorithm = TZqSSLCipherAlgorithm::caNone;
};

// Its text is the suite names joined by ",".
class TZqSSLCipherSuites : public TZqCollection {
 public:
  explicit TZqSSLCipherSuites(TPersistent* AOwner);
  const char* ClassName() const noexcept override { return "TZqSSLCipherSuites"; }

  void GetCipherAlgorithms(TZqSSLCipherAlgorithmArray& Algorithms) const;
  TZqSSLCipherSuiteItem* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, const TZqSSLCipherSuiteItem& Item);
  // A new item with that suite, appended.
  TZqSSLCipherSuiteItem* Add(TZqSSLCipherAlgorithm Algorithm);
};

// ---- Session tickets ----

class TZqNewSessionTicket;

// The class of a ticket: creates new instances of it, so that copies keep their class.
struct TZqNewSessionTicketClass {
  virtual ~TZqNewSessionTicketClass() = default;
  virtual std::unique_ptr<TZqNewSessionTicket> Create() const = 0;
};

template <typename T>
struct TZqNewSessionTicketClassOf final : TZqNewSessionTicketClass {
  std::unique_ptr<TZqNewSessionTicket> Create() const override { return std::make_unique<T>(); }
  static const TZqNewSessionTicketClassOf& Instance() {
    static const TZqNewSessionTicketClassOf instance;
    return instance;
  }
};

class TZqNewSessionTicket : public TPersistent {
 public:
  TZqNewSessionTicket() = default;
  TZqNewSessionTicket(const TZqNewSessionTicket&) = delete;
  TZqNewSessionTicket& operator=(const TZqNewSessionTicket&) = delete;
  const char* ClassName() const noexcept override { return "TZqNewSessionTicket"; }
  // Descendants return their own class.
  virtual const TZqNewSessionTicketClass& GetClass() const {
    return TZqNewSessionTicketClassOf<TZqNewSessionTicket>::Instance();
  }
  // Copies the six fields into another ticket; other destinations as inherited.
  void AssignTo(TPersistent& Dest) const override;

  uint32_t CreationTime = 0;
  // In an identity read from a pre_shared_key extension: the obfuscated ticket age.
  uint32_t Lifetime = 0;
  uint32_t AgeAdd = 0;
  TBytes Nonce;
  TBytes Ticket;
  TBytes Binder;
};

// Owns its tickets.
class TZqNewSessionTicketList {
 public:
  TZqNewSessionTicketList() = default;
  TZqNewSessionTicketList(const TZqNewSessionTicketList&) = delete;
  TZqNewSessionTicketList& operator=(const TZqNewSessionTicketList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // An index outside 0 .. Count-1 raises EListError.
  TZqNewSessionTicket* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, std::unique_ptr<TZqNewSessionTicket> Item);
  // Null raises seInvalidInputArgs; returns the index.
  int32_t Add(std::unique_ptr<TZqNewSessionTicket> Item);
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }
  // Clear, then for every source ticket a new one of its class with the fields copied.
  void Assign(const TZqNewSessionTicketList& Source);

 private:
  size_t Check(int32_t Index) const;
  std::vector<std::unique_ptr<TZqNewSessionTicket>> FItems;
};

// ---- Sessions ----

class TZqSSLSessionInfo : public TPersistent {
 public:
  TZqSSLSessionInfo() = default;
  // Wipes the master secret.
  ~TZqSSLSessionInfo() override;
  TZqSSLSessionInfo(const TZqSSLSessionInfo&) = delete;
  TZqSSLSessionInfo& operator=(const TZqSSLSessionInfo&) = delete;
  const char* ClassName() const noexcept override { return "TZqSSLSessionInfo"; }

  // Every field into another session (the certificate as a reference, the tickets as deep
  // copies); other destinations as inherited.
  void AssignTo(TPersistent& Dest) const override;

  bool GetResumable() const { return FResumable; }
  // False zero-fills and empties the master secret, clears ExtendedMasterSecret and the
  // tickets.
  void SetResumable(bool Value);
  const TBytes& GetMasterSecret() const { return FMasterSecret; }
  // A copy of Secret; the previous secret is zero-filled first.
  void SetMasterSecret(std::span<const uint8_t> Secret);
  TZqNewSessionTicketList& GetTickets() { return FTickets; }
  const TZqNewSessionTicketList& GetTickets() const { return FTickets; }

  TZqSSLCipherAlgorithm CipherAlgorithm = TZqSSLCipherAlgorithm::caNone;
  TZqCompression Compression = TZqCompression::csNone;
  TZqSSLProtocol Protocol = TZqSSLProtocol::spSsl3;
  TZqCertificate* RemoteCertificate = nullptr;  // not owned
  bool DisableInsertEmptyFragment = false;
  TBytes SessionId;
  bool ExtendedMasterSecret = false;
  TBytes TicketNonce;
  uint32_t TicketNonceCounter = 0;

 private:
  void WipeMasterSecret();

  bool FResumable = false;
  TBytes FMasterSecret;
  TZqNewSessionTicketList FTickets;
};

// ---- Asynchronous result ----

// The completion state of an asynchronous operation; held through std::shared_ptr.
class TZqAsyncResult : public IZqAsyncResult, public std::enable_shared_from_this<TZqAsyncResult> {
 public:
  // Lock is the starter's critical section (or null); Complete is called with it held.
  static std::shared_ptr<TZqAsyncResult> Create(AsyncCallback Callback, void* AAsyncState,
                                                TCriticalSection* ALock);
  TZqAsyncResult(AsyncCallback Callback, void* AAsyncState, TCriticalSection* ALock)
      : FCallback(std::move(Callback)), FAsyncState(AAsyncState), FLock(ALock) {}

  void* AsyncState() const override { return FAsyncState; }
  TEvent& AsyncWaitHandle() override;
  bool IsCompleted() const override { return FIsCompleted; }

  // Once: stores Error, marks the result completed, calls the callback with Lock left for the
  // call, then sets the wait handle. Later calls do nothing (their Error is dropped).
  void Complete(std::exception_ptr Error = nullptr);
  void CompleteWithStoredError();
  // Raises the stored error (taken out of the object) when there is one.
  void CheckError();
  void SetError(std::exception_ptr Error) { FError = std::move(Error); }
  bool HasError() const { return FError != nullptr; }

 private:
  AsyncCallback FCallback;
  void* FAsyncState;
  TCriticalSection* FLock;
  std::atomic<bool> FCompleting{false};  // the first Complete has begun
  std::atomic<bool> FIsCompleted{false};
  std::mutex FHandleLock;
  std::unique_ptr<TEvent> FAsyncWaitHandle;
  std::exception_ptr FError;
};

// ---- Finite-field groups (RFC 7919) ----

// The shared prime of a group, parsed on first use; never freed by callers.
const TBigInteger& GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType Group);
// The shared generator 2.
const TBigInteger& GetFiniteFieldGroupGenerator();

}  // namespace tvx
