// The secure socket's shared state under several threads: the controller, its receive buffer
// and the receive cap between the channel's receiving thread and application threads that
// write, read and close at once, against `openssl s_server`; a close from another thread during
// the handshake, against a loopback peer that never answers; the connection over two callbacks
// closed from another thread while its handshake starts or waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/TestTools.h"
#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSecureSocket.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

class ZqSecureSocketThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
};

const std::vector<CA> cSuites = {CA::caAES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256};

std::unique_ptr<TSecureSocket> Connected(TClientSetup& Setup, int Port) {
  auto s =
      std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", Port, TIPVersion::ivIPv4);
  s->SetTimeout(10);
  s->AssignSecurityOptions(Setup.Options);
  s->SetIsSecure(true);
  s->Connect();
  return s;
}

TEST_F(ZqSecureSocketThreadsTest, WriterReaderAndReceivingThread) {
  // One thread writes lines, another reads the reversed answers, a third watches the counts,
  // while the receiving thread decrypts; every line comes back in order.
  for (const char* flags : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(flags);
    TServer server("rsa", flags);
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
    auto socket = Connected(setup, server.Port);
    std::atomic<int> notified{0};
    socket->SetOnAsyncReceive([&](TCustomSecureConnection*) { ++notified; });
    constexpr int cLines = 300;
    std::string expected;
    for (int i = 0; i < cLines; ++i) {
      std::string line = "line-" + std::to_string(i);
      expected.append(line.rbegin(), line.rend());
      expected += '\n';
    }
    std::atomic<bool> done{false};
    std::string writeError;
    std::thread writer([&] {
      try {
        for (int i = 0; i < cLines; ++i) {
          const std::string line = "line-" + std::to_string(i) + "\n";
          socket->Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0,
                        static_cast<int32_t>(line.size()));
        }
      } catch (const Exception& e) {
        writeError = e.Message;
      }
    });
    std::thread watcher([&] {
      while (!done) {
        (void)socket->GetController()->GetAvailable();
        (void)socket->GetController()->WaitForData(1, 1);
      }
    });
    std::string got;
    std::string chunk(512, '\0');
    while (got.size() < expected.size()) {
      try {
        const int32_t n =
            socket->GetController()->Receive(reinterpret_cast<uint8_t*>(chunk.data()), 0, 512);
        if (n <= 0) break;
        got.append(chunk, 0, static_cast<size_t>(n));
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message;
        break;
      }
    }
    done = true;
    writer.join();
    watcher.join();
    EXPECT_EQ(writeError, "");
    EXPECT_EQ(got, expected);
    EXPECT_GT(notified.load(), 0);
    socket->Close();
  }
}

TEST_F(ZqSecureSocketThreadsTest, CloseWhileReceiving) {
  // A download is closed (or the socket destroyed) from another thread while the receiving
  // thread decrypts it and the application reads: every call returns, nothing is left running.
  const std::string dir = testing::TempDir() + "/socket-threads-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  {
    std::string file(8u << 20, 'x');
    std::ofstream(dir + "/f.bin", std::ios::binary)
        .write(file.data(), std::streamsize(file.size()));
  }
  const int port = ClosedPort();
  TPeerProcess peer(WwwServerCommand(dir, port), port);
  ASSERT_TRUE(peer.Ready());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
    auto socket = Connected(setup, port);
    const std::string request = "GET /f.bin HTTP/1.0\r\n\r\n";
    socket->Write(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()), 0,
                  static_cast<int32_t>(request.size()));
    std::atomic<int64_t> read{0};
    std::thread reader([&] {
      std::string chunk(16384, '\0');
      try {
        for (;;) {
          const int32_t n =
              socket->GetController()->Receive(reinterpret_cast<uint8_t*>(chunk.data()), 0, 16384);
          if (n <= 0) break;
          read += n;
        }
      } catch (const Exception&) {
        // A closed connection may report its end as an error.
      }
    });
    while (read.load() < (round + 1) * 100000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (round % 2 == 0) {
      socket->Close();
      EXPECT_FALSE(socket->GetConnected());
      reader.join();
      EXPECT_TRUE(socket->GetController()->IsClosed());
      socket.reset();
    } else {
      // Destroying closes too; the reader must be done with the controller first, so it is
      // woken by a close from a third thread.
      std::thread closer([&] { socket->GetController()->Close(); });
      closer.join();
      reader.join();
      socket.reset();
    }
    EXPECT_GT(read.load(), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ZqSecureSocketThreadsTest, CloseFromAnotherThreadDuringTheHandshake) {
  // The peer takes the ClientHello and never answers, so the handshake waits in its read while
  // another thread closes the socket, as an abort does; the handshake then fails on that close.
  // Holding the close in the socket's close handler until the handshake has failed lets that
  // failure drop the controller while the close is still running on it.
  std::atomic<int> hellos{0};
  TLoopbackServer server("127.0.0.1", [&](int Fd) {
    if (!ReadBytes(Fd, 5, 5000).empty()) ++hellos;
    WaitForPeerClose(Fd, 10000);
  });
  const struct {
    const char* Name;
    bool WaitForHello;
    bool HoldClose;
    bool ShutdownFirst;
    int Rounds;
  } cases[] = {{"close held until the handshake failed", true, true, false, 3},
               {"shutdown and close, as a disconnect does", true, false, true, 10},
               {"close racing the controller's creation", false, false, false, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int round = 0; round < c.Rounds; ++round) {
      SCOPED_TRACE(round);
      TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
      TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
      socket.SetTimeout(10);
      socket.AssignSecurityOptions(setup.Options);
      socket.Connect();
      const int before = hellos.load();
      std::atomic<bool> failed{false};
      if (c.HoldClose) {
        socket.SetOnClose([&](TCustomSecureConnection*) {
          for (int i = 0; i < 500 && !failed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
      }
      std::string error;
      std::thread handshake([&] {
        try {
          socket.SetIsSecure(true);
        } catch (const Exception& e) {
          error = e.Message.empty() ? "(no text)" : e.Message;
        }
        failed = true;
      });
      if (c.WaitForHello) {
        for (int i = 0; i < 500 && hellos.load() == before; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(hellos.load(), before);
      }
      if (c.ShutdownFirst) socket.Shutdown();
      socket.Close();
      handshake.join();
      EXPECT_FALSE(socket.GetConnected());
      EXPECT_EQ(socket.GetController(), nullptr);
      // A close before the handshake began leaves nothing to fail.
      if (c.WaitForHello) {
        EXPECT_NE(error, "");
      }
    }
  }
}

TEST_F(ZqSecureSocketThreadsTest, ConnectionOverCallbacksClosedFromAnotherThread) {
  // The connection over two callbacks closed from another thread, as a disconnect does, while
  // its handshake starts or waits in the receive callback and a third thread watches its state.
  // The receive callback has no peer: it waits until the close is heard, then reports the end.
  const struct {
    const char* Name;
    bool WaitForHello;
    int Rounds;
  } cases[] = {{"close while the handshake waits for the answer", true, 5},
               {"close racing the handshake's start", false, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int round = 0; round < c.Rounds; ++round) {
      SCOPED_TRACE(round);
      TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
      TSecureConnection connection;
      connection.AssignSecurityOptions(setup.Options);
      std::mutex lock;
      std::condition_variable wake;
      bool closed = false;
      std::atomic<int> sent{0}, closes{0};
      connection.OnSendDataToTarget = [&](const uint8_t*, int32_t, int32_t) { ++sent; };
      connection.OnReceiveDataFromSource = [&](uint8_t*, int32_t, int32_t) -> int32_t {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::seconds(10), [&] { return closed; });
        return 0;
      };
      connection.OnClose = [&](TCustomSecureConnection*) {
        ++closes;
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        wake.notify_all();
      };
      connection.Connect();
      std::atomic<bool> done{false};
      std::string error;
      std::thread handshake([&] {
        try {
          connection.SetIsSecure(true);
        } catch (const Exception& e) {
          error = e.Message.empty() ? "(no text)" : e.Message;
        }
        done = true;
      });
      std::atomic<int> seenSecure{0};
      std::thread watcher([&] {
        while (!done) {
          if (connection.GetConnected() && connection.GetIsSecure()) ++seenSecure;
          std::this_thread::yield();
        }
      });
      if (c.WaitForHello) {
        for (int i = 0; i < 500 && sent.load() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(sent.load(), 0);
      }
      connection.Close();
      handshake.join();
      watcher.join();
      EXPECT_FALSE(connection.GetConnected());
      EXPECT_EQ(connection.GetController(), nullptr);
      EXPECT_GE(closes.load(), 1);
      // A handshake that began failed, so the connection never counted as secure. One that
      // never began (the close came first) leaves IsSecure armed for the next connect.
      if (!error.empty()) {
        EXPECT_FALSE(connection.GetIsSecure());
      }
      if (c.WaitForHello) {
        EXPECT_NE(error, "");
        EXPECT_EQ(seenSecure.load(), 0);
        EXPECT_EQ(closes.load(), 1);
      }
    }
  }
}

}  // namespace
}  // namespace tvx
