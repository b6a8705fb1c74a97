// The secure controller: Connect's checks, received alerts, the levels of sent alerts,
// close_notify, sending during a handshake, asynchronous receive, closing.
#include <gtest/gtest.h>

#include "tests/transport/ZqControllerTestTools.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using namespace test;
using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using E = TZqErrorCode;

TEST(SecureController, ConnectChecksInOrder) {
  TQueue a, b;
  TEnd e(TZqSSLConnectionEnd::ceServer, P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, a, b);
  auto& c = *e.Controller;
  auto send = c.OnSendData;
  c.OnSendData = nullptr;
  e.Options.Protocols = {};
  ExpectZq([&] { c.Connect(); }, E::seInvalidInputArgs);
  c.OnSendData = send;
  ExpectZq([&] { c.Connect(); }, E::seNormalConnectionIsNotSupported);
  e.Options.Protocols = {P::spTls12};
  e.Options.CipherSuites.clear();
  ExpectZq([&] { c.Connect(); }, E::seInvalidCipherAlgorithm);
  e.Options.CipherSuites = {CA::caECDHE_RSA_AES_128_GCM_SHA256};
  e.Options.OnCertificateRequest = nullptr;
  ExpectZq([&] { c.Connect(); }, E::seServerCertificateNotSpecified);
  EXPECT_TRUE(b.Taken().empty());
}

TEST(SecureController, ReceivedAlerts) {
  struct TCase {
    const char* Name;
    P Protocol;
    TBytes Alert;
    bool Ends;
  };
  const TCase cases[] = {
      {"fatal handshake_failure", P::spTls12, test::Hex("02 28"), true},
      {"warning no_renegotiation below 1.3", P::spTls12, test::Hex("01 64"), false},
      {"warning handshake_failure under 1.3", P::spTls13, test::Hex("01 28"), true},
      {"user_canceled under 1.3", P::spTls13, test::Hex("01 5A"), false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TScripted s(t.Protocol);
    // Unprotected records: the peer's keys are not installed in this fixture.
    s.Deliver(test::Concat({test::Hex("15 03 03 00 02"), t.Alert, test::Hex("17 03 03 00 01 41")}));
    uint8_t buf[8];
    if (t.Ends) {
      const std::string text =
          "The other side has sent a failure alert: [" + std::to_string(t.Alert[1]) + "]";
      ExpectZq([&] { s.C().Receive(buf, 0, 8); }, E::seFailureAlert, text.c_str());
    } else {
      EXPECT_EQ(s.C().Receive(buf, 0, 8), 1);
      EXPECT_EQ(buf[0], 0x41);
    }
    EXPECT_TRUE(s.Sent.Taken().empty());  // nothing goes back
  }
}

TEST(SecureController, AlertLevelsSent) {
  using AD = TZqAlertDescription;
  struct TCase {
    AD Description;
    P Protocol;
    uint8_t Level;
  };
  const TCase cases[] = {
      {AD::adCertificateExpired, P::spTls12, 2},     {AD::adBadCertificate, P::spTls1, 2},
      {AD::adUnsupportedCertificate, P::spTls12, 2}, {AD::adCloseNotify, P::spTls13, 1},
      {AD::adUserCanceled, P::spTls12, 1},           {AD::adNoRenegotiation, P::spTls12, 1},
      {AD::adNoRenegotiation, P::spTls13, 2},        {AD::adHandshakeFailure, P::spTls12, 2}};
  for (const TCase& t : cases)
    EXPECT_EQ(THandshakeLayer::AlertLevel(t.Description, t.Protocol), t.Level)
        << static_cast<int>(t.Description);
  // certificate_expired goes out as 2 45.
  TScripted s;
  try {
    s.C().GetRecordLayer().GetHandshakeLayer().RaiseAlert(AD::adCertificateExpired,
                                                          E::seInvalidInputArgs);
  } catch (const EZqAlertError&) {
  }
  s.C().Shutdown();  // flushes the queued alert, then close_notify
  EXPECT_EQ(s.Sent.Taken(), test::Hex("15 03 03 00 02 02 2D  15 03 03 00 02 01 00"));
}

TEST(SecureController, CloseNotifyExchange) {
  {
    TScripted s;
    s.C().Shutdown();
    s.C().Shutdown();
    EXPECT_EQ(s.Sent.Taken(), test::Hex("15 03 03 00 02 01 00"));
  }
  {
    // The peer closes first: Receive returns 0, our close_notify answers, Send then fails.
    TScripted s;
    int closes = 0;
    s.C().OnClose = [&](TSecureController*) { ++closes; };
    s.Deliver(test::Hex("15 03 03 00 02 01 00"));
    uint8_t buf[4];
    EXPECT_EQ(s.C().Receive(buf, 0, 4), 0);
    EXPECT_TRUE(s.C().IsClosed());
    EXPECT_EQ(s.Sent.Taken(), test::Hex("15 03 03 00 02 01 00"));
    ExpectZq([&] { s.C().Send(buf, 0, 1); }, E::seConnectionClosed);
    EXPECT_EQ(closes, 1);
    s.C().Close();  // already closed: the handler runs once more, then is dropped
    EXPECT_EQ(closes, 2);
  }
  {
    TScripted s;
    int closes = 0;
    s.C().OnClose = [&](TSecureController*) { ++closes; };
    s.C().Close();
    EXPECT_EQ(closes, 2);  // an open controller: inside SetClosed and once more
  }
}

TEST(SecureController, SendDuringHandshakeAndAsyncReceive) {
  {
    TScripted s;
    s.C().GetRecordLayer().SetHandshaking(true);
    s.End.Options.Timeout = 20;
    const uint8_t b = 1;
    ExpectZq([&] { s.C().Send(&b, 0, 1); }, E::seTimeoutSession);
    EXPECT_TRUE(s.Sent.Taken().empty());
  }
  {
    TScripted s;
    s.End.Options.AsyncReading = true;
    s.End.Options.Timeout = 20;
    uint8_t buf[4];
    ExpectZq([&] { s.C().Receive(buf, 0, 4); }, E::seTimeoutSession);
    // After the peer's close_notify (read synchronously here), an asynchronous Receive
    // with nothing left gives 0, not a time-out.
    s.Deliver(test::Hex("15 03 03 00 02 01 00"));
    s.End.Options.AsyncReading = false;
    EXPECT_EQ(s.C().Receive(buf, 0, 4), 0);
    s.End.Options.AsyncReading = true;
    EXPECT_EQ(s.C().Receive(buf, 0, 4), 0);
  }
}

}  // namespace
}  // namespace tvx
