// The TLS 1.3 key schedule: HKDF against RFC 5869, the labels, every secret, key, IV and
// Finished of the RFC 8448 section 3 trace (the keys also by sealing and opening the trace's
// client Finished record), the section 4 binder, Finished checks, hash sizes and KeyUpdate.
#include <gtest/gtest.h>

#include <string>

#include "core/QVHash.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "tests/transport/ZqTls13TraceData.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS13KeySchedule.h"

namespace tvx {
namespace {

using test::Hex;
namespace trace = test::rfc8448;
using E = TZqSSLConnectionEnd;
using CA = TZqSSLCipherAlgorithm;

// Hashes the messages as one continuous stream, which gives the transcript hash over their
// concatenation. The message boundaries leave no mark on the result, and the empty final block
// only closes the hash.
TBytes Sha256(std::initializer_list<const char*> Messages) {
  THash_SHA2_256 h;
  for (const char* m : Messages) h.TransformBlock(Hex(m));
  h.TransformFinalBlock(TBytes{});
  return h.HashValue;
}

// Expand-Label with an empty context, returned by value so that expected secrets can be nested, as
// in the two-step update of KeyUpdates.
TBytes Expand(const TTls13KeySchedule& S, const TBytes& Secret, const char* Label, int32_t Len) {
  TBytes out;
  S.HkdfExpandLabel(out, Secret, Label, {}, Len);
  return out;
}

// Runs F, which must raise EZqAlertError with Description and Code.
void ExpectAlert(const std::function<void()>& F, TZqAlertDescription Description,
                 TZqErrorCode Code) {
  // Only EZqAlertError is caught. Another exception type leaves this helper and fails the test
  // through the framework, so an error raised without an alert does not pass as one.
  try {
    F();
    ADD_FAILURE() << "no alert";
  } catch (const EZqAlertError& e) {
    EXPECT_EQ(e.Code, Code);
    EXPECT_EQ(e.Description, Description);
  }
}

TEST(Tls13Hkdf, Rfc5869Vectors) {
  struct TCase {
    const char* Salt;
    const char* Info;
    int32_t Length;
    const char* PRK;
    const char* OKM;
  };
  // clang-format off
  const TCase cases[] = {
      {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // An empty salt is Hash.length zeros.
      {"", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}};
  // clang-format on
  TTls13KeySchedule s;
  // Parentheses matter here: this is 22 bytes of 0x0b, where braces would make a two-byte array.
  const TBytes ikm(22, 0x0b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Salt);
    TBytes prk, okm;
    s.HkdfExtract(prk, Hex(c.Salt), ikm);
    EXPECT_EQ(prk, Hex(c.PRK));
    s.HkdfExpand(okm, prk, Hex(c.Info), c.Length);
    EXPECT_EQ(okm, Hex(c.OKM));

    // Successive reads continue one stream across block boundaries.
    THMACDeriveKeyBytes stream(&s.GetHashClass(), prk, Hex(c.Info));
    TBytes a, b;
    stream.GetBytes(a, 10);
    // The first read takes bytes 0 to 9 of the first 32-byte block. The second needs 32 more: the
    // remaining 22 of that block and 10 of the next, so unread bytes must be kept between calls
    // for the 42 bytes to match.
    stream.GetBytes(b, 32);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, Hex(c.OKM));
  }
}

TEST(Tls13Hkdf, StreamLimitsAndArguments) {
  const TBytes key(32, 7);
  const THashAlgorithmClass* sha = &HashClass<THash_SHA2_256>();
  {
    // 255 blocks exist and no more: a wrapping counter would repeat earlier output.
    THMACDeriveKeyBytes stream(sha, key, {});
    TBytes out;
    // 255 * 32 is 8160 bytes, the full output for SHA-256. Reading exactly that much must work,
    // and a single byte more must throw.
    stream.GetBytes(out, 255 * 32);
    EXPECT_EQ(out.size(), 255u * 32u);
    test::ExpectZqCode([&] { stream.GetBytes(out, 1); }, TZqErrorCode::seInvalidInputArgs);
  }
  // A null hash class and an empty key are both refused by the constructor, before a read is
  // attempted.
  test::ExpectZqCode([&] { THMACDeriveKeyBytes(nullptr, key, {}); },
                     TZqErrorCode::seInvalidInputArgs);
  test::ExpectZqCode([&] { THMACDeriveKeyBytes(sha, TBytes{}, {}); },
                     TZqErrorCode::seInvalidInputArgs);
  // A fresh stream is used so that the error can only come from the negative length and not from
  // an exhausted stream.
  THMACDeriveKeyBytes stream(sha, key, {});
  TBytes out;
  test::ExpectZqCode([&] { stream.GetBytes(out, -1); }, TZqErrorCode::seInvalidInputArgs);
}

TEST(Tls13Hkdf, ExpandLabelLayout) {
  TTls13KeySchedule s;
  const TBytes secret =
      Hex("b6 7b 7d 69 0c c1 6c 4e 75 e5 42 13 cb 2d 37 b4"
          "e9 c9 12 bc de d9 10 5d 42 be fd 59 d3 91 ad 38");
  // 00 10, 09, "tls13 key", 00: the 13-byte HkdfLabel of a 16-byte key.
  TBytes direct;
  // The label structure is written out by hand and passed to plain HkdfExpand, so the comparison
  // checks the encoding done by HkdfExpandLabel. The literal key below then ties both to the
  // published trace, since two equal results could still share a mistake.
  s.HkdfExpand(direct, secret, Hex("00 10 09 74 6c 73 31 33 20 6b 65 79 00"), 16);
  EXPECT_EQ(Expand(s, secret, "key", 16), direct);
  EXPECT_EQ(direct, Hex("3f ce 51 60 09 c2 17 27 d0 f2 e4 e8 6e e4 03 bc"));

  // A context must fit its one-byte length; the handler sees the alert first.
  TBytes out;
  // 255 is the largest context whose length fits in one byte, and 256 is the first that does not.
  // Testing both sides pins the limit exactly.
  EXPECT_NO_THROW(s.HkdfExpandLabel(out, secret, "resumption", TBytes(255, 1), 32));
  int alerts = 0;
  s.OnAlert = [&](TZqAlertDescription D, TZqErrorCode) {
    ++alerts;
    EXPECT_EQ(D, TZqAlertDescription::adDecodeError);
  };
  ExpectAlert([&] { s.HkdfExpandLabel(out, secret, "resumption", TBytes(256, 1), 32); },
              TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidInputArgs);
  // One failed call reports one alert. The handler is told and the exception is raised as well, so
  // a handler does not replace the throw.
  EXPECT_EQ(alerts, 1);
}

// Seals the client Finished with the client's local keys, or opens it with the server's
// remote keys, and compares with the trace's record.
void CheckFinishedRecord(E Self, TCipherSuite& Suite) {
  // A new record end is made for each check, so the record is the first one under its key. The
  // nonce depends on the IV and the record number, so a used layer would not reproduce the trace.
  test::TRecordEnd end(Self, TZqSSLProtocol::spTls13);
  if (Self == E::ceClient) {
    // The cipher is moved out of the suite, so the caller must not use that cipher again after
    // this helper. The MAC argument is null because these suites authenticate within the cipher.
    end.Layer->SetWriteCipher(std::move(Suite.WriteCipher), Suite.WriteIV, nullptr);
    const TBytes fin = Hex(trace::cClientFinished);
    end.Layer->SendData(fin.data(), static_cast<int32_t>(fin.size()), TZqContentType::ctHandshake);
    // Sealing is deterministic for a given key, IV, record number and plaintext, so the whole
    // record can be compared byte for byte. A wrong key or IV would show here even if the secrets
    // were right.
    EXPECT_EQ(end.Drain(), Hex(trace::cClientFinishedRecord));
  } else {
    end.Layer->SetReadCipher(std::move(Suite.ReadCipher), Suite.ReadIV, nullptr);
    int32_t needed = 0;
    end.Feed(Hex(trace::cClientFinishedRecord), needed);
    // ASSERT is needed because the next lines index Records[0]. It leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(end.Stub().Records.size(), 1u);
    EXPECT_EQ(end.Stub().Records[0].Type, TZqContentType::ctHandshake);
    EXPECT_EQ(end.Stub().Records[0].Data, Hex(trace::cClientFinished));
  }
}

TEST(Tls13KeySchedule, Rfc8448FullHandshake) {
  const auto& def = TCipherSuites::GetCipherDefinition(CA::caAES_128_GCM_SHA256);
  // Drops the 4-byte handshake header, one byte of type and three of length. ComputeFinished and
  // VerifyFinished work on the bare verify data, while the transcript hashes below take the
  // message with its header.
  const TBytes body = [] {
    TBytes b = Hex(trace::cServerFinished);
    return TBytes(b.begin() + 4, b.end());
  }();
  const TBytes clientBody = [] {
    TBytes b = Hex(trace::cClientFinished);
    return TBytes(b.begin() + 4, b.end());
  }();
  using namespace trace;
  // Both ends run the same trace. The secrets must agree whichever side computes them, and only
  // the mapping to read and write keys and the handling of Finished depend on self.
  for (E self : {E::ceClient, E::ceServer}) {
    SCOPED_TRACE(self == E::ceClient ? "client" : "server");
    const E peer = self == E::ceClient ? E::ceServer : E::ceClient;
    TTls13KeySchedule s(def.Hash);
    EXPECT_EQ(s.HashLength(), 32);

    // Without a PSK there is nothing to bind, so the binder keys stay empty. ChainSecret is still
    // computed, because the handshake secrets are extracted with it.
    s.ComputeEarlySecret({});
    EXPECT_TRUE(s.BinderKey.empty());
    EXPECT_TRUE(s.BinderFinishedKey.empty());
    EXPECT_EQ(s.ChainSecret, Hex("6f 26 15 a1 08 c7 02 c5 67 8f 54 fc 9d ba b6 97"
                                 "16 c0 76 18 9c 48 25 0c eb ea c3 57 6c 36 11 ba"));

    s.ComputeHandshakeSecrets(Hex(cSharedSecret), Sha256({cClientHello, cServerHello}));
    EXPECT_EQ(s.ClientHandshakeTrafficSecret,
              Hex("b3 ed db 12 6e 06 7f 35 a7 80 b3 ab f4 5e 2d 8f"
                  "3b 1a 95 07 38 f5 2e 96 00 74 6a 0e 27 a5 5a 21"));
    EXPECT_EQ(s.ServerHandshakeTrafficSecret,
              Hex("b6 7b 7d 69 0c c1 6c 4e 75 e5 42 13 cb 2d 37 b4"
                  "e9 c9 12 bc de d9 10 5d 42 be fd 59 d3 91 ad 38"));
    // ClientTrafficSecret and ServerTrafficSecret hold the secrets of the current stage. They
    // equal the handshake secrets here and are replaced by ComputeApplicationSecrets, while the
    // named handshake secrets are kept apart for Finished.
    EXPECT_EQ(s.ClientTrafficSecret, s.ClientHandshakeTrafficSecret);
    EXPECT_EQ(s.ServerTrafficSecret, s.ServerHandshakeTrafficSecret);
    EXPECT_EQ(s.ChainSecret, Hex("43 de 77 e0 c7 77 13 85 9a 94 4d b9 db 25 90 b5"
                                 "31 90 a6 5b 3e e2 e4 f1 2d d7 a0 bb 7c e2 54 b4"));
    EXPECT_EQ(Expand(s, s.ServerTrafficSecret, "key", 16),
              Hex("3f ce 51 60 09 c2 17 27 d0 f2 e4 e8 6e e4 03 bc"));
    EXPECT_EQ(Expand(s, s.ClientTrafficSecret, "key", 16),
              Hex("db fa a6 93 d1 76 2c 5b 66 6a f5 d9 50 25 8d 01"));

    // Handshake keys: the local direction is the own side's.
    auto hs = s.CreateCipherSuite(def, TCipherPart::cpBoth, self);
    const TBytes serverHsIV = Hex("5d 31 3e b2 67 12 76 ee 13 00 0b 30");
    const TBytes clientHsIV = Hex("5b d3 c7 1b 83 6e 0b 76 bb 73 26 5f");
    // For the server the write IV is the server's and the read IV the client's, and for the client
    // it is the reverse. Swapped directions would still give valid-looking keys, so both are
    // compared.
    EXPECT_EQ(hs->WriteIV, self == E::ceServer ? serverHsIV : clientHsIV);
    EXPECT_EQ(hs->ReadIV, self == E::ceServer ? clientHsIV : serverHsIV);
    EXPECT_EQ(hs->WriteMAC, nullptr);
    EXPECT_EQ(hs->ReadMAC, nullptr);
    CheckFinishedRecord(self, *hs);

    // The server's Finished.
    const TBytes toCV = Sha256(
        {cClientHello, cServerHello, cEncryptedExtensions, cCertificate, cCertificateVerify});
    TBytes verify;
    // The end passed to ComputeFinished is the sender of the message. VerifyFinished takes the own
    // end instead and checks the message of the other side, which is why self is passed there.
    s.ComputeFinished(verify, E::ceServer, toCV);
    EXPECT_EQ(verify, body);
    // The two sides drop the server's handshake secret in different ways. The sender clears it
    // explicitly, while on the receiving side VerifyFinished does so itself, and both must end
    // with it empty.
    if (self == E::ceServer)
      s.ClearHandshakeTrafficSecret(E::ceServer);
    else
      s.VerifyFinished(self, toCV, body);
    EXPECT_TRUE(s.ServerHandshakeTrafficSecret.empty());

    // The application secrets cover the transcript up to and including the server's Finished. The
    // client's Finished is computed over this same hash, so toSF serves both.
    const TBytes toSF = Sha256({cClientHello, cServerHello, cEncryptedExtensions, cCertificate,
                                cCertificateVerify, cServerFinished});
    s.ComputeApplicationSecrets(toSF);
    EXPECT_EQ(s.ChainSecret, Hex("18 df 06 84 3d 13 a0 8b f2 a4 49 84 4c 5f 8a 47"
                                 "80 01 bc 4d 4c 62 79 84 d5 a4 1d a8 d0 40 29 19"));
    EXPECT_EQ(s.ClientApplicationTrafficSecret,
              Hex("9e 40 64 6c e7 9a 7f 9d c0 5a f8 88 9b ce 65 52"
                  "87 5a fa 0b 06 df 00 87 f7 92 eb b7 c1 75 04 a5"));
    EXPECT_EQ(s.ServerApplicationTrafficSecret,
              Hex("a1 1a f9 f0 55 31 f8 56 ad 47 11 6b 45 a9 50 32"
                  "82 04 b4 f4 4b fb 6b 3a 4b 4f 1f 3f cb 63 16 43"));
    EXPECT_EQ(s.ClientTrafficSecret, s.ClientApplicationTrafficSecret);
    EXPECT_EQ(s.ServerTrafficSecret, s.ServerApplicationTrafficSecret);
    EXPECT_EQ(Expand(s, s.ServerTrafficSecret, "key", 16),
              Hex("9f 02 28 3b 6c 9c 07 ef c2 6b b9 f2 ac 92 e3 56"));
    EXPECT_EQ(Expand(s, s.ClientTrafficSecret, "key", 16),
              Hex("17 42 2d da 59 6e d5 d9 ac d8 90 e3 c6 3f 50 51"));
    // Only the own write direction: the peer's read keys stay as they were.
    auto app = s.CreateCipherSuite(def, TCipherPart::cpLocal, self);
    // cpLocal fills only the write half and leaves ReadCipher null. This lets the server switch
    // its writing keys while it still reads the client's handshake records.
    EXPECT_NE(app->WriteCipher, nullptr);
    EXPECT_EQ(app->ReadCipher, nullptr);
    EXPECT_EQ(app->WriteIV, self == E::ceServer ? Hex("cf 78 2b 88 dd 83 54 9a ad f1 e9 84")
                                                : Hex("5b 78 92 3d ee 08 57 90 33 e5 23 d9"));

    // The client's Finished still uses the client handshake secret.
    s.ComputeFinished(verify, E::ceClient, toSF);
    EXPECT_EQ(verify, clientBody);
    // Clearing has to come after the Finished is computed. Once the handshake secret is empty,
    // ComputeFinished keys itself with the current traffic secret, which is already the
    // application one and would give a different value.
    if (self == E::ceClient)
      s.ClearHandshakeTrafficSecret(E::ceClient);
    else
      s.VerifyFinished(self, toSF, clientBody);
    EXPECT_TRUE(s.ClientHandshakeTrafficSecret.empty());
    // Checking the peer's Finished and dropping the handshake secret must not disturb the current
    // traffic secret, which keeps the application value.
    EXPECT_EQ(
        peer == E::ceServer ? s.ServerTrafficSecret : s.ClientTrafficSecret,
        peer == E::ceServer ? s.ServerApplicationTrafficSecret : s.ClientApplicationTrafficSecret);

    // This transcript goes one message further than toSF and takes in the client's Finished, so
    // the call belongs after that message is known.
    s.ComputeResumptionSecret(
        Sha256({cClientHello, cServerHello, cEncryptedExtensions, cCertificate, cCertificateVerify,
                cServerFinished, cClientFinished}));
    EXPECT_EQ(s.ResumptionMasterSecret, Hex("7d f2 35 f2 03 1d 2a 05 12 87 d0 2b 02 41 b0 bf"
                                            "da f8 6c c8 56 23 1f 2d 5a ba 46 c4 34 ec 19 6c"));
    // The resumption secret is the last one taken from the chain, so ChainSecret is erased. The
    // other secrets must be derived before this call.
    EXPECT_TRUE(s.ChainSecret.empty());
    // A post-handshake authentication flight ends the same way: the secret stays.
    const TBytes resumption = s.ResumptionMasterSecret;
    // The second call passes a different hash on purpose. With the chain secret gone it must
    // neither throw nor overwrite, or later tickets would be based on a secret the peer does not
    // share.
    EXPECT_NO_THROW(s.ComputeResumptionSecret(TBytes(32, 0x77)));
    EXPECT_EQ(s.ResumptionMasterSecret, resumption);
    TBytes psk;
    // The last argument is the ticket nonce. It is mixed into the expansion, so tickets with
    // different nonces give different PSKs from one resumption secret.
    s.ComputeResumptionPsk(psk, s.ResumptionMasterSecret, Hex("00 00"));
    EXPECT_EQ(psk, Hex("4e cd 0e b6 ec 3b 4d 87 f5 d6 02 8f 92 2c a4 c5"
                       "85 1a 27 7f d4 13 11 c9 e6 2d 2c 94 92 e1 c4 f3"));
  }
}

TEST(Tls13KeySchedule, Rfc8448ResumptionBinder) {
  const TBytes resumption =
      Hex("7d f2 35 f2 03 1d 2a 05 12 87 d0 2b 02 41 b0 bf"
          "da f8 6c c8 56 23 1f 2d 5a ba 46 c4 34 ec 19 6c");
  const TBytes hello = Hex(trace::cResumedHelloPrefix);
  TTls13KeySchedule s;
  TBytes binder;
  // ComputeBinder does the whole path in one call: it derives the PSK from the resumption secret
  // and nonce, computes the early secret and binder keys, and then the binder over the hello
  // prefix. A separate ComputeEarlySecret call is not needed first.
  s.ComputeBinder(binder, {}, hello, resumption, Hex("00 00"));
  EXPECT_EQ(s.BinderKey, Hex("69 fe 13 1a 3b ba d5 d6 3c 64 ee bc c3 0e 39 5b"
                             "9d 81 07 72 6a 13 d0 74 e3 89 db c8 a4 e4 72 56"));
  EXPECT_EQ(s.BinderFinishedKey, Hex("55 88 67 3e 72 cb 59 c8 7d 22 0c af fe 94 f2 de"
                                     "a9 a3 b1 60 9f 7d 50 e9 0a 48 22 7d b9 ed 7e aa"));
  EXPECT_EQ(binder, Hex(trace::cResumedBinder));
  // The chain secret must survive the binder, because the handshake secrets continue from it.
  EXPECT_FALSE(s.ChainSecret.empty());

  // After a HelloRetryRequest the binder covers the messages before the second hello too.
  const TBytes before(hello.begin(), hello.begin() + 100);
  // Cutting the prefix at byte 100 only moves bytes from one argument to the other. The hash runs
  // over both in order, so the binder must not change.
  const TBytes rest(hello.begin() + 100, hello.end());
  TBytes split;
  s.ComputeBinder(split, before, rest, resumption, Hex("00 00"));
  EXPECT_EQ(split, binder);
  // Here the first 100 bytes are hashed twice, once in each argument, so the binder must differ.
  // This shows that the earlier messages really enter the hash.
  s.ComputeBinder(split, before, hello, resumption, Hex("00 00"));
  EXPECT_NE(split, binder);
}

TEST(Tls13KeySchedule, FinishedChecks) {
  TTls13KeySchedule s;
  s.ComputeEarlySecret({});
  // The shared secret and transcript hash are arbitrary, since these checks need only consistent
  // values and not those of a trace.
  s.ComputeHandshakeSecrets(TBytes(32, 9), TBytes(32, 1));
  const TBytes hash(32, 2);
  TBytes good;
  s.ComputeFinished(good, E::ceServer, hash);
  // Saved because VerifyFinished erases the secret. Each case puts it back, or the next one would
  // be checked against a key from the current traffic secret.
  const TBytes handshakeSecret = s.ServerHandshakeTrafficSecret;
  struct TCase {
    const char* Name;
    TBytes Data;
    TZqAlertDescription Description;
    TZqErrorCode Code;
  };
  TBytes flipped = good;
  // Byte 31 is the last of the 32, and only its lowest bit changes. A comparison that stopped
  // early would accept it.
  flipped[31] ^= 1;
  TBytes longer = good;
  longer.push_back(0);
  // A wrong length is a malformed message and gives a decode error. The right length with wrong
  // content gives a decrypt error, so the length has to be checked before the value.
  const TCase cases[] = {
      {"short", TBytes(good.begin(), good.end() - 1), TZqAlertDescription::adDecodeError,
       TZqErrorCode::seInvalidMessage},
      {"long", longer, TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage},
      {"empty", {}, TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage},
      {"last byte", flipped, TZqAlertDescription::adDecryptError,
       TZqErrorCode::seHashVerificationNotCorrespond}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    s.ServerHandshakeTrafficSecret = handshakeSecret;
    std::vector<TZqAlertDescription> seen;
    s.OnAlert = [&](TZqAlertDescription D, TZqErrorCode) { seen.push_back(D); };
    ExpectAlert([&] { s.VerifyFinished(E::ceClient, hash, c.Data); }, c.Description, c.Code);
    EXPECT_EQ(seen, std::vector<TZqAlertDescription>{c.Description});
    // The secret is erased even when the check fails, so a caller cannot simply try again with
    // another message.
    EXPECT_TRUE(s.ServerHandshakeTrafficSecret.empty());
  }
  s.ServerHandshakeTrafficSecret = handshakeSecret;
  // The good value passes once the secret is restored, which shows that the failures above came
  // from the data. This call also empties the secret again, as the next step relies on.
  EXPECT_NO_THROW(s.VerifyFinished(E::ceClient, hash, good));

  // Post-handshake authentication: with the handshake secret gone, the current traffic
  // secret keys the Finished.
  s.ServerTrafficSecret = TBytes(32, 0x33);
  TBytes later, expected;
  s.ComputeFinished(later, E::ceServer, hash);
  // Builds the expected value by hand: the traffic secret is expanded with the label "finished" to
  // 32 bytes, and that key runs HMAC over the transcript hash.
  THMAC mac(&HashClass<THash_SHA2_256>(), Expand(s, s.ServerTrafficSecret, "finished", 32));
  EXPECT_EQ(later, mac.ComputeHash(hash));
  EXPECT_NE(later, good);
}

// Runs the whole schedule for each suite to check that lengths follow the suite's hash and cipher:
// 48-byte secrets under SHA-384 and 32 otherwise, with the key size set independently.
TEST(Tls13KeySchedule, SuiteSizes) {
  struct TCase {
    CA Suite;
    size_t SecretSize;
    int32_t KeySize;
  };
  const TCase cases[] = {{CA::caAES_128_GCM_SHA256, 32, 16},
                         {CA::caAES_256_GCM_SHA384, 48, 32},
                         {CA::caCHACHA20_POLY1305_SHA256, 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    const auto& def = TCipherSuites::GetCipherDefinition(c.Suite);
    TTls13KeySchedule s(def.Hash);
    // The PSK must not be empty here, or the binder keys would stay empty and fail the size check.
    // Its seven bytes also show that its length need not match the hash.
    s.ComputeEarlySecret(TBytes(7, 1));
    s.ComputeHandshakeSecrets(TBytes(32, 9), TBytes(c.SecretSize, 1));
    s.ComputeApplicationSecrets(TBytes(c.SecretSize, 2));
    s.ComputeResumptionSecret(TBytes(c.SecretSize, 3));
    // The handshake traffic secrets are still present because no Finished was verified and nothing
    // cleared them. Deriving the later secrets does not remove them.
    for (const TBytes* b : {&s.BinderKey, &s.BinderFinishedKey, &s.ClientTrafficSecret,
                            &s.ServerTrafficSecret, &s.ClientHandshakeTrafficSecret,
                            &s.ServerHandshakeTrafficSecret, &s.ClientApplicationTrafficSecret,
                            &s.ServerApplicationTrafficSecret, &s.ResumptionMasterSecret})
      EXPECT_EQ(b->size(), c.SecretSize);
    auto suite = s.CreateCipherSuite(def, TCipherPart::cpBoth, E::ceClient);
    EXPECT_EQ(suite->WriteCipher->GetKeySize(), c.KeySize);
    EXPECT_EQ(suite->WriteIV.size(), 12u);
    EXPECT_EQ(suite->ReadIV.size(), 12u);
  }
  TTls13KeySchedule s;
  s.ComputeEarlySecret({});
  s.ComputeHandshakeSecrets(TBytes(32, 9), TBytes(32, 1));
  // The schedule already holds traffic secrets, so the refusal is due to the CBC suite itself,
  // which does not belong to TLS 1.3.
  test::ExpectZqCode(
      [&] {
        s.CreateCipherSuite(TCipherSuites::GetCipherDefinition(CA::caECDHE_RSA_AES_128_CBC_SHA),
                            TCipherPart::cpBoth, E::ceClient);
      },
      TZqErrorCode::seInvalidInputArgs);
}

TEST(Tls13KeySchedule, KeyUpdates) {
  TTls13KeySchedule s;
  s.ComputeEarlySecret({});
  s.ComputeHandshakeSecrets(TBytes(32, 9), TBytes(32, 1));
  s.ComputeApplicationSecrets(TBytes(32, 2));
  const TBytes client0 = s.ClientApplicationTrafficSecret;
  const TBytes server0 = s.ServerApplicationTrafficSecret;
  const auto& def = TCipherSuites::GetCipherDefinition(CA::caAES_128_GCM_SHA256);
  // The IV stands in for the whole key set: it comes from the same traffic secret, so a changed IV
  // shows that new keys were derived.
  const TBytes iv0 = s.CreateCipherSuite(def, TCipherPart::cpLocal, E::ceClient)->WriteIV;

  s.UpdateClientTrafficSecret();
  s.UpdateClientTrafficSecret();
  // Each update starts from the result of the one before, so two updates are two nested expansions
  // of client0. Deriving again from the first secret would stop at generation one.
  const TBytes client2 = Expand(s, Expand(s, client0, "traffic upd", 32), "traffic upd", 32);
  EXPECT_EQ(s.ClientApplicationTrafficSecret, client2);
  EXPECT_EQ(s.ClientTrafficSecret, client2);
  // The directions update separately. A client update must leave the server's secrets alone, or
  // the two ends would lose step in a direction that nobody changed.
  EXPECT_EQ(s.ServerApplicationTrafficSecret, server0);
  EXPECT_EQ(s.ServerTrafficSecret, server0);
  // An update changes only the stored secrets. New keys appear when CreateCipherSuite is called
  // again, so a suite made earlier keeps its old ones.
  EXPECT_NE(s.CreateCipherSuite(def, TCipherPart::cpLocal, E::ceClient)->WriteIV, iv0);
  // The server's remote keys follow the client's update.
  EXPECT_EQ(s.CreateCipherSuite(def, TCipherPart::cpRemote, E::ceServer)->ReadIV,
            Expand(s, client2, "iv", 12));

  // After two client updates the server's first one still starts from server0, and both the
  // application secret and the current traffic secret move together.
  s.UpdateServerTrafficSecret();
  EXPECT_EQ(s.ServerApplicationTrafficSecret, Expand(s, server0, "traffic upd", 32));
  EXPECT_EQ(s.ServerTrafficSecret, s.ServerApplicationTrafficSecret);
}

}  // namespace
}  // namespace tvx
