// SSL 3.0: the derivation stream (blocks, salts, the 416-byte limit, reads across blocks), the
// record MAC and handshake-hash finish against their formulas, the protocol object's master
// secret, key block, Finished and transcript hash, the suites it refuses, and records moving
// between two record layers under its keys.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqMD5SHA1CSP.h"
#include "transport/tls/ZqSSL3HandshakeLayer.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using AD = TZqAlertDescription;
using E = TZqErrorCode;
using H = TZqHandshakeType;
using CT = TZqContentType;
// Expected values come from short digest formulas written out here, so the SSL 3.0 classes are
// compared with an independent calculation instead of with themselves. Digest hashes a list of
// parts in order, and DerivedBlock and Keyed nest it into the derivation and the keyed finish.
// TSsl3End holds one record layer with fixed randoms. TSsl3Pair gives two of them the same
// transcript and then the same master secret, after which Finished messages, key blocks and
// protected records can be produced at one end and checked at the other without running a
// handshake.
constexpr auto kClient = TZqSSLConnectionEnd::ceClient;
constexpr auto kServer = TZqSSLConnectionEnd::ceServer;

// Values wrap modulo 256 through the cast: Bytes(48, 0x03, 7) ends with 3 + 47 * 7 = 332, stored
// as 76. Long inputs therefore repeat, which the comparisons tolerate because both sides use the
// same bytes.
TBytes Bytes(size_t Count, uint8_t Start, uint8_t Step = 1) {
  TBytes b(Count);
  for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(Start + i * Step);
  return b;
}

template <class THash>
TBytes Digest(std::initializer_list<TBytes> Parts) {
  // Feeding the parts one after another equals hashing their concatenation, so a nested Digest
  // call can stand as a part where a formula has an inner hash.
  THash h;
  for (const auto& p : Parts) h.HashCore(p);
  return h.HashFinal();
}

// The block of the RFC 6101 derivation with salt Letter repeated Count times.
TBytes DerivedBlock(const TBytes& Secret, const TBytes& Seed, uint8_t Letter, size_t Count) {
  // The inner SHA-1 gives 20 bytes and the outer MD5 turns them into a block of 16. For 'C' and 3
  // the inner input is "CCC", then the secret, then the seed.
  return Digest<THash_MD5>({Secret, Digest<THash_SHA1>({TBytes(Count, Letter), Secret, Seed})});
}

// hash(Secret + pad2 + hash(Inner + Secret + pad1)) with 48-byte (MD5) or 40-byte pads.
template <class THash>
TBytes Keyed(const TBytes& Secret, const TBytes& Inner, size_t Pad) {
  // The secret follows Inner in the inner hash, so the transcript can be hashed first and the
  // secret added at the end. The record MAC puts its key first, which is why its test spells out a
  // formula of its own.
  return Digest<THash>(
      {Secret, TBytes(Pad, 0x5C), Digest<THash>({Inner, Secret, TBytes(Pad, 0x36)})});
}

// The first 32 bytes, 0xA0 to 0xBF, are the client random and the last 32, 0xC0 to 0xDF, the
// server random. No byte repeats, so a swapped order changes the seed.
TBytes Randoms() { return Bytes(64, 0xA0); }

// SSL 3.0 is there once asked for; as a base, before the layer is built.
struct TSsl3Registered {
  TSsl3Registered() { TSsl3HandshakeProtocol::Register(); }
};

// One end whose layer runs SSL 3.0 with fixed randoms and suite.
struct TSsl3End : TSsl3Registered, test::TRecordEnd {
  // Bases are built in the order they are listed, so registration has run by the time TRecordEnd
  // asks for spSsl3. Swapping the two bases would reverse that.
  TSsl3End(TZqSSLConnectionEnd End, CA Suite) : TRecordEnd(End, P::spSsl3) {
    THandshakeLayer& l = Layer->GetHandshakeLayer();
    const TBytes r = Randoms();
    // The copy overwrites the 64 bytes the layer already holds and does not grow them. Both ends
    // get the same values, which stands in for the exchange of hellos.
    std::copy(r.begin(), r.end(), l.GetRandoms().begin());
    l.GetSessionInfo().CipherAlgorithm = Suite;
  }
  TSsl3HandshakeProtocol& S() {
    // The cast to a reference throws std::bad_cast when the layer runs another protocol class, so
    // a wrong selection ends the test here.
    return dynamic_cast<TSsl3HandshakeProtocol&>(*Layer->GetHandshakeLayer().GetProtocolService());
  }
  // Returns the body alone: the first 4 bytes are the handshake type and the 3-byte length. What
  // is left is 16 bytes of MD5 and 20 of SHA-1, 36 in all, the form VerifyFinished takes.
  TBytes Finished() {
    THandshakeMessage m;
    m.Init(H::htFinished);
    S().WriteFinished(m);
    m.Finish();
    return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
  }
};

// Both ends of one handshake: the same transcript and master secret.
struct TSsl3Pair {
  explicit TSsl3Pair(CA Suite) : Client(kClient, Suite), Server(kServer, Suite) {
    // Each end computes its own master secret from the shared inputs; nothing is copied between
    // them, so later agreement also tests that computation.
    for (TSsl3End* e : {&Client, &Server}) {
      e->S().AddToTranscript(Transcript);
      e->S().ComputeMasterSecret(PreMaster);
    }
  }
  // Two framed messages, 13 bytes: type 1 with a 3-byte body and type 2 with a 2-byte body.
  const TBytes Transcript = test::Hex("01 00 00 03 03 00 7A 02 00 00 02 03 00");
  const TBytes PreMaster = Bytes(48, 0x03, 7);
  TSsl3End Client, Server;
};

// ---- Derivation stream ----

TEST(Ssl3DeriveBytes, BlocksFollowTheSaltsAndTheSeedOrder) {
  const TBytes secret = Bytes(48, 0x10);
  const TBytes r = Randoms();
  const TBytes clientFirst = r;
  // The seed with the server random first is the same 64 bytes with the halves exchanged.
  TBytes serverFirst(r.begin() + 32, r.end());
  serverFirst.insert(serverFirst.end(), r.begin(), r.begin() + 32);
  for (bool client : {true, false}) {
    SCOPED_TRACE(client ? "client random first" : "server random first");
    const TBytes& seed = client ? clientFirst : serverFirst;
    // The stream gets the randoms in client, server order in both rounds; the flag alone decides
    // which half leads the seed.
    TSsl3DeriveBytes d(secret, r, client);
    TBytes out;
    // 48 bytes are exactly three blocks of 16, the length of a master secret.
    d.GetBytes(out, 48);
    EXPECT_EQ(TBytes(out.begin(), out.begin() + 16), DerivedBlock(secret, seed, 'A', 1));
    EXPECT_EQ(TBytes(out.begin() + 16, out.begin() + 32), DerivedBlock(secret, seed, 'B', 2));
    EXPECT_EQ(TBytes(out.begin() + 32, out.end()), DerivedBlock(secret, seed, 'C', 3));
  }
  // The last block (416 bytes in all) uses 26 'Z's.
  TSsl3DeriveBytes d(secret, r, true);
  TBytes all;
  // One read runs through 26 blocks, one for each letter, and 26 * 16 = 416 is where the stream
  // ends.
  d.GetBytes(all, TSsl3DeriveBytes::cMaxOutput);
  EXPECT_EQ(TBytes(all.end() - 16, all.end()), DerivedBlock(secret, clientFirst, 'Z', 26));
}

TEST(Ssl3DeriveBytes, ReadsContinueTheStreamUpTo416Bytes) {
  // A 5-byte secret shows that the derivation does not depend on a 48-byte one.
  const TBytes secret = Bytes(5, 1);
  TBytes whole;
  TSsl3DeriveBytes(secret, Randoms(), false).GetBytes(whole, 416);
  // The first split is the key block of a 3DES suite, 104 bytes. The second stops at 1, 16, 32, 49
  // and 80, so reads end inside a block, on its edge and past it, with empty reads between. The
  // last asks for 0 bytes at the limit, which is still allowed.
  const std::vector<std::vector<int32_t>> splits = {
      {20, 20, 24, 24, 8, 8}, {0, 1, 15, 16, 17, 0, 31}, {416}, {100, 316, 0}};
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    TSsl3DeriveBytes d(secret, Randoms(), false);
    TBytes joined;
    for (int32_t n : split) {
      TBytes piece;
      d.GetBytes(piece, n);
      ASSERT_EQ(piece.size(), static_cast<size_t>(n));
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, TBytes(whole.begin(), whole.begin() + static_cast<long>(joined.size())));
  }
  // Byte 417 is refused with the derivation's own message, at once or after 416.
  TSsl3DeriveBytes d(secret, Randoms(), false);
  TBytes out;
  d.GetBytes(out, 416);
  // The handler is written out because the message is compared as well as the code.
  try {
    d.GetBytes(out, 1);
    ADD_FAILURE() << "no exception";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, E::seSsl3PseudoRandomError);
    EXPECT_EQ(e.Message, "The SSL3 pseudo random function can only output 416 bytes");
  }
  test::ExpectZqCode([&] { TSsl3DeriveBytes(secret, Randoms(), true).GetBytes(out, 417); },
                     E::seSsl3PseudoRandomError);
  // A negative count is an argument error and has a different code from running past the limit.
  test::ExpectZqCode([&] { TSsl3DeriveBytes(secret, Randoms(), true).GetBytes(out, -1); },
                     E::seInvalidInputArgs);
  // The randoms must be exactly 64 bytes. 63 and 65 test both sides of that, and the constructor
  // refuses before anything is read.
  for (size_t size : {0, 32, 63, 65}) {
    SCOPED_TRACE(size);
    test::ExpectZqCode([&] { TSsl3DeriveBytes(secret, TBytes(size, 1), true); },
                       E::seInvalidInputArgs);
  }
}

// ---- MACs ----

TEST(Ssl3RecordMAC, MatchesTheFormulaForBothHashes) {
  const TBytes key = Bytes(20, 0x55);
  // The MAC input of one record: the 8-byte sequence number 7, type 0x17, length 3 and the content
  // "abc". SSL 3.0 puts no version bytes in it.
  const TBytes record = test::Hex("00 00 00 00 00 00 00 07 17 00 03 61 62 63");
  for (auto hash : {TZqHashAlgorithm::haMD5, TZqHashAlgorithm::haSHA1}) {
    SCOPED_TRACE(static_cast<int>(hash));
    const bool md5 = hash == TZqHashAlgorithm::haMD5;
    // Key and pad come before the data in the inner hash and before the inner digest in the outer
    // one. The pads are 48 bytes for MD5 and 40 for SHA-1.
    const auto expect = [&](const TBytes& data) {
      return md5 ? Digest<THash_MD5>(
                       {key, TBytes(48, 0x5C), Digest<THash_MD5>({key, TBytes(48, 0x36), data})})
                 : Digest<THash_SHA1>(
                       {key, TBytes(40, 0x5C), Digest<THash_SHA1>({key, TBytes(40, 0x36), data})});
    };
    TSsl3RecordMAC mac(hash, key);
    EXPECT_EQ(mac.GetHashSize(), md5 ? 16 : 20);
    // Fed in pieces, twice in a row (each HashFinal readies the next record), and empty.
    for (int round = 0; round < 2; ++round) {
      mac.Initialize();
      // The cut at 8 falls between the sequence number and the type byte. The expected value
      // hashes all 14 bytes at once, so where the input is cut must not matter.
      mac.HashCore(std::span<const uint8_t>(record).first(8));
      mac.HashCore(std::span<const uint8_t>(record).subspan(8));
      EXPECT_EQ(mac.HashFinal(), expect(record));
    }
    mac.Initialize();
    // Nothing is fed here, yet the inner hash must still cover the key and its pad.
    EXPECT_EQ(mac.HashFinal(), expect({}));
    EXPECT_EQ(mac.ComputeHash(record), expect(record));
  }
  test::ExpectZqCode([] { TSsl3RecordMAC(TZqHashAlgorithm::haMD5, TBytes{}); },
                     E::seInvalidInputArgs);
  // The key is not empty, so it is the hash that is refused: only MD5 and SHA-1 have an SSL 3.0
  // record MAC.
  for (auto hash : {TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haNone})
    test::ExpectZqCode([&] { TSsl3RecordMAC(hash, TBytes{1}); }, E::seInvalidHashAlgorithm);
}

TEST(Ssl3HandshakeMac, FinishesTheCallersHash) {
  const TBytes secret = Bytes(48, 0x30);
  const TBytes messages = Bytes(300, 9);
  THash_MD5 md5;
  THash_SHA1 sha1;
  // The messages go into the hashes before the MACs exist. Each MAC adds only the secret, the pads
  // and the outer hash, as it would to a running transcript hash.
  md5.HashCore(messages);
  sha1.HashCore(messages);
  // The hashes are handed over by address, so they are declared before the MACs and outlive them.
  TSsl3HandshakeMac m(TZqHashAlgorithm::haMD5, &md5, secret);
  TSsl3HandshakeMac s(TZqHashAlgorithm::haSHA1, &sha1, secret);
  EXPECT_EQ(m.HashFinal(), Keyed<THash_MD5>(secret, messages, 48));
  EXPECT_EQ(s.HashFinal(), Keyed<THash_SHA1>(secret, messages, 40));
  // The inner hashes are reset: fed again through the MAC they give the same values.
  s.HashCore(messages);
  EXPECT_EQ(s.HashFinal(), Keyed<THash_SHA1>(secret, messages, 40));
  // The hash matches the algorithm here, so the empty secret is the cause. In the next two cases
  // the secret is good, and a hash of the other class and a null pointer give the same code.
  test::ExpectZqCode([&] { TSsl3HandshakeMac(TZqHashAlgorithm::haMD5, &md5, TBytes{}); },
                     E::seInvalidInputArgs);
  test::ExpectZqCode([&] { TSsl3HandshakeMac(TZqHashAlgorithm::haMD5, &sha1, secret); },
                     E::seInvalidHashAlgorithm);
  test::ExpectZqCode([&] { TSsl3HandshakeMac(TZqHashAlgorithm::haSHA1, nullptr, secret); },
                     E::seInvalidHashAlgorithm);
}

// ---- Protocol object ----

TEST(Ssl3Protocol, SelectedForSsl3AndTakesOverTheHandshake) {
  TSsl3End e(kClient, CA::caRSA_AES_128_CBC_SHA);
  THandshakeLayer& l = e.Layer->GetHandshakeLayer();
  // Registered classes are compared by address: the lookup must give the one shared instance for
  // this class.
  EXPECT_EQ(THandshakeProtocolService::FindProtocolClass(P::spSsl3),
            &THandshakeProtocolClassOf<TSsl3HandshakeProtocol>::Instance());
  EXPECT_EQ(l.GetProtocol(), P::spSsl3);
  EXPECT_EQ(l.GetSessionInfo().Protocol, P::spSsl3);
  e.S().AddToTranscript(TBytes{1, 0, 0, 0});
  e.S().SetMasterSecret(TBytes(48, 5));
  // The new object gets its end from the argument, here the server although the source was a
  // client, and its transcript and master secret from the source.
  auto moved = THandshakeProtocolService::CreateFrom(P::spSsl3, &e.S(), kServer);
  auto* s = dynamic_cast<TSsl3HandshakeProtocol*>(moved.get());
  // Stops before a null pointer is used. The object itself stays owned by moved.
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetProtocol(), P::spSsl3);
  EXPECT_EQ(s->GetConnectionEnd(), kServer);
  EXPECT_EQ(TBytes(s->GetTranscript().begin(), s->GetTranscript().end()), (TBytes{1, 0, 0, 0}));
  // The transcript hash is the keyed MD5+SHA-1 of SSL 3.0 without a sender.
  const TBytes master(48, 5);
  const TBytes t{1, 0, 0, 0};
  // The master secret was set only on the first object, so these 36 bytes can match only if it was
  // carried over together with the transcript.
  EXPECT_EQ(s->GetTranscriptHash(),
            test::Concat({Keyed<THash_MD5>(master, t, 48), Keyed<THash_SHA1>(master, t, 40)}));
}

TEST(Ssl3Protocol, MasterSecretFromTheRandomsAndNoExtendedSeed) {
  TSsl3Pair pair(CA::caRSA_AES_128_CBC_SHA);
  TBytes expect;
  TSsl3DeriveBytes(pair.PreMaster, Randoms(), true).GetBytes(expect, 48);
  EXPECT_EQ(pair.Client.S().GetMasterSecret(), expect);
  EXPECT_EQ(pair.Server.S().GetMasterSecret(), expect);
  // The value above comes from the class under test, so its first block is also checked against
  // the plain formula.
  EXPECT_EQ(TBytes(expect.begin(), expect.begin() + 16),
            DerivedBlock(pair.PreMaster, Randoms(), 'A', 1));
  // An extended master secret's session hash is no SSL 3.0 seed, with or without a master
  // secret to key the transcript hash.
  test::ExpectZqCode([&] { pair.Client.S().PRF(pair.PreMaster, TBytes(32, 1), "x"); },
                     E::seInvalidInputArgs);
  pair.Client.Layer->GetHandshakeLayer().SetExtendedMasterSecret(true);
  test::ExpectZqCode([&] { pair.Client.S().ComputeMasterSecret(pair.PreMaster); },
                     E::seInvalidInputArgs);
  // This end has a transcript but no master secret, so the refusal must not depend on a secret
  // computed earlier.
  TSsl3End fresh(kClient, CA::caRSA_AES_128_CBC_SHA);
  fresh.S().AddToTranscript(pair.Transcript);
  fresh.Layer->GetHandshakeLayer().SetExtendedMasterSecret(true);
  test::ExpectZqCode([&] { fresh.S().ComputeMasterSecret(pair.PreMaster); }, E::seInvalidInputArgs);
}

TEST(Ssl3Protocol, FinishedOfEachSenderAndItsRefusals) {
  TSsl3Pair pair(CA::caRSA_3DES_168_CBC_SHA);
  const TBytes& master = pair.Client.S().GetMasterSecret();
  const struct {
    TSsl3End* From;
    TSsl3End* To;
    const char* Sender;
  } cases[] = {{&pair.Client, &pair.Server, "CLNT"}, {&pair.Server, &pair.Client, "SRVR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sender);
    const TBytes fin = c.From->Finished();
    // The sender label is four bytes without the terminating zero and follows the transcript. The
    // second case still hashes the bare transcript, so writing and verifying a Finished add
    // nothing to it.
    const TBytes hashed = test::Concat({pair.Transcript, TBytes(c.Sender, c.Sender + 4)});
    EXPECT_EQ(fin, test::Concat({Keyed<THash_MD5>(master, hashed, 48),
                                 Keyed<THash_SHA1>(master, hashed, 40)}));
    c.To->S().VerifyFinished(fin);
    // The sender's own Finished fails at the sender; so does one changed byte at the peer.
    test::ExpectAlert(
        *c.From, [&] { c.From->S().VerifyFinished(fin); }, AD::adDecryptError,
        E::seHashVerificationNotCorrespond);
    // Index 0 lies in the MD5 half, bytes 0 to 15; 20 and 35 lie in the SHA-1 half. A change in
    // either half alone must be noticed.
    for (size_t at : {size_t{0}, size_t{20}, size_t{35}}) {
      TBytes bad = fin;
      bad[at] ^= 0x01;
      test::ExpectAlert(
          *c.To, [&] { c.To->S().VerifyFinished(bad); }, AD::adDecryptError,
          E::seHashVerificationNotCorrespond);
    }
    // Only 36 bytes are accepted. 12 is the usual TLS length, and 37 keeps all the right bytes
    // with a zero added. A wrong length is a decode error, while wrong content is a decrypt error.
    for (size_t size : {size_t{35}, size_t{37}, size_t{12}, size_t{0}}) {
      TBytes wrong = fin;
      wrong.resize(size, 0);
      test::ExpectAlert(
          *c.To, [&] { c.To->S().VerifyFinished(wrong); }, AD::adDecodeError, E::seInvalidMessage);
    }
  }
}

TEST(Ssl3Protocol, KeyBlockDrawsInOrderAndBothEndsMatch) {
  // The key block takes twice the sum of the three sizes: 2 * (20 + 24 + 8) = 104 for 3DES, and 2
  // * (20 + 32 + 16) = 136, or 9 blocks, for AES-256.
  const struct {
    CA Suite;
    size_t MacSize, KeySize, IVSize;
  } cases[] = {
      {CA::caRSA_3DES_168_CBC_SHA, 20, 24, 8},  // 104 bytes, 7 blocks
      {CA::caRSA_RC4_128_MD5, 16, 16, 0},       // 64 bytes, no IVs
      {CA::caRSA_AES_128_CBC_SHA, 20, 16, 16},  // 104 bytes
      {CA::caDHE_RSA_AES_256_CBC_SHA, 20, 32, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    TSsl3Pair pair(c.Suite);
    const auto& def = TCipherSuites::GetCipherDefinition(c.Suite);
    // The ends ask for different parts, yet both directions are compared below, so the part must
    // not leave out the MACs or ciphers of one direction.
    auto cs = pair.Client.S().CreateCipherSuite(def, TCipherPart::cpLocal);
    auto ss = pair.Server.S().CreateCipherSuite(def, TCipherPart::cpRemote);
    // The IVs are loaded into the ciphers themselves, as the rebuilt ciphers below confirm, and
    // the separate fields stay empty.
    EXPECT_TRUE(cs->WriteIV.empty() && cs->ReadIV.empty());

    // The pieces, drawn from the key block in RFC 6101 order, rebuild the same objects.
    TSsl3DeriveBytes block(pair.Client.S().GetMasterSecret(), Randoms(), false);
    TBytes cMac, sMac, cKey, sKey, cIV, sIV;
    // Each read continues the stream, so the order of these three loops is the layout. With 3DES
    // the MAC secrets take bytes 0 to 39, the keys 40 to 87 and the IVs 88 to 103, the client's
    // first in each pair.
    for (auto* p : {&cMac, &sMac}) block.GetBytes(*p, static_cast<int32_t>(c.MacSize));
    for (auto* p : {&cKey, &sKey}) block.GetBytes(*p, static_cast<int32_t>(c.KeySize));
    for (auto* p : {&cIV, &sIV}) block.GetBytes(*p, static_cast<int32_t>(c.IVSize));
    const TBytes record = Bytes(29, 0x70);
    // A MAC object does not show its key, so equal output over the same record stands for equal
    // keys.
    EXPECT_EQ(cs->WriteMAC->ComputeHash(record),
              TSsl3RecordMAC(def.Hash, cMac).ComputeHash(record));
    EXPECT_EQ(cs->ReadMAC->ComputeHash(record), TSsl3RecordMAC(def.Hash, sMac).ComputeHash(record));
    EXPECT_EQ(ss->WriteMAC->ComputeHash(record), cs->ReadMAC->ComputeHash(record));
    EXPECT_EQ(ss->ReadMAC->ComputeHash(record), cs->WriteMAC->ComputeHash(record));

    const auto encrypt = [&](TSymmetricAlgorithm& Cipher) {
      // 32 bytes are whole blocks for both 8-byte and 16-byte ciphers, so no padding is needed.
      TBytes data = Bytes(32, 0x11);
      Cipher.Encrypt(std::span<uint8_t>(data));
      return data;
    };
    const auto rebuilt = [&](const TBytes& Key, const TBytes& IV) {
      auto x = def.CipherClass().Create();
      x->SetMode(def.Mode);
      x->SetKey(Key);
      if (!IV.empty()) x->SetIV(IV);
      return encrypt(*x);
    };
    // The output is kept for both checks below, since encrypting again would start from a later
    // point of the RC4 key stream.
    const TBytes clientOut = encrypt(*cs->WriteCipher);
    EXPECT_EQ(clientOut, rebuilt(cKey, cIV));
    EXPECT_EQ(encrypt(*ss->WriteCipher), rebuilt(sKey, sIV));
    TBytes back = clientOut;
    ss->ReadCipher->Decrypt(std::span<uint8_t>(back));
    EXPECT_EQ(back, Bytes(32, 0x11));
  }
}

TEST(Ssl3Protocol, SuitesWithoutAnSsl3MacAreRefused) {
  // These suites use SHA-2, an authenticated mode or no cipher at all. The pair itself can be set
  // up with them, so the refusal belongs to CreateCipherSuite.
  for (CA suite : {CA::caRSA_AES_128_CBC_SHA256, CA::caECDHE_RSA_AES_256_CBC_SHA384,
                   CA::caRSA_AES_128_GCM_SHA256, CA::caNone}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    TSsl3Pair pair(suite);
    test::ExpectAlert(
        pair.Client,
        [&] {
          pair.Client.S().CreateCipherSuite(TCipherSuites::GetCipherDefinition(suite),
                                            TCipherPart::cpBoth);
        },
        AD::adHandshakeFailure, E::seInvalidCipherAlgorithm);
  }
}

// A megabyte each way between two record layers under the SSL 3.0 keys of each suite, then a
// changed MAC byte.
TEST(Ssl3Protocol, RecordsRoundTripUnderItsKeys) {
  for (CA suite : {CA::caRSA_AES_128_CBC_SHA, CA::caRSA_3DES_168_CBC_SHA, CA::caRSA_RC4_128_MD5}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    TSsl3Pair pair(suite);
    for (TSsl3End* e : {&pair.Client, &pair.Server}) {
      auto keys =
          e->S().CreateCipherSuite(TCipherSuites::GetCipherDefinition(suite), TCipherPart::cpBoth);
      ASSERT_TRUE(keys);
      e->Layer->SetWriteCipher(std::move(keys->WriteCipher), keys->WriteIV,
                               std::move(keys->WriteMAC));
      e->Layer->SetReadCipher(std::move(keys->ReadCipher), keys->ReadIV, std::move(keys->ReadMAC));
    }
    const TBytes data = Bytes(1 << 20, 3, 5);
    for (TSsl3End* from : {&pair.Client, &pair.Server}) {
      TSsl3End* to = from == &pair.Client ? &pair.Server : &pair.Client;
      TBytes got;
      // The data is 16 times this size, so the fixed length passed to SendData never runs past the
      // end. A chunk is larger than the 16384 bytes one record may carry, so each send spans
      // several records.
      constexpr size_t cChunk = 65536;
      for (size_t at = 0; at < data.size(); at += cChunk) {
        from->Layer->SendData(data.data() + at, static_cast<int32_t>(cChunk),
                              CT::ctApplicationData);
        const TBytes wire = from->Drain();
        ASSERT_EQ(wire[1], 3);
        ASSERT_EQ(wire[2], 0);  // SSL 3.0 version bytes
        int32_t needed = 0;
        ASSERT_EQ(to->Feed(wire, needed), TZqSSLStatus::ssOK);
        const TBytes part = to->ReadAll();
        got.insert(got.end(), part.begin(), part.end());
      }
      EXPECT_EQ(got, data);
    }
    // One changed bit of the protected fragment's first byte breaks the record's MAC.
    const TBytes small = Bytes(40, 1);
    pair.Client.Layer->SendData(small.data(), 40, CT::ctApplicationData);
    TBytes wire = pair.Client.Drain();
    // The record header fills bytes 0 to 4, so index 5 is the first protected byte.
    wire[5] ^= 0x80;
    int32_t needed = 0;
    try {
      pair.Server.Feed(wire, needed);
      ADD_FAILURE() << "no alert";
    } catch (const EZqAlertError& e) {
      EXPECT_EQ(e.Description, AD::adBadRecordMac);
      EXPECT_EQ(e.Code, E::seCorruptMessage);
    }
    // The alert goes out protected: an alert record longer than its two bytes.
    const TBytes alert = pair.Server.Drain();
    // A plain alert record is 5 header bytes and 2 alert bytes, 7 in all. Under RC4 with MD5 the
    // MAC alone adds 16 more. The type 21 stays readable because the header is not encrypted.
    ASSERT_GT(alert.size(), 7u);
    EXPECT_EQ(alert[0], 21);
  }
}

}  // namespace
}  // namespace tvx
