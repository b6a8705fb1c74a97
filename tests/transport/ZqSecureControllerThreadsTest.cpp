// Two controllers over blocking queues, each with a writer thread and a reader thread, run a
// handshake that installs fixed keys and move 1 MB each way under every record protection.
#include <gtest/gtest.h>

#include <thread>

#include "core/QVHash.h"
#include "tests/transport/ZqControllerTestTools.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

TEST(SecureControllerPair, OneMegabyteEachWayAfterAHandshake) {
  struct TCase {
    CA Suite;
    P Protocol;
  };
  const TCase cases[] = {{CA::caRSA_RC4_128_MD5, P::spTls1},
                         {CA::caRSA_3DES_168_CBC_SHA, P::spTls1},
                         {CA::caRSA_AES_128_CBC_SHA, P::spTls11},
                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12},
                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls13},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls13}};
  TBytes up(1 << 20), down(1 << 20);
  for (size_t i = 0; i < up.size(); ++i) {
    up[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    down[i] = static_cast<uint8_t>(i * 17 + (i >> 9));
  }
  for (const TCase& t : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(t.Suite));
    TQueue toServer, toClient;
    TEnd client(TZqSSLConnectionEnd::ceClient, t.Protocol, t.Suite, toClient, toServer);
    TEnd server(TZqSSLConnectionEnd::ceServer, t.Protocol, t.Suite, toServer, toClient);
    // Each side sends its megabyte while it reads the other's.
    auto run = [](TSecureController& C, const TBytes& Out, TBytes& Hash) {
      C.Connect();
      std::thread writer([&] {
        for (size_t off = 0; off < Out.size(); off += 30000)
          C.Send(Out.data(), static_cast<int32_t>(off),
                 static_cast<int32_t>(std::min<size_t>(30000, Out.size() - off)));
      });
      THash_SHA2_256 h;
      TBytes buf(20000);
      for (size_t got = 0; got < Out.size();) {
        const int32_t n = C.Receive(buf.data(), 0, static_cast<int32_t>(buf.size()));
        h.HashCore(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
        got += static_cast<size_t>(n);
      }
      writer.join();
      Hash = h.HashFinal();
    };
    TBytes atServer, atClient;
    std::thread s([&] { run(*server.Controller, down, atServer); });
    run(*client.Controller, up, atClient);
    s.join();
    EXPECT_EQ(atServer, THash_SHA2_256().ComputeHash(up));
    EXPECT_EQ(atClient, THash_SHA2_256().ComputeHash(down));
    EXPECT_TRUE(client.Controller->GetRecordLayer().HasWriteCipher());
    toServer.CloseQueue();
    toClient.CloseQueue();
  }
}

}  // namespace
}  // namespace tvx
