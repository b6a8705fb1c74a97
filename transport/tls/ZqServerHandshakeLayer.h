// TServerHandshakeLayer: the server side of the TLS handshake. It reads the ClientHello,
// chooses version, suite, compression, key-exchange group and resumption, answers with the
// TLS 1.3 flight (ServerHello or HelloRetryRequest, EncryptedExtensions, Certificate,
// CertificateVerify, Finished) or the TLS 1.0-1.2 one (ServerHello, Certificate,
// ServerKeyExchange, CertificateRequest, ServerHelloDone), processes the client's flight and
// ends with Finished and session tickets. Keys, transcript, signatures and tickets are the
// protocol object's.
//
// ClientHelloExtensions receives what the client sent and ServerHelloExtensions holds the
// answer; the answer keeps the key share between handshakes, so every connection needs lists
// of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "core/QVBigInteger.h"
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {

class TServerHandshakeLayer : public THandshakeLayer {
 public:
  // Also makes the TLS 1.3 protocol class available to version selection.
  TServerHandshakeLayer(TRecordLayer* ARecordLayer, TZqSecurityOptions* AOptions);
  ~TServerHandshakeLayer() override;

  void Reset() override;
  void ClearSecrets() override;
  // A server waits for the ClientHello: nothing to send.
  void StartHandshake() override {}
  // A HelloRequest (not part of the transcript).
  void Renegotiate() override;
  void ProcessMessage(THandshakeMessage& Message) override;
  void AnswerMessage(TZqHandshakeType MessageType) override;

  bool GetHelloRetryRequested() const { return HelloRetryRequested; }
  TZqSSLProtocol GetClientVersion() const { return ClientVersion; }

  static const THandshakeLayerClass& Class();

 private:
  void ProcessClientHello(THandshakeMessage& Message);
  void ReadHelloExtensions(THandshakeMessage& Message);
  void CheckHelloExtensions(bool& PskLast);
  void CheckResumption(THandshakeMessage& Message, bool PskLast);
  void CheckRenegotiationAndEms();
  void ApplyRecordSizeLimit();
  TZqSSLCipherAlgorithm SelectCipherSuite(std::span<const TZqSSLCipherAlgorithm> ClientSuites);
  TZqCompression SelectCompression(bool OfferedNull, bool OfferedDeflate);
  void ProcessCertificate(THandshakeMessage& Message);
  void ProcessClientKeyExchange(THandshakeMessage& Message);
  void ProcessFinished(THandshakeMessage& Message);

  void AnswerClientHello();
  void SelectKeyShare();
  void SendServerHello();
  void SendEncryptedExtensions();
  void SendCertificateRequest();
  void ComputeTls13ServerSecret();
  void SendServerKeyExchange();
  void SendServerHelloDone();
  void SendNewSessionTicket();
  void FinishServerHandshake();
  void SendMessage(bool Transcript);
  void ComputeMasterSecretFromPreMaster();

  bool HelloRetryRequested = false;
  bool FIgnoredHello = false;          // a refused renegotiation ClientHello
  bool FRenegotiationScsv = false;     // the ClientHello listed TLS_EMPTY_RENEGOTIATION_INFO_SCSV
  int32_t FClientRecordSizeLimit = 0;  // the client's record_size_limit, 0 when it sent none
  TBytes PreMasterSecret;
  TZqSSLProtocol ClientVersion = TZqSSLProtocol::spTls12;
  TZqSSLVersionRec FLegacyVersion;
  std::unique_ptr<TBigInteger> DHPrime;
  std::unique_ptr<TBigInteger> DHGenerator;
  std::unique_ptr<TBigInteger> DHPrivate;
  std::unique_ptr<TZqKey> ECDHKey;
  std::unique_ptr<TZqSSLSessionInfo> ResumptionSessionInfo;
  bool SignatureAlgorithmsReceived = false;
  bool SupportedGroupsReceived = false;
  bool KeyShareReceived = false;
};

}  // namespace tvx
