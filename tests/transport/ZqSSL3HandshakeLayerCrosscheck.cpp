// SSL 3.0 against an independent computation of the RFC 6101 formulas in Debian's Python
// (hashlib, and python3-cryptography for the ciphers): the master secret, the whole key block,
// the record MACs, keys and IVs of three suites, both Finished values and the CertificateVerify
// hash, which openssl recovers from our RSA signature.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/TestTools.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqSSL3HandshakeLayer.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using H = TZqHandshakeType;
constexpr auto kClient = TZqSSLConnectionEnd::ceClient;
constexpr auto kServer = TZqSSLConnectionEnd::ceServer;

const std::string cData = TVX_TEST_DATA_DIR;

std::string Hx(std::span<const uint8_t> Bytes) { return Bytes.empty() ? "-" : test::ToHex(Bytes); }

// Answers of the oracle script, one per request line.
std::vector<TBytes> Oracle(const std::vector<std::string>& Requests) {
  std::string input;
  for (const auto& r : Requests) input += r + "\n";
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(cData + "/ssl3/ssl3-oracle.py"), input);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;  // the script's errors are on this test's stderr
  std::vector<TBytes> out;
  std::istringstream lines(r.Output);
  for (std::string line; std::getline(lines, line);) out.push_back(test::HexBytes(line));
  EXPECT_EQ(out.size(), Requests.size()) << r.Output;
  out.resize(Requests.size());
  return out;
}

TBytes Slice(const TBytes& B, size_t At, size_t Count) {
  return TBytes(B.begin() + static_cast<long>(At), B.begin() + static_cast<long>(At + Count));
}

struct TSsl3Registered {
  TSsl3Registered() { TSsl3HandshakeProtocol::Register(); }
};

struct TEnd : TSsl3Registered, test::TRecordEnd {
  TEnd(TZqSSLConnectionEnd End, CA Suite, const TBytes& Randoms, const TBytes& Transcript,
       const TBytes& PreMaster)
      : TRecordEnd(End, P::spSsl3) {
    THandshakeLayer& l = Layer->GetHandshakeLayer();
    std::copy(Randoms.begin(), Randoms.end(), l.GetRandoms().begin());
    l.GetSessionInfo().CipherAlgorithm = Suite;
    S().AddToTranscript(Transcript);
    S().ComputeMasterSecret(PreMaster);
  }
  THandshakeProtocolService& S() { return *Layer->GetHandshakeLayer().GetProtocolService(); }
  TBytes Written(H Type, const std::function<void(THandshakeMessage&)>& Write) {
    THandshakeMessage m;
    m.Init(Type);
    Write(m);
    m.Finish();
    return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
  }
};

class Ssl3Python : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    if (!test::HavePythonModule("cryptography")) GTEST_SKIP() << "python3-cryptography missing";
  }
  const TBytes Randoms = test::HexBytes(
      "5f3a0c11e2d94b07a6c8f1e09b2d3c4e5f60718293a4b5c6d7e8f90a1b2c3d4e"
      "c0ffee0123456789abcdef0011223344556677889900aabbccddeeff10203040");
  const TBytes PreMaster = test::HexBytes(
      "0300a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f607182930");
  // A ClientHello, ServerHello, Certificate-sized filler and ServerHelloDone.
  const TBytes Transcript =
      test::Concat({test::Hex("01 00 00 05 03 00 01 02 03"), test::Hex("02 00 00 04 03 00 AA BB"),
                    TBytes(700, 0x42), test::Hex("0E 00 00 00")});
};

TEST_F(Ssl3Python, MasterSecretKeyBlockAndRecordProtection) {
  const struct {
    CA Suite;
    const char* Hash;
    const char* Cipher;
    size_t MacSize, KeySize, IVSize;
  } cases[] = {
      {CA::caRSA_AES_128_CBC_SHA, "sha1", "aes", 20, 16, 16},
      {CA::caRSA_3DES_168_CBC_SHA, "sha1", "3des", 20, 24, 8},
      {CA::caRSA_RC4_128_MD5, "md5", "rc4", 16, 16, 0},
  };
  TBytes serverFirst = Slice(Randoms, 32, 32);
  serverFirst.insert(serverFirst.end(), Randoms.begin(), Randoms.begin() + 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    TEnd client(kClient, c.Suite, Randoms, Transcript, PreMaster);
    TEnd server(kServer, c.Suite, Randoms, Transcript, PreMaster);
    const TBytes& master = client.S().GetMasterSecret();
    const auto first = Oracle({"derive " + Hx(PreMaster) + " " + Hx(Randoms) + " 48",
                               "derive " + Hx(master) + " " + Hx(serverFirst) + " 416"});
    ASSERT_EQ(master, first[0]);
    const TBytes& block = first[1];
    TBytes ours;
    TSsl3DeriveBytes(master, Randoms, false).GetBytes(ours, 416);
    EXPECT_EQ(ours, block);

    // The pieces in RFC 6101 order, as the oracle cuts them from its key block.
    size_t at = 0;
    const TBytes cMac = Slice(block, at, c.MacSize),
                 sMac = Slice(block, at += c.MacSize, c.MacSize);
    const TBytes cKey = Slice(block, at += c.MacSize, c.KeySize);
    const TBytes sKey = Slice(block, at += c.KeySize, c.KeySize);
    const TBytes cIV = Slice(block, at += c.KeySize, c.IVSize);
    const TBytes sIV = Slice(block, at += c.IVSize, c.IVSize);

    const auto& def = TCipherSuites::GetCipherDefinition(c.Suite);
    auto cs = client.S().CreateCipherSuite(def, TCipherPart::cpBoth);
    auto ss = server.S().CreateCipherSuite(def, TCipherPart::cpBoth);
    // The record MAC input: sequence number, content type, length, fragment.
    const TBytes fragment = TBytes{'h', 'e', 'l', 'l', 'o', ' ', 's', 's', 'l', '3'};
    const TBytes macInput = test::Concat({test::Hex("00 00 00 00 00 00 01 02 17 00 0A"), fragment});
    const TBytes plain(32, 0x5A);
    const std::string h = c.Hash, x = c.Cipher;
    const auto want = Oracle({"mac " + h + " " + Hx(cMac) + " 258 23 " + Hx(fragment),
                              "mac " + h + " " + Hx(sMac) + " 258 23 " + Hx(fragment),
                              "encrypt " + x + " " + Hx(cKey) + " " + Hx(cIV) + " " + Hx(plain),
                              "encrypt " + x + " " + Hx(sKey) + " " + Hx(sIV) + " " + Hx(plain)});
    EXPECT_EQ(cs->WriteMAC->ComputeHash(macInput), want[0]);
    EXPECT_EQ(ss->ReadMAC->ComputeHash(macInput), want[0]);
    EXPECT_EQ(ss->WriteMAC->ComputeHash(macInput), want[1]);
    for (const auto& [cipher, expect] :
         {std::pair{cs->WriteCipher.get(), want[2]}, std::pair{ss->WriteCipher.get(), want[3]}}) {
      TBytes data = plain;
      cipher->Encrypt(std::span<uint8_t>(data));
      EXPECT_EQ(data, expect);
    }
  }
}

TEST_F(Ssl3Python, FinishedAndCertificateVerify) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  TEnd client(kClient, CA::caRSA_AES_128_CBC_SHA, Randoms, Transcript, PreMaster);
  TEnd server(kServer, CA::caRSA_AES_128_CBC_SHA, Randoms, Transcript, PreMaster);
  const TBytes& master = client.S().GetMasterSecret();
  const std::string base = "handshake " + Hx(master) + " " + Hx(Transcript) + " ";
  const auto want = Oracle({base + "CLNT", base + "SRVR", base + "-"});
  EXPECT_EQ(client.Written(H::htFinished, [&](auto& m) { client.S().WriteFinished(m); }), want[0]);
  EXPECT_EQ(server.Written(H::htFinished, [&](auto& m) { server.S().WriteFinished(m); }), want[1]);
  EXPECT_EQ(client.S().GetTranscriptHash(), want[2]);

  // CertificateVerify: the 36 bytes signed bare with PKCS#1 padding.
  test::TTempDir dir;
  const std::string key = cData + "/keys/rsa.pem";
  const auto made = test::RunCommand("openssl req -x509 -new -key " + test::ShellQuote(key) +
                                     " -subj /CN=ssl3 -days 2 -outform DER -out " +
                                     test::ShellQuote((dir / "c.der").string()) + " 2>&1");
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const auto read = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto signer = std::make_unique<TZqCertificate>();
  signer->LoadFromBytes(read((dir / "c.der").string()));
  auto peer = std::make_unique<TZqCertificate>();
  peer->LoadFromBytes(read((dir / "c.der").string()));
  auto priv = std::make_shared<TZqKey>();
  priv->LoadFromBytes(read(key));
  signer->SetPrivateKey(priv);

  const TBytes body = client.Written(
      H::htCertificateVerify, [&](auto& m) { client.S().WriteCertificateVerify(m, signer.get()); });
  const TBytes message = test::Concat(
      {TBytes{0x0F, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())},
       body});
  THandshakeMessage in(message, 0);
  server.S().VerifyCertificateVerify(in, peer.get());

  const std::string sig = (dir / "sig.bin").string();
  std::ofstream(sig, std::ios::binary)
      .write(reinterpret_cast<const char*>(body.data() + 2), static_cast<long>(body.size() - 2));
  const auto recovered =
      test::RunCommand("openssl pkeyutl -verifyrecover -inkey " + test::ShellQuote(key) + " -in " +
                       test::ShellQuote(sig) + " | od -An -v -tx1");
  ASSERT_EQ(recovered.ExitCode, 0);
  EXPECT_EQ(test::Hex(recovered.Output), want[2]);
}

}  // namespace
}  // namespace tvx
