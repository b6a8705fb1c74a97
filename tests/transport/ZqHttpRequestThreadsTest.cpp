// The HTTP client's one cross-thread operation: Abort from another thread ends a request
// that waits on a silent server at once, while the request's thread may be taking or
// releasing its connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/transport/ZqHttpTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

TEST(ZqHttpRequestThreads, AbortEndsAStalledRead) {
  std::atomic<bool> requestSeen{false};
  test::TLoopbackServer server("127.0.0.1", [&](int Fd) {
    test::ReadUntil(Fd, "\r\n\r\n");
    requestSeen = true;
    test::WaitForHangup(Fd, 10000);
  });
  auto r =
      TZqHttpWebRequest::CreateForUrl("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread client([&] {
    try {
      r->GetResponse();
    } catch (const Exception&) {
      failed = true;
    }
  });
  for (int i = 0; i < 300 && !requestSeen; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(requestSeen.load());
  r->Abort();
  client.join();
  EXPECT_TRUE(failed.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ZqHttpRequestThreads, AbortRacesTheRequestsOwnConnectionChanges) {
  // Retries take and release connections while another thread keeps aborting: no crash, and
  // the request ends either way.
  std::vector<test::TRecordingServer::TAnswer> answers(
      40, {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
  test::TRecordingServer server(answers);
  for (int round = 0; round < 3; ++round) {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetSleeper([](int32_t) {});
    std::atomic<bool> done{false};
    std::thread aborter([&] {
      while (!done) {
        r->Abort();
        std::this_thread::yield();
      }
    });
    EXPECT_THROW(r->GetResponse(), Exception);
    done = true;
    aborter.join();
  }
}

}  // namespace
}  // namespace tvx
