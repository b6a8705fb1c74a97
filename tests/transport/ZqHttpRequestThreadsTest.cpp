// The HTTP client's one cross-thread operation: Abort from another thread ends a request
// that waits on a silent server at once, for plain and pooled connections alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

TEST(ZqHttpRequestThreads, AbortEndsAConnectInProgress) {
  // A listener whose queue is full leaves the connect waiting; an Abort then ends the request
  // long before the connect's time-out, over a plain channel and a TLS client alike.
  test::TLoopbackServer server("127.0.0.1", nullptr, 0, false);
  test::TBacklogFillers fillers(server.Port());
  for (const char* scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    auto r = TZqHttpWebRequest::CreateForUrl(std::string(scheme) +
                                             "://127.0.0.1:" + std::to_string(server.Port()) + "/");
    r->SetReadWriteTimeout(20);
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread client([&] {
      try {
        r->GetResponse();
      } catch (const Exception&) {
        failed = true;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r->Abort();
    client.join();
    EXPECT_TRUE(failed.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// An Abort that comes while the request waits for room in a full pool (all 100 connections
// of its group out) ends it there.
TEST(ZqHttpRequestThreads, AbortEndsTheWaitForAPooledConnection) {
  test::TLoopbackServer server(
      "127.0.0.1",
      [&](int Fd) {
        if (test::ReadUntil(Fd, "\r\n\r\n").ends_with("\r\n\r\n"))
          test::WriteAll(Fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
      },
      128);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  auto request = [&] {
    auto r = TZqHttpWebRequest::CreateForUrl(url);
    r->SetConnectionGroupName("abort-full-pool");
    return r;
  };
  // Responses whose bodies are not read keep their connections out of the pool.
  std::vector<std::unique_ptr<TZqHttpWebRequest>> holders;
  std::vector<std::unique_ptr<TZqHttpWebResponse>> held;
  for (int i = 0; i < 100; ++i) {
    holders.push_back(request());
    held.push_back(holders.back()->GetResponse());
  }
  auto r = request();
  std::atomic<bool> ended{false}, failed{false};
  std::thread client([&] {
    try {
      r->GetResponse();
    } catch (const Exception&) {
      failed = true;
    }
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r->Abort();
  for (int i = 0; i < 200 && !ended; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended.load());
  if (!ended) held.pop_back();  // lets the waiter through
  client.join();
  EXPECT_TRUE(failed.load());
  held.clear();
  TZqConnectionPoolManager::Clear();
}

// Once its response has handed a pooled connection back, a request no longer reaches it: a
// late Abort (a watchdog's, say) must not end the exchange of the request that took the
// connection next.
TEST(ZqHttpRequestThreads, ALateAbortLeavesThePooledConnectionToItsNextUser) {
  std::atomic<int> seen{0};
  std::atomic<bool> answerSecond{false};
  test::TLoopbackServer server("127.0.0.1", [&](int Fd) {
    for (int n = 1;; ++n) {
      if (!test::ReadUntil(Fd, "\r\n\r\n").ends_with("\r\n\r\n")) return;
      ++seen;
      for (int i = 0; i < 500 && n == 2 && !answerSecond; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      test::WriteAll(Fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(n));
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  auto request = [&] {
    auto r = TZqHttpWebRequest::CreateForUrl(url);
    r->SetConnectionGroupName("late-abort");
    r->SetMaximumAutomaticReconnections(0);  // a broken exchange shows as a failure
    return r;
  };
  auto first = request();
  EXPECT_EQ(first->GetResponse()->ReadAsString(), "1");  // the connection is back in the pool
  auto second = request();
  std::string body, failure;
  std::thread client([&] {
    try {
      body = second->GetResponse()->ReadAsString();
    } catch (const Exception& e) {
      failure = e.Message;
    }
  });
  for (int i = 0; i < 300 && seen < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  first->Abort();
  answerSecond = true;
  client.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(body, "2");
  EXPECT_EQ(server.Accepted(), 1);
  TZqConnectionPoolManager::Clear();
}

// An Abort that races the response handing its connection back either ends the connection
// before it is pooled or leaves it alone; the group serves the next request either way.
TEST(ZqHttpRequestThreads, AbortRacesTheHandBack) {
  test::TLoopbackServer server("127.0.0.1", [&](int Fd) {
    while (test::ReadUntil(Fd, "\r\n\r\n").ends_with("\r\n\r\n"))
      test::WriteAll(Fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto r = TZqHttpWebRequest::CreateForUrl(url);
    r->SetConnectionGroupName("abort-race");
    auto response = r->GetResponse();
    EXPECT_EQ(response->ReadAsString(), "ok");
    std::thread aborter([&] { r->Abort(); });
    response.reset();
    aborter.join();
    auto next = TZqHttpWebRequest::CreateForUrl(url);
    next->SetConnectionGroupName("abort-race");
    EXPECT_EQ(next->GetResponse()->ReadAsString(), "ok");
  }
  TZqConnectionPoolManager::Clear();
}

}  // namespace
}  // namespace tvx
