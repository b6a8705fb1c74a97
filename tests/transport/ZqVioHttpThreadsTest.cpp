// The tunnel channel's threads: concurrent closes, a close while a ping or the connect is
// under way, a connector that ends early, and the channel freed right after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ZqVioHttpTestTools.h"
#include "transport/http/ZqVioHttp.h"

namespace tvx {
namespace {

using test::Eventually;
using test::TFakeAnswer;
using test::TFakeTicks;
using test::TRecordedRequest;
using test::TTunnelFixture;

// The web server refuses connections: the wait command fails at once, round after round. The
// wait goes on (its time-out is no limit) but pauses between rounds instead of spinning, and
// a Close from another thread ends it, pause or not; a read's wait keeps its time-out.
TEST(ZqVioHttpThreads, WaitsPauseWhileTheWebServerRefuses) {
  TTunnelFixture f;
  f.Client->SetHandler([](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 's') {
      a.Socket = true;
      a.Reason = "Connection refused";
    }
    if (R.Command == 'r') a.Body = "OK:";  // nothing yet: the read waits with 's'
    return a;
  });
  auto vio = f.Make();
  vio->SetTimeout(1);
  vio->Connect();
  f.Client->Clear();

  uint8_t buf[8];
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 8), 0);
  EXPECT_EQ(vio->GetLastError(), "The reading timed out after 1000 milliseconds");
  // One round a pause within the second, where a busy loop makes thousands.
  EXPECT_GE(f.Client->Count('s'), 1u);
  EXPECT_LE(f.Client->Count('s'), 4u);

  f.Client->Clear();
  std::atomic<bool> returned{false};
  bool answer = false;
  std::thread waiter([&] {
    answer = vio->WaitForData(50);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned.load());
  EXPECT_GE(f.Client->Count('s'), 1u);
  EXPECT_LE(f.Client->Count('s'), 3u);
  vio->Close();
  waiter.join();
  EXPECT_TRUE(answer);  // closed meanwhile: the next read answers 0
}

TEST(ZqVioHttpThreads, ConcurrentClosesSendOneCloseCommand) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TTunnelFixture f;
    auto vio = f.Make();
    std::atomic<int> closed{0};
    vio->OnClose = [&closed](TQVVio&) { ++closed; };
    vio->Connect();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        vio->Close();
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.Client->Count('x'), 1u);
    EXPECT_EQ(closed.load(), 1);
  }
}

TEST(ZqVioHttpThreads, CloseWhilePingInFlight) {
  TTunnelFixture f;
  auto ticks = std::make_shared<TFakeTicks>();
  std::atomic<bool> pinging{false};
  f.Client->SetHandler([&pinging](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'l') {
      a.Hold = true;
      pinging = true;
    }
    return a;
  });
  auto vio = f.Make("db.example", 5432, ticks);
  vio->Connect();
  ticks->Start();
  ASSERT_TRUE(Eventually([&] { return pinging.load(); }));
  vio->Close();  // aborts the held ping and joins the timer
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_EQ(f.Client->Count('x'), 1u);
  vio.reset();
}

TEST(ZqVioHttpThreads, CloseDuringConnectEndsIt) {
  TTunnelFixture f;
  std::atomic<int> tests{0};
  f.Client->SetHandler([&tests](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 't') {
      ++tests;
      a.Hold = true;  // a script that never answers the test
    }
    return a;
  });
  auto vio = f.Make();
  std::atomic<bool> failed{false};
  std::thread connecting([&] {
    try {
      vio->Connect();
    } catch (const HttpException&) {
      failed = true;
    }
  });
  ASSERT_TRUE(Eventually([&] { return tests.load() > 0; }));
  vio->Close();
  connecting.join();
  EXPECT_TRUE(failed.load());
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_EQ(f.Client->Count('x'), 0u);  // the tunnel never opened
  vio.reset();
}

TEST(ZqVioHttpThreads, ConnectorEndingEarlyStillReleasesConnect) {
  // The connect request fails before it is written, so it never reports being sent: the
  // connector's end alone releases the waiting Connect.
  TTunnelFixture f;
  f.Client->SetHandler([](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'c') {
      a.Hold = false;
      a.Silent = true;
      a.Socket = true;
      a.Reason = "Network is unreachable";
    }
    if (R.Command == 't') a.Body = "ER:";
    return a;
  });
  auto vio = f.Make();
  std::atomic<bool> done{false};
  std::thread connecting([&] {
    try {
      vio->Connect();
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message, "Cannot establish HTTP connection: Network is unreachable");
    }
    done = true;
  });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  connecting.join();
}

TEST(ZqVioHttpThreads, ReadersWritersAndCloseRace) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TTunnelFixture f;
    f.Client->SetHandler([](const TRecordedRequest& R) {
      TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
      if (R.Command == 'r') a.Body = "OK:abc";
      return a;
    });
    auto vio = f.Make();
    vio->Connect();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      uint8_t buf[64];
      while (!stop && vio->ReadNoWait(buf, 0, 64) > 0) {
      }
    });
    std::thread writer([&] {
      std::vector<uint8_t> data(100, 1);
      while (!stop && vio->Write(data, 0, 100) == 100) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    vio->Close();
    stop = true;
    reader.join();
    writer.join();
    EXPECT_EQ(f.Client->Count('x'), 1u);
    vio.reset();
  }
}

TEST(ZqVioHttpThreads, DeferredCloseSparesAReconnectedTunnel) {
  // A bad answer to a write shuts the tunnel and leaves the rest of the close to the timer. A
  // Connect on another thread that opens the tunnel again in between keeps it open: the old
  // connection's close does not reach the new one.
  TTunnelFixture f;
  std::atomic<int> writes{0};
  std::atomic<bool> closeHeld{false};
  std::mutex lock;
  std::condition_variable wake;
  bool reconnected = false;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'w' && writes++ == 0) a.Body = "ER:disk full";
    if (R.Command == 'x' && !closeHeld.exchange(true)) {
      // The shut tunnel's close command: held until the reconnect is done.
      std::unique_lock<std::mutex> l(lock);
      wake.wait_for(l, std::chrono::seconds(10), [&] { return reconnected; });
    }
    return a;
  });
  auto vio = f.Make();
  std::atomic<int> closes{0};
  vio->OnClose = [&closes](TQVVio&) { ++closes; };
  vio->Connect();
  std::thread writer([&] {
    std::vector<uint8_t> data(10, 1);
    EXPECT_EQ(vio->Write(data, 0, 10), 0);
    EXPECT_EQ(vio->GetLastError(), "disk full");
  });
  ASSERT_TRUE(Eventually([&] { return closeHeld.load(); }));
  vio->Connect();
  {
    std::lock_guard<std::mutex> l(lock);
    reconnected = true;
  }
  wake.notify_all();
  writer.join();
  // A close request would reach the timer at once; give it time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(f.Client->Count('x'), 1u);
  std::vector<uint8_t> data(10, 2);
  EXPECT_EQ(vio->Write(data, 0, 10), 10);
  vio->Close();
  EXPECT_EQ(f.Client->Count('x'), 2u);
}

TEST(ZqVioHttpThreads, FreedByItsCloseHandlerOnTheTimerThread) {
  // The timer thread closes after a bad keep-alive answer, and after a bad answer to a command
  // that left it the close; the owner frees the channel from the close handler it fires there.
  for (char command : {'l', 'w'}) {
    SCOPED_TRACE(command);
    TTunnelFixture f;
    auto ticks = std::make_shared<TFakeTicks>();
    f.Client->SetHandler([command](const TRecordedRequest& R) {
      TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
      if (R.Command == command) a.Body = "ER:gone";
      return a;
    });
    TQVVioHttp* vio = f.Make("db.example", 5432, ticks).release();
    // Shared: the detached timer thread may still be in SetEvent when the test goes on.
    auto freed = std::make_shared<TEvent>(true, false);
    vio->OnClose = [&vio, freed](TQVVio&) {
      // The handler's captures go with the channel: copied out first.
      TQVVioHttp** slot = &vio;
      std::shared_ptr<TEvent> done = freed;
      delete std::exchange(*slot, nullptr);
      done->SetEvent();
    };
    vio->Connect();
    if (command == 'l') {
      ticks->Start();
    } else {
      std::vector<uint8_t> data(4, 1);
      EXPECT_EQ(vio->Write(data, 0, 4), 0);
    }
    ASSERT_EQ(freed->WaitFor(10000), wrSignaled);
    // The timer thread ends by itself; it must not touch the freed channel on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vio, nullptr);
    EXPECT_EQ(f.Client->Count('x'), 1u);
  }
}

}  // namespace
}  // namespace tvx
