// The HTTP client's one cross-thread operation: Abort from another thread ends a request
// that waits on a silent server at once, for plain and pooled connections alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/transport/ZqHttpTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

// Starts GetResponse on its own thread, aborts it from this one once the server has read the
// request, and answers whether it ended with an exception within 5 s.
bool AbortedInTime(TZqHttpWebRequest& Request, std::atomic<int>& RequestsSeen, int Expected) {
  std::atomic<bool> failed{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread client([&] {
    try {
      Request.GetResponse();
    } catch (const Exception&) {
      failed = true;
    }
  });
  for (int i = 0; i < 300 && RequestsSeen < Expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Request.Abort();
  client.join();
  return failed && RequestsSeen >= Expected &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
}

TEST(ZqHttpRequestThreads, AbortEndsAStalledRead) {
  std::atomic<int> seen{0};
  test::TLoopbackServer server("127.0.0.1", [&](int Fd) {
    test::ReadUntil(Fd, "\r\n\r\n");
    ++seen;
    test::WaitForHangup(Fd, 10000);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  // Plain and pooled requests, each ended by an Abort while it waits for the answer.
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    auto r = TZqHttpWebRequest::CreateForUrl(url);
    if (round % 2 == 0) r->SetConnectionGroupName("abort-threads");
    EXPECT_TRUE(AbortedInTime(*r, seen, round));
  }
  EXPECT_EQ(server.Accepted(), 6);
}

}  // namespace
}  // namespace tvx
