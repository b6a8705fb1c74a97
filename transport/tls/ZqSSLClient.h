// The TLS client component: TZqSSLClient opens a plain channel and switches it to TLS on
// request, building the per-connection security options from its settings; TZqSSLClientOptions
// is the TLS settings bundle the HTTP client hands to each new secure connection;
// TZqSSLSecurityOptions holds a client's security flags; the default cipher-suite order.
//
// Defaults follow BCP 195 / RFC 8996: TLS 1.2 and 1.3 only, no 3DES and no static-RSA key
// exchange among the default suites (they stay selectable by name), Diffie-Hellman primes of
// at least 2048 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/QVAccessOptions.h"
#include "core/CLRClasses.h"
#include "transport/async/ZqThread.h"
#include "transport/base/ZqUtils.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/tls/ZqSecureSocket.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/x509/ZqStorage.h"

namespace tvx {

class TQVVio;
class TZqSSLClient;

// The default suite order: AEAD suites with forward secrecy, then (unless AEADOnly) the CBC
// suites with forward secrecy. Appends; does not clear.
void SetDefaultCipherSuites(TZqSSLCipherSuites& Suites, bool AEADOnly);
// Same count and the same suite at every position as the default order.
bool IsDefaultCipherSuites(const TZqSSLCipherSuites& Suites, bool AEADOnly);

inline constexpr TZqSSLProtocols cZqDefaultClientProtocols{TZqSSLProtocol::spTls12,
                                                           TZqSSLProtocol::spTls13};

// The nine security flags shared by the options bundle and the client's security options.
struct TZqSSLSecurityFlags {
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  bool operator==(const TZqSSLSecurityFlags&) const = default;
};

// A link to a storage that is cleared when the storage is destroyed.
class TZqStorageLink {
 public:
  TZqStorageLink() = default;
  ~TZqStorageLink() { Set(nullptr); }
  TZqStorageLink(const TZqStorageLink&) = delete;
  TZqStorageLink& operator=(const TZqStorageLink&) = delete;

  TZqStorage* Get() const { return FStorage; }
  void Set(TZqStorage* Value);

 private:
  static void Freed(void* Self, TZqStorage& Storage);
  TZqStorage* FStorage = nullptr;
};

// The TLS settings of the HTTP request, copied into every secure connection it opens.
class TZqSSLClientOptions : public TPersistent {
 public:
  TZqSSLClientOptions();
  TZqSSLClientOptions(const TZqSSLClientOptions&) = delete;
  TZqSSLClientOptions& operator=(const TZqSSLClientOptions&) = delete;
  const char* ClassName() const noexcept override { return "TZqSSLClientOptions"; }

  // Into another TZqSSLClientOptions: suites, extensions, storage, protocols, certificate
  // names, flags, ServerName, the two unpublished flags and the events.
  void AssignTo(TPersistent& Dest) const override;
  // The settings that decide which server a connection accepts and how: protocols, suites in
  // order, the nine flags, both certificate names, the storage, ServerName and whether the
  // certificate validation and CRL handlers are set.
  bool SameSecurity(const TZqSSLClientOptions& Other) const;

  TZqSSLCipherSuites& GetCipherSuites() { return FCipherSuites; }
  const TZqSSLCipherSuites& GetCipherSuites() const { return FCipherSuites; }
  // Copies Value's suites unless it is this collection.
  void SetCipherSuites(const TZqSSLCipherSuites& Value);
  TZqStorage* GetStorage() const { return FStorage.Get(); }
  void SetStorage(TZqStorage* Value) { FStorage.Set(Value); }
  TTLSHelloExtensions& GetHelloExtensions() { return FHelloExtensions; }
  const TTLSHelloExtensions& GetHelloExtensions() const { return FHelloExtensions; }

  TZqSSLProtocols Protocols = cZqDefaultClientProtocols;
  std::string ClientCertificateName;
  std::string CACertificateName;
  TZqSSLSecurityFlags Flags;
  // The host name sent in server_name.
  std::string ServerName;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  TZqRemoteCertificateValidationEvent OnServerCertificateValidation;
  TZqObtainCRLEvent OnObtainCRL;

 private:
  TZqSSLCipherSuites FCipherSuites;
  TZqStorageLink FStorage;
  TTLSHelloExtensions FHelloExtensions;
};

// The security flags of one client; four of them are the presence of an extension in the
// client's hello extensions.
class TZqSSLSecurityOptions : public TPersistent {
 public:
  // Null raises seInvalidInputArgs.
  explicit TZqSSLSecurityOptions(TTLSHelloExtensions* Extensions);
  const char* ClassName() const noexcept override { return "TZqSSLSecurityOptions"; }
  // From another TZqSSLSecurityOptions: the four extension flags through their writers, the
  // nine flags and ServerName.
  void Assign(const TPersistent& Source) override;

  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool Value);
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool Value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool Value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool Value);

  TZqSSLSecurityFlags Flags;
  std::string ServerName;

 private:
  TTLSHelloExtensions* FExtensions;
};

// Events of the client; Sender is the client.
using TZqSSLClientNotifyEvent = std::function<void(TZqSSLClient& Sender)>;
using TZqSSLClientErrorEvent = std::function<void(TZqSSLClient& Sender, const Exception& E)>;

class TZqSSLClient {
 public:
  static constexpr int32_t cDefaultTimeout = 30;
  static constexpr int32_t cDefaultMinDHEKeyLength = 2048;

  TZqSSLClient();
  // Disconnects (swallowing failures) and frees the connection.
  virtual ~TZqSSLClient();
  TZqSSLClient(const TZqSSLClient&) = delete;
  TZqSSLClient& operator=(const TZqSSLClient&) = delete;

  // ---- Connecting ----
  void Connect(const TZqCancellationToken* Token = nullptr) { InternalSetConnected(true, Token); }
  void Disconnect() { InternalSetConnected(false, nullptr); }
  virtual bool GetConnected() const;
  void SetConnected(bool Value) { InternalSetConnected(Value, nullptr); }
  bool GetIsSecure() const;
  // Starts TLS on the open channel (True) or goes back to plain traffic (False);
  // seClientClosed without a connection.
  void SetIsSecure(bool Value);

  // ---- Data ----
  // 0 when there is nothing to read from; Read waits for Count bytes or the time-out.
  int32_t Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  // 0 when not connected.
  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  bool WaitForData(int32_t Timeout);
  int32_t Available() const;
  bool SetSocketOption(int32_t Level, int32_t Name, int32_t Value);
  std::string GetLocalIP() const;
  int32_t GetLocalPort() const;
  std::string GetRemoteIP() const;
  int32_t GetRemotePort() const;
  void Renegotiate();

  // ---- Sessions ----
  TZqSSLSessionInfo* GetSessionInfo() const;
  // The stored error of the connection (owned by it), or null.
  const Exception* GetLastException() const;
  // Prepares the next handshake to resume SessionInfo (a copy is kept).
  void ResumeSession(const TZqSSLSessionInfo* SessionInfo);
  void ResumeSessionFrom(const TZqSSLClient* SourceClient);
  // Takes the request's TLS settings; seClientOpened while connected and secure.
  void AssignClientOptions(const TZqSSLClientOptions& Options);
  // Copies the settings (not the events) through Dest's writers.
  void AssignTo(TZqSSLClient& Dest) const;

  // ---- Properties ----
  const std::string& GetBindAddress() const { return FBindAddress; }
  void SetBindAddress(const std::string& Value);
  const std::string& GetHostName() const { return FHostName; }
  void SetHostName(const std::string& Value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);
  THttpOptions& GetHttpOptions() { return FHttpOptions; }
  void SetHttpOptions(const THttpOptions& Value);
  TProxyOptions& GetProxyOptions() { return FProxyOptions; }
  void SetProxyOptions(const TProxyOptions& Value);
  TZqSSLSecurityOptions& GetSecurityOptions() { return FSecurityOptions; }
  void SetSecurityOptions(const TZqSSLSecurityOptions& Value);
  // Changes inside the collection raise seClientOpened while connected and secure.
  TZqSSLCipherSuites& GetCipherSuites() { return FCipherSuites; }
  void SetCipherSuites(const TZqSSLCipherSuites& Value);
  TZqCompression GetCompression() const { return FCompression; }
  void SetCompression(TZqCompression Value);
  TZqSSLProtocols GetProtocols() const { return FProtocols; }
  void SetProtocols(TZqSSLProtocols Value);
  bool GetDisableInsertEmptyFragment() const { return FDisableInsertEmptyFragment; }
  void SetDisableInsertEmptyFragment(bool Value);
  bool GetDisableCloseSocketOnShutdownAlert() const { return FDisableCloseSocketOnShutdownAlert; }
  void SetDisableCloseSocketOnShutdownAlert(bool Value);
  int32_t GetMinDHEKeyLength() const { return FMinDHEKeyLength; }
  void SetMinDHEKeyLength(int32_t Value);
  TZqStorage* GetStorage() const { return FStorage.Get(); }
  // Disconnects first when the storage changes.
  void SetStorage(TZqStorage* Value);
  const std::string& GetCertName() const { return FCertName; }
  void SetCertName(const std::string& Value);
  const std::string& GetCACertName() const { return FCACertName; }
  void SetCACertName(const std::string& Value);
  TZqEventCallMode GetEventsCallMode() const { return FEventsCallMode; }
  void SetEventsCallMode(TZqEventCallMode Value);
  TTLSHelloExtensions& GetClientHelloExtensions() { return FClientHelloExtensions; }
  const TTLSHelloExtensions& GetClientHelloExtensions() const { return FClientHelloExtensions; }
  TTLSHelloExtensions& GetServerHelloExtensions() { return FServerHelloExtensions; }
  const TTLSHelloExtensions& GetServerHelloExtensions() const { return FServerHelloExtensions; }
  const TZqSSLSessionInfo* GetResumeSessionInfo() const { return FResumeSessionInfo.get(); }

  const TZqSSLClientNotifyEvent& GetOnAsyncReceive() const { return FOnAsyncReceive; }
  void SetOnAsyncReceive(TZqSSLClientNotifyEvent Value);

  TZqSSLClientNotifyEvent BeforeConnect;
  TZqSSLClientNotifyEvent AfterConnect;
  TZqSSLClientNotifyEvent BeforeDisconnect;
  TZqSSLClientNotifyEvent AfterDisconnect;
  TZqRemoteCertificateValidationEvent OnServerCertificateValidation;
  TZqObtainCRLEvent OnObtainCRL;
  TZqSSLClientErrorEvent OnAsyncError;

  // The security options a handshake of this client would run with (what SetIsSecure hands
  // to the connection); the caller owns the result.
  std::unique_ptr<TZqSecurityOptions> BuildSecurityOptions();
  // The certificates the handshake sends when the server asks for one of AcceptableIssuers.
  void ClientCertificateRequest(const TZqDistinguishedNameList* AcceptableIssuers,
                                std::vector<TZqCertificate*>& Certificates);

 protected:
  virtual void InternalSetConnected(bool Value, const TZqCancellationToken* Token);
  virtual void DoConnect(const TZqCancellationToken* Token);
  virtual void DoDisconnect();

 private:
  friend class TZqSSLClientUtils;
  class TClientCipherSuites;

  void CheckCertificates();
  void CheckClosed() const;
  void CheckNotSecure() const;
  bool NothingToRead() const;
  void EnsureAsyncProcessor();
  void AttachConnection(std::unique_ptr<TCustomSecureConnection> Connection);
  void DispatchAsyncReceive();
  static void RunAsyncReceive(void* Self);

  std::string FBindAddress;
  std::string FHostName;
  int32_t FPort = 0;
  int32_t FTimeout = cDefaultTimeout;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  std::unique_ptr<TZqSSLSessionInfo> FResumeSessionInfo;
  std::string FCertName;
  std::string FCACertName;
  TZqStorageLink FStorage;
  std::unique_ptr<TClientCipherSuites> FCipherSuitesOwner;
  TZqSSLCipherSuites& FCipherSuites;
  TZqCompression FCompression = TZqCompression::csNone;
  TZqSSLProtocols FProtocols = cZqDefaultClientProtocols;
  std::unique_ptr<TCustomSecureConnection> FSecureConnection;
  bool FDisableInsertEmptyFragment = false;
  bool FDisableCloseSocketOnShutdownAlert = false;
  int32_t FMinDHEKeyLength = cDefaultMinDHEKeyLength;
  TTLSHelloExtensions FClientHelloExtensions;
  TTLSHelloExtensions FServerHelloExtensions;
  TZqSSLSecurityOptions FSecurityOptions;
  TZqSSLClientNotifyEvent FOnAsyncReceive;
  TZqEventCallMode FEventsCallMode = TZqEventCallMode::ecAsynchronous;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
};

// Attaching a client to a channel that is already open.
class TZqSSLClientUtils {
 public:
  TZqSSLClientUtils() = delete;
  // The client takes Vio over (freed with its connection); TLS starts through IsSecure.
  static void AttachVio(TZqSSLClient& Client, std::unique_ptr<TQVVio> Vio);
  // The client's protected bytes go through the two callbacks instead of a channel; the
  // connection counts as connected at once and TLS starts through IsSecure.
  static void AttachDataCallbacks(TZqSSLClient& Client,
                                  TSecureConnection::TReceiveDataEvent OnReceiveDataFromSource,
                                  TSecureConnection::TSendDataEvent OnSendDataToTarget);
};

}  // namespace tvx
