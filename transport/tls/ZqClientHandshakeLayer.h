// TClientHandshakeLayer: the client's handshake state machine for SSL 3.0 to TLS 1.3. It writes
// the ClientHello, checks the ServerHello (or HelloRetryRequest), the version and the downgrade
// sentinels, processes the server's flight, runs the client key exchange (RSA, finite-field
// Diffie-Hellman, ECDHE, TLS 1.3 key shares) and sends the client's flight; resumption by
// session id and by ticket, secure renegotiation and session tickets follow the same paths.
//
// Message order (State is the type of the last message received, htClientHello after our
// hello, htChangeCipherSpec after the peer's ChangeCipherSpec below TLS 1.3):
//   full TLS 1.0-1.2:   ServerHello, Certificate, [ServerKeyExchange], [CertificateRequest],
//                       ServerHelloDone; ours: [Certificate], ClientKeyExchange,
//                       [CertificateVerify], ChangeCipherSpec, Finished; then the server's
//                       [NewSessionTicket], ChangeCipherSpec, Finished.
//   abbreviated:        ServerHello, [NewSessionTicket], ChangeCipherSpec, Finished; ours:
//                       ChangeCipherSpec, Finished.
//   TLS 1.3:            [HelloRetryRequest and a second hello], ServerHello, EncryptedExtensions,
//                       [CertificateRequest], Certificate, CertificateVerify, Finished (the
//                       three absent with an accepted PSK); ours: [Certificate,
//                       CertificateVerify], Finished.
#pragma once

#include <memory>

#include "core/QVBigInteger.h"
#include "transport/tls/ZqLayers.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {

class TClientHandshakeLayer : public THandshakeLayer {
 public:
  TClientHandshakeLayer(TRecordLayer* ARecordLayer, TZqSecurityOptions* AOptions);
  ~TClientHandshakeLayer() override;

  // Builds and sends a ClientHello: the first, a renegotiation's, or the answer to a
  // HelloRetryRequest. No ClientHelloExtensions raises seInvalidInputArgs.
  void StartHandshake() override;
  // Nothing while a handshake runs; else the renegotiation_info extension (when there is one)
  // is marked and a new ClientHello goes out.
  void Renegotiate() override;
  void ProcessMessage(THandshakeMessage& Message) override;
  void AnswerMessage(TZqHandshakeType MessageType) override;
  // Also frees the key-exchange values of the server and the own ephemeral key.
  void ClearSecrets() override;
  // A no_renegotiation warning to our renegotiation's hello ends that attempt: the keys in
  // force stay, and a later attempt may start again.
  TZqSSLStatus ProcessAlert(TRecordMessage& Message) override;

  // Key-exchange classes of the suites, by their ranges in the suite enumeration.
  static bool IsAnonymousSuite(TZqSSLCipherAlgorithm Suite);
  static bool IsRsaSuite(TZqSSLCipherAlgorithm Suite);
  static bool IsDheSuite(TZqSSLCipherAlgorithm Suite);
  static bool IsEcdheSuite(TZqSSLCipherAlgorithm Suite);
  static bool IsTls13Suite(TZqSSLCipherAlgorithm Suite);

  bool GetHelloRetryRequested() const { return HelloRetryRequested; }
  bool GetSendClientCertificate() const { return SendClientCertificate; }

 protected:
  // ---- Hellos ----
  void PrepareKeyExchangeExtensions();
  void OfferPreSharedKey(const TZqNewSessionTicket& Ticket);
  void ProcessServerHello(THandshakeMessage& Message);
  void CheckServerHelloExtensions(TZqSSLProtocol& Protocol, TZqSSLVersionRec Version);
  void CheckDowngrade(TZqSSLProtocol Agreed);
  void ProcessHelloRetryRequest();
  void ComputeTls13SharedSecret();
  void ProcessHelloRequest(THandshakeMessage& Message);

  // ---- The server's flight and the client's answers ----
  void ProcessEncryptedExtensions(THandshakeMessage& Message);
  void ProcessServerKeyExchange(THandshakeMessage& Message);
  void ProcessCertificateRequest(THandshakeMessage& Message);
  void ProcessServerHelloDone(THandshakeMessage& Message);
  void ProcessFinished(THandshakeMessage& Message);
  void ProcessNewSessionTicket(THandshakeMessage& Message);
  void SendClientFlight();
  void SendClientKeyExchange();
  void FinishHandshake();
  void SendTls13ClientFlight();
  // The RSA pre-master secret: 48 random bytes, the first two the version bytes of the highest
  // enabled protocol. Virtual so that a test can send a faulty one.
  virtual void MakeRsaPreMasterSecret(TBytes& PreMaster);

  bool HelloRetryRequested = false;
  bool SendClientCertificate = false;
  std::unique_ptr<TBigInteger> DHPrime;
  std::unique_ptr<TBigInteger> DHGenerator;
  std::unique_ptr<TBigInteger> DHServerPublic;
  std::unique_ptr<TZqKey> ECDHKey;
  std::unique_ptr<TZqECPoint> ServerPoint;

 private:
  // Whether the message may come now (the ordering table); a message that may not raises
  // adUnexpectedMessage/seUnexpectedPacketType.
  bool MessageAllowed(TZqHandshakeType Type) const;
  // max_fragment_length and record_size_limit of the server, one of them at most, under the
  // Agreed version.
  void ApplyFragmentLimit(const TTLSHelloExtension& Extension, bool& LimitSeen,
                          TZqSSLProtocol Agreed);
  void WriteFiniteFieldKeyExchange(TBytes& PreMaster);
  void WriteRsaKeyExchange(TBytes& PreMaster);
  void WriteEcdheKeyExchange(TBytes& PreMaster);

  // The saved session's protocol: the base constructor sets the session's protocol to the
  // protocol object it starts with, which a resumed hello must not offer.
  TZqSSLProtocol FResumeProtocol = TZqSSLProtocol::spTls12;
  bool FCompatibilityCcsSent = false;
};

// The class the record layer creates for ceClient.
const THandshakeLayerClass& ClientHandshakeLayerClass();

}  // namespace tvx
