// The HTTP tunnel channel: the session id, URLs, the script's answers, the connector and
// keep-alive threads, and the channel operations as script commands.
#include "transport/http/ZqVioHttp.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/QVFunctionsDate.h"
#include "core/RtlStrings.h"
#include "transport/base/ZqRandom.h"
#include "transport/http/ZqHttp.h"
#include "transport/tls/ZqSecureSocket.h"

namespace tvx {

namespace {

constexpr uint32_t cSessionRange = 1000000;
// The largest multiple of the range below 2^32: draws from here up are rejected.
constexpr uint32_t cSessionLimit = (0xFFFFFFFFu / cSessionRange) * cSessionRange;
constexpr int32_t cFlagSize = 3;
constexpr int32_t cTestAnswerSize = 64;
constexpr int32_t cErrorTextSize = 1024;
constexpr int32_t cDefaultConnectTimeout = 30;

class TSystemTicks final : public IQVTickSource {
 public:
  uint32_t Now() override { return GetTickCount(); }
  bool Wait(TEvent& Event, uint32_t Ms) override { return Event.WaitFor(Ms) == wrSignaled; }
};

// Reads until Count bytes came or the body ended. With Failure, a read that fails after some
// bytes came answers them and leaves its exception there; a failure before any raises.
int32_t ReadFull(IQVHttpTunnelResponse& Response, uint8_t* Buffer, int32_t Count,
                 std::exception_ptr* Failure = nullptr) {
  int32_t done = 0;
  try {
    while (done < Count) {
      int32_t got = Response.ReadBody(Buffer + done, Count - done);
      if (got <= 0) break;
      done += got;
    }
  } catch (...) {
    if (!Failure || done == 0) throw;
    *Failure = std::current_exception();
  }
  return done;
}

std::string ReadText(IQVHttpTunnelResponse& Response, int32_t Count) {
  std::string text(static_cast<size_t>(Count), '\0');
  text.resize(
      static_cast<size_t>(ReadFull(Response, reinterpret_cast<uint8_t*>(text.data()), Count)));
  return text;
}

}  // namespace

std::shared_ptr<IQVTickSource> SystemTickSource() {
  static const auto ticks = std::make_shared<TSystemTicks>();
  return ticks;
}

// ---- The library's HTTP client behind the seam ----

namespace {

class TWebTunnelResponse final : public IQVHttpTunnelResponse {
 public:
  explicit TWebTunnelResponse(std::unique_ptr<TZqHttpWebResponse> Response)
      : FResponse(std::move(Response)) {}
  int32_t ReadBody(uint8_t* Buffer, int32_t Count) override {
    return FResponse->ReadBody(std::span<uint8_t>(Buffer, static_cast<size_t>(Count)), 0, Count);
  }
  bool WaitForData(int32_t TimeoutMs) override { return FResponse->WaitForData(TimeoutMs); }

 private:
  std::unique_ptr<TZqHttpWebResponse> FResponse;
};

class TWebTunnelRequest final : public IQVHttpTunnelRequest {
 public:
  explicit TWebTunnelRequest(const TQVHttpTunnelRequestSettings& S)
      : FRequest(TZqHttpWebRequest::CreateForUrl(S.Url)), FPost(S.Post) {
    TZqHttpWebRequest& r = *FRequest;
    r.SetMethod(S.Post ? rmPOST : rmGET);
    r.SetContentType(S.ContentType);
    if (S.NoCacheNoStore) r.GetCachePolicy().Level = clNoCacheNoStore;
    r.GetCredentials().UserName = S.Username;
    r.GetCredentials().Password = S.Password;
    r.GetSSLOptions().Flags.IgnoreServerCertificateValidity = S.TrustServerCertificate;
    r.GetSSLOptions().Flags.IgnoreServerCertificateConstraints = S.TrustServerCertificate;
    r.GetSSLOptions().Flags.TrustServerCertificate = S.TrustServerCertificate;
    r.SetIPVersion(S.IPVersion);
    r.SetReadWriteTimeout(S.ReadWriteTimeout);
    if (!S.Proxy.Hostname.empty()) {
      r.GetProxy().Address = S.Proxy.Hostname;
      r.GetProxy().Port = S.Proxy.Port;
      r.GetProxy().GetCredentials().UserName = S.Proxy.Username;
      r.GetProxy().GetCredentials().Password = S.Proxy.Password;
      r.GetProxy().SocksVersion = S.Proxy.SocksVersion;
    }
    r.SetOnConnected([this](TZqHttpWebRequest&) {
      if (OnConnected) OnConnected();
    });
  }

  void SetReadWriteTimeout(int32_t Seconds) override { FRequest->SetReadWriteTimeout(Seconds); }
  int32_t GetReadWriteTimeout() const override { return FRequest->GetReadWriteTimeout(); }
  void SetIPVersion(TIPVersion Value) override { FRequest->SetIPVersion(Value); }
  std::unique_ptr<IQVHttpTunnelResponse> GetResponse(std::span<const uint8_t> Body) override {
    if (FPost) {
      FRequest->SetContentLength(static_cast<int64_t>(Body.size()));
      FRequest->WriteBuffer(Body);
    }
    return std::make_unique<TWebTunnelResponse>(FRequest->GetResponse());
  }
  int32_t GetStatusCode() const override { return FRequest->GetStatusCode(); }
  std::string GetStatusDescription() const override { return FRequest->GetStatusDescription(); }
  void Abort() override { FRequest->Abort(); }
  void Disconnect() override { FRequest->Disconnect(); }

 private:
  std::unique_ptr<TZqHttpWebRequest> FRequest;
  bool FPost;
};

class TWebTunnelClient final : public IQVHttpTunnelClient {
 public:
  std::unique_ptr<IQVHttpTunnelRequest> CreateRequest(
      const TQVHttpTunnelRequestSettings& Settings) override {
    return std::make_unique<TWebTunnelRequest>(Settings);
  }
};

std::unique_ptr<TQVVio> CreateHttpTunnel(const THttpOptions& HttpOptions,
                                         const TProxyOptions& ProxyOptions,
                                         const std::string& HostName, int32_t Port,
                                         TIPVersion IPVersion) {
  return std::make_unique<TQVVioHttp>(nullptr, HttpOptions, ProxyOptions, HostName, Port,
                                      IPVersion);
}

}  // namespace

std::shared_ptr<IQVHttpTunnelClient> HttpTunnelWebClient() {
  static const auto client = std::make_shared<TWebTunnelClient>();
  return client;
}

void TQVVioHttp::Register() noexcept { TSecureSocket::SetHttpTunnelFactory(&CreateHttpTunnel); }

void TQVVioHttp::Unregister() noexcept { TSecureSocket::SetHttpTunnelFactory(nullptr); }

// ---- TQVHttpThread ----

namespace {

void* RunThreadBody(void* Arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(Arg));
  try {
    (*body)();
  } catch (...) {
    // Nothing leaves a thread body.
  }
  return nullptr;
}

struct TThreadAttr {
  pthread_attr_t Attr;
  TThreadAttr() { pthread_attr_init(&Attr); }
  ~TThreadAttr() { pthread_attr_destroy(&Attr); }
  TThreadAttr(const TThreadAttr&) = delete;
  TThreadAttr& operator=(const TThreadAttr&) = delete;
};

}  // namespace

TQVHttpThread::TQVHttpThread(std::function<void()> Body) {
  TThreadAttr attr;
  int rc = pthread_attr_setstacksize(&attr.Attr, cStackSize);
  auto arg = std::make_unique<std::function<void()>>(std::move(Body));
  if (rc == 0) rc = pthread_create(&FThread, &attr.Attr, RunThreadBody, arg.get());
  if (rc != 0) throw SocketException(SystemErrorText(rc), rc);
  arg.release();  // the thread owns it now
  FJoinable = true;
}

TQVHttpThread::~TQVHttpThread() {
  if (!FJoinable) return;
  if (IsCurrent())
    pthread_detach(FThread);
  else
    pthread_join(FThread, nullptr);
}

void TQVHttpThread::Join() {
  if (FJoinable && !IsCurrent()) {
    pthread_join(FThread, nullptr);
    FJoinable = false;
  }
}

bool TQVHttpThread::IsCurrent() const {
  return FJoinable && pthread_equal(FThread, pthread_self()) != 0;
}

// ---- Session id ----

std::string NewHttpSessionId(IZqRandom& Random) {
  auto draw = [&Random] {
    for (;;) {
      uint32_t v = 0;
      Random.Random(&v, sizeof v);
      if (v < cSessionLimit) return v % cSessionRange;
    }
  };
  uint32_t first = draw();
  uint32_t second = draw();
  return std::to_string(first) + "_" + std::to_string(second);
}

// ---- The keep-alive timer ----

// What the timer thread shares with the channel; it outlives a channel destroyed from its own
// thread, so the thread never touches freed memory on its way out.
struct TQVVioHttp::TTimerState {
  int32_t Interval = 0;
  std::shared_ptr<IQVTickSource> Ticks;
  std::shared_ptr<std::atomic<uint32_t>> LastTick;
  std::function<void()> OnTimer;
  std::function<void()> OnCloseRequest;
  TEvent WakeEvent{true, false};
  // Held across a requested close, which a Connect or the destructor thus waits for; it lives
  // here because the close handler may free the channel.
  std::mutex CloseLock;
  std::atomic<bool> Terminated{false};
  std::atomic<bool> CloseRequested{false};

  void Run() {
    const uint64_t interval = static_cast<uint64_t>(std::max(Interval, 1));
    const uint32_t step = static_cast<uint32_t>(std::max<uint64_t>(interval / 10, 1));
    while (!Terminated) {
      while (!Terminated && !CloseRequested &&
             step + static_cast<uint64_t>(Ticks->Now() - LastTick->load()) < interval)
        Ticks->Wait(WakeEvent, step);
      if (Terminated) break;
      if (CloseRequested) {
        OnCloseRequest();
        break;
      }
      OnTimer();
    }
  }
};

class TQVVioHttp::TTimerThread {
 public:
  explicit TTimerThread(std::shared_ptr<TTimerState> State)
      : FState(std::move(State)), FThread([S = FState] { S->Run(); }) {}
  ~TTimerThread() { Terminate(); }

  void Terminate() {
    FState->Terminated = true;
    FState->WakeEvent.SetEvent();
  }
  void RequestClose() {
    FState->CloseRequested = true;
    FState->WakeEvent.SetEvent();
  }
  bool IsCurrent() const { return FThread.IsCurrent(); }
  const std::shared_ptr<TTimerState>& State() const { return FState; }

 private:
  std::shared_ptr<TTimerState> FState;
  TQVHttpThread FThread;
};

// ---- The connector ----

// Runs the connect request on its own thread; the connected event is set when it ends,
// whatever happened, so Connect never waits for ever.
class TQVVioHttp::TConnector {
 public:
  TConnector(std::function<void()> DoConnect, std::function<void()> DoAbort, TEvent& Connected)
      : FDoAbort(std::move(DoAbort)), FThread([this, Fn = std::move(DoConnect), &Connected] {
          try {
            Fn();
          } catch (...) {
            // The connect request's failure is read from the request.
          }
          FDone = true;
          Connected.SetEvent();
        }) {}
  ~TConnector() {
    try {
      FDoAbort();
    } catch (...) {
      // The thread is joined in any case.
    }
    FThread.Join();
  }
  bool Done() const { return FDone.load(); }

 private:
  std::function<void()> FDoAbort;
  std::atomic<bool> FDone{false};
  TQVHttpThread FThread;
};

// Registers a request as under way, so that Close can abort it.
class TQVVioHttp::TInFlight {
 public:
  TInFlight(TQVVioHttp& Channel, IQVHttpTunnelRequest& Request)
      : FChannel(Channel), FRequest(Request) {
    std::lock_guard<std::mutex> lock(Channel.FInFlightLock);
    // The channel is closing: no new request starts.
    if (Channel.FAbortAll) throw SocketException(SystemErrorText(ENOTCONN), ENOTCONN);
    Channel.FInFlight.push_back(&Request);
  }
  ~TInFlight() {
    std::lock_guard<std::mutex> lock(FChannel.FInFlightLock);
    auto& list = FChannel.FInFlight;
    list.erase(std::remove(list.begin(), list.end(), &FRequest), list.end());
  }
  TInFlight(const TInFlight&) = delete;
  TInFlight& operator=(const TInFlight&) = delete;

 private:
  TQVVioHttp& FChannel;
  IQVHttpTunnelRequest& FRequest;
};

// ---- TQVVioHttp ----

TQVVioHttp::TQVVioHttp(void* Owner, const THttpOptions& HttpOptions,
                       const TProxyOptions& ProxyOptions, std::string HostName, int32_t Port,
                       TIPVersion IPVersion, std::shared_ptr<IQVHttpTunnelClient> Client,
                       std::shared_ptr<IQVTickSource> Ticks)
    : FOwner(Owner),
      FHostName(std::move(HostName)),
      FPort(Port),
      FIPVersion(IPVersion),
      FClient(Client ? std::move(Client) : HttpTunnelWebClient()),
      FTicks(Ticks ? std::move(Ticks) : SystemTickSource()) {
  // The option records are copied field by field: the HTTP options' proxy reference is not
  // taken over (the channel keeps its own copy of the proxy options).
  FHttpOptions.Enabled = HttpOptions.Enabled;
  FHttpOptions.Url = HttpOptions.Url;
  FHttpOptions.Username = HttpOptions.Username;
  FHttpOptions.Password = HttpOptions.Password;
  FHttpOptions.TrustServerCertificate = HttpOptions.TrustServerCertificate;
  FProxyOptions.Assign(ProxyOptions);

  FScriptUrl = NormalizeScriptUrl(FHttpOptions.Url);
  FSessionId = NewHttpSessionId(ZqRandom());
  std::string host;
  UrlEncode(host, FHostName, nullptr);
  std::string target = "&s=" + host + "&p=" + std::to_string(FPort) + "&id=" + FSessionId;
  FTestUrl = FScriptUrl + "?a=t" + target;
  FConnectRequest = BuildRequest(FScriptUrl + "?a=c" + target, 'c', false);
  FConnectRequest->OnConnected = [this] { FConnectedEvent.SetEvent(); };
}

TQVVioHttp::~TQVVioHttp() {
  CallOffTimerClose();  // a close begun on the timer thread ends before the channel goes
  CloseChannel();
  JoinRetiredTimer();
  // A channel destroyed on its retired timer's thread: the thread is detached and ends alone.
  FRetiredTimer.reset();
}

std::string TQVVioHttp::NormalizeScriptUrl(std::string_view Url) {
  std::string url = Trim(Url);
  if (!url.ends_with('/') && !url.ends_with(".php")) url += '/';
  return url;
}

bool TQVVioHttp::GetConnected() const { return FTunnelOpen.load() && TQVVio::GetConnected(); }

void TQVVioHttp::SetIPVersion(TIPVersion Value) {
  if (GetConnected()) {
    SocketException e(SCannotChangeTcpVersion, 0);
    SetLastError(e.Message, 0);
    throw e;
  }
  FIPVersion = Value;
}

std::unique_ptr<IQVHttpTunnelRequest> TQVVioHttp::BuildRequest(const std::string& Url, char Command,
                                                               bool Post) {
  TQVHttpTunnelRequestSettings s;
  s.Url = Url;
  if (Command != 'c' && Command != 't') s.Url += std::string("?a=") + Command;
  s.Url += "&port=" + std::to_string(FTunnelPort.load());
  s.Post = Post;
  s.ContentType = "application/octet-stream";
  s.NoCacheNoStore = true;
  s.ReadWriteTimeout = GetReceiveTimeout();
  s.IPVersion = FIPVersion;
  s.TrustServerCertificate = FHttpOptions.TrustServerCertificate;
  s.Username = FHttpOptions.Username;
  s.Password = FHttpOptions.Password;
  s.Proxy.Hostname = FProxyOptions.Hostname;
  s.Proxy.Port = FProxyOptions.Port;
  s.Proxy.Username = FProxyOptions.Username;
  s.Proxy.Password = FProxyOptions.Password;
  // A SOCKS proxy stays SOCKS: sent a CONNECT it could never open the tunnel.
  s.Proxy.SocksVersion = FProxyOptions.SocksVersion;
  s.Proxy.ResolveDNS = FProxyOptions.ResolveDNS;
  return FClient->CreateRequest(s);
}

HttpException TQVVioHttp::ScriptFailure(std::string_view Flag, std::string_view Text) {
  std::string message;
  if (Flag != "ER:") message = ResText(SUnknownError) + std::string(Flag);
  message += Text;
  if (message.empty()) return HttpException(SScriptReportedError);
  return HttpException(std::move(message));
}

void TQVVioHttp::CheckAnswer(IQVHttpTunnelResponse& Response, uint64_t Generation) {
  try {
    std::string flag = ReadText(Response, cFlagSize);
    if (static_cast<int32_t>(flag.size()) < cFlagSize) throw HttpException(SInvalidScriptResponse);
    if (SameText(flag, "OK:")) return;
    throw ScriptFailure(flag, ReadText(Response, cErrorTextSize));
  } catch (...) {
    CloseAfterBadAnswer(Generation);
    throw;
  }
}

void TQVVioHttp::CloseAfterBadAnswer(uint64_t Generation) {
  try {
    bool wasOpen = false;
    {
      // While connecting the channel is not open yet: the attempt goes on. An answer to a
      // request of an earlier opening leaves the tunnel opened since alone.
      std::lock_guard<std::mutex> lock(FTimerLock);
      if (Generation != FGeneration || !FTunnelOpen.load()) return;
      wasOpen = FTunnelOpen.exchange(false);
    }
    // A command holds the channel's read or write lock, which Close needs, and a keep-alive
    // must not free the channel under its own frame (the close handler may): the tunnel is
    // shut now and the rest of the close runs on the timer thread, as the last thing it does.
    EndTunnel(wasOpen);
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (FTimer && Generation == FGeneration) FTimer->RequestClose();
  } catch (...) {
    // Errors of the close are dropped; the bad answer is what propagates.
  }
}

std::unique_ptr<IQVHttpTunnelResponse> TQVVioHttp::Execute(const std::string& Url, char Command,
                                                           bool RaisePending,
                                                           int32_t ReadWriteTimeout,
                                                           std::span<const uint8_t> Body,
                                                           bool Post) {
  if (RaisePending) RaisePendingError();
  const uint64_t generation = OpenGeneration();
  auto request = BuildRequest(Url, Command, Post);
  if (ReadWriteTimeout >= 0) request->SetReadWriteTimeout(ReadWriteTimeout);
  std::unique_ptr<IQVHttpTunnelResponse> response;
  {
    TInFlight running(*this, *request);
    response = request->GetResponse(Body);
  }
  CheckAnswer(*response, generation);
  return response;
}

uint64_t TQVVioHttp::OpenGeneration() {
  std::lock_guard<std::mutex> lock(FTimerLock);
  return FGeneration;
}

void TQVVioHttp::RaisePendingError() {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(FPendingLock);
    error = std::exchange(FPendingError, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void TQVVioHttp::StorePendingError(std::exception_ptr Error) {
  std::lock_guard<std::mutex> lock(FPendingLock);
  FPendingError = std::move(Error);  // a newer failure replaces one not yet raised
}

void TQVVioHttp::MarkActivity() { FLastTick->store(FTicks->Now()); }

void TQVVioHttp::RecordError(const std::exception& E) {
  const auto* socket = dynamic_cast<const SocketException*>(&E);
  SetLastError(E.what(), socket ? socket->ErrorCode : 0);
}

void TQVVioHttp::ParseTestText(std::string_view Text, int32_t ReceiveTimeout, int32_t& TunnelPort,
                               int32_t& PingInterval) {
  if (Text.size() < 4) throw HttpException(SInvalidHttpResponse);
  size_t first = Text.find('\n', 1);
  if (first == std::string_view::npos) throw HttpException(SInvalidHttpResponse);
  size_t second = Text.find('\n', first + 1);
  if (second == std::string_view::npos) throw HttpException(SInvalidHttpResponse);
  int32_t port = 0, seconds = 0;
  if (!TryStrToInt(Trim(Text.substr(0, first)), port) ||
      !TryStrToInt(Trim(Text.substr(first + 1, second - first - 1)), seconds))
    throw HttpException(SInvalidHttpResponse);
  // Pings leave the script's own read time-out some room.
  int64_t c = ReceiveTimeout > 0 ? ReceiveTimeout : 7;
  int64_t i = seconds;
  i = 2 * c < i ? i - c : i / 2;
  if (i <= 0) i = 1;
  TunnelPort = port;
  PingInterval = i >= 2147484 ? 2147483647 : static_cast<int32_t>(i * 1000);
}

void TQVVioHttp::ParseTestAnswer(IQVHttpTunnelResponse& Response) {
  int32_t port = 0, ping = 0;
  ParseTestText(ReadText(Response, cTestAnswerSize), GetReceiveTimeout(), port, ping);
  FTunnelPort = port;
  FPingInterval = ping;
}

void TQVVioHttp::JoinRetiredTimer() {
  std::unique_ptr<TTimerThread> retired;
  {
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (FRetiredTimer && FRetiredTimer->IsCurrent()) return;
    retired = std::move(FRetiredTimer);
  }
  retired.reset();  // joins
}

void TQVVioHttp::StopTimer() {
  std::unique_ptr<TTimerThread> timer;
  {
    std::lock_guard<std::mutex> lock(FTimerLock);
    timer = std::move(FTimer);
    if (timer && timer->IsCurrent()) {
      // The timer's own thread cannot wait for its end: it is told to stop, and the next
      // Connect, Close or the destructor joins it.
      timer->Terminate();
      FRetiredTimer = std::move(timer);
      return;
    }
  }
  timer.reset();  // terminates and joins
  JoinRetiredTimer();
}

void TQVVioHttp::CallOffTimerClose() {
  std::shared_ptr<TTimerState> state;
  {
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (FTimer && !FTimer->IsCurrent()) state = FTimer->State();
  }
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->CloseLock);
  state->Terminated = true;
  state->WakeEvent.SetEvent();
}

void TQVVioHttp::DoConnect() {
  // A bad answer left its close to the timer thread and the caller connects again first.
  CallOffTimerClose();
  StopTimer();
  // A close on the timer thread may have run after this connect's reset, and undone it.
  if (FTimerClosed.exchange(false)) TryConnect();
  {
    // A failure stored after the last close belongs to the old connection.
    std::lock_guard<std::mutex> lock(FPendingLock);
    FPendingError = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(FInFlightLock);
    FAbortAll = false;
  }
  int64_t limit64 = static_cast<int64_t>(GetConnectionTimeout()) * 1000;
  const uint32_t limit = limit64 > 2147483647 ? 2147483647u : static_cast<uint32_t>(limit64);
  FConnectRequest->SetIPVersion(FIPVersion);

  bool connected = false;
  try {
    for (int attempt = 0; attempt < 3 && !connected && !IsClosed(); ++attempt) {
      FConnectedEvent.ResetEvent();
      const uint32_t start = FTicks->Now();
      TConnector connector(
          [this] {
            int32_t timeout = GetConnectionTimeout();
            if (timeout > 0)
              FConnectRequest->SetReadWriteTimeout(timeout);
            else if (FConnectRequest->GetReadWriteTimeout() == 0)
              FConnectRequest->SetReadWriteTimeout(cDefaultConnectTimeout);
            struct TDisconnect {
              IQVHttpTunnelRequest& Request;
              ~TDisconnect() {
                try {
                  Request.Disconnect();
                } catch (...) {
                  // The next attempt builds its connection anew.
                }
              }
            } disconnect{*FConnectRequest};
            TInFlight running(*this, *FConnectRequest);
            FConnectRequest->GetResponse({});
          },
          [this] { FConnectRequest->Abort(); }, FConnectedEvent);
      FConnectedEvent.WaitFor(INFINITE);
      for (;;) {
        if (limit != 0 && FTicks->Now() - start >= limit) break;
        if (IsClosed()) break;
        try {
          auto response =
              Execute(FTestUrl, 't', true, std::max(GetConnectionTimeout(), int32_t{1}));
          ParseTestAnswer(*response);
          connected = true;
          break;
        } catch (...) {
          // A test that fails is repeated until the connect request ends.
        }
        if (connector.Done()) {
          if (FConnectRequest->GetStatusCode() != 200)
            SetLastError(FConnectRequest->GetStatusDescription(), 0);
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    RecordError(e);
    throw;
  }
  if (!connected) {
    std::string message = ResText(SCannotEstablishConnection);
    std::string last = GetLastError();
    if (!last.empty()) message += ": " + last;
    SetLastError(message, 0);
    throw HttpException(std::move(message));
  }
  auto state = std::make_shared<TTimerState>();
  state->Interval = FPingInterval;
  state->Ticks = FTicks;
  state->LastTick = FLastTick;
  state->OnTimer = [this] { OnTimer(); };
  state->OnCloseRequest = [this, S = state.get()] {
    std::lock_guard<std::mutex> lock(S->CloseLock);
    if (S->Terminated) return;
    FTimerClosed = true;
    Close();  // its handler may free the channel: nothing but the timer's state is used after
  };
  MarkActivity();
  // Open before the timer starts, which stops at once on a closed tunnel. No command runs in
  // between: the base channel counts as connected only once this returns.
  {
    std::lock_guard<std::mutex> lock(FTimerLock);
    ++FGeneration;
    FShutEvent.ResetEvent();
    FTunnelOpen = true;
    FTimer = std::make_unique<TTimerThread>(std::move(state));
  }
  if (IsClosed()) {
    // Closed from another thread while connecting, before the tunnel was open.
    ShutdownTunnel();
    StopTimer();
    throw HttpException(SCannotEstablishConnection);
  }
}

void TQVVioHttp::OnTimer() {
  if (!FTunnelOpen.load()) {
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (FTimer) FTimer->Terminate();
    return;
  }
  try {
    Execute(FScriptUrl, 'l', false, cPingTimeout);
  } catch (const SocketException& e) {
    StorePendingError(std::make_exception_ptr(SocketException(e.Message, e.ErrorCode)));
  } catch (const HttpException& e) {
    StorePendingError(std::make_exception_ptr(e));
  } catch (const std::exception& e) {
    StorePendingError(std::make_exception_ptr(Exception(e.what())));
  }
  MarkActivity();
}

int32_t TQVVioHttp::ReadCommand(uint8_t* Buffer, int32_t Count) {
  if (FReadError) std::rethrow_exception(std::exchange(FReadError, nullptr));
  std::unique_ptr<IQVHttpTunnelResponse> response = std::move(FPendingResponse);
  int32_t got = 0;
  // Bytes of an answer that then breaks off came from the target and belong to the stream, as
  // a socket's bytes before a reset do: they are delivered, the failure is reported next.
  std::exception_ptr failure;
  if (response) {
    got = ReadFull(*response, Buffer, Count, &failure);
    if (got == 0) response.reset();  // the kept answer has ended: a new read command
  }
  if (!response) {
    response = Execute(FScriptUrl, 'r', true, -1);
    MarkActivity();
    got = ReadFull(*response, Buffer, Count, &failure);
  }
  if (failure) {
    FReadError = std::move(failure);
    return got;
  }
  // A full read may leave part of the answer, which is kept even with no bytes waiting now: a
  // body ended by the connection's close has none while its rest is on the way.
  if (got == Count) FPendingResponse = std::move(response);
  return got;
}

int32_t TQVVioHttp::RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) {
  if (!GetConnected() || Count == 0) return 0;
  SetLastError({}, 0);
  // An empty answer means nothing has come yet (0 would be read as the end of the stream):
  // the wait command holds until data is waiting, within the caller's time-out.
  const uint32_t start = FTicks->Now();
  int32_t got = 0;
  try {
    for (;;) {
      got = ReadCommand(Buffer, Count);
      if (got > 0 || !GetConnected()) return got;
      if (TimeoutMs == 0) return -1;
      bool ready = false;
      while (!ready && GetConnected()) {
        if (TimeoutMs > 0 && FTicks->Now() - start >= static_cast<uint32_t>(TimeoutMs)) return -1;
        ready = WaitRound(start, TimeoutMs);
      }
    }
  } catch (const std::exception& e) {
    RecordError(e);
  }
  return got;
}

int32_t TQVVioHttp::RawWrite(const uint8_t* Buffer, int32_t Count) {
  if (!GetConnected()) return 0;
  int32_t done = 0;
  try {
    while (done < Count) {
      int32_t piece = std::min(Count - done, cMaxWritePiece);
      Execute(FScriptUrl, 'w', true, -1, {Buffer + done, static_cast<size_t>(piece)}, true);
      MarkActivity();
      done += piece;
    }
  } catch (const std::exception& e) {
    RecordError(e);
  }
  return done;
}

bool TQVVioHttp::WaitRound(uint32_t Since, int64_t LimitMs) {
  const uint32_t begun = FTicks->Now();
  bool ready = false;
  {
    auto request = BuildRequest(FScriptUrl, 's', false);
    request->SetReadWriteTimeout(cWaitTimeout);
    std::unique_ptr<IQVHttpTunnelResponse> response;
    try {
      TInFlight running(*this, *request);
      response = request->GetResponse({});
    } catch (...) {
      response = nullptr;
    }
    if (response) {
      std::string flag = ReadText(*response, cFlagSize);
      if (static_cast<int32_t>(flag.size()) < cFlagSize)
        throw HttpException(SInvalidScriptResponse);
      ready = flag == "OK:";
    }
  }
  if (ready) return true;
  // The script holds a wait that has nothing to report for seconds; a round that came back
  // at once (the web server refusing, a proxy failing) waits out the rest of the pause.
  const uint32_t now = FTicks->Now();
  uint64_t pause = now - begun < cWaitRoundPause ? cWaitRoundPause - (now - begun) : 0;
  if (LimitMs >= 0) {
    const uint64_t used = now - Since;
    pause = used < static_cast<uint64_t>(LimitMs)
                ? std::min<uint64_t>(pause, static_cast<uint64_t>(LimitMs) - used)
                : 0;
  }
  if (pause > 0 && GetConnected()) FTicks->Wait(FShutEvent, static_cast<uint32_t>(pause));
  return false;
}

bool TQVVioHttp::RawWaitReadable(int32_t TimeoutMs) {
  if (FPendingResponse || FReadError) return true;
  if (TimeoutMs == 0) return false;
  // The script holds the wait command until data is waiting; the time-out is not a limit.
  bool ready = false;
  while (!ready && GetConnected()) ready = WaitRound();
  if (!GetConnected()) return true;  // the next read answers 0
  MarkActivity();
  return true;
}

void TQVVioHttp::ShutdownTunnel() { EndTunnel(FTunnelOpen.exchange(false)); }

void TQVVioHttp::EndTunnel(bool WasOpen) {
  {
    // A wait round's pause ends at once; not a pause of a tunnel opened again meanwhile.
    std::lock_guard<std::mutex> lock(FTimerLock);
    if (!FTunnelOpen.load()) FShutEvent.SetEvent();
  }
  {
    // Like a socket's shutdown, the requests under way end at once. Aborted under the lock:
    // a request leaves the list (under it) before it is freed.
    std::lock_guard<std::mutex> lock(FInFlightLock);
    FAbortAll = true;
    for (auto* request : FInFlight) {
      try {
        request->Abort();
      } catch (...) {
        // The request fails in its own thread in any case.
      }
    }
  }
  if (!WasOpen) return;  // only the caller that closed the open tunnel sends 'x'
  try {
    auto request = BuildRequest(FScriptUrl, 'x', false);
    request->SetReadWriteTimeout(cCloseTimeout);
    request->GetResponse({});
  } catch (...) {
    // The close command's errors are ignored.
  }
}

void TQVVioHttp::DoShutdown() { ShutdownTunnel(); }

void TQVVioHttp::DoRelease() {
  StopTimer();
  {
    std::lock_guard<std::mutex> lock(FPendingLock);
    FPendingError = nullptr;
  }
  FPendingResponse.reset();
  FReadError = nullptr;
}

}  // namespace tvx
