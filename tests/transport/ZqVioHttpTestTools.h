// A fake HTTP client for the tunnel channel: it records every request (settings, command
// letter, body size, tick) and answers from a handler; a held answer blocks until aborted.
// A test clock steps the keep-alive timer without real waiting.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transport/http/ZqVioHttp.h"

namespace tvx::test {

struct TRecordedRequest {
  TQVHttpTunnelRequestSettings Settings;
  char Command = '?';
  size_t BodySize = 0;
  uint32_t Tick = 0;
};

struct TFakeAnswer {
  std::string Body = "OK:";
  int32_t Status = 200;  // other values raise HttpException (Status, Reason)
  std::string Reason;
  bool Socket = false;     // raise SocketException (Reason)
  bool Hold = false;       // block until aborted
  bool Silent = false;     // never report the request as sent (OnConnected)
  bool Trickle = false;    // a body without length whose rest is still on its way: WaitForData
                           // answers false until the body has ended
  int32_t FailAfter = -1;  // the body breaks off after that many bytes (flag included): the
                           // next read raises HttpException "message length is invalid"
};

inline char CommandOf(const std::string& Url) {
  size_t at = Url.find("?a=");
  return at == std::string::npos || at + 3 >= Url.size() ? '?' : Url[at + 3];
}

class TFakeHttpClient;

class TFakeResponse final : public IQVHttpTunnelResponse {
 public:
  explicit TFakeResponse(std::string Body, bool Trickle = false, int32_t FailAfter = -1)
      : FBody(std::move(Body)), FTrickle(Trickle), FFailAfter(FailAfter) {
    if (FFailAfter >= 0 && static_cast<size_t>(FFailAfter) < FBody.size())
      FBody.resize(static_cast<size_t>(FFailAfter));
    else
      FFailAfter = -1;
  }
  int32_t ReadBody(uint8_t* Buffer, int32_t Count) override {
    if (FFailAfter >= 0 && FPos == FBody.size())
      throw HttpException("Protocol error: message length is invalid");
    size_t n = std::min(FBody.size() - FPos, static_cast<size_t>(Count));
    std::memcpy(Buffer, FBody.data() + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  bool WaitForData(int32_t) override { return !FTrickle && FPos < FBody.size(); }

 private:
  std::string FBody;
  bool FTrickle;
  int32_t FFailAfter;
  size_t FPos = 0;
};

class TFakeHttpClient final : public IQVHttpTunnelClient,
                              public std::enable_shared_from_this<TFakeHttpClient> {
 public:
  using THandler = std::function<TFakeAnswer(const TRecordedRequest&)>;

  // c holds until aborted, t answers port 5 and a 120 s interval, everything else "OK:".
  static TFakeAnswer DefaultAnswer(const TRecordedRequest& R) {
    TFakeAnswer a;
    if (R.Command == 'c') a.Hold = true;
    if (R.Command == 't') a.Body = "OK:5\n120\n";
    return a;
  }

  std::unique_ptr<IQVHttpTunnelRequest> CreateRequest(
      const TQVHttpTunnelRequestSettings& Settings) override;

  void SetHandler(THandler H) {
    std::lock_guard<std::mutex> lock(Lock);
    Handler = std::move(H);
  }
  TFakeAnswer Answer(const TRecordedRequest& R) {
    THandler h;
    {
      std::lock_guard<std::mutex> lock(Lock);
      Log.push_back(R);
      h = Handler;
    }
    return h ? h(R) : DefaultAnswer(R);
  }
  std::vector<TRecordedRequest> Requests() {
    std::lock_guard<std::mutex> lock(Lock);
    return Log;
  }
  std::string Commands() {
    std::string s;
    for (auto& r : Requests()) s += r.Command;
    return s;
  }
  size_t Count(char Command) {
    size_t n = 0;
    for (auto& r : Requests()) n += r.Command == Command;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Lock);
    Log.clear();
  }

  std::shared_ptr<IQVTickSource> Ticks;  // stamps the records when set

 private:
  std::mutex Lock;
  std::vector<TRecordedRequest> Log;
  THandler Handler;
};

class TFakeRequest final : public IQVHttpTunnelRequest {
 public:
  TFakeRequest(std::shared_ptr<TFakeHttpClient> Client, TQVHttpTunnelRequestSettings Settings)
      : FClient(std::move(Client)), FSettings(std::move(Settings)) {}

  void SetReadWriteTimeout(int32_t Seconds) override { FSettings.ReadWriteTimeout = Seconds; }
  int32_t GetReadWriteTimeout() const override { return FSettings.ReadWriteTimeout; }
  void SetIPVersion(TIPVersion Value) override { FSettings.IPVersion = Value; }

  std::unique_ptr<IQVHttpTunnelResponse> GetResponse(std::span<const uint8_t> Body) override {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FInProgress = true;
    }
    struct TDone {
      TFakeRequest& R;
      ~TDone() {
        std::lock_guard<std::mutex> lock(R.FLock);
        R.FInProgress = R.FAborted = false;
      }
    } done{*this};
    struct TFire {
      TFakeRequest& R;
      bool Silent = false;
      ~TFire() {
        if (R.OnConnected && !Silent) R.OnConnected();
      }
    } fire{*this};
    TRecordedRequest rec;
    rec.Settings = FSettings;
    rec.Command = CommandOf(FSettings.Url);
    rec.BodySize = Body.size();
    rec.Tick = FClient->Ticks ? FClient->Ticks->Now() : 0;
    TFakeAnswer a = FClient->Answer(rec);
    fire.Silent = a.Silent;
    if (OnConnected && !a.Silent) OnConnected();  // the request is written
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (a.Hold) FWake.wait(lock, [this] { return FAborted; });
      if (FAborted) {
        FStatus = 0;
        FDescription = "Connection aborted";
        throw SocketException(FDescription, 103);
      }
    }
    if (a.Socket) {
      FStatus = 0;
      FDescription = a.Reason;
      throw SocketException(a.Reason, 111);
    }
    FStatus = a.Status;
    FDescription = a.Status == 200 ? "OK" : a.Reason;
    if (a.Status != 200) throw HttpException(a.Status, a.Reason);
    return std::make_unique<TFakeResponse>(a.Body, a.Trickle, a.FailAfter);
  }
  int32_t GetStatusCode() const override { return FStatus; }
  std::string GetStatusDescription() const override { return FDescription; }
  // As the HTTP client's: only a request under way can be aborted.
  void Abort() override {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FInProgress) return;
    FAborted = true;
    FWake.notify_all();
  }
  void Disconnect() override {}

 private:
  std::shared_ptr<TFakeHttpClient> FClient;
  TQVHttpTunnelRequestSettings FSettings;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FInProgress = false;
  bool FAborted = false;
  int32_t FStatus = 0;
  std::string FDescription;
};

inline std::unique_ptr<IQVHttpTunnelRequest> TFakeHttpClient::CreateRequest(
    const TQVHttpTunnelRequestSettings& Settings) {
  return std::make_unique<TFakeRequest>(shared_from_this(), Settings);
}

// A clock that moves only when the timer waits, once started: each wait advances it by the
// step, running the hooks due on the way; past Limit the wait parks until the timer is
// stopped.
class TFakeTicks final : public IQVTickSource {
 public:
  uint32_t Now() override {
    std::lock_guard<std::mutex> lock(FLock);
    return FTime;
  }
  bool Wait(TEvent& Event, uint32_t Ms) override {
    if (Event.IsSet()) return true;
    std::unique_lock<std::mutex> lock(FLock);
    // Until started the clock stands; the timer's stop still ends the wait.
    while (!FStarted) {
      lock.unlock();
      if (Event.WaitFor(10) == wrSignaled) return true;
      lock.lock();
    }
    uint64_t target = static_cast<uint64_t>(FTime) + Ms;
    if (target > Limit) {
      FParked = true;
      FCond.notify_all();
      lock.unlock();
      Event.WaitFor(INFINITE);
      return true;
    }
    while (!FHooks.empty() && FHooks.front().first <= target) {
      auto hook = std::move(FHooks.front());
      FHooks.erase(FHooks.begin());
      FTime = hook.first;
      lock.unlock();
      hook.second();
      lock.lock();
    }
    FTime = static_cast<uint32_t>(target);
    return Event.IsSet();
  }
  // Lets the clock move (once the channel is connected, as real time would).
  void Start() {
    std::lock_guard<std::mutex> lock(FLock);
    FStarted = true;
  }
  // Hooks in time order.
  void At(uint32_t Time, std::function<void()> Fn) {
    std::lock_guard<std::mutex> lock(FLock);
    FHooks.emplace_back(Time, std::move(Fn));
  }
  bool WaitParked() {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, std::chrono::seconds(20), [this] { return FParked; });
  }

  uint64_t Limit = UINT32_MAX;

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  uint32_t FTime = 0;
  bool FParked = false;
  bool FStarted = false;
  std::vector<std::pair<uint32_t, std::function<void()>>> FHooks;
};

struct TTunnelFixture {
  std::shared_ptr<TFakeHttpClient> Client = std::make_shared<TFakeHttpClient>();
  THttpOptions Http;
  TProxyOptions Proxy;

  TTunnelFixture() {
    Http.Enabled = true;
    Http.Url = "https://web.example/tunnel.php";
    Http.Username = "alice";
    Http.Password = "s3cret";
  }
  std::unique_ptr<TQVVioHttp> Make(std::string Host = "db.example", int32_t Port = 5432,
                                   std::shared_ptr<IQVTickSource> Ticks = nullptr) {
    return std::make_unique<TQVVioHttp>(nullptr, Http, Proxy, std::move(Host), Port,
                                        TIPVersion::ivIPBoth, Client, std::move(Ticks));
  }
};

// Polls Cond for up to 10 s.
inline bool Eventually(const std::function<bool()>& Cond) {
  for (int i = 0; i < 1000; ++i) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Cond();
}

}  // namespace tvx::test
