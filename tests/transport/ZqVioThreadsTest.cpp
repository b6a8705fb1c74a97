// The channel's receive thread: asynchronous receives and their callbacks, the data-arrived
// handler, and closing from any thread while a receive is pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "core/QVFunctionsThread.h"
#include "transport/vio/ZqVio.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;
using test::TLoopbackServer;

std::unique_ptr<TQVVioTcp> Open(const TLoopbackServer& Server) {
  TProxyOptions proxy;
  auto vio =
      std::make_unique<TQVVioTcp>(proxy, "", Server.Address(), Server.Port(), TIPVersion::ivIPBoth);
  vio->Connect();
  return vio;
}

TEST(ZqVioAsync, ReceiveCompletesOnTheReceiveThread) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    std::this_thread::sleep_for(50ms);
    test::WriteAll(Fd, "ping");
    test::WaitForPeerClose(Fd);
  });
  auto vio = Open(server);
  std::vector<uint8_t> buf(16, 0);
  std::atomic<bool> called{false};
  std::thread::id callbackThread;
  int state = 7;
  std::shared_ptr<IZqAsyncResult> result;
  vio->BeginReceive(result, buf, 2, 10, &state, [&](const std::shared_ptr<IZqAsyncResult>& R) {
    callbackThread = std::this_thread::get_id();
    EXPECT_TRUE(R->IsCompleted());
    EXPECT_EQ(R->AsyncState(), &state);
    called = true;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(vio->EndReceive(result), 4);
  EXPECT_EQ(std::string(buf.begin() + 2, buf.begin() + 6), "ping");
  EXPECT_EQ(result->AsyncWaitHandle().WaitFor(1000), wrSignaled);
  EXPECT_TRUE(called);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  // A second receive reuses the thread and sees the peer's close as 0.
  std::shared_ptr<IZqAsyncResult> second;
  std::thread::id secondThread;
  int32_t inCallback = -1;
  vio->BeginReceive(second, buf, 0, 16, nullptr, [&](const std::shared_ptr<IZqAsyncResult>& R) {
    secondThread = std::this_thread::get_id();
    inCallback = vio->EndReceive(R);  // the callback may end its own receive
  });
  vio->ShutdownSocket(SHUT_WR);
  // The server closes after our shutdown; the pending receive then ends with 0, and the
  // caller's EndReceive returns once the callback is done.
  EXPECT_EQ(vio->EndReceive(second), 0);
  EXPECT_EQ(inCallback, 0);
  EXPECT_EQ(secondThread, callbackThread);
  EXPECT_THROW(vio->EndReceive(nullptr), EZqError);
}

TEST(ZqVioAsync, CloseDuringPendingReceiveReturnsPromptly) {
  TLoopbackServer server("::1", [](int Fd) { test::WaitForPeerClose(Fd); });
  auto vio = Open(server);
  int closes = 0;
  vio->OnClose = [&](TQVVio&) { ++closes; };
  std::vector<uint8_t> buf(8);
  std::shared_ptr<IZqAsyncResult> result;
  vio->BeginReceive(result, buf, 0, 8, nullptr, nullptr);
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  std::thread closer([&] { vio->Close(); });
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(vio->EndReceive(result), 0);
  vio->Close();
  EXPECT_EQ(closes, 1);
  // Receives after the close complete at once with 0.
  std::shared_ptr<IZqAsyncResult> late;
  bool lateCalled = false;
  vio->BeginReceive(late, buf, 0, 8, nullptr,
                    [&](const std::shared_ptr<IZqAsyncResult>&) { lateCalled = true; });
  EXPECT_TRUE(late->IsCompleted());
  EXPECT_TRUE(lateCalled);
  EXPECT_EQ(vio->EndReceive(late), 0);
}

TEST(ZqVioAsync, CloseFromTheReceiveCallbackFiresTheHandlerOnce) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    test::WriteAll(Fd, "x");
    test::WaitForPeerClose(Fd);
  });
  auto vio = Open(server);
  std::atomic<int> closes{0};
  std::atomic<bool> closedOnThread{false};
  vio->OnClose = [&](TQVVio&) { ++closes; };
  std::vector<uint8_t> buf(4);
  std::shared_ptr<IZqAsyncResult> result;
  TEvent done(true, false);
  vio->BeginReceive(result, buf, 0, 4, nullptr, [&](const std::shared_ptr<IZqAsyncResult>&) {
    vio->Close();  // on the receive thread: no join of itself
    closedOnThread = !vio->GetConnected();
    done.SetEvent();
  });
  EXPECT_EQ(done.WaitFor(3000), wrSignaled);
  EXPECT_EQ(vio->EndReceive(result), 1);
  EXPECT_TRUE(closedOnThread);
  vio->Close();
  vio.reset();
  EXPECT_EQ(closes, 1);
}

// Threads of this process.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST(ZqVioAsync, ReconnectFromTheReceiveCallbackKeepsOneReceiveThread) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    test::WriteAll(Fd, "x");
    test::WaitForPeerClose(Fd, 3000);
  });
  auto vio = Open(server);
  std::vector<uint8_t> buf(4);
  std::thread::id firstThread;
  int threadsInCallback = 0;
  TEvent done(true, false);
  std::shared_ptr<IZqAsyncResult> first;
  vio->BeginReceive(first, buf, 0, 1, nullptr, [&](const std::shared_ptr<IZqAsyncResult>&) {
    firstThread = std::this_thread::get_id();
    threadsInCallback = ThreadCount();
    vio->Close();
    vio->Connect();  // the listener queues the second connection until the first one ends
    done.SetEvent();
  });
  ASSERT_EQ(done.WaitFor(5000), wrSignaled);
  EXPECT_EQ(vio->EndReceive(first), 1);
  std::thread::id secondThread;
  std::shared_ptr<IZqAsyncResult> second;
  vio->BeginReceive(second, buf, 0, 1, nullptr, [&](const std::shared_ptr<IZqAsyncResult>&) {
    secondThread = std::this_thread::get_id();
  });
  EXPECT_EQ(vio->EndReceive(second), 1);
  EXPECT_EQ(ThreadCount(), threadsInCallback);
  EXPECT_EQ(secondThread, firstThread);
}

TEST(ZqVioAsync, DestroyFromTheReceiveCallbackLeavesTheChannelAlone) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    test::WriteAll(Fd, "x");
    test::WaitForPeerClose(Fd, 3000);
  });
  std::vector<uint8_t> buf(4);
  TEvent done(true, false);
  std::atomic<int> closes{0};
  TQVVioTcp* vio = Open(server).release();
  vio->OnClose = [&](TQVVio&) { ++closes; };
  std::shared_ptr<IZqAsyncResult> result;
  vio->BeginReceive(result, buf, 0, 1, nullptr, [&](const std::shared_ptr<IZqAsyncResult>&) {
    delete vio;  // the owner lets go of the channel from its own callback
    done.SetEvent();
  });
  ASSERT_EQ(done.WaitFor(5000), wrSignaled);
  // The receive thread returns to its loop after the callback; it must not touch the channel.
  ASSERT_EQ(result->AsyncWaitHandle().WaitFor(3000), wrSignaled);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(buf[0], 'x');
}

TEST(ZqVioAsync, WaitForDataWhileAnotherThreadCloses) {
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::WaitForPeerClose(Fd, 3000); });
  auto vio = Open(server);
  std::atomic<int> waits{0};
  std::atomic<int> afterClose{-1};
  std::thread waiter([&] {
    for (int i = 0; i < 300 && vio->GetConnected(); ++i) {
      vio->WaitForData(5);
      ++waits;
    }
    afterClose = vio->WaitForData(5) ? 1 : 0;
  });
  for (int spin = 0; waits < 3 && spin < 1000; ++spin) std::this_thread::sleep_for(1ms);
  vio->Close();
  waiter.join();
  EXPECT_EQ(afterClose, 0);
}

TEST(ZqVioTcpThreads, AddressAndOptionCallsWhileAnotherThreadCloses) {
  // Close may come from another thread (an abort) while the owner asks for the addresses or
  // sets an option: the descriptor they use is the one Close releases, and a released number
  // may already name someone else's socket.
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::WaitForPeerClose(Fd, 3000); });
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto vio = Open(server);
    EXPECT_EQ(vio->GetRemotePort(), server.Port());
    EXPECT_EQ(vio->GetRemoteIP(), "127.0.0.1");
    EXPECT_GT(vio->GetLocalPort(), 0);
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread owner([&] {
      while (!stop) {
        const int32_t remote = vio->GetRemotePort();
        EXPECT_TRUE(remote == server.Port() || remote == 0) << remote;
        (void)vio->GetLocalPort();
        (void)vio->GetLocalIP();
        (void)vio->GetRemoteIP();
        (void)vio->GetHandle();
        (void)vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1);
        ++calls;
      }
    });
    for (int spin = 0; calls < 20 && spin < 1000; ++spin) std::this_thread::sleep_for(1ms);
    vio->Close();
    stop = true;
    owner.join();
    EXPECT_EQ(vio->GetHandle(), -1);
    EXPECT_EQ(vio->GetRemotePort(), 0);
    EXPECT_EQ(vio->GetLocalIP(), "");
    EXPECT_FALSE(vio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  }
}

TEST(ZqVioAsync, SocketErrorEndsTheReceiveWithSocketException) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    test::ReadBytes(Fd, 1);
    linger hard{1, 0};  // close with a reset
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  auto vio = Open(server);
  std::vector<uint8_t> buf(4);
  std::shared_ptr<IZqAsyncResult> result;
  vio->BeginReceive(result, buf, 0, 4, nullptr, nullptr);
  const uint8_t go[1] = {'g'};
  EXPECT_EQ(vio->Write(go, 0, 1), 1);
  try {
    vio->EndReceive(result);
    FAIL() << "no exception after a reset";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, ECONNRESET);
    EXPECT_EQ(e.Message, "Connection reset by peer");
  }
}

TEST(ZqVioAsync, DataArrivedHandlerSeesReadableBytes) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    for (const char* piece : {"one", "two"}) {
      test::WriteAll(Fd, piece);
      test::ReadBytes(Fd, 1);  // wait for the acknowledgement
    }
  });
  auto vio = Open(server);
  std::mutex lock;
  std::string seen;
  std::atomic<int> calls{0};
  TEvent ended(true, false);
  vio->OnDataArrived = [&](TQVVio& V) {
    ++calls;
    std::vector<uint8_t> buf(16);
    int32_t n = V.ReadNoWait(buf, 0, 16);
    if (n == 0) {
      ended.SetEvent();
      return;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      seen.append(buf.begin(), buf.begin() + n);
    }
    const uint8_t ack[1] = {'k'};
    V.Write(ack, 0, 1);
  };
  vio->SetAsyncReceive(true);
  EXPECT_EQ(ended.WaitFor(5000), wrSignaled);
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen, "onetwo");
  }
  // After the peer's close the handler is not called over and over.
  int before = calls;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls, before);
  vio->SetAsyncReceive(false);
  vio->TerminateAsyncThread();
}

TEST(ZqVioAsync, ConcurrentClosersFireTheHandlerOnce) {
  for (int round = 0; round < 20; ++round) {
    TLoopbackServer server("127.0.0.1", [](int Fd) { test::WaitForPeerClose(Fd, 2000); });
    auto vio = Open(server);
    std::atomic<int> closes{0};
    vio->OnClose = [&](TQVVio&) { ++closes; };
    std::vector<uint8_t> buf(8);
    std::shared_ptr<IZqAsyncResult> result;
    vio->BeginReceive(result, buf, 0, 8, nullptr, nullptr);
    std::vector<std::thread> closers;
    for (int i = 0; i < 4; ++i) closers.emplace_back([&] { vio->Close(); });
    for (auto& t : closers) t.join();
    EXPECT_EQ(vio->EndReceive(result), 0);
    EXPECT_EQ(closes, 1);
  }
}

TEST(ZqVioTcpThreads, CloseDuringTheConnectFreesTheDescriptorOnce) {
  // A listener whose queue is full leaves every connect waiting. Close on another thread wakes
  // it; the failing connect and Close must not both free the descriptor, nor free a bound
  // socket under the connect still using it.
  TLoopbackServer server("127.0.0.1", nullptr, 0, false);
  test::TBacklogFillers fillers(server.Port());
  for (bool bound : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(testing::Message() << "bound " << bound << " round " << round);
      TProxyOptions proxy;
      TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
      vio.SetTimeout(10);
      if (bound) {
        vio.SetBindAddress("127.0.0.1");
        vio.Bind();
      }
      std::atomic<bool> failed{false};
      std::thread connecting([&] {
        try {
          vio.Connect();
        } catch (const SocketException&) {
          failed = true;
        }
      });
      std::this_thread::sleep_for(20ms);
      vio.Close();
      connecting.join();
      EXPECT_TRUE(failed.load());
      EXPECT_FALSE(vio.GetConnected());
      EXPECT_EQ(vio.GetHandle(), -1);
    }
  }
}

}  // namespace
}  // namespace tvx
