// Test peers on loopback addresses: a listener that runs a script per accepted connection on
// its own thread, and bounded socket helpers for the scripts. Every wait has a time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test {

// Up to Count bytes within TimeoutMs; fewer at the peer's close or the time-out.
inline std::string ReadBytes(int Fd, size_t Count, int TimeoutMs = 3000) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (out.size() < Count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = recv(Fd, buf, std::min(sizeof buf, Count - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Bytes up to and including Terminator (or what came before the close or time-out).
inline std::string ReadUntil(int Fd, const std::string& Terminator, int TimeoutMs = 3000) {
  std::string out;
  while (!out.ends_with(Terminator) && out.size() < 70000) {
    std::string b = ReadBytes(Fd, 1, TimeoutMs);
    if (b.empty()) break;
    out += b;
  }
  return out;
}

inline void WriteAll(int Fd, const std::string& Data) {
  size_t done = 0;
  while (done < Data.size()) {
    ssize_t n = send(Fd, Data.data() + done, Data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Echoes until the peer closes or TimeoutMs passes without data.
inline void Echo(int Fd, int TimeoutMs = 3000) {
  for (;;) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, TimeoutMs) <= 0) return;
    char buf[4096];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    WriteAll(Fd, std::string(buf, static_cast<size_t>(n)));
  }
}

// Waits until the peer closes (or TimeoutMs), reading and dropping what it sends.
inline void WaitForPeerClose(int Fd, int TimeoutMs = 5000) {
  while (!ReadBytes(Fd, 4096, TimeoutMs).empty()) {
  }
}

// Waits, without reading, until the peer hangs up (or TimeoutMs).
inline void WaitForHangup(int Fd, int TimeoutMs = 5000) {
  pollfd p{Fd, POLLRDHUP, 0};
  poll(&p, 1, TimeoutMs);
}

// A listener on Address ("127.0.0.1", "::1", ...) and a free port. Accepted connections run
// Script one after the other on the server thread; the descriptor is closed afterwards.
class TLoopbackServer {
 public:
  using TScript = std::function<void(int Fd)>;

  TLoopbackServer(const std::string& Address, TScript Script, int Backlog = 8, bool Accept = true)
      : FScript(std::move(Script)), FAddress(Address) {
    bool v6 = Address.find(':') != std::string::npos;
    FListener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListener < 0) throw std::runtime_error("socket");
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, Address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, Address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    if (bind(FListener, reinterpret_cast<sockaddr*>(&ss), len) < 0 ||
        listen(FListener, Backlog) < 0) {
      close(FListener);
      throw std::runtime_error("bind/listen on " + Address);
    }
    getsockname(FListener, reinterpret_cast<sockaddr*>(&ss), &len);
    FPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (Accept) FThread = std::thread([this] { Run(); });
  }
  ~TLoopbackServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    close(FListener);
  }
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }
  int Accepted() const { return FAccepted.load(); }
  // The peer address of the last accepted connection.
  std::string LastPeer() const {
    std::lock_guard<std::mutex> lock(FPeerLock);
    return FLastPeer;
  }

 private:
  void Run() {
    // Bounded: a test never waits on a server for more than a minute.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FStop && std::chrono::steady_clock::now() < end) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = accept4(FListener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      char host[64] = {};
      if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, host, sizeof host);
      else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, host, sizeof host);
      {
        std::lock_guard<std::mutex> lock(FPeerLock);
        FLastPeer = host;
      }
      ++FAccepted;
      if (FScript) FScript(fd);
      close(fd);
    }
  }

  TScript FScript;
  std::string FAddress;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  mutable std::mutex FPeerLock;
  std::string FLastPeer;
  std::thread FThread;
};

// Connections that fill the queue of a listener that never accepts (a TLoopbackServer made
// with Backlog 0 and Accept false), so that further connects to its port wait for an answer.
class TBacklogFillers {
 public:
  explicit TBacklogFillers(int Port, int Count = 16) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < Count; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      FFds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~TBacklogFillers() {
    for (int fd : FFds) close(fd);
  }
  TBacklogFillers(const TBacklogFillers&) = delete;
  TBacklogFillers& operator=(const TBacklogFillers&) = delete;

 private:
  std::vector<int> FFds;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tvx::test
