// The channel base with its read-ahead and receive thread, the socket channel and the TCP
// client channel.
#include "transport/vio/ZqVio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/QVFunctionsThread.h"
#include "core/RtlStrings.h"
#include "transport/vio/ZqVioProxy.h"

namespace tvx {

namespace {

inline constexpr TResString SNameLookupFailed{"zqvio.snamelookupfailed", "Cannot resolve %s: %s"};
inline constexpr TResString SNoAddressOfFamily{"zqvio.snoaddressoffamily",
                                               "No address of the requested family for %s"};

// Slice of the receive thread's waits, so that a stop request is seen without a wake-up call.
constexpr int32_t cThreadPollMs = 100;

using TClock = std::chrono::steady_clock;

int32_t RemainingMs(TClock::time_point Deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
  return left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
}

// poll(2) on one descriptor, restarted after signals with the time that is left; the
// descriptor's revents, 0 at the time-out.
short PollOne(int Fd, short Events, int32_t TimeoutMs) {
  auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  for (;;) {
    pollfd p{Fd, Events, 0};
    int rc = poll(&p, 1, TimeoutMs < 0 ? -1 : RemainingMs(deadline));
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) throw SocketException(SystemErrorText(errno), errno);
  }
}

std::string NumericHost(const sockaddr* Addr, socklen_t Len, int32_t* Port) {
  char host[NI_MAXHOST] = {}, serv[NI_MAXSERV] = {};
  if (getnameinfo(Addr, Len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  if (Port) *Port = std::atoi(serv);
  return host;
}

struct TAddrInfoDeleter {
  void operator()(addrinfo* P) const { freeaddrinfo(P); }
};
using TAddrInfo = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

TAddrInfo Resolve(const std::string& Host, int32_t Port, int Family, int Flags) {
  addrinfo hints{};
  hints.ai_family = Family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = Flags;
  addrinfo* list = nullptr;
  std::string port = std::to_string(Port);
  int rc = getaddrinfo(Host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(rc);
    throw SocketException(SNameLookupFailed, {Host, why}, rc);
  }
  return TAddrInfo(list);
}

int FamilyOf(TIPVersion Version) {
  switch (Version) {
    case TIPVersion::ivIPv4:
      return AF_INET;
    case TIPVersion::ivIPv6:
      return AF_INET6;
    case TIPVersion::ivIPBoth:
      break;
  }
  return AF_UNSPEC;
}

// Closes a descriptor unless released.
class TSocketGuard {
 public:
  explicit TSocketGuard(int Fd) : FFd(Fd) {}
  ~TSocketGuard() {
    if (FFd >= 0) ::close(FFd);
  }
  TSocketGuard(const TSocketGuard&) = delete;
  TSocketGuard& operator=(const TSocketGuard&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// Connects Fd within TimeoutSeconds (0: no limit); the errno of the failure, 0 on success.
int ConnectWithTimeout(int Fd, const sockaddr* Addr, socklen_t Len, int32_t TimeoutSeconds) {
  int flags = fcntl(Fd, F_GETFL, 0);
  if (flags < 0 || fcntl(Fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (connect(Fd, Addr, Len) < 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      short ev = PollOne(Fd, POLLOUT, TimeoutSeconds > 0 ? TimeoutSeconds * 1000 : -1);
      if (ev == 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
  }
  if (fcntl(Fd, F_SETFL, flags) < 0 && err == 0) err = errno;
  return err;
}

}  // namespace

std::string SystemErrorText(int Code) {
  const char* text = strerrordesc_np(Code);
  return text ? text : "Unknown error " + std::to_string(Code);
}

// ---- Asynchronous receives ----

class TQVVioAsyncResult final : public IZqAsyncResult {
 public:
  TQVVioAsyncResult(uint8_t* ABuffer, int32_t ACount, void* AState, AsyncCallback ACallback)
      : Buffer(ABuffer), Count(ACount), State(AState), Callback(std::move(ACallback)) {}

  void* AsyncState() const override { return State; }
  TEvent& AsyncWaitHandle() override { return Event; }
  bool IsCompleted() const override { return Completed.load(); }

  // Stores the outcome, runs the callback and then signals the event; no exception leaves it.
  void Complete(const std::shared_ptr<IZqAsyncResult>& Self, int32_t Received,
                std::unique_ptr<Exception> Failure) {
    Result = Received;
    Error = std::move(Failure);
    CompletingThread = std::this_thread::get_id();
    Completed = true;
    if (Callback) {
      try {
        Callback(Self);
      } catch (...) {
        // A callback's failure has nowhere to go on the receive thread.
      }
    }
    Event.SetEvent();
  }

  // Other threads wait until the callback is done; the callback itself must not wait.
  void WaitDone() {
    if (!(Completed && CompletingThread == std::this_thread::get_id())) Event.WaitFor(INFINITE);
  }

  uint8_t* Buffer;
  int32_t Count;
  void* State;
  AsyncCallback Callback;
  TEvent Event{true, false};
  std::atomic<bool> Completed{false};
  std::thread::id CompletingThread;
  int32_t Result = 0;
  std::unique_ptr<Exception> Error;
};

// ---- TQVVio ----

TQVVio::~TQVVio() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    FStopThread = true;
    t = std::move(FThread);
  }
  FQueueWake.notify_all();
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) {
      *FGone = true;
      t.detach();
    } else {
      t.join();
    }
  }
}

void TQVVio::CheckRange(size_t Size, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Size ||
      static_cast<size_t>(Count) > Size - static_cast<size_t>(Offset))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

void TQVVio::TryConnect() {
  if (GetConnected()) Close();
  StopReceiveThread();
  {
    // A thread left by a close from its own callback is joined here.
    std::thread old;
    {
      std::lock_guard<std::mutex> lock(FQueueLock);
      old = std::move(FThread);
    }
    if (old.joinable() && old.get_id() != std::this_thread::get_id()) old.join();
    std::lock_guard<std::mutex> lock(FQueueLock);
    // Reconnecting from a callback: this thread returns to its loop and stays the channel's
    // receive thread, so that no second one is started beside it.
    if (old.joinable()) FThread = std::move(old);
    FStopThread = false;
  }
  FClosed = false;
  FCloseFired = false;
  FConnected = false;
  FPeerEnded = false;
  {
    std::lock_guard<std::mutex> lock(FReadLock);
    FReadAhead.assign(cReadAheadSize, 0);
    FAheadPos = FAheadLen = 0;
  }
  SetLastError({}, 0);
}

void TQVVio::Connect() {
  TryConnect();
  DoConnect();
  FConnected = true;
}

void TQVVio::Close() {
  {
    TCriticalSectionGuard guard(FLock);
    if (FClosed.exchange(true)) return;
    try {
      DoShutdown();
    } catch (...) {
      // The handle is released below in any case.
    }
  }
  StopReceiveThread();
  {
    std::scoped_lock handle(FReadLock, FWriteLock);
    DoRelease();
    FAheadPos = FAheadLen = 0;
  }
  bool wasOpen = FConnected.exchange(false);
  if (wasOpen && !FCloseFired.exchange(true) && OnClose) {
    try {
      OnClose(*this);
    } catch (...) {
      // Close never raises.
    }
  }
}

void TQVVio::SetTimeout(int32_t Seconds) {
  FConnectionTimeout = ClampTimeout(Seconds);
  FReceiveTimeout = ClampTimeout(Seconds);
}

void TQVVio::SetLastError(std::string Text, int32_t Code) {
  std::lock_guard<std::mutex> lock(FErrorLock);
  FLastError = std::move(Text);
  FLastErrorCode = Code;
}

std::string TQVVio::GetLastError() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FLastError;
}

int32_t TQVVio::GetLastErrorCode() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FLastErrorCode;
}

int32_t TQVVio::ReadSome(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) {
  std::lock_guard<std::mutex> lock(FReadLock);
  if (FClosed) return 0;
  if (FAheadLen == 0 && Count < static_cast<int32_t>(FReadAhead.size())) {
    int32_t got = RawRead(FReadAhead.data(), static_cast<int32_t>(FReadAhead.size()), TimeoutMs);
    if (got <= 0) return got;
    FAheadPos = 0;
    FAheadLen = static_cast<size_t>(got);
  }
  if (FAheadLen > 0) {
    size_t n = std::min(FAheadLen, static_cast<size_t>(Count));
    std::memcpy(Buffer, FReadAhead.data() + FAheadPos, n);
    FAheadPos += n;
    FAheadLen -= n;
    return static_cast<int32_t>(n);
  }
  return RawRead(Buffer, Count, TimeoutMs);
}

int32_t TQVVio::ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  if (Count == 0) return 0;
  int32_t seconds = FReceiveTimeout;
  int32_t timeoutMs = seconds > 0 ? seconds * 1000 : -1;
  int32_t got = ReadSome(Buffer.data() + Offset, Count, timeoutMs);
  if (got < 0) {
    SetLastError(Format(ResText(SZqReadingTimedOut), {timeoutMs}), ETIMEDOUT);
    return 0;
  }
  return got;
}

int32_t TQVVio::Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  int32_t done = 0;
  while (done < Count) {
    int32_t got = ReadNoWait(Buffer, Offset + done, Count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

int32_t TQVVio::Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  try {
    CheckRange(Buffer.size(), Offset, Count);
    if (Count == 0) return 0;
    if (FClosed) {
      SetLastError(SystemErrorText(ENOTCONN), ENOTCONN);
      return 0;
    }
    std::lock_guard<std::mutex> lock(FWriteLock);
    return RawWrite(Buffer.data() + Offset, Count);
  } catch (const Exception& e) {
    SetLastError(e.Message, EINVAL);
  } catch (const std::exception& e) {
    SetLastError(e.what(), EIO);
  }
  return 0;
}

bool TQVVio::WaitForData(int32_t Timeout) {
  // The wait holds the read lock, as a read does, so that Close cannot release the handle
  // under it; Close's shutdown ends the wait first.
  std::lock_guard<std::mutex> lock(FReadLock);
  if (FAheadLen > 0) return true;
  if (FClosed) return false;
  return RawWaitReadable(Timeout);
}

void TQVVio::BeginReceive(std::shared_ptr<IZqAsyncResult>& Result, std::span<uint8_t> Buffer,
                          int32_t Offset, int32_t Count, void* State, AsyncCallback Callback) {
  CheckRange(Buffer.size(), Offset, Count);
  auto request = std::make_shared<TQVVioAsyncResult>(Buffer.data() + Offset, Count, State,
                                                     std::move(Callback));
  Result = request;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    if (!FClosed && !FStopThread) {
      FQueue.push_back(request);
      if (!FThread.joinable()) FThread = std::thread(&TQVVio::ReceiveThread, this, FGone);
      FQueueWake.notify_all();
      return;
    }
  }
  // A closed channel answers at once, on the caller's thread.
  request->Complete(request, 0, nullptr);
}

int32_t TQVVio::EndReceive(const std::shared_ptr<IZqAsyncResult>& Result) {
  auto* request = dynamic_cast<TQVVioAsyncResult*>(Result.get());
  if (!request) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  request->WaitDone();
  if (request->Error) {
    // Raise a copy of the stored failure by its class.
    if (auto* sock = dynamic_cast<SocketException*>(request->Error.get())) throw *sock;
    if (auto* zq = dynamic_cast<EZqError*>(request->Error.get())) throw *zq;
    throw SocketException(request->Error->Message);
  }
  return request->Result;
}

void TQVVio::SetAsyncReceive(bool Value) {
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    FAsyncReceive = Value;
    if (Value && !FClosed && !FStopThread && !FThread.joinable())
      FThread = std::thread(&TQVVio::ReceiveThread, this, FGone);
  }
  FQueueWake.notify_all();
}

void TQVVio::TerminateAsyncThread() {
  StopReceiveThread();
  std::lock_guard<std::mutex> lock(FQueueLock);
  // A later BeginReceive starts a new thread.
  if (!FClosed) FStopThread = false;
}

void TQVVio::StopReceiveThread() {
  std::thread t;
  std::deque<std::shared_ptr<TQVVioAsyncResult>> left;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    FStopThread = true;
    // Called on the receive thread itself (a callback closed the channel): the thread ends
    // when the callback returns and is joined later by the destructor or the next connect.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
      t = std::move(FThread);
  }
  FQueueWake.notify_all();
  if (t.joinable()) t.join();
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    left.swap(FQueue);
  }
  for (auto& request : left) request->Complete(request, 0, nullptr);
}

void TQVVio::RunReceive(const std::shared_ptr<TQVVioAsyncResult>& Request) {
  int32_t got = 0;
  std::unique_ptr<Exception> failure;
  try {
    for (;;) {
      if (FStopThread || FClosed) break;
      got = ReadSome(Request->Buffer, Request->Count, cThreadPollMs);
      if (got >= 0) break;
      got = 0;
    }
  } catch (const Exception& e) {
    failure = e.Clone();
  } catch (const std::exception& e) {
    failure = std::make_unique<SocketException>(e.what());
  }
  Request->Complete(Request, got, std::move(failure));
}

void TQVVio::ReceiveThread(std::shared_ptr<std::atomic<bool>> Gone) {
  for (;;) {
    std::shared_ptr<TQVVioAsyncResult> request;
    {
      std::unique_lock<std::mutex> lock(FQueueLock);
      FQueueWake.wait(lock, [this] {
        return FStopThread || !FQueue.empty() || (FAsyncReceive && !FClosed && !FPeerEnded);
      });
      if (FStopThread) return;
      if (!FQueue.empty()) {
        request = FQueue.front();
        FQueue.pop_front();
      }
    }
    if (request) {
      RunReceive(request);
      if (*Gone) return;
      continue;
    }
    try {
      if (!WaitForData(cThreadPollMs) || FStopThread || FClosed) continue;
      // At the peer's close the handler hears of it once; the thread then waits for requests.
      {
        std::lock_guard<std::mutex> lock(FReadLock);
        if (FAheadLen == 0 && RawAtEnd()) FPeerEnded = true;
      }
      if (OnDataArrived) OnDataArrived(*this);
    } catch (...) {
      // No exception leaves the receive thread.
    }
    if (*Gone) return;
  }
}

// ---- TQVVioSocket ----

TQVVioSocket::~TQVVioSocket() { CloseChannel(); }

int32_t TQVVioSocket::RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) {
  if (FSocket < 0) return 0;
  for (;;) {
    short ev = PollOne(FSocket, POLLIN, TimeoutMs);
    if (ev == 0) return -1;
    ssize_t n = recv(FSocket, Buffer, static_cast<size_t>(Count), 0);
    if (n >= 0) return static_cast<int32_t>(n);
    int err = errno;
    if (err == EINTR || err == EAGAIN) continue;
    throw SocketException(SystemErrorText(err), err);
  }
}

int32_t TQVVioSocket::RawWrite(const uint8_t* Buffer, int32_t Count) {
  if (FSocket < 0) {
    SetLastError(SystemErrorText(ENOTCONN), ENOTCONN);
    return 0;
  }
  int32_t timeoutMs = GetSendTimeout() > 0 ? GetSendTimeout() * 1000 : -1;
  auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int32_t done = 0;
  while (done < Count) {
    int flags = MSG_NOSIGNAL;
    if (timeoutMs >= 0) {
      int32_t left = RemainingMs(deadline);
      short ev = left > 0 ? PollOne(FSocket, POLLOUT, left) : 0;
      if (ev == 0) {
        SetLastError(Format(ResText(SZqWritingTimedOut), {timeoutMs}), ETIMEDOUT);
        break;
      }
      flags |= MSG_DONTWAIT;
    }
    ssize_t n = send(FSocket, Buffer + done, static_cast<size_t>(Count - done), flags);
    if (n < 0) {
      int err = errno;
      if (err == EINTR || (err == EAGAIN && timeoutMs >= 0)) continue;
      SetLastError(SystemErrorText(err), err);
      break;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

bool TQVVioSocket::RawWaitReadable(int32_t TimeoutMs) {
  if (FSocket < 0) return false;
  return PollOne(FSocket, POLLIN, TimeoutMs) != 0;
}

bool TQVVioSocket::RawAtEnd() {
  if (FSocket < 0) return true;
  uint8_t b;
  ssize_t n = recv(FSocket, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

void TQVVioSocket::DoShutdown() {
  if (FSocket >= 0)
    ::shutdown(FSocket, SHUT_RDWR);
  else if (FConnecting >= 0)
    ::shutdown(FConnecting, SHUT_RDWR);  // wakes the connect's wait
}

void TQVVioSocket::DoRelease() {
  // A failing connect and Close on another thread may both release: the descriptor is taken
  // under the channel lock, so that only one of them closes it.
  int fd;
  {
    TCriticalSectionGuard lock(GetLock());
    fd = std::exchange(FSocket, -1);
  }
  if (fd >= 0) ::close(fd);
}

bool TQVVioSocket::SetSocketOption(int32_t Level, int32_t Name, int32_t Value) {
  TCriticalSectionGuard lock(GetLock());
  return FSocket >= 0 && setsockopt(FSocket, Level, Name, &Value, sizeof Value) == 0;
}

int TQVVioSocket::GetHandle() const {
  TCriticalSectionGuard lock(GetLock());
  return FSocket;
}

void TQVVioSocket::ShutdownSocket(int32_t How) {
  // Under the lock DoRelease takes the descriptor under: a Close on another thread may free
  // it, and a freed number may already belong to someone else.
  TCriticalSectionGuard lock(GetLock());
  if (FSocket >= 0) ::shutdown(FSocket, How);
}

namespace {

// The numeric address and port of the socket's own (Local) or peer's end; empty and 0 when
// the socket has none.
std::string EndPoint(int Fd, bool Local, int32_t& Port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  auto* addr = reinterpret_cast<sockaddr*>(&a);
  Port = 0;
  if (Fd < 0 || (Local ? getsockname(Fd, addr, &len) : getpeername(Fd, addr, &len)) < 0) return {};
  return NumericHost(addr, len, &Port);
}

}  // namespace

std::string TQVVioSocket::GetLocalIP() const {
  TCriticalSectionGuard lock(GetLock());
  int32_t port;
  return EndPoint(FSocket, true, port);
}

int32_t TQVVioSocket::GetLocalPort() const {
  TCriticalSectionGuard lock(GetLock());
  int32_t port;
  EndPoint(FSocket, true, port);
  return port;
}

std::string TQVVioSocket::GetRemoteIP() const {
  TCriticalSectionGuard lock(GetLock());
  int32_t port;
  return EndPoint(FSocket, false, port);
}

int32_t TQVVioSocket::GetRemotePort() const {
  TCriticalSectionGuard lock(GetLock());
  int32_t port;
  EndPoint(FSocket, false, port);
  return port;
}

// ---- TQVVioTcp ----

TQVVioTcp::TQVVioTcp(const TProxyOptions& ProxyOptions, std::string UserAgent, std::string Hostname,
                     int32_t Port, TIPVersion IPVersion)
    : FUserAgent(std::move(UserAgent)),
      FHostname(std::move(Hostname)),
      FPort(Port),
      FIPVersion(IPVersion) {
  FProxyOptions.Assign(ProxyOptions);
}

TQVVioTcp::~TQVVioTcp() { CloseChannel(); }

void TQVVioTcp::Bind() {
  if (FSocket >= 0) DoRelease();
  auto list = Resolve(FBindAddress.empty() ? std::string("0.0.0.0") : FBindAddress, 0, AF_UNSPEC,
                      AI_NUMERICHOST | AI_PASSIVE);
  TSocketGuard fd(socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) throw SocketException(SystemErrorText(errno), errno);
  if (bind(fd.Get(), list->ai_addr, list->ai_addrlen) < 0)
    throw SocketException(SystemErrorText(errno), errno);
  FBindFamily = list->ai_family;
  FSocket = fd.Release();
}

void TQVVioTcp::ConnectSocket(const std::string& Host, int32_t Port) {
  // A socket bound beforehand belongs to this connect until it is connected: a Close on
  // another thread meanwhile only shuts it down (as FConnecting) and never frees it under us.
  int boundFd;
  {
    TCriticalSectionGuard lock(GetLock());
    boundFd = std::exchange(FSocket, -1);
  }
  TSocketGuard bound(boundFd);
  const int family = bound.Get() >= 0 ? FBindFamily : FamilyOf(FIPVersion);
  auto list = Resolve(Host, Port, family, 0);
  int lastError = 0;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    TSocketGuard own(bound.Get() >= 0 ? -1 : socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int fd = bound.Get() >= 0 ? bound.Get() : own.Get();
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    if (bound.Get() < 0 && !FBindAddress.empty()) {
      // Only addresses of the bind address's family can be tried.
      addrinfo hints{}, *local = nullptr;
      hints.ai_family = a->ai_family;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
      if (getaddrinfo(FBindAddress.c_str(), "0", &hints, &local) != 0) {
        lastError = EAFNOSUPPORT;
        continue;
      }
      TAddrInfo localList(local);
      if (bind(fd, local->ai_addr, local->ai_addrlen) < 0) {
        lastError = errno;
        continue;
      }
    }
    // Close on another thread shuts a published descriptor down; one closed meanwhile fails
    // the attempt, and the descriptor goes with it instead of staying with a closed channel.
    auto closedMeanwhile = [this] {
      FConnecting = -1;
      if (IsClosed()) throw SocketException(SystemErrorText(ECANCELED), ECANCELED);
    };
    {
      TCriticalSectionGuard lock(GetLock());
      closedMeanwhile();
      FConnecting = fd;
    }
    lastError = ConnectWithTimeout(fd, a->ai_addr, a->ai_addrlen, GetConnectionTimeout());
    {
      TCriticalSectionGuard lock(GetLock());
      closedMeanwhile();
      if (lastError == 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        FSocket = bound.Get() >= 0 ? bound.Release() : own.Release();
        return;
      }
    }
    if (bound.Get() >= 0) break;  // a bound socket cannot try the next address
  }
  if (lastError == 0) lastError = EADDRNOTAVAIL;
  throw SocketException(SystemErrorText(lastError), lastError);
}

void TQVVioTcp::DoConnect() {
  if (Trim(FHostname).empty()) throw EZqError(TZqErrorCode::seWrongHostname);
  if (FPort < 1 || FPort > 65535) throw EZqError(TZqErrorCode::seWrongPort);
  const TProxyOptions& proxy = FProxyOptions;
  bool direct = proxy.Hostname.empty() || (proxy.ProxyFlag && proxy.SocksVersion == svNoSocks);

  // A failed attempt leaves no descriptor behind.
  struct TReleaseOnFailure {
    TQVVioTcp& Channel;
    bool Done = false;
    ~TReleaseOnFailure() {
      if (!Done) Channel.DoRelease();
    }
  } cleanup{*this};

  if (direct) {
    ConnectSocket(FHostname, FPort);
  } else {
    if (proxy.Port < 1 || proxy.Port > 65535) throw EZqError(TZqErrorCode::seWrongPort);
    TQVProxyRequest request;
    request.Kind = proxy.SocksVersion == svSocks4   ? TQVProxyKind::pkSocks4
                   : proxy.SocksVersion == svSocks5 ? TQVProxyKind::pkSocks5
                                                    : TQVProxyKind::pkHttpConnect;
    request.Username = proxy.Username;
    request.Password = proxy.Password;
    request.UserAgent = FUserAgent;
    request.Host = FHostname;
    request.Port = FPort;
    if (proxy.ResolveDNS) {
      // SOCKS 4 carries IPv4 addresses only.
      int family = request.Kind == TQVProxyKind::pkSocks4 ? AF_INET : FamilyOf(FIPVersion);
      auto list = Resolve(FHostname, FPort, family, 0);
      request.Address = NumericHost(list->ai_addr, list->ai_addrlen, nullptr);
      if (request.Address.empty())
        throw SocketException(SNoAddressOfFamily, {FHostname}, EAI_FAMILY);
    }
    ConnectSocket(proxy.Hostname, proxy.Port);
    NegotiateProxy(*this, request);
  }
  cleanup.Done = true;
}

}  // namespace tvx
