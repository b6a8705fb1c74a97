// The record layer: fragmenting, explicit nonces, the TLS 1.3 record form, key-refresh
// triggers, the read-side checks with the alerts they send, and pairs of ends moving 1 MB each
// way under every record protection.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;
using CT = TZqContentType;
using AD = TZqAlertDescription;
using E = TZqErrorCode;
using test::TRecordEnd;
constexpr auto kClient = TZqSSLConnectionEnd::ceClient;
constexpr auto kServer = TZqSSLConnectionEnd::ceServer;

TBytes Pattern(size_t N, uint8_t Seed) {
  TBytes b(N);
  uint32_t x = Seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

TEST(RecordLayerWrite, FragmentsAndEmptyRecord) {
  TRecordEnd c(kClient);
  c.Layer->SendData(nullptr, 0, CT::ctApplicationData);
  EXPECT_EQ(c.Drain(), test::Hex("17 03 03 00 00"));
  const TBytes data = Pattern(40000, 1);
  c.Layer->SendData(data.data(), 40000, CT::ctApplicationData);
  EXPECT_EQ(test::RecordLengths(c.Drain()), (std::vector<int>{16384, 16384, 7232}));
  // Version bytes follow the protocol in force.
  c.Layer->GetHandshakeLayer().SetProtocol(P::spTls1);
  c.Layer->SendData(data.data(), 1, CT::ctHandshake);
  EXPECT_EQ(TBytes(c.Drain()).at(2), 1);
}

TEST(RecordLayerWrite, Tls12GcmExplicitNonceCountsFromRandom) {
  TRecordEnd c(kClient);
  test::InstallKeys(c, CA::caECDHE_RSA_AES_128_GCM_SHA256, true, false);
  const TBytes data = Pattern(100, 2);
  uint64_t first = 0;
  for (uint64_t i = 0; i < 3; ++i) {
    c.Layer->SendData(data.data(), 100, CT::ctApplicationData);
    const TBytes r = c.Drain();
    ASSERT_EQ(r.size(), 5u + 8 + 100 + 16);
    const uint64_t nonce = ReadUInt64BE(r.data(), 5);
    if (i == 0) first = nonce;
    EXPECT_EQ(nonce, first + i);
  }
  EXPECT_NE(first, 0u);  // random start (a zero start has probability 2^-64)
}

TEST(RecordLayerWrite, Tls13RecordsLookLikeApplicationData) {
  TRecordEnd c(kClient, P::spTls13), s(kServer, P::spTls13);
  test::InstallKeys(c, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  test::InstallKeys(s, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  const TBytes hello = Pattern(10, 3);
  c.Layer->SendData(hello.data(), 10, CT::ctHandshake);
  const TBytes r = c.Drain();
  EXPECT_EQ(TBytes(r.begin(), r.begin() + 5), test::Hex("17 03 03 00 1B"));  // 10 + 1 + 16
  int32_t needed = 0;
  s.Feed(r, needed);
  ASSERT_EQ(s.Stub().Records.size(), 1u);
  EXPECT_EQ(s.Stub().Records[0].Type, CT::ctHandshake);
  EXPECT_EQ(s.Stub().Records[0].Data, hello);
  // ChangeCipherSpec goes out and is taken unprotected while the handshake runs.
  c.Layer->SetHandshaking(true);
  s.Layer->SetHandshaking(true);
  const uint8_t ccs = 1;
  c.Layer->SendData(&ccs, 1, CT::ctChangeCipherSpec);
  const TBytes plain = c.Drain();
  EXPECT_EQ(plain, test::Hex("14 03 03 00 01 01"));
  s.Feed(plain, needed);
  EXPECT_EQ(s.Stub().Records.back().Type, CT::ctChangeCipherSpec);
}

TEST(RecordLayerWrite, SequencePast2To24StartsARefresh) {
  struct TCase {
    TZqSSLConnectionEnd End;
    bool ClientInitiated;
    int Refreshes;
  };
  for (const TCase& t :
       {TCase{kServer, false, 1}, TCase{kClient, false, 0}, TCase{kClient, true, 1}}) {
    TRecordEnd e(t.End);
    e.Options.UseClientInitiatedRenegotiation = t.ClientInitiated;
    test::InstallKeys(e, CA::caECDHE_RSA_AES_128_GCM_SHA256, true, false);
    e.Layer->WriteSequence = TRecordLayer::cSequenceRefresh;
    e.Layer->SendData(nullptr, 0, CT::ctApplicationData);
    EXPECT_EQ(e.Stub().Refreshes, t.Refreshes);
  }
}

TEST(RecordLayerRead, BadPaddingAndBadMacLookAlike) {
  // A TLS 1.2 AES-CBC-SHA record built by hand with the client's write keys.
  const auto keys = test::FixedKeys(CA::caECDHE_RSA_AES_128_CBC_SHA, P::spTls12, kClient);
  auto build = [&](bool BadPad, bool BadMac) {
    const TBytes data = Pattern(27, 4);  // 27 + 20 MAC + 17 padding = 64
    TBytes head(13, 0);
    head[8] = 23, head[9] = 3, head[10] = 3, head[12] = 27;
    keys->WriteMAC->Initialize();
    keys->WriteMAC->HashCore(head);
    keys->WriteMAC->HashCore(data);
    TBytes mac = keys->WriteMAC->HashFinal();
    if (BadMac) mac[3] ^= 1;
    TBytes plain = data;
    plain.insert(plain.end(), mac.begin(), mac.end());
    plain.insert(plain.end(), 17, 16);  // 16 padding bytes of 16, then the length 16
    if (BadPad) plain[plain.size() - 5] = 15;
    TBytes iv(16, 0x11);
    keys->WriteCipher->SetIV(iv);
    keys->WriteCipher->Encrypt(std::span<uint8_t>(plain));
    TBytes rec = test::Hex("17 03 03");
    const size_t len = 16 + plain.size();
    rec.push_back(static_cast<uint8_t>(len >> 8));
    rec.push_back(static_cast<uint8_t>(len));
    rec.insert(rec.end(), iv.begin(), iv.end());
    rec.insert(rec.end(), plain.begin(), plain.end());
    return rec;
  };
  {
    TRecordEnd s(kServer);
    test::InstallKeys(s, CA::caECDHE_RSA_AES_128_CBC_SHA, false, true);
    int32_t needed = 0;
    EXPECT_EQ(s.Feed(build(false, false), needed), TZqSSLStatus::ssOK);
    EXPECT_EQ(s.ReadAll(), Pattern(27, 4));
  }
  for (auto [pad, mac] : {std::pair{true, false}, std::pair{false, true}}) {
    SCOPED_TRACE(pad ? "padding" : "mac");
    TRecordEnd s(kServer);
    test::InstallKeys(s, CA::caECDHE_RSA_AES_128_CBC_SHA, false, true);
    int32_t needed = 0;
    const TBytes rec = build(pad, mac);
    test::ExpectAlert(
        s, [&] { s.Feed(rec, needed); }, AD::adBadRecordMac, E::seCorruptMessage);
  }
}

TEST(RecordLayerRead, HeaderLengthLimits) {
  struct TCase {
    bool Keys;
    int Length;
    bool Refused;
  };
  const TCase cases[] = {
      {true, 17409, true}, {true, 17408, false}, {false, 18432, false}, {false, 18433, true}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Length);
    TRecordEnd s(kServer);
    if (t.Keys) test::InstallKeys(s, CA::caECDHE_RSA_AES_128_CBC_SHA, false, true);
    TBytes head = {23, 3, 3, static_cast<uint8_t>(t.Length >> 8), static_cast<uint8_t>(t.Length)};
    int32_t needed = 0;
    if (t.Refused) {
      test::ExpectAlert(
          s, [&] { s.Feed(head, needed); }, AD::adRecordOverflow, E::seInvalidMessageLength);
    } else {
      EXPECT_EQ(s.Feed(head, needed), TZqSSLStatus::ssMessageIncomplete);
      EXPECT_EQ(needed, t.Length);
    }
  }
}

TEST(RecordLayerRead, RefusedRecords) {
  struct TCase {
    const char* Name;
    P Protocol;
    bool Keys;
    TBytes Plain;  // TLS 1.3 inner plaintext (with its type byte), or a raw record
    AD Alert;
    E Code;
    bool Forge = false;  // flip a bit of the protected record's tag
  };
  const TCase cases[] = {
      {"all-zero inner plaintext", P::spTls13, true, TBytes(5, 0), AD::adBadRecordMac,
       E::seCorruptMessage},
      {"inner ChangeCipherSpec", P::spTls13, true, test::Hex("01 14"), AD::adBadRecordMac,
       E::seCorruptMessage},
      {"content type 25", P::spTls12, false, test::Hex("19 03 03 00 01 00"),
       AD::adUnexpectedMessage, E::seUnknownMessageType},
      {"inner content type 25", P::spTls13, true, test::Hex("41 19"), AD::adUnexpectedMessage,
       E::seUnknownMessageType},
      {"short AEAD record", P::spTls12, true,
       test::Concat({test::Hex("17 03 03 00 10"), TBytes(16, 0)}), AD::adBadRecordMac,
       E::seInvalidMessageLength},
      // A record whose authentication fails is answered with bad_record_mac.
      {"forged TLS 1.3 tag", P::spTls13, true, test::Hex("41 17"), AD::adBadRecordMac,
       E::seCorruptMessage, true},
      {"forged TLS 1.2 AEAD record", P::spTls12, true,
       test::Concat({test::Hex("17 03 03 00 28"), TBytes(40, 0)}), AD::adBadRecordMac,
       E::seCorruptMessage},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TRecordEnd s(kServer, t.Protocol);
    TBytes rec = t.Plain;
    if (t.Keys) test::InstallKeys(s, CA::caECDHE_RSA_AES_128_GCM_SHA256, false, true);
    if (t.Keys && t.Protocol == P::spTls13) {
      // Protect the inner plaintext as the client's write side would.
      auto keys = test::FixedKeys(CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls13, kClient);
      TBytes body = t.Plain;
      const size_t len = body.size() + 16;
      keys->WriteCipher->AAD = {23, 3, 3, static_cast<uint8_t>(len >> 8),
                                static_cast<uint8_t>(len)};
      keys->WriteCipher->SetIV(keys->WriteIV);  // sequence 0
      keys->WriteCipher->Encrypt(std::span<uint8_t>(body));
      TBytes tag = keys->WriteCipher->GetTag();
      rec = keys->WriteCipher->AAD;
      rec.insert(rec.end(), body.begin(), body.end());
      rec.insert(rec.end(), tag.begin(), tag.end());
    }
    if (t.Forge) rec.back() ^= 1;
    int32_t needed = 0;
    test::ExpectAlert(
        s, [&] { s.Feed(rec, needed); }, t.Alert, t.Code);
  }
}

TEST(RecordLayerRead, ApplicationDataDuringHandshakeAndSequenceGrace) {
  {
    TRecordEnd s(kServer);
    s.Layer->SetHandshaking(true);
    int32_t needed = 0;
    test::ExpectAlert(
        s, [&] { s.Feed(test::Hex("17 03 03 00 01 41"), needed); }, AD::adUnexpectedMessage,
        E::seErrorHandshakeProcedure);
  }
  {
    // A peer that keeps sending past 2^24 + 20 while a refresh is pending is cut off.
    TRecordEnd c(kClient), s(kServer);
    test::InstallKeys(c, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, true, false);
    test::InstallKeys(s, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, false, true);
    c.Layer->WriteSequence = s.Layer->ReadSequence =
        TRecordLayer::cSequenceRefresh + TRecordLayer::cSequenceGrace;
    s.Stub().SetRefreshPending(true);
    c.Layer->SendData(nullptr, 0, CT::ctApplicationData);
    int32_t needed = 0;
    test::ExpectAlert(
        s, [&] { s.Feed(c.Drain(), needed); }, AD::adUnexpectedMessage,
        E::seErrorHandshakeProcedure);
  }
}

TEST(RecordLayerRead, EmptyRecordsAndSplitDelivery) {
  TRecordEnd c(kClient), s(kServer);
  c.Layer->SendData(nullptr, 0, CT::ctApplicationData);
  const TBytes data = Pattern(3000, 5);
  c.Layer->SendData(data.data(), 3000, CT::ctApplicationData);
  const TBytes wire = c.Drain();
  // Byte by byte: Needed always says what is missing, nothing is lost.
  int32_t needed = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    s.Feed(TBytes{wire[i]}, needed);
    if (i == 2) {
      EXPECT_EQ(needed, 2);
    }
    if (i == 5 + 5 + 1) {
      EXPECT_EQ(needed, 3000 - 2);
    }
  }
  EXPECT_LE(needed, 0);
  EXPECT_EQ(s.ReadAll(), data);
  EXPECT_EQ(s.Message.EndPos, 0);
}

TEST(RecordLayerInstall, BadCipherArguments) {
  TRecordEnd s(kServer);
  test::ExpectZqCode([&] { s.Layer->SetReadCipher(nullptr, {}, nullptr); }, E::seInvalidInputArgs);
  auto keys = test::FixedKeys(CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12, kServer);
  const TBytes shortIV(3, 0);
  test::ExpectAlert(
      s, [&] { s.Layer->SetReadCipher(std::move(keys->ReadCipher), shortIV, nullptr); },
      AD::adDecodeError, E::seInvalidInputArgs);
}

// Two ends with fixed keys move 1 MB each way; both sides' data hash the same.
TEST(RecordLayerPair, OneMegabyteEachWayUnderEveryProtection) {
  struct TCase {
    CA Suite;
    P Protocol;
  };
  const TCase cases[] = {{CA::caRSA_RC4_128_MD5, P::spTls1},
                         {CA::caRSA_3DES_168_CBC_SHA, P::spTls1},
                         {CA::caRSA_AES_128_CBC_SHA, P::spTls11},
                         {CA::caECDHE_ECDSA_AES_256_CBC_SHA384, P::spTls12},
                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12},
                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls13},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls13}};
  const TBytes up = Pattern(1 << 20, 6), down = Pattern(1 << 20, 7);
  for (const TCase& t : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(t.Suite) + " " +
                 std::to_string(static_cast<int>(t.Protocol)));
    TRecordEnd c(kClient, t.Protocol), s(kServer, t.Protocol);
    test::InstallKeys(c, t.Suite);
    test::InstallKeys(s, t.Suite);
    THash_SHA2_256 upSent, upGot, downSent, downGot;
    int32_t needed = 0;
    for (size_t off = 0; off < up.size(); off += 50000) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(50000, up.size() - off));
      c.Layer->SendData(up.data() + off, n, CT::ctApplicationData);
      s.Layer->SendData(down.data() + off, n, CT::ctApplicationData);
      const TBytes toServer = c.Drain(), toClient = s.Drain();
      EXPECT_NE(TBytes(toServer.begin() + 13, toServer.begin() + 45),
                TBytes(up.begin() + static_cast<ptrdiff_t>(off),
                       up.begin() + static_cast<ptrdiff_t>(off) + 32));
      ASSERT_EQ(s.Feed(toServer, needed), TZqSSLStatus::ssOK);
      ASSERT_EQ(c.Feed(toClient, needed), TZqSSLStatus::ssOK);
      upGot.HashCore(s.ReadAll());
      downGot.HashCore(c.ReadAll());
    }
    upSent.HashCore(up);
    downSent.HashCore(down);
    EXPECT_EQ(upGot.HashFinal(), upSent.HashFinal());
    EXPECT_EQ(downGot.HashFinal(), downSent.HashFinal());
    EXPECT_EQ(c.Layer->WriteSequence, s.Layer->ReadSequence);
    EXPECT_GT(c.Layer->WriteSequence, 64);
  }
}

}  // namespace
}  // namespace tvx
