// TCP channels against loopback peers: echo, addresses and ports, binding, refused and
// timed-out connections, read time-outs, writes to a closed peer, argument checks.
#include "transport/vio/ZqVio.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "LoopbackServer.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;
using test::TLoopbackServer;

// Runs TCP channels against peers on loopback whose side of the connection is a small handler or a
// bare listener. Most tests start the peer, build a channel to its port, connect, and then move
// data or provoke a failure. Errors reach the caller in two ways: a failed Connect or Bind and a
// bad read range throw, while a read that times out and a write that fails return a short count
// and leave the reason in the last error. The byte views given to Write point into the caller's
// string, which must live until the call returns.
std::span<const uint8_t> Bytes(const std::string& S) {
  return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

std::string ReadText(TQVVio& Vio, int32_t Count) {
  std::vector<uint8_t> buf(static_cast<size_t>(Count));
  // The result is cut to the count that was read, so a peer that closes early gives a shorter
  // text: asking for 10 after "bye" yields 3 characters.
  int32_t n = Vio.Read(buf, 0, Count);
  return {buf.begin(), buf.begin() + n};
}

TEST(ZqVioTcp, EchoAndAddressesOnBothLoopbacks) {
  struct TCase {
    const char* Address;
    TIPVersion Version;
  };
  // The third case allows both families for an IPv4 address and must still report plain IPv4
  // addresses.
  const TCase cases[] = {{"127.0.0.1", TIPVersion::ivIPv4},
                         {"::1", TIPVersion::ivIPv6},
                         {"127.0.0.1", TIPVersion::ivIPBoth}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    TLoopbackServer server(c.Address, [](int Fd) { test::Echo(Fd); });
    TProxyOptions proxy;
    TQVVioTcp vio(proxy, "", c.Address, server.Port(), c.Version);
    vio.Connect();
    ASSERT_TRUE(vio.GetConnected());
    // Offset 6 and count 5 select "world" out of "hello world", so an ignored offset would show in
    // the echo.
    EXPECT_EQ(vio.Write(Bytes("hello world"), 6, 5), 5);
    EXPECT_EQ(ReadText(vio, 5), "world");
    EXPECT_EQ(vio.GetRemoteIP(), c.Address);
    EXPECT_EQ(vio.GetRemotePort(), server.Port());
    EXPECT_EQ(vio.GetLocalIP(), c.Address);
    EXPECT_GT(vio.GetLocalPort(), 0);
    EXPECT_NE(vio.GetLocalPort(), server.Port());
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // Asks the system through the raw descriptor. The option is off on a new socket, so a nonzero
    // value means the channel turned it on.
    getsockopt(vio.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
    EXPECT_TRUE(vio.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
    vio.Close();
    EXPECT_FALSE(vio.GetConnected());
  }
}

TEST(ZqVioTcp, ReadAheadServesSmallReadsFromOneReceive) {
  TLoopbackServer server("127.0.0.1", [](int Fd) {
    test::WriteAll(Fd, "abcdefghij");
    // Keeps the peer's end open. A closed connection also counts as readable and would hide
    // whether the wait below was answered from the buffer.
    test::WaitForPeerClose(Fd);
  });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  EXPECT_EQ(ReadText(vio, 3), "abc");
  // The rest is buffered: readable at once, even with nothing more on the socket.
  EXPECT_TRUE(vio.WaitForData(0));
  EXPECT_EQ(ReadText(vio, 7), "defghij");
}

TEST(ZqVioTcp, BindsBeforeConnecting) {
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  // Linux treats the whole 127 network as local, so this address needs no setup and still differs
  // from the one a connection would get by default.
  vio.SetBindAddress("127.0.0.2");
  vio.Bind();
  // Bind leaves the port to the system. Finding the same port again after Connect shows that the
  // bound socket was the one connected.
  int32_t bound = vio.GetLocalPort();
  EXPECT_GT(bound, 0);
  vio.Connect();
  EXPECT_EQ(vio.GetLocalIP(), "127.0.0.2");
  EXPECT_EQ(vio.GetLocalPort(), bound);
  EXPECT_EQ(vio.Write(Bytes("x"), 0, 1), 1);
  EXPECT_EQ(ReadText(vio, 1), "x");
  EXPECT_EQ(server.LastPeer(), "127.0.0.2");

  // Without Bind the address is bound at connect time; one of another family fits nothing.
  TQVVioTcp late(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPBoth);
  late.SetBindAddress("127.0.0.3");
  late.Connect();
  EXPECT_EQ(late.GetLocalIP(), "127.0.0.3");
  late.Close();
  TQVVioTcp mismatch(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPBoth);
  // The channel itself allows both families, so the error can come only from the bind address not
  // fitting the IPv4 target.
  mismatch.SetBindAddress("::1");
  try {
    mismatch.Connect();
    ADD_FAILURE() << "bound an IPv6 address to an IPv4 connection";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, EAFNOSUPPORT);
  }

  // A bind address that is no local address fails at once.
  TQVVioTcp other(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  // Belongs to a range reserved for documentation, so no interface of the machine should have it.
  other.SetBindAddress("192.0.2.1");
  try {
    other.Bind();
    FAIL() << "bound to a foreign address";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, EADDRNOTAVAIL);
  }
}

TEST(ZqVioTcp, RefusedConnectionNamesTheSystemError) {
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", test::ClosedPort(), TIPVersion::ivIPv4);
  try {
    vio.Connect();
    FAIL() << "connected to a closed port";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, 111);
    EXPECT_EQ(e.Message, "Connection refused");
  }
  EXPECT_FALSE(vio.GetConnected());
  // A failed connect must not keep its descriptor.
  EXPECT_EQ(vio.GetHandle(), -1);
}

TEST(ZqVioTcp, ConnectTimeOutAgainstAFullBacklog) {
  // A listener that never accepts, with its queue filled: further handshakes get no answer.
  TLoopbackServer server("127.0.0.1", nullptr, 0, false);
  // Has to happen before the channel connects: the system completes handshakes by itself while the
  // queue has room, even if nobody accepts.
  test::TBacklogFillers fillers(server.Port());
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.SetTimeout(1);
  auto start = std::chrono::steady_clock::now();
  try {
    vio.Connect();
    ADD_FAILURE() << "connected through a full backlog";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
  }
  // Well above the time-out of one second but far below the time the system would go on retrying
  // by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(ZqVioTcp, CloseDuringTheTcpConnectWakesItAndKeepsNoDescriptor) {
  // A listener with its queue filled leaves the connect waiting; once Close has run, the
  // queue is drained so that a connect still waiting would go through.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  // The port was zero at bind, so the system chose one; this writes it into the address that the
  // fillers and the channel use.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The sockets do not block, so connect returns at once even when the queue is full. They are
    // kept open in fds to hold their places.
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", ntohs(a.sin_port), TIPVersion::ivIPv4);
  // Much longer than the limit checked below, so an early return cannot be the time-out.
  vio.SetTimeout(10);
  // Closes at about 200 ms, then accepts from about 1700 ms for three seconds. A connect that
  // survived the Close would be let through in that span.
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    vio.Close();
    std::this_thread::sleep_for(1500ms);
    for (auto end = std::chrono::steady_clock::now() + 3s;
         std::chrono::steady_clock::now() < end;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // Only this thread adds to fds while it runs; the test uses the list again after the join.
      if (fd >= 0)
        fds.push_back(fd);
      else
        std::this_thread::sleep_for(10ms);
    }
  });
  auto start = std::chrono::steady_clock::now();
  try {
    vio.Connect();
    ADD_FAILURE() << "connected after Close";
  } catch (const SocketException&) {
  }
  // The limit lies before the draining starts at about 1700 ms, so the connect must have been
  // ended by Close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // Joined before the state is checked, so that a connect left behind has had its chance to
  // succeed and show a descriptor.
  closer.join();
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.GetHandle(), -1);
  for (int fd : fds) close(fd);
  close(listener);
}

TEST(ZqVioTcp, SilentPeerTimesOutTheRead) {
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::WaitForPeerClose(Fd); });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  EXPECT_EQ(vio.GetConnectionTimeout(), 30);
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);
  // Zero means that a write has no time limit; SetTimeout below is for connecting and reading.
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  vio.SetTimeout(1);
  vio.Connect();
  std::vector<uint8_t> buf(16);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vio.ReadNoWait(buf, 0, 16), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // A little under the full second, to allow for coarse timers.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(vio.GetLastError(), "The reading timed out after 1000 milliseconds");
  EXPECT_EQ(vio.GetLastErrorCode(), ETIMEDOUT);
  // A time-out is not a disconnect: the channel stays open after it.
  EXPECT_TRUE(vio.GetConnected());
}

TEST(ZqVioTcp, OrderlyCloseReadsZeroAndWriteAfterItFailsQuietly) {
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::WriteAll(Fd, "bye"); });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  EXPECT_EQ(ReadText(vio, 10), "bye");
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(vio.ReadNoWait(buf, 0, 16), 0);
  // The peer is gone: writes come back short with the system's error, no signal kills us.
  std::vector<uint8_t> big(1 << 20, 'x');
  // Starts at the full size so that the loop is entered. The system may accept the first writes
  // after the peer has closed, until the peer's reset arrives, hence up to 20 tries.
  int32_t written = static_cast<int32_t>(big.size());
  for (int i = 0; i < 20 && written == static_cast<int32_t>(big.size()); ++i)
    written = vio.Write(big, 0, static_cast<int32_t>(big.size()));
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
  // Which of the two errors comes depends on whether the reset is noticed during a write or before
  // it.
  EXPECT_TRUE(vio.GetLastErrorCode() == EPIPE || vio.GetLastErrorCode() == ECONNRESET)
      << vio.GetLastErrorCode();
  EXPECT_FALSE(vio.GetLastError().empty());
}

TEST(ZqVioTcp, SendTimeOutAgainstAPeerThatDoesNotRead) {
  // The peer reads nothing for longer than the send time-out.
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::WaitForHangup(Fd, 1500); });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  vio.SetSendTimeout(1);
  // 64 MiB is meant to exceed what the socket buffers on both sides take in, so the write has to
  // wait for a peer that does not read.
  std::vector<uint8_t> big(64 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  int32_t written = vio.Write(big, 0, static_cast<int32_t>(big.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
  EXPECT_EQ(vio.GetLastError(), "The writing timed out after 1000 milliseconds");
  EXPECT_EQ(vio.GetLastErrorCode(), ETIMEDOUT);
}

TEST(ZqVioTcp, ArgumentChecks) {
  TProxyOptions proxy;
  struct TCase {
    const char* Host;
    int32_t Port;
    TZqErrorCode Code;
  };
  // Valid ports run from 1 to 65535, so 0 and 65536 are the nearest wrong values. A host of blanks
  // counts as empty.
  const TCase cases[] = {{"", 80, TZqErrorCode::seWrongHostname},
                         {"  ", 80, TZqErrorCode::seWrongHostname},
                         {"127.0.0.1", 0, TZqErrorCode::seWrongPort},
                         {"127.0.0.1", 65536, TZqErrorCode::seWrongPort},
                         {"127.0.0.1", -5, TZqErrorCode::seWrongPort}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Host + std::to_string(c.Port));
    TQVVioTcp vio(proxy, "", c.Host, c.Port, TIPVersion::ivIPv4);
    try {
      // The constructor accepts the bad values; the check happens in Connect.
      vio.Connect();
      FAIL() << "connected";
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, c.Code);
    }
  }
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  vio.Connect();
  std::vector<uint8_t> buf(4);
  // Offset 3 plus count 2 is 5, one past the buffer of 4. An offset of 4 with count 0, further
  // down, is still in range and reads nothing.
  EXPECT_THROW(vio.ReadNoWait(buf, 3, 2), EZqError);
  EXPECT_THROW(vio.ReadNoWait(buf, -1, 1), EZqError);
  EXPECT_THROW(vio.Read(buf, 0, 5), EZqError);
  EXPECT_EQ(vio.ReadNoWait(buf, 4, 0), 0);
  // Write never raises: a bad range is a failure in the last error.
  EXPECT_EQ(vio.Write(buf, 2, 3), 0);
  EXPECT_EQ(vio.GetLastErrorCode(), EINVAL);
  // Time-outs: negative means none, and no value overflows its milliseconds.
  vio.SetTimeout(2147483647);
  // The time-out is kept in whole seconds whose milliseconds fit 32 bits: 2147483647 / 1000 gives
  // 2147483.
  EXPECT_EQ(vio.GetReceiveTimeout(), 2147483);
  EXPECT_EQ(vio.GetConnectionTimeout(), 2147483);
  vio.SetSendTimeout(-4);
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  // An IPv6-only channel to an IPv4 literal finds no address.
  TQVVioTcp v6(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv6);
  EXPECT_THROW(v6.Connect(), SocketException);
}

TEST(ZqVioTcp, ReconnectsAfterClose) {
  TLoopbackServer server("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  TProxyOptions proxy;
  TQVVioTcp vio(proxy, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
  int closes = 0;
  vio.OnClose = [&](TQVVio&) { ++closes; };
  // The same channel object is used for both rounds, so the second Connect must start afresh after
  // Close; the handler fires once a round.
  for (int round = 0; round < 2; ++round) {
    vio.Connect();
    EXPECT_EQ(vio.Write(Bytes("r"), 0, 1), 1);
    EXPECT_EQ(ReadText(vio, 1), "r");
    vio.Close();
  }
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace tvx
