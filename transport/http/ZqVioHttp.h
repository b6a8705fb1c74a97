// The HTTP tunnel channel: a byte channel that reaches a TCP server through a script on a web
// server. Every channel operation is one HTTP request to the script, which holds the real TCP
// connection on its side:
//
//   c  ?a=c&s=Host&p=Port&id=Session&port=0   connect (long-lived, on the connector thread)
//   t  ?a=t&s=Host&p=Port&id=Session&port=N   test: "OK:" then "<tunnel port>\n<ping s>\n"
//   r  ?a=r&port=N                            read: "OK:" then the bytes read
//   w  ?a=w&port=N  (POST, octet-stream)      write the body
//   s  ?a=s&port=N                            wait: "OK:" when data is waiting
//   l  ?a=l&port=N                            keep-alive
//   x  ?a=x&port=N                            close
//
// Every answer body starts with a 3-byte flag: "OK:" (any case), or "ER:" and a message.
// Host is form-encoded into the query; the data commands carry only the tunnel port, so the
// tunnel is as safe as the web server's credentials and TLS.
//
// The requests go through a narrow client interface (IQVHttpTunnelClient) that the HTTP
// client implements; tests put a fake behind it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessOptions.h"
#include "core/QVFunctionsThread.h"
#include "core/QVRNG.h"
#include "transport/http/ZqHttp.h"
#include "transport/vio/ZqVio.h"

namespace tvx {

// clang-format off
inline constexpr TResString SCannotEstablishConnection{"zqviohttp.scannotestablishconnection",
    "Cannot establish HTTP connection"};
inline constexpr TResString SInvalidHttpResponse{"zqviohttp.sinvalidhttpresponse",
    "Invalid HTTP script response on connection"};
inline constexpr TResString SInvalidScriptResponse{"zqviohttp.sinvalidscriptresponse",
    "Invalid script response. Failed to read success flag"};
inline constexpr TResString SScriptReportedError{"zqviohttp.sscriptreportederror",
    "HTTP script reported error"};
inline constexpr TResString SUnknownError{"zqviohttp.sunknownerror",
    "HTTP script unknown error: "};
inline constexpr TResString SCannotChangeTcpVersion{"zqviosocket.scannotchangetcpversion",
    "Cannot change TCP/IP version for the active connection"};
// clang-format on

// ---- The request seam ----

// What one request to the script carries.
struct TQVHttpTunnelRequestSettings {
  std::string Url;
  bool Post = false;
  std::string ContentType;  // always "application/octet-stream"
  bool NoCacheNoStore = false;
  int32_t ReadWriteTimeout = 0;  // seconds
  TIPVersion IPVersion = TIPVersion::ivIPBoth;
  // Accept the web server's certificate without checks (validity, constraints, trust).
  bool TrustServerCertificate = false;
  // Basic credentials of the web server.
  std::string Username;
  std::string Password;
  // The proxy (Hostname, Port, Username, Password, SocksVersion): svNoSocks is an HTTP proxy,
  // a SOCKS version is negotiated by the request's channel.
  TProxyOptions Proxy;
};

// An answer whose headers have been read; the body is read through it.
class IQVHttpTunnelResponse {
 public:
  virtual ~IQVHttpTunnelResponse() = default;
  // Up to Count body bytes into Buffer; 0 at the end of the body.
  virtual int32_t ReadBody(uint8_t* Buffer, int32_t Count) = 0;
  // Body bytes are still to come within TimeoutMs.
  virtual bool WaitForData(int32_t TimeoutMs) = 0;
};

// One request. The response it returns stays valid after the request is freed.
class IQVHttpTunnelRequest {
 public:
  virtual ~IQVHttpTunnelRequest() = default;
  virtual void SetReadWriteTimeout(int32_t Seconds) = 0;
  virtual int32_t GetReadWriteTimeout() const = 0;
  virtual void SetIPVersion(TIPVersion Value) = 0;
  // Sends the request (Body as the content of a POST) and reads the answer's headers;
  // HttpException for a status it does not handle, SocketException for the transport.
  virtual std::unique_ptr<IQVHttpTunnelResponse> GetResponse(std::span<const uint8_t> Body) = 0;
  // The status of the last GetResponse: 200, the failing status, or 0 with the failure's text.
  virtual int32_t GetStatusCode() const = 0;
  virtual std::string GetStatusDescription() const = 0;
  // Ends a GetResponse running on another thread; it then raises.
  virtual void Abort() = 0;
  // Drops the connection, so that the request can be sent again.
  virtual void Disconnect() = 0;

  // Fired once the request has been written and again when GetResponse ends (also failing).
  std::function<void()> OnConnected;
};

class IQVHttpTunnelClient {
 public:
  virtual ~IQVHttpTunnelClient() = default;
  // A new request; no network activity.
  virtual std::unique_ptr<IQVHttpTunnelRequest> CreateRequest(
      const TQVHttpTunnelRequestSettings& Settings) = 0;
};

// The library's HTTP client (TZqHttpWebRequest) behind the seam; one shared instance.
std::shared_ptr<IQVHttpTunnelClient> HttpTunnelWebClient();

// The millisecond tick and the wait of the keep-alive timer, replaceable by a test clock.
class IQVTickSource {
 public:
  virtual ~IQVTickSource() = default;
  virtual uint32_t Now() = 0;
  // Waits up to Ms milliseconds for Event; true when it was set.
  virtual bool Wait(TEvent& Event, uint32_t Ms) = 0;
};

// GetTickCount and TEvent::WaitFor.
std::shared_ptr<IQVTickSource> SystemTickSource();

// ---- Threads with large stacks ----

// A pthread with a 4 MiB stack running Body; whatever Body raises is dropped. The destructor
// joins, except on the thread itself, which is detached (it can only end by itself).
class TQVHttpThread {
 public:
  static constexpr size_t cStackSize = 4194304;

  explicit TQVHttpThread(std::function<void()> Body);
  ~TQVHttpThread();
  TQVHttpThread(const TQVHttpThread&) = delete;
  TQVHttpThread& operator=(const TQVHttpThread&) = delete;

  void Join();
  bool IsCurrent() const;

 private:
  pthread_t FThread{};
  bool FJoinable = false;
};

// "N_N": two numbers drawn uniformly from [0, 999999].
std::string NewHttpSessionId(IZqRandom& Random);

// ---- The channel ----

class TQVVioHttp final : public TQVVio {
 public:
  static constexpr char cCommands[] = "xrwslct";
  static constexpr int32_t cMaxWritePiece = 2097152;
  static constexpr int32_t cWaitTimeout = 15;
  static constexpr int32_t cPingTimeout = 30;
  static constexpr int32_t cCloseTimeout = 1;
  // The least time one round of the wait command takes when it fails: a web server that
  // refuses at once is asked again after this, not in a busy loop (ms).
  static constexpr uint32_t cWaitRoundPause = 500;

  // Copies both option records; builds the connect request. No network activity. A null
  // Client is the library's HTTP client.
  TQVVioHttp(void* Owner, const THttpOptions& HttpOptions, const TProxyOptions& ProxyOptions,
             std::string HostName, int32_t Port, TIPVersion IPVersion,
             std::shared_ptr<IQVHttpTunnelClient> Client = nullptr,
             std::shared_ptr<IQVTickSource> Ticks = SystemTickSource());
  // Makes secure sockets with enabled HTTP options build this channel (the library's start);
  // Unregister takes it back (its stop).
  static void Register() noexcept;
  static void Unregister() noexcept;
  ~TQVVioHttp() override;

  bool GetConnected() const override;

  // SocketException (and the text as last error) while connected.
  void SetIPVersion(TIPVersion Value);
  TIPVersion GetIPVersion() const { return FIPVersion; }

  const std::string& GetScriptUrl() const { return FScriptUrl; }
  const std::string& GetTestUrl() const { return FTestUrl; }
  const std::string& GetSessionId() const { return FSessionId; }
  int32_t GetTunnelPort() const { return FTunnelPort; }
  int32_t GetPingInterval() const { return FPingInterval; }

  // Trim(Url) with "/" appended unless it ends with "/" or ".php".
  static std::string NormalizeScriptUrl(std::string_view Url);
  // The test answer after its flag: tunnel port and ping interval (ms) for a receive time-out
  // (s); HttpException SInvalidHttpResponse when malformed.
  static void ParseTestText(std::string_view Text, int32_t ReceiveTimeout, int32_t& TunnelPort,
                            int32_t& PingInterval);
  // The failure a non-"OK:" flag and the text after it stand for: an HttpException.
  static HttpException ScriptFailure(std::string_view Flag, std::string_view Text);

 protected:
  void DoConnect() override;
  int32_t RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) override;
  int32_t RawWrite(const uint8_t* Buffer, int32_t Count) override;
  bool RawWaitReadable(int32_t TimeoutMs) override;
  void DoShutdown() override;
  void DoRelease() override;

 private:
  struct TTimerState;
  class TTimerThread;
  class TConnector;
  class TInFlight;

  std::unique_ptr<IQVHttpTunnelRequest> BuildRequest(const std::string& Url, char Command,
                                                     bool Post);
  std::unique_ptr<IQVHttpTunnelResponse> Execute(const std::string& Url, char Command,
                                                 bool RaisePending, int32_t ReadWriteTimeout,
                                                 std::span<const uint8_t> Body = {},
                                                 bool Post = false);
  // Generation: the opening of the tunnel the answer's request was sent on.
  void CheckAnswer(IQVHttpTunnelResponse& Response, uint64_t Generation);
  void ParseTestAnswer(IQVHttpTunnelResponse& Response);
  void RaisePendingError();
  void StorePendingError(std::exception_ptr Error);
  void MarkActivity();
  void OnTimer();
  // The bad-answer close: the tunnel is shut at once, the close runs on the timer thread.
  void CloseAfterBadAnswer(uint64_t Generation);
  // Aborts the requests under way; the caller that closes the open tunnel sends 'x'.
  void ShutdownTunnel();
  // The same for a caller that has already marked the tunnel closed (WasOpen: it was open).
  void EndTunnel(bool WasOpen);
  uint64_t OpenGeneration();
  void StopTimer();
  void JoinRetiredTimer();
  // A close requested of the timer (on another thread) is called off, or waited for once begun.
  void CallOffTimerClose();
  void RecordError(const std::exception& E);
  // One round of the wait command: true for "OK:"; false for a failed request or another flag.
  // A failed round lasts at least cWaitRoundPause, or until LimitMs (-1: none) after Since,
  // or until the tunnel is shut.
  bool WaitRound(uint32_t Since = 0, int64_t LimitMs = -1);
  int32_t ReadCommand(uint8_t* Buffer, int32_t Count);

  void* FOwner;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  std::string FHostName;
  int32_t FPort;
  std::string FScriptUrl;
  std::string FTestUrl;
  std::string FSessionId;
  std::atomic<int32_t> FTunnelPort{0};
  std::atomic<bool> FTunnelOpen{false};
  std::unique_ptr<IQVHttpTunnelRequest> FConnectRequest;
  std::unique_ptr<IQVHttpTunnelResponse> FPendingResponse;
  // A read answer that broke off after some bytes: they were delivered, its failure is the
  // next read's answer. Under the base's read lock, as FPendingResponse.
  std::exception_ptr FReadError;
  std::atomic<int32_t> FPingInterval{0};
  std::mutex FPendingLock;
  std::exception_ptr FPendingError;
  std::atomic<TIPVersion> FIPVersion;
  TEvent FConnectedEvent{true, false};
  // Set while the tunnel is shut (under FTimerLock, with FTunnelOpen); ends a wait round's
  // pause.
  TEvent FShutEvent{true, false};
  std::shared_ptr<IQVHttpTunnelClient> FClient;
  std::shared_ptr<IQVTickSource> FTicks;
  std::shared_ptr<std::atomic<uint32_t>> FLastTick = std::make_shared<std::atomic<uint32_t>>(0);

  std::mutex FTimerLock;
  std::unique_ptr<TTimerThread> FTimer;
  // A timer whose own thread closed the channel: joined by the next Connect, Close or the
  // destructor.
  std::unique_ptr<TTimerThread> FRetiredTimer;
  // Counts the openings of the tunnel (under FTimerLock), so that a bad answer closes only the
  // opening its request was sent on.
  uint64_t FGeneration = 0;
  // The timer thread has begun a close (which a Connect racing it must undo).
  std::atomic<bool> FTimerClosed{false};

  // Requests under way, aborted by Close.
  std::mutex FInFlightLock;
  std::vector<IQVHttpTunnelRequest*> FInFlight;
  bool FAbortAll = false;
};

}  // namespace tvx
