// The server handshake layer against openssl s_client: TLS 1.3 with every leaf key type and
// suite, scheme and group choices with a HelloRetryRequest, TLS 1.0-1.2 key exchanges, the
// downgrade sentinels, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transport/ZqServerTestTools.h"

namespace tvx::test {
namespace {

// Each test fills a TServerSetup, hands it with a string of s_client options to RunClient or
// RunClients, and then judges two accounts of the same connection: the TServerResult from the
// server end and the text s_client printed. Both are checked because one end can believe it has
// finished while the other refused. Data has to pass as well: "ping" is looked for at the server
// and, in many tests, "pong:ping" at the client. Tests that count messages or read raw bytes need
// -msg among the options, since they parse s_client's trace. The client's output goes into
// SCOPED_TRACE, so a failed check shows it.
struct TCase {
  const char* Leaf;
  const char* Arguments;
  P Protocol;
  std::vector<const char*> Expected;  // lines s_client must print
};

// Case.Leaf serves the trace text alone here; the caller must already have put the same name in
// Setup.Leaf, or the server runs with a different certificate from the one reported.
void Check(const TServerSetup& Setup, const TCase& Case) {
  TServerResult result;
  const std::string out = RunClient(Setup, Case.Arguments, result);
  SCOPED_TRACE(std::string(Case.Leaf) + " " + Case.Arguments + "\n" + out);
  EXPECT_TRUE(result.Done) << result.Error;
  EXPECT_EQ(result.Protocol, Case.Protocol);
  EXPECT_EQ(result.Received, "ping\n");
  // s_client by default carries on after a failed verification, so a finished handshake doesn't
  // prove that the chain was accepted. This line of its output does.
  EXPECT_TRUE(Has(out, "Verify return code: 0 (ok)"));
  EXPECT_TRUE(Has(out, "pong:ping"));
  for (const char* line : Case.Expected) EXPECT_TRUE(Has(out, line)) << line;
}

// A TLS 1.3 suite names no signature, so the leaf key and the client's -sigalgs decide it, and the
// rows vary leaf and suite separately. Plain RSA leaves are expected to sign with RSA-PSS because
// TLS 1.3 bars PKCS#1 v1.5 from CertificateVerify; the P-384 leaf brings SHA384 because the scheme
// ties the curve to its hash.
TEST(ZqServerHandshakeCrosscheck, Tls13LeavesAndSuites) {
  const std::vector<TCase> cases = {
      {"leaf-rsa",
       "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256",
       P::spTls13,
       {"TLSv1.3", "Peer signature type: RSA-PSS", "TLS_AES_128_GCM_SHA256"}},
      {"leaf-rsa",
       "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384",
       P::spTls13,
       {"TLS_AES_256_GCM_SHA384", "RSA-PSS"}},
      {"leaf-rsa",
       "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256",
       P::spTls13,
       {"TLS_CHACHA20_POLY1305_SHA256"}},
      {"leaf-p256", "-tls1_3", P::spTls13, {"Peer signature type: ECDSA"}},
      {"leaf-p384", "-tls1_3", P::spTls13, {"Peer signature type: ECDSA", "SHA384"}},
      {"leaf-ed25519", "-tls1_3", P::spTls13, {"Peer signature type: ed25519"}},
      {"leaf-pss", "-tls1_3", P::spTls13, {"Peer signature type: RSA-PSS"}},
      {"leaf-rsa",
       "-tls1_3 -sigalgs rsa_pss_rsae_sha384",
       P::spTls13,
       {"Peer signing digest: SHA384"}},
      {"leaf-p384",
       "-tls1_3 -sigalgs ecdsa_secp384r1_sha384",
       P::spTls13,
       {"Peer signing digest: SHA384"}},
      {"leaf-rsa", "-tls1_3 -groups ffdhe2048", P::spTls13, {"Server Temp Key: DH, 2048 bits"}},
  };
  // A fresh setup for each row keeps one row's leaf from reaching the next.
  for (const TCase& c : cases) {
    TServerSetup setup;
    setup.Leaf = c.Leaf;
    Check(setup, c);
  }
}

TEST(ZqServerHandshakeCrosscheck, Tls13HelloRetryRequest) {
  TServerSetup setup;
  // Clearing bit 0 leaves the other groups enabled. s_client lists X25519 and P-256 but sends a
  // share for the first one, so the server finds a common group without a usable share and has to
  // ask for a second ClientHello.
  setup.NamedGroups &= ~uint64_t{1};  // no x25519
  TServerResult result;
  const std::string out = RunClient(setup, "-tls1_3 -groups X25519:P-256 -msg", result);
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  EXPECT_EQ(result.Received, "ping\n");
  EXPECT_TRUE(Has(out, "Server Temp Key: ECDH, prime256v1"));
  // The HelloRetryRequest and the ServerHello, as s_client's message trace names them.
  size_t hellos = 0;
  // The "], " in front ties a hit to a heading of the trace, and the search restarts one character
  // past the last hit, so no heading is counted twice.
  for (size_t at = out.find("], ServerHello"); at != std::string::npos;
       at = out.find("], ServerHello", at + 1))
    ++hellos;
  // A HelloRetryRequest has the message type of a ServerHello, so a handshake without the retry
  // would give a count of 1 here.
  EXPECT_GE(hellos, 2u);
}

// Below TLS 1.3 the suite fixes the key exchange and the kind of signature. The rows cover ECDHE
// with RSA and ECDSA suites, DHE, and AES128-SHA, where the client encrypts the secret to the
// leaf's RSA key. The Ed25519 leaf goes with an ECDHE-ECDSA suite, as TLS 1.2 has no suite names
// of its own for it.
TEST(ZqServerHandshakeCrosscheck, Tls12KeyExchanges) {
  const std::vector<TCase> cases = {
      // OpenSSL lists ECDHE-ECDSA first: an RSA leaf must still get an RSA-signed suite.
      {"leaf-rsa", "-tls1_2", P::spTls12, {"ECDHE-RSA-", "Protocol  : TLSv1.2"}},
      {"leaf-p256",
       "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256",
       P::spTls12,
       {"ECDHE-ECDSA-AES128-GCM-SHA256"}},
      {"leaf-rsa",
       "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256",
       P::spTls12,
       {"DHE-RSA-AES128-GCM-SHA256", "Server Temp Key: DH, 2048 bits"}},
      {"leaf-rsa", "-tls1_2 -cipher AES128-SHA", P::spTls12, {"AES128-SHA"}},
      {"leaf-rsa",
       "-tls1_2 -cipher ECDHE-RSA-AES256-SHA384",
       P::spTls12,
       {"ECDHE-RSA-AES256-SHA384"}},
      {"leaf-ed25519",
       "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384",
       P::spTls12,
       {"ECDHE-ECDSA-AES256-GCM-SHA384"}},
      {"leaf-rsa",
       "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305",
       P::spTls12,
       {"ECDHE-RSA-CHACHA20-POLY1305"}},
  };
  for (const TCase& c : cases) {
    TServerSetup setup;
    setup.Leaf = c.Leaf;
    Check(setup, c);
  }
}

// The last 8 bytes of the server random that s_client -msg prints (its hex dump of the
// ServerHello: the random is bytes 6-37 of the message).
std::string ServerRandomTail(const std::string& Out) {
  // The first hit is the heading of the message. Reading starts at the end of that line, so hex
  // digits in the heading, such as its length, are not taken for data.
  const size_t at = Out.find("ServerHello");
  if (at == std::string::npos) return "";
  std::string hex;
  // 38 bytes are enough: 4 of handshake header, 2 of version and 32 of random, which makes 76 hex
  // digits. If no line end follows, find gives npos and the loop doesn't run.
  for (size_t i = Out.find('\n', at); i < Out.size() && hex.size() < 2 * 38; ++i) {
    // An angle bracket opens the heading of the next message; stopping there keeps its bytes out
    // of a dump that came out short.
    if (Out[i] == '<' || Out[i] == '>') break;
    // A byte counts when two hex digits follow a space or a line end. Looking back at i - 1 stays
    // in range because the scan starts on a line end, which is no hex digit itself.
    if (isxdigit(static_cast<unsigned char>(Out[i])) && i + 1 < Out.size() &&
        isxdigit(static_cast<unsigned char>(Out[i + 1])) &&
        (Out[i - 1] == ' ' || Out[i - 1] == '\n')) {
      hex += Out.substr(i, 2);
      // Steps over the second digit, so "44 4f" is collected as "444f".
      ++i;
    }
  }
  // Digit 60 is where byte 30 starts, and 16 digits reach to byte 37, the end of the random. A
  // short dump gives an empty string, which matches none of the expected tails.
  return hex.size() >= 76 ? hex.substr(60, 16) : "";
}

// A server capable of TLS 1.3 marks the end of its random when it settles for less, so that a
// client which also knows 1.3 can notice a forced downgrade. The mark's last byte is 01 for TLS
// 1.2 and 00 for anything older.
TEST(ZqServerHandshakeCrosscheck, DowngradeSentinels) {
  struct TRow {
    const char* Arguments;
    P Protocol;
    const char* Tail;
  };
  // Every row needs -msg, as ServerRandomTail reads the dump. SECLEVEL=0 lets OpenSSL take part in
  // the TLS 1.0 and 1.1 handshakes, whose SHA-1 based signatures newer releases refuse at higher
  // levels.
  const std::vector<TRow> rows = {
      {"-tls1_2 -msg", P::spTls12, "444f574e47524401"},
      {"-tls1_1 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0 -msg", P::spTls11, "444f574e47524400"},
      {"-tls1 -cipher DHE-RSA-AES128-SHA:@SECLEVEL=0 -msg", P::spTls1, "444f574e47524400"},
  };
  for (const TRow& r : rows) {
    TServerSetup setup;
    TServerResult result;
    const std::string out = RunClient(setup, r.Arguments, result);
    SCOPED_TRACE(std::string(r.Arguments) + "\n" + out);
    EXPECT_TRUE(result.Done) << result.Error;
    EXPECT_EQ(result.Protocol, r.Protocol);
    EXPECT_EQ(result.Received, "ping\n");
    EXPECT_EQ(ServerRandomTail(out), r.Tail);
  }
}

TEST(ZqServerHandshakeCrosscheck, Refusals) {
  struct TRow {
    const char* Leaf;
    std::vector<CA> Suites;
    const char* Arguments;
    const char* Alert;
  };
  const std::vector<TRow> rows = {
      // No suite fits a P-256 leaf under TLS 1.2 RSA-only offers.
      {"leaf-p256", AllSuites(), "-tls1_2 -cipher AES128-SHA", "handshake failure"},
      {"leaf-rsa",
       {CA::caAES_128_GCM_SHA256},
       "-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384",
       "handshake failure"},
  };
  for (const TRow& r : rows) {
    TServerSetup setup;
    setup.Leaf = r.Leaf;
    setup.Suites = r.Suites;
    TServerResult result;
    const std::string out = RunClient(setup, r.Arguments, result);
    SCOPED_TRACE(std::string(r.Arguments) + "\n" + out);
    // Done alone would also be false after a dropped connection; the alert text in the client's
    // output shows that the refusal was announced, and with which reason.
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(Has(out, r.Alert));
  }
}

// The first client stores its session in a file and the second offers it back, so the order of the
// two command lines matters. The server's Abbreviated and the client's "Reused" must agree on the
// outcome.
TEST(ZqServerHandshakeCrosscheck, TicketResumption) {
  const std::string session = cPki + "/server-layer-session.pem";
  struct TRow {
    const char* Version;
    const char* Reused;
  };
  // Both versions use the same session path. That works because each round writes the file with
  // its first client before its second one reads it.
  for (const TRow& r : {TRow{"-tls1_3", "Reused, TLSv1.3"}, TRow{"-tls1_2", "Reused, TLSv1.2"}}) {
    TServerSetup setup;
    setup.TicketCount = 2;
    std::vector<TServerResult> results;
    const auto outs = RunClients(setup,
                                 {std::string(r.Version) + " -msg -sess_out " + session,
                                  std::string(r.Version) + " -sess_in " + session},
                                 results);
    SCOPED_TRACE(outs[0] + "\n----\n" + outs[1]);
    EXPECT_TRUE(results[0].Done) << results[0].Error;
    EXPECT_TRUE(results[1].Done) << results[1].Error;
    EXPECT_FALSE(results[0].Abbreviated);
    EXPECT_TRUE(results[1].Abbreviated);
    EXPECT_EQ(results[1].Received, "ping\n");
    EXPECT_TRUE(Has(outs[1], r.Reused));
    // Two tickets under TLS 1.3; one ticket per full handshake below it.
    EXPECT_EQ(Count(outs[0], "NewSessionTicket"), std::string(r.Version) == "-tls1_3" ? 2u : 1u);
  }
}

// TicketCount is left untouched, so the test relies on the default in TServerSetup. The checks on
// Done and the data matter, since a failed handshake would show no tickets either.
TEST(ZqServerHandshakeCrosscheck, NoTicketsWhenCountIsZero) {
  TServerSetup setup;
  TServerResult result;
  const std::string out = RunClient(setup, "-tls1_3 -msg", result);
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  EXPECT_EQ(result.Received, "ping\n");
  EXPECT_EQ(Count(out, "NewSessionTicket"), 0u);
}

// The input text closes one single-quoted printf string and opens another, which is why its quotes
// look unbalanced; the pause between the two makes them separate writes.
TEST(ZqServerHandshakeCrosscheck, KeyUpdateIsAnswered) {
  TServerSetup setup;
  TServerResult result;
  // "K" asks s_client for a KeyUpdate that requests ours; s_client drops the rest of a read
  // that began with the command, so the data follows in a write of its own.
  const std::string out =
      RunClient(setup, "-tls1_3 -msg", result, "K\\n'; sleep 0.5; printf 'ping\\n");
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  // "ping" was sent after the client changed its sending keys, so its arrival shows that the
  // server moved its reading keys along. "pong:ping" shows the same for the other direction.
  EXPECT_EQ(result.Received, "ping\n");
  EXPECT_TRUE(Has(out, "pong:ping"));
  // One KeyUpdate is the client's request and one the server's answer.
  EXPECT_GE(Count(out, "KeyUpdate"), 2u);
}

TEST(ZqServerHandshakeCrosscheck, RefusedRenegotiationIsIgnored) {
  TServerSetup setup;
  TServerResult result;
  // "R" makes s_client send a ClientHello; renegotiation is not allowed, so it goes unanswered
  // and no alert is sent (s_client then waits for a ServerHello and sends no more data).
  const std::string out =
      RunClient(setup, "-tls1_2 -msg", result, "R\\n'; sleep 0.5; printf 'ping\\n");
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  // "<<<" marks what s_client received, so an alert written by the client itself doesn't trip this
  // check.
  EXPECT_FALSE(Has(out, "<<< TLS 1.2, Alert [length 0002], fatal"));
  EXPECT_EQ(Count(out, "], ClientHello"), 2u);
  // The line end in the pattern keeps ServerHelloDone from being counted. Two ClientHellos against
  // one ServerHello show that the second hello was sent and left unanswered.
  EXPECT_EQ(Count(out, "], ServerHello\n"), 1u);
}

TEST(ZqServerHandshakeCrosscheck, AllowedRenegotiation) {
  TServerSetup setup;
  setup.AllowClientRenegotiation = true;
  TServerResult result;
  const std::string out =
      RunClient(setup, "-tls1_2 -msg", result, "R\\n'; sleep 0.5; printf 'ping\\n");
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  EXPECT_EQ(result.Received, "ping\n");
  // A full handshake under TLS 1.2 has one ServerHelloDone, so two of them mean that the second
  // handshake got past the server's first flight as well.
  EXPECT_EQ(Count(out, "], ServerHelloDone"), 2u);
  EXPECT_TRUE(Has(out, "pong:ping"));
}

TEST(ZqServerHandshakeCrosscheck, ServerRequestedRenegotiation) {
  TServerSetup setup;
  // The client answers a HelloRequest with an ordinary ClientHello, which looks the same as one it
  // sends unasked, so client renegotiation is switched on here too.
  setup.AllowClientRenegotiation = true;
  setup.RenegotiateAfterHandshake = true;
  TServerResult result;
  const std::string out = RunClient(setup, "-tls1_2 -msg", result, "'; sleep 0.5; printf 'ping\\n");
  SCOPED_TRACE(out);
  EXPECT_TRUE(result.Done) << result.Error;
  EXPECT_EQ(result.Received, "ping\n");
  EXPECT_EQ(Count(out, "], HelloRequest"), 1u);
  EXPECT_EQ(Count(out, "], ServerHelloDone"), 2u);
  EXPECT_TRUE(Has(out, "pong:ping"));
}

// A ClientHello that spans two records is one message.
TEST(ZqServerHandshakeCrosscheck, ClientHelloSplitOverTwoRecords) {
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    TServerSetup setup;
    // The Finished values cover handshake messages without their record headers, so the handshake
    // completes only if the server hashes the joined message just as the client wrote it.
    setup.SplitFirstRecord = true;
    TServerResult result;
    const std::string out = RunClient(setup, version, result);
    SCOPED_TRACE(std::string(version) + "\n" + out);
    EXPECT_TRUE(result.Done) << result.Error;
    EXPECT_EQ(result.Received, "ping\n");
    EXPECT_TRUE(Has(out, "pong:ping"));
  }
}

TEST(ZqServerHandshakeCrosscheck, MissingClientCertificateRefusedByHandler) {
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    TServerSetup setup;
    setup.RequestClientCertificate = true;
    setup.RefuseMissingClientCertificate = true;
    TServerResult result;
    // No -cert is given, so the client answers the request with an empty certificate list. Under
    // TLS 1.3 it considers its own handshake finished before the server judges that list, so the
    // refusal shows up as a later alert in the trace.
    const std::string out = RunClient(setup, std::string(version) + " -msg", result);
    SCOPED_TRACE(out + "\n" + result.Error);
    EXPECT_FALSE(result.Done);
    EXPECT_TRUE(Has(out, "fatal bad_certificate")) << version;
  }
}

TEST(ZqServerHandshakeCrosscheck, ClientCertificates) {
  struct TRow {
    const char* Certificate;
    const char* Version;
    bool Accepted;
  };
  const std::vector<TRow> rows = {
      {"client-rsa", "-tls1_3", true},
      {"client-rsa", "-tls1_2", true},
      // A certificate for servers only is no client's.
      {"leaf-rsa", "-tls1_3", false},
  };
  for (const TRow& r : rows) {
    TServerSetup setup;
    setup.RequestClientCertificate = true;
    setup.RootAsAuthority = true;
    TServerResult result;
    // -cert_chain makes the client send the intermediate along with its certificate, which gives
    // the server the link between that certificate and the root.
    const std::string args = std::string(r.Version) + " -cert " + cPki + "/" + r.Certificate +
                             ".pem -key " + cPki + "/" + r.Certificate + ".key -cert_chain " +
                             cPki + "/inter.pem";
    const std::string out = RunClient(setup, args, result);
    SCOPED_TRACE(args + "\n" + out + "\n" + result.Error);
    // The check on the authority names below accepts two spellings because OpenSSL releases print
    // a distinguished name differently, with slashes or with commas. It applies to refused rows
    // too, since the request precedes the client's certificate.
    EXPECT_EQ(result.Done, r.Accepted);
    // The request names the root, under TLS 1.3 in certificate_authorities.
    EXPECT_TRUE(Has(out,
                    "Acceptable client certificate CA names\n/C=US/O=Torvex Test/CN=Torvex "
                    "Test Root") ||
                Has(out,
                    "Acceptable client certificate CA names\nC = US, O = Torvex Test, "
                    "CN = Torvex Test Root"));
    if (r.Accepted) {
      EXPECT_EQ(result.Received, "ping\n");
      EXPECT_TRUE(Has(result.PeerSubject, "Test Client")) << result.PeerSubject;
    } else {
      EXPECT_TRUE(Has(out, "bad certificate"));
    }
  }
}

}  // namespace
}  // namespace tvx::test
