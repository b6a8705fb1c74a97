// SSL 3.0 asked for from several threads at once: the class registration and the MD5+SHA-1
// digest's SSL 3.0 finish, set up once by the first of them, serve every connection alike.
#include <gtest/gtest.h>

#include <mutex>

#include "common/TestTools.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "transport/tls/ZqSSL3HandshakeLayer.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;

struct TSsl3Registered {
  TSsl3Registered() { TSsl3HandshakeProtocol::Register(); }
};

struct TEnd : TSsl3Registered, test::TRecordEnd {
  explicit TEnd(TZqSSLConnectionEnd End) : TRecordEnd(End, P::spSsl3) {
    THandshakeLayer& l = Layer->GetHandshakeLayer();
    for (size_t i = 0; i < 64; ++i) l.GetRandoms()[i] = static_cast<uint8_t>(i * 3);
    l.GetSessionInfo().CipherAlgorithm = TZqSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA;
    S().AddToTranscript(TBytes{1, 0, 0, 1, 9});
    S().ComputeMasterSecret(TBytes(48, 0x21));
  }
  THandshakeProtocolService& S() { return *Layer->GetHandshakeLayer().GetProtocolService(); }
};

TEST(Ssl3ProtocolThreads, FirstUseFromManyThreadsGivesOneFinished) {
  constexpr int cThreads = 8;
  std::mutex lock;
  std::vector<TBytes> finished;
  std::vector<bool> sslObject(cThreads, false);
  std::vector<std::string> errors;
  test::RunTogether(cThreads, [&](int Index) {
    try {
      TEnd client(TZqSSLConnectionEnd::ceClient), server(TZqSSLConnectionEnd::ceServer);
      THandshakeMessage m;
      m.Init(TZqHandshakeType::htFinished);
      client.S().WriteFinished(m);
      m.Finish();
      const TBytes body(m.GetBytes().begin() + 4, m.GetBytes().end());
      server.S().VerifyFinished(body);  // raises on a mismatch
      // The transcript hash goes through the SSL 3.0 finish that the first thread installed.
      const TBytes hash = client.S().GetTranscriptHash();
      std::lock_guard<std::mutex> guard(lock);
      sslObject[static_cast<size_t>(Index)] =
          dynamic_cast<TSsl3HandshakeProtocol*>(&client.S()) != nullptr && hash.size() == 36;
      finished.push_back(body);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> guard(lock);
      errors.push_back(e.what());
    }
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(finished.size(), static_cast<size_t>(cThreads));
  for (const auto& f : finished) EXPECT_EQ(f, finished.front());
  for (int i = 0; i < cThreads; ++i) EXPECT_TRUE(sslObject[static_cast<size_t>(i)]) << i;
}

}  // namespace
}  // namespace tvx
