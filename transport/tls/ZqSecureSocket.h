// Secure connections: a byte transport joined to a TLS controller, switched between plain and
// protected traffic on demand. TSecureSocket runs over a channel (its own TCP channel, an HTTP
// tunnel channel from the registered factory, or one handed in) and reads it asynchronously
// after the handshake; TSecureConnection moves the protected bytes through two callbacks of
// the application.
//
// Time-outs of the connection are in seconds; the security options' one is in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "access/QVAccessOptions.h"
#include "core/CLRClasses.h"
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/vio/ZqVio.h"

namespace tvx {

class TCustomSecureConnection;

using TZqConnectionEvent = std::function<void(TCustomSecureConnection* Sender)>;

class TCustomSecureConnection {
 public:
  static constexpr int32_t cMaxTimeout = 2147483647;

  TCustomSecureConnection() = default;
  // Frees the controller (its close handler no longer reaches this object).
  virtual ~TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection&) = delete;
  TCustomSecureConnection& operator=(const TCustomSecureConnection&) = delete;

  TZqSecurityOptions& GetSecurityOptions() { return FSecurityOptions; }
  // Copies Options into this connection's options.
  void AssignSecurityOptions(const TZqSecurityOptions& Options);

  bool GetIsSecure() const { return FIsSecure.load(); }
  // True on a connected channel starts the handshake first; False keeps the controller.
  void SetIsSecure(bool Value);

  int32_t GetTimeout() const { return FTimeout; }
  // Seconds; 0 (or less) is no limit, 2147483647. The options get the milliseconds, cut at
  // 2147483647.
  virtual void SetTimeout(int32_t Seconds);
  virtual void StartHandshake();
  virtual void SetOnAsyncReceive(TZqConnectionEvent Handler);
  TZqConnectionEvent GetOnAsyncReceive() const { return FOnAsyncReceive; }
  virtual TZqConnectionEvent GetOnClose() const = 0;
  virtual void SetOnClose(TZqConnectionEvent Handler) = 0;

  virtual void Connect(TZqCancellationToken* Token = nullptr) = 0;
  virtual void Close() = 0;
  virtual bool GetConnected() const = 0;

  // Buffer[Offset .. Offset+Count) must lie inside Buffer, else seInvalidInputArgs.
  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  // What is there now (secure: within the options' time-out, seTimeoutSession when nothing
  // came and the connection is open); 0 at the end of the data.
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  // Reads until Count bytes, the end of the data or the time-out; returns what was read. A
  // time-out after some bytes returns them; the next call reports it.
  int32_t Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  virtual bool WaitForData(int32_t Milliseconds);
  // TLS 1.3: a KeyUpdate that asks for the peer's; below it a renegotiation.
  void Renegotiate();
  // close_notify; never raises.
  virtual void Shutdown();
  // The error of the last operation, else the controller's stored one; owned here, valid until
  // the next call on this connection.
  virtual const Exception* GetLastException();
  TZqSSLSessionInfo* GetSessionInfo();
  TSecureController* GetController() const { return FController.get(); }
  virtual int32_t GetAvailable();
  virtual bool HasData();

 protected:
  virtual std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass& HandshakeLayerClass) = 0;
  virtual void WriteToTarget(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t ReadFromSource(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void DoClose() = 0;

  // Runs Action; an exception is copied into LastException and propagates.
  template <typename F>
  auto Guarded(F&& Action) -> decltype(Action());
  void KeepException(std::exception_ptr Error);
  void SetLastException(std::unique_ptr<Exception> Error);
  void ClearLastException() { SetLastException(nullptr); }
  // A reference that keeps the controller alive while a call from another thread (Close,
  // Shutdown) runs on it, even if the owner's thread drops the controller meanwhile.
  std::shared_ptr<TSecureController> ControllerRef() const;
  // Makes Controller the current one (null: none); the one it replaces is freed by its last
  // user, outside the lock.
  void PublishController(std::shared_ptr<TSecureController> Controller);
  // Drops this object's reference to the controller; its close handler no longer reaches
  // this object.
  void FreeController();
  static void CheckRange(size_t Size, int32_t Offset, int32_t Count);

  TZqSecurityOptions FSecurityOptions;
  std::unique_ptr<Exception> FLastException;
  std::atomic<bool> FIsSecure{false};
  int32_t FTimeout = 0;
  TZqConnectionEvent FOnAsyncReceive;
  // FController changes only on the owner's thread, under FStateLock; the lock also guards
  // FLastException, which a Close from another thread sets too. A leaf lock: held only to
  // copy or swap these two, never while calling the controller, the channel or a handler,
  // and nothing is freed under it.
  mutable std::mutex FStateLock;
  std::shared_ptr<TSecureController> FController;
};

// Builds the HTTP tunnel channel for a socket whose HTTP options are enabled.
using TZqHttpTunnelFactory = std::unique_ptr<TQVVio> (*)(const THttpOptions& HttpOptions,
                                                         const TProxyOptions& ProxyOptions,
                                                         const std::string& HostName, int32_t Port,
                                                         TIPVersion IPVersion);

class TSecureSocket : public TCustomSecureConnection {
 public:
  // A new channel, not connected: the registered HTTP tunnel when HttpOptions is enabled
  // (none registered: NotSupportedException), else a TQVVioTcp. Null options are defaults.
  TSecureSocket(const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                const std::string& Text, const std::string& HostName, int32_t Port,
                TIPVersion IPVersion);
  // Over an existing channel (not null: seInvalidInputArgs), freed with the socket when
  // OwnsVio.
  static std::unique_ptr<TSecureSocket> CreateOverVio(TQVVio* Vio, bool OwnsVio);
  ~TSecureSocket() override;

  // The tunnel channel's maker; the tunnel unit registers it (null: none).
  static void SetHttpTunnelFactory(TZqHttpTunnelFactory Factory);
  static TZqHttpTunnelFactory GetHttpTunnelFactory();

  TQVVio* GetVio() const { return FVio; }

  // A cancellation during the channel's connect closes the channel; the call then ends with
  // the channel's error or OperationCanceledException.
  void Connect(TZqCancellationToken* Token = nullptr) override;
  void Close() override;
  bool GetConnected() const override { return FVio->GetConnected(); }

  void SetBindAddress(const std::string& Address);
  bool SetSocketOption(int32_t Level, int32_t Name, int32_t Value);
  std::string GetLocalIP() const;
  int32_t GetLocalPort() const;
  std::string GetRemoteIP() const;
  int32_t GetRemotePort() const;

  TZqConnectionEvent GetOnClose() const override { return FOnClose; }
  void SetOnClose(TZqConnectionEvent Handler) override;
  void SetTimeout(int32_t Seconds) override;
  void SetOnAsyncReceive(TZqConnectionEvent Handler) override;
  void StartHandshake() override;
  bool WaitForData(int32_t Milliseconds) override;
  void Shutdown() override;
  int32_t GetAvailable() override;
  bool HasData() override;
  const Exception* GetLastException() override;

 protected:
  TSecureSocket(TQVVio* Vio, bool OwnsVio);
  std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass& HandshakeLayerClass) override;
  void WriteToTarget(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t ReadFromSource(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void DoClose() override;

 private:
  TQVVioSocket* SocketVio() const { return dynamic_cast<TQVVioSocket*>(FVio); }
  [[noreturn]] void RaiseChannelError(TZqErrorCode Fallback) const;

  TQVVio* FVio = nullptr;
  bool FOwnsVio = false;
  TZqConnectionEvent FOnClose;
};

class TSecureConnection : public TCustomSecureConnection {
 public:
  using TSendDataEvent = std::function<void(const uint8_t* Buffer, int32_t Offset, int32_t Count)>;
  using TReceiveDataEvent = std::function<int32_t(uint8_t* Buffer, int32_t Offset, int32_t Count)>;

  TSecureConnection() = default;
  ~TSecureConnection() override;

  void Connect(TZqCancellationToken* Token = nullptr) override;
  void Close() override;
  bool GetConnected() const override { return FConnected.load(); }
  // Both data callbacks must be set (seEventHandlerNotDefined naming the missing one).
  void StartHandshake() override;
  TZqConnectionEvent GetOnClose() const override { return OnClose; }
  void SetOnClose(TZqConnectionEvent Handler) override { OnClose = std::move(Handler); }

  TZqConnectionEvent OnConnect;
  TZqConnectionEvent OnClose;
  TSendDataEvent OnSendDataToTarget;
  TReceiveDataEvent OnReceiveDataFromSource;

 protected:
  std::unique_ptr<TSecureController> CreateController(
      const THandshakeLayerClass& HandshakeLayerClass) override;
  void WriteToTarget(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t ReadFromSource(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void DoClose() override;

 private:
  // A Close from another thread (a disconnect) writes these while the owner's thread reads
  // them, and its handshake's failure may report the close at the same time.
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FCloseNotified{false};
};

}  // namespace tvx
