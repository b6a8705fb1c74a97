// Controllers for the controller tests: a two-message handshake that installs fixed keys, a
// blocking byte queue as transport, and an end with a scripted peer.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>

#include "tests/transport/ZqRecordTestTools.h"

namespace tvx::test {

using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using E = TZqErrorCode;

// A handshake of two messages: the client's hello, the server's answer; each side then
// installs the fixed keys of the first configured suite.
class TPairLayer final : public THandshakeLayer {
 public:
  TPairLayer(TRecordLayer* R, TZqSecurityOptions* O) : THandshakeLayer(R, O) {
    SetProtocol(TZqSSLVersionHelper::GetMaxProtocol(O->Protocols));
  }
  void StartHandshake() override { SendEmpty(H::htClientHello); }
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AnswerMessage(TZqHandshakeType T) override {
    if (T == H::htClientHello) SendEmpty(H::htServerHello);
    ChangeKeys(TCipherPart::cpBoth);
    SetHandshaking(false);
  }
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TCipherPart) override {
    return FixedKeys(Options->CipherSuites.at(0), GetProtocol(), Options->ConnectionEnd);
  }
  bool ChangeCipherSpecAllowed() const override { return false; }
  void UpdateTrafficSecret(bool) override {}

 private:
  void SendEmpty(H T) {
    OutMessage.Init(T);
    OutMessage.Finish();
    RecordLayer->SendHandshakeMessage(OutMessage);
  }
};

inline const THandshakeLayerClass& PairClass() {
  static const THandshakeLayerClassOf<TPairLayer> c;
  return c;
}

// A blocking byte queue between two ends.
class TQueue {
 public:
  void Put(const uint8_t* P, int32_t N) {
    std::lock_guard<std::mutex> l(FLock);
    FBytes.insert(FBytes.end(), P, P + N);
    FCond.notify_all();
  }
  int32_t Get(uint8_t* P, int32_t N) {
    std::unique_lock<std::mutex> l(FLock);
    FCond.wait(l, [&] { return !FBytes.empty() || FClosed; });
    const int32_t n = std::min<int32_t>(N, static_cast<int32_t>(FBytes.size()));
    std::copy(FBytes.begin(), FBytes.begin() + n, P);
    FBytes.erase(FBytes.begin(), FBytes.begin() + n);
    return n;
  }
  void CloseQueue() {
    std::lock_guard<std::mutex> l(FLock);
    FClosed = true;
    FCond.notify_all();
  }
  TBytes Taken() {
    std::lock_guard<std::mutex> l(FLock);
    TBytes b(FBytes.begin(), FBytes.end());
    FBytes.clear();
    return b;
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<uint8_t> FBytes;
  bool FClosed = false;
};

struct TEnd {
  TEnd(TZqSSLConnectionEnd End, P Protocol, CA Suite, TQueue& In, TQueue& Out) {
    Options.ConnectionEnd = End;
    Options.Protocols = {Protocol};
    Options.CipherSuites = {Suite};
    Options.OnCertificateRequest = [](const TZqDistinguishedNameList*,
                                      std::vector<TZqCertificate*>&) {};
    Controller = std::make_unique<TSecureController>(&Options, PairClass());
    Controller->OnSendData = [&Out](const uint8_t* B, int32_t O, int32_t C) { Out.Put(B + O, C); };
    Controller->OnReceiveData = [&In](uint8_t* B, int32_t O, int32_t C) {
      return In.Get(B + O, C);
    };
  }
  TZqSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
};

// One end whose peer is scripted: Incoming is what the transport delivers, Sent what the
// controller wrote. The handshake is taken as done.
struct TScripted {
  explicit TScripted(P Protocol = P::spTls12)
      : End(TZqSSLConnectionEnd::ceClient, Protocol, CA::caECDHE_RSA_AES_128_GCM_SHA256, In, Sent) {
    End.Controller->GetRecordLayer().SetHandshaking(false);
  }
  void Deliver(const TBytes& B) { In.Put(B.data(), static_cast<int32_t>(B.size())); }
  TSecureController& C() { return *End.Controller; }
  TQueue In, Sent;
  TEnd End;
};

inline void ExpectZq(const std::function<void()>& F, E Code, const char* Message = nullptr) {
  try {
    F();
    ADD_FAILURE() << "no exception";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, Code) << e.Message;
    if (Message) {
      EXPECT_EQ(e.Message, Message);
    }
  }
}

}  // namespace tvx::test
