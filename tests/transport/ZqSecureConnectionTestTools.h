// Test peers for secure connections: a loopback acceptor that keeps every accepted socket
// open (so that several connections live at once) and a scripted in-memory channel.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "transport/http/ZqSecureConnection.h"
#include "transport/vio/ZqVio.h"

namespace tvx::test {

// Listens on 127.0.0.1 and accepts until destroyed; accepted sockets stay open until
// CloseAll or the destructor.
class TKeepingAcceptor {
 public:
  TKeepingAcceptor() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&a), len) < 0 ||
        listen(FListener, 64) < 0)
      throw std::runtime_error("listen");
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TKeepingAcceptor() {
    FStop = true;
    FThread.join();
    CloseAll();
    close(FListener);
  }
  TKeepingAcceptor(const TKeepingAcceptor&) = delete;
  TKeepingAcceptor& operator=(const TKeepingAcceptor&) = delete;

  int Port() const { return FPort; }
  // Waits up to 3 s for Count accepted connections.
  bool WaitAccepted(size_t Count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FFds.size() >= Count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFds.size();
  }
  // The remote (client) ports of the accepted sockets, in accept order.
  std::vector<int> PeerPorts() {
    std::lock_guard<std::mutex> lock(FLock);
    return FPeerPorts;
  }
  int Fd(size_t Index) {
    std::lock_guard<std::mutex> lock(FLock);
    return FFds.at(Index);
  }
  std::string LastPeerAddress() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastPeer;
  }
  void CloseAll() {
    std::lock_guard<std::mutex> lock(FLock);
    for (int fd : FFds)
      if (fd >= 0) close(fd);
    FFds.assign(FFds.size(), -1);
  }

 private:
  void Run() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!FStop && std::chrono::steady_clock::now() < end) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = accept4(FListener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      char host[64] = {};
      inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
      std::lock_guard<std::mutex> lock(FLock);
      FFds.push_back(fd);
      FPeerPorts.push_back(ntohs(peer.sin_port));
      FLastPeer = host;
    }
  }

  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<int> FFds;
  std::vector<int> FPeerPorts;
  std::string FLastPeer;
  std::thread FThread;
};

// An in-memory channel: connects at once, reads what the test queued, records writes. Its
// connected state can be dropped, or made to raise, from the test.
class TMemoryVio : public TQVVio {
 public:
  TMemoryVio() = default;
  ~TMemoryVio() override { CloseChannel(); }

  bool GetConnected() const override {
    if (Throws) throw Exception("liveness probe failed");
    return !Dead && TQVVio::GetConnected();
  }

  std::atomic<bool> Dead{false};
  std::atomic<bool> Throws{false};
  std::atomic<int> Probes{0};
  std::string Incoming;
  std::string Written;

 protected:
  void DoConnect() override {}
  int32_t RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) override {
    (void)TimeoutMs;
    ++Probes;
    if (Incoming.empty()) return 0;
    size_t n = std::min(Incoming.size(), static_cast<size_t>(Count));
    std::copy_n(Incoming.begin(), n, Buffer);
    Incoming.erase(0, n);
    return static_cast<int32_t>(n);
  }
  int32_t RawWrite(const uint8_t* Buffer, int32_t Count) override {
    Written.append(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Count));
    return Count;
  }
  bool RawWaitReadable(int32_t TimeoutMs) override {
    (void)TimeoutMs;
    ++Probes;
    return !Incoming.empty();
  }
  void DoShutdown() override {}
  void DoRelease() override {}
};

// A connection over a new memory channel, initialised with Parameters: a plain one not
// connected, a secure one over the open channel (in plain mode until SetSecureMode).
inline TZqSecureConnection* NewMemoryConnection(const TZqSecureConnectionParameters& Parameters,
                                                TMemoryVio** Channel = nullptr) {
  auto vio = std::make_unique<TMemoryVio>();
  if (Parameters.IsSecure) vio->Connect();
  if (Channel) *Channel = vio.get();
  TZqSecureConnection* c = TZqSecureConnection::Create();
  c->InitializeWithChannel(Parameters, std::move(vio));
  return c;
}

}  // namespace tvx::test
