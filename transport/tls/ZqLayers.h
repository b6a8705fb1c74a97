// The TLS record layer (TRecordLayer): fragmenting, MAC-then-encrypt for stream and CBC
// suites, AEAD for GCM and ChaCha20-Poly1305 suites, the TLS 1.3 inner content type, record
// numbering and size limits; the receive-side record buffer (TRecordMessage); the alert
// exception; and the hooks of the handshake layer that the record layer drives.
//
// Record on the wire: content type (1), major, minor version (1 + 1), fragment length (2,
// big-endian), then the fragment. Outgoing records are built in place in the pipe's buffer and
// received records are decrypted in place in TRecordMessage.Data.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/QVFunctionsThread.h"
#include "core/QVHMAC.h"
#include "core/QVSymmetricAlgorithm.h"
#include "transport/async/ZqPipe.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqCompression.h"
#include "transport/tls/ZqReceiveBuffer.h"
#include "transport/tls/ZqSSLMessages.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

// A protocol failure that was (or was tried to be) announced to the peer by an alert.
class EZqAlertError : public EZqError {
 public:
  static constexpr const char* StaticClassName = "EZqAlertError";
  EZqAlertError(TZqErrorCode ACode, TZqAlertDescription ADescription)
      : EZqError(ACode), Description(ADescription) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || EZqError::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<EZqAlertError>(*this);
  }
  TZqAlertDescription Description;
};

// The header values of the record being written.
struct TRecordMessageInfo {
  TZqContentType ContentType = TZqContentType::ctUnknown;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 1;
  int32_t RecordLength = 0;
  int32_t FragmentLength = 0;
  void WriteHeader(uint8_t* Buffer, int32_t Length) const;
};

// Received bytes waiting to be processed: raw records from ReadPos to EndPos of Data.
// During dispatch the current record's plaintext lies at ReadPos of the fragment buffer
// (Data itself unless the record was decompressed), FragmentLength bytes long.
class TRecordMessage {
 public:
  static constexpr int32_t cInitialSize = 55296;  // three maximal records
  static constexpr int32_t cCompactThreshold = 16384;

  TRecordMessage() : Data(cInitialSize) {}

  // Data grows to EndPos + Count when shorter.
  void EnsureCapacity(int32_t Count);
  // Appends bytes at EndPos.
  void Append(const uint8_t* Source, int32_t Count);
  // Drops the processed prefix (all of it, or once it reaches 16384 bytes).
  void Compact();
  // A 5-byte header of the current type and version with Length, at ReadPos of Data.
  void WriteHeader(int32_t Length);
  const uint8_t* Plaintext() const {
    return FDecompressed ? Decompressed.data() : Data.data() + ReadPos;
  }
  int32_t Unprocessed() const { return EndPos - ReadPos; }

  TZqContentType ContentType = TZqContentType::ctUnknown;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  TBytes Data;
  TBytes Decompressed;
  bool FDecompressed = false;
  int32_t ReadPos = 0;
  int32_t EndPos = 0;
  int32_t RecordLength = 0;
  int32_t FragmentLength = 0;
};

class TRecordLayer;
class THandshakeProtocolService;

// Which direction's keys a key change installs.
enum class TCipherPart : uint8_t { cpLocal, cpRemote, cpBoth };

// The version-independent base of the client and server state machines: it cuts handshake
// records into messages (a message may span records; the hello, EndOfEarlyData, KeyUpdate
// and Finished alignment rules are enforced here) and feeds them to ProcessMessage and
// AnswerMessage, checks ChangeCipherSpec and KeyUpdate records, moves new keys into the record
// layer, and raises alerts. It owns the protocol object of the version in force (which keeps
// the transcript), the session info and the peer's certificate.
class THandshakeLayer {
 public:
  // Largest message accepted before it is buffered: Certificate, and every other type.
  static constexpr uint32_t cMaxCertificateMessage = 1u << 20;
  static constexpr uint32_t cMaxMessage = 256u << 10;

  // A null record layer or options raise seInvalidInputArgs. A session ticket lifetime above
  // 604800 s is lowered in the options; a resumable ResumeSessionInfo is copied; the protocol
  // object is the lowest enabled version that has a registered class (none: no object).
  THandshakeLayer(TRecordLayer* ARecordLayer, TZqSecurityOptions* AOptions);
  virtual ~THandshakeLayer();
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;

  // ---- The descendant's part ----
  virtual void StartHandshake() = 0;
  virtual void Renegotiate() = 0;
  // One received message (read position at its body).
  virtual void ProcessMessage(THandshakeMessage& Message) = 0;
  // Sends what must follow a received message of MessageType.
  virtual void AnswerMessage(TZqHandshakeType MessageType) = 0;
  // The keys of the session's suite for Part from the protocol object (none: seInternalError).
  virtual std::unique_ptr<TCipherSuite> CreateCipherSuite(TCipherPart Part);
  // Below TLS 1.3: whether a ChangeCipherSpec may follow the last received message (server:
  // after ClientHello when abbreviated, else after CertificateVerify with a peer certificate or
  // ClientKeyExchange without; client: after ServerHello when abbreviated, else after
  // ServerHelloDone; NewSessionTicket on the client in both).
  virtual bool ChangeCipherSpecAllowed() const;
  // TLS 1.3 KeyUpdate: the traffic secret of this side (Local) or the peer moves on.
  virtual void UpdateTrafficSecret(bool Local);
  // A new handshake on the connection: ChangeCipherSpecSent and Abbreviated are cleared.
  virtual void Reset();
  // Zeroes the randoms and drops the pending keys.
  virtual void ClearSecrets();
  // close_notify (warning), once; the shutdown state moves on.
  virtual void SendCloseNotify();
  // A received alert: fatal raises seFailureAlert (nothing is sent back); close_notify is
  // answered and gives ssShuttedDown; under TLS 1.3 every other alert ends the connection
  // too, whatever its level, save user_canceled; below it other warnings are ignored.
  virtual TZqSSLStatus ProcessAlert(TRecordMessage& Message);
  // The negotiated compression of the session: csRequired is deflate.
  virtual TZqCompression GetSessionCompression() const { return TZqCompression::csNone; }

  // ---- Records from the record layer ----
  virtual TZqSSLStatus ProcessHandshakeRecord(TRecordMessage& Message);
  virtual TZqSSLStatus ProcessChangeCipherSpec(TRecordMessage& Message);

  // ---- Operations ----
  // KeyUpdate under TLS 1.3, renegotiation below; nothing while one runs already.
  virtual void StartKeyRefresh();
  void ChangeKeys(TCipherPart Part);
  // One ChangeCipherSpec per handshake; below TLS 1.3 it installs the pending write keys.
  void SendChangeCipherSpec();
  void SendKeyUpdate(TZqKeyUpdateRequest Request);
  void ProcessKeyUpdate(THandshakeMessage& Message);
  // Appends a message (header and body) to the protocol object's transcript (without one, to
  // the layer's own).
  virtual void AddToTranscript(std::span<const uint8_t> Bytes);
  TBytes GetTranscript() const;
  // Certificate, CertificateVerify and Finished from the protocol object, added to the
  // transcript and sent. SendFinished keeps its verify data in the renegotiation_info
  // extension of this side's hello when there is one.
  void SendCertificate(const std::vector<TZqCertificate*>& Certificates);
  void SendCertificateVerify(const TZqCertificate* Certificate);
  void SendFinished();
  // The peer's CertificateVerify against its certificate.
  void VerifyCertificateVerify(THandshakeMessage& Message);
  // A received Certificate message: read by the protocol object, judged by the peer check
  // (key limits, chain, host name), its leaf kept as the peer certificate.
  void ProcessCertificate(THandshakeMessage& Message);

  // The protocol whose version bytes and record format are in force.
  TZqSSLProtocol GetProtocol() const { return FProtocol; }
  // The protocol object (null when no class of the version is registered).
  THandshakeProtocolService* GetProtocolService() const { return Protocol.get(); }
  // Installs Service; the version in force and the session's protocol follow it.
  void SetProtocol(std::unique_ptr<THandshakeProtocolService> Service);
  // Moves to Value: its protocol object is built from the current one (taking over the
  // transcript and master secret) when its class is registered; else only Value is recorded.
  void SetProtocol(TZqSSLProtocol Value);
  // The agreed version: while resuming it must be the current one, else it must be enabled
  // and have a class; otherwise adProtocolVersion/seNotAgreeOnProtocol.
  void SelectProtocol(TZqSSLProtocol Value);
  void ClearProtocolSecrets();

  TZqSecurityOptions& GetOptions() const { return *Options; }
  TZqSSLSessionInfo& GetSessionInfo() { return SessionInfo; }
  const TZqSSLSessionInfo& GetSessionInfo() const { return SessionInfo; }
  // Client random then server random.
  std::span<uint8_t, 64> GetRandoms() { return std::span<uint8_t, 64>(Randoms); }
  std::span<const uint8_t, 64> GetRandoms() const { return std::span<const uint8_t, 64>(Randoms); }
  // The chain this side presents, leaf (with the signing key) first; not owned.
  std::vector<TZqCertificate*>& GetOwnCertificates() { return OwnCertificates; }
  TZqCertificate* GetOwnCertificate() const {
    return OwnCertificates.empty() ? nullptr : OwnCertificates.front();
  }
  TZqCertificate* GetPeerCertificate() const { return PeerCertificate.get(); }
  // Owned from now on; the session info refers to it.
  void SetPeerCertificate(std::unique_ptr<TZqCertificate> Certificate);
  // TLS 1.3 and the ClientHello offered post_handshake_auth.
  bool PostHandshakeAuthOffered() const;
  // The local time as 4 bytes big-endian seconds since 1970 (a hello random's start).
  static void MakeTimePrefix(TBytes& Bytes);

  bool GetResuming() const { return Resuming; }
  void SetResuming(bool Value) { Resuming = Value; }
  bool GetFinishedSent() const { return FinishedSent; }
  bool GetAbbreviated() const { return Abbreviated; }
  void SetAbbreviated(bool Value) { Abbreviated = Value; }
  bool GetExtendedMasterSecret() const { return ExtendedMasterSecret; }
  void SetExtendedMasterSecret(bool Value) { ExtendedMasterSecret = Value; }
  TZqHandshakeType GetState() const { return FState; }
  bool IsHandshaking() const { return FHandshaking; }
  virtual void SetHandshaking(bool Value);
  bool IsKeyRefreshPending() const { return FKeyRefreshPending; }
  bool IsKeyUpdateRequested() const { return FKeyUpdateRequested; }

  // Sends the two-byte alert (fatal for everything but close_notify, user_canceled and,
  // below TLS 1.3, no_renegotiation), then raises EZqAlertError with Code. An alert that
  // fails to go out is tried once: the failure of that send does not start another alert.
  [[noreturn]] void RaiseAlert(TZqAlertDescription Description, TZqErrorCode Code);
  // The level byte an outgoing alert of Description carries under Protocol.
  static uint8_t AlertLevel(TZqAlertDescription Description, TZqSSLProtocol Protocol);

 protected:
  TRecordLayer* RecordLayer;
  TZqSecurityOptions* Options;
  std::unique_ptr<TCipherSuite> PendingCipherSuite;
  THandshakeMessage OutMessage;
  TZqHandshakeType FState = TZqHandshakeType::htNothing;
  bool FKeyRefreshPending = false;
  bool FKeyUpdateRequested = false;
  bool FChangeCipherSpecSent = false;
  std::mutex FLock;  // the shutdown states
  std::unique_ptr<THandshakeProtocolService> Protocol;
  TZqSSLSessionInfo SessionInfo;
  uint8_t Randoms[64] = {};
  std::vector<TZqCertificate*> OwnCertificates;
  std::unique_ptr<TZqCertificate> PeerCertificate;
  bool Resuming = false;
  bool FinishedSent = false;
  bool Abbreviated = false;
  bool ExtendedMasterSecret = false;

 private:
  TZqSSLProtocol FProtocol = TZqSSLProtocol::spTls12;
  // Cleared by a close from another thread while the handshake loop reads it.
  std::atomic<bool> FHandshaking{false};
  bool FSendingAlert = false;
  TBytes FTranscript;
  // The start of a message that continues in the next record.
  TBytes FPendingData;
  size_t FPendingLength = 0;
  bool FPendingAligned = false;  // it began at the start of a record that was not continued
  bool FPendingClean = false;    // it began in a record that was not continued
};

struct THandshakeLayerClass {
  virtual ~THandshakeLayerClass() = default;
  virtual std::unique_ptr<THandshakeLayer> Create(TRecordLayer* RecordLayer,
                                                  TZqSecurityOptions* Options) const = 0;
};

template <class T>
struct THandshakeLayerClassOf final : THandshakeLayerClass {
  std::unique_ptr<THandshakeLayer> Create(TRecordLayer* RecordLayer,
                                          TZqSecurityOptions* Options) const override {
    return std::make_unique<T>(RecordLayer, Options);
  }
};

class TRecordLayer {
 public:
  static constexpr int64_t cSequenceRefresh = 16777216;  // 2^24
  static constexpr int64_t cSequenceGrace = 20;

  // Options are not owned; the handshake layer is created from Class.
  TRecordLayer(TZqSecurityOptions* AOptions, const THandshakeLayerClass& Class);
  ~TRecordLayer();
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;

  // Unprotected again, both sequences 0, a fresh handshake layer.
  void Reset();
  // Installs the protection of one direction (a null Cipher raises seInvalidInputArgs). IV
  // is the implicit nonce of an AEAD cipher (4 to 12 bytes); Mac is null for AEAD.
  void SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::span<const uint8_t> IV,
                      std::unique_ptr<TKeyedHashAlgorithm> Mac);
  void SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::span<const uint8_t> IV,
                     std::unique_ptr<TKeyedHashAlgorithm> Mac);
  // Count bytes as records of at most MaxFragmentLength; Count 0 gives one empty record.
  void SendData(const uint8_t* Data, int32_t Count, TZqContentType ContentType);
  // The message's header and body as handshake records.
  void SendHandshakeMessage(const THandshakeMessage& Message);
  // Processes every complete record of Message; Needed is how many more bytes complete the
  // next record (<= 0: none missing).
  TZqSSLStatus ProcessRecords(TRecordMessage& Message, TReceiveBuffer& ReceiveBuffer,
                              int32_t& Needed);

  void StartHandshake();
  void Renegotiate();
  void Shutdown();
  bool IsHandshaking() const { return FHandshakeLayer->IsHandshaking(); }
  void SetHandshaking(bool Value) { FHandshakeLayer->SetHandshaking(Value); }

  std::recursive_mutex& RecordLock() { return FRecordLock; }
  std::mutex& OutputLock() { return FOutputLock; }
  TZqPipe& GetPipe() { return *FPipe; }
  THandshakeLayer& GetHandshakeLayer() { return *FHandshakeLayer; }
  TZqSecurityOptions* GetOptions() const { return FOptions; }
  TEvent& HandshakeDoneEvent() { return FHandshakeDoneEvent; }
  bool HasWriteCipher() const { return FWriteCipher != nullptr; }
  bool HasReadCipher() const { return FReadCipher != nullptr; }

  int32_t MaxFragmentLength = 16384;
  // What this side announced in record_size_limit: the largest plaintext of a protected record
  // it takes; unprotected records stay bound by 2^14 alone (RFC 8449 section 4). 0: received
  // records are bound by MaxFragmentLength, as max_fragment_length binds both directions.
  int32_t ReceiveLimit = 0;
  int32_t ReadExpansion = 2048;
  int64_t ReadSequence = 0;
  int64_t WriteSequence = 0;

 private:
  struct TDirection;
  void InstallCipher(TDirection& D, bool Write, std::unique_ptr<TSymmetricAlgorithm> Cipher,
                     std::span<const uint8_t> IV, std::unique_ptr<TKeyedHashAlgorithm> Mac);
  void WriteRecord(const uint8_t* Data, int32_t Count);
  void DecryptRecord(TRecordMessage& Message);
  void CheckSequenceRefresh(int64_t Sequence);
  int32_t ReceiveBound() const;
  bool RefreshAllowed() const;
  void ClearProtection();

  TZqSecurityOptions* FOptions;
  const THandshakeLayerClass& FHandshakeLayerClass;
  std::unique_ptr<TZqPipe> FPipe;
  std::unique_ptr<TDirection> FWrite;
  std::unique_ptr<TDirection> FRead;
  TSymmetricAlgorithm* FWriteCipher = nullptr;  // FWrite->Cipher, for the readers
  TSymmetricAlgorithm* FReadCipher = nullptr;
  TRecordMessageInfo FWriteInfo;
  std::recursive_mutex FRecordLock;
  std::mutex FOutputLock;
  TEvent FHandshakeDoneEvent{true, false};
  std::unique_ptr<THandshakeLayer> FHandshakeLayer;
};

// Drives one TLS conversation over two byte callbacks: the handshake loop, sending,
// receiving, renegotiation, close_notify and closing. The first error that closes the
// connection is kept and raised to the next caller.
class TSecureController {
 public:
  using TSendData = std::function<void(const uint8_t* Buffer, int32_t Offset, int32_t Count)>;
  // Up to Count bytes into Buffer at Offset; 0 or less: the transport is closed.
  using TReceiveData = std::function<int32_t(uint8_t* Buffer, int32_t Offset, int32_t Count)>;
  using TCloseEvent = std::function<void(TSecureController* Sender)>;

  TSecureController(TZqSecurityOptions* AOptions, const THandshakeLayerClass& Class);
  // Closes unless DisableCloseOnDestroy is set.
  virtual ~TSecureController();
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;

  virtual void Connect();
  void ResetAndConnect();
  int32_t Send(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Receive(uint8_t* Buffer, int32_t Offset, int32_t Count);
  void Renegotiate();
  void Shutdown();
  void Close();
  void SetClosed(std::exception_ptr Error);
  void RaiseLastException();
  bool WaitForData(int32_t Count, int32_t Timeout) {
    return FReceiveBuffer.WaitForData(Count, Timeout);
  }
  int32_t GetAvailable() const { return FReceiveBuffer.GetAvailable(); }
  bool IsClosed() const { return FClosed.load(); }
  std::exception_ptr GetLastException();
  // Replaces the close handler under the lock Close and SetClosed read it under.
  void SetOnClose(TCloseEvent Handler);
  void SetOnDataReceived(TReceiveBuffer::TDataReceived Callback) {
    FReceiveBuffer.SetOnDataReceived(std::move(Callback));
  }
  TRecordLayer& GetRecordLayer() { return *FRecordLayer; }
  // Reads what the transport has and processes it, then sends what processing produced.
  TZqSSLStatus ProcessIncomingAndFlush();

  TSendData OnSendData;
  TReceiveData OnReceiveData;
  TCloseEvent OnClose;

 protected:
  void RunHandshake();
  void ReadFromTransport(int32_t Needed);
  TZqSSLStatus ProcessIncoming();
  void FlushOutput();

  // The raw bytes waiting to be processed, and the decrypted data; a descendant that reads
  // the transport itself fills the first.
  TRecordMessage& GetRecordMessage() { return FRecordMessage; }
  TReceiveBuffer& GetReceiveBuffer() { return FReceiveBuffer; }
  // Called after Receive took data out of the receive buffer in asynchronous mode.
  virtual void DataConsumed() {}

  TZqSecurityOptions* Options;

 private:
  std::atomic<bool> FClosed{false};
  std::mutex FLock;
  std::exception_ptr FLastException;
  TRecordMessage FRecordMessage;
  std::unique_ptr<TRecordLayer> FRecordLayer;
  TReceiveBuffer FReceiveBuffer{16384};
};

}  // namespace tvx
