// Byte channels: TQVVio (read-ahead, time-outs, last error, one receive thread for
// asynchronous receives), TQVVioSocket over a socket descriptor and TQVVioTcp, a TCP client
// that may reach its host through an HTTP CONNECT, SOCKS 4/4a or SOCKS 5 proxy.
//
// Time-outs are in seconds, 0 meaning none. Reads return 0 at an orderly close or when the
// receive time-out passes (the time-out is then the last error); writes never raise: they
// return the count written and leave the failure in the last error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/QVAccessOptions.h"
#include "core/RtlSync.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class TQVVioAsyncResult;

class TQVVio {
 public:
  static constexpr int32_t cReadAheadSize = 32768;
  static constexpr int32_t cDefaultConnectionTimeout = 30;
  static constexpr int32_t cDefaultReceiveTimeout = 30;

  using TNotifyEvent = std::function<void(TQVVio& Sender)>;

  virtual ~TQVVio();
  TQVVio(const TQVVio&) = delete;
  TQVVio& operator=(const TQVVio&) = delete;

  // Opens the channel; SocketException (or EZqError for bad arguments) on failure.
  void Connect();
  // Once: marks the channel closed under the channel lock, wakes and stops the receive thread
  // (joined unless Close runs on it), releases the handle and fires the close handler.
  void Close();
  virtual bool GetConnected() const { return FConnected.load() && !FClosed.load(); }

  // Buffered bytes first; otherwise waits up to the receive time-out for at least one byte.
  // 0 at an orderly close or time-out; SocketException after a socket error.
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  // Reads until Count bytes arrived or ReadNoWait answers 0; returns the count read.
  int32_t Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  // Writes everything it can; never raises.
  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  // True when bytes can be read within Timeout milliseconds (-1: no limit).
  bool WaitForData(int32_t Timeout);
  bool DataReady() { return WaitForData(0); }

  // Negative values mean none (0); values whose milliseconds overflow are cut.
  static int32_t ClampTimeout(int32_t Seconds) {
    return Seconds <= 0 ? 0 : Seconds > cMaxTimeout ? cMaxTimeout : Seconds;
  }
  static constexpr int32_t cMaxTimeout = 2147483;  // seconds whose milliseconds fit 32 bits

  // Connection and receive time-outs, in seconds.
  void SetTimeout(int32_t Seconds);
  void SetSendTimeout(int32_t Seconds) { FSendTimeout = ClampTimeout(Seconds); }
  int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
  int32_t GetReceiveTimeout() const { return FReceiveTimeout; }
  int32_t GetSendTimeout() const { return FSendTimeout; }

  // Starts a receive into Buffer[Offset .. Offset+Count) on the channel's receive thread
  // (started by the first call). Callback runs on that thread once the bytes arrived.
  void BeginReceive(std::shared_ptr<IZqAsyncResult>& Result, std::span<uint8_t> Buffer,
                    int32_t Offset, int32_t Count, void* State, AsyncCallback Callback);
  // Waits for the receive: its byte count, 0 when the channel closed; raises the
  // SocketException that ended it.
  int32_t EndReceive(const std::shared_ptr<IZqAsyncResult>& Result);
  // True: the receive thread calls the data-arrived handler whenever bytes are readable,
  // without reading them (the handler reads them); after the peer's close it calls it once.
  void SetAsyncReceive(bool Value);
  // Stops and joins the receive thread (pending receives complete with 0).
  void TerminateAsyncThread();

  TNotifyEvent OnClose;
  TNotifyEvent OnDataArrived;

  std::string GetLastError() const;
  int32_t GetLastErrorCode() const;
  TCriticalSection& GetLock() const { return FLock; }

 protected:
  TQVVio() = default;

  // Resets the state and allocates the read-ahead buffer.
  void TryConnect();
  virtual void DoConnect() = 0;
  // Up to Count bytes, waiting up to TimeoutMs (-1: no limit): the count, 0 at an orderly
  // close, -1 at the time-out. Raises SocketException on a failure.
  virtual int32_t RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) = 0;
  // Writes all it can within the send time-out; a short count leaves the last error set.
  virtual int32_t RawWrite(const uint8_t* Buffer, int32_t Count) = 0;
  virtual bool RawWaitReadable(int32_t TimeoutMs) = 0;
  // True when the peer has closed and nothing is left to read.
  virtual bool RawAtEnd() { return false; }
  // Wakes every blocked RawRead (they then answer 0); called once under the channel lock.
  virtual void DoShutdown() = 0;
  // Frees the handle once no thread uses it any more.
  virtual void DoRelease() = 0;
  // Close, for the destructors of the descendants that own the handle.
  void CloseChannel() { Close(); }

  void SetLastError(std::string Text, int32_t Code);
  void SetConnected(bool Value) { FConnected = Value; }
  bool IsClosed() const { return FClosed.load(); }

 private:
  friend class TQVVioAsyncResult;
  void ReceiveThread(std::shared_ptr<std::atomic<bool>> Gone);
  void StopReceiveThread();
  void RunReceive(const std::shared_ptr<TQVVioAsyncResult>& Request);
  // The read-ahead, or one raw read (into the read-ahead when Count is smaller): the count,
  // 0 at the close, -1 at the time-out.
  int32_t ReadSome(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs);
  static void CheckRange(size_t Size, int32_t Offset, int32_t Count);

  mutable TCriticalSection FLock;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FCloseFired{false};
  std::atomic<int32_t> FConnectionTimeout{cDefaultConnectionTimeout};
  std::atomic<int32_t> FReceiveTimeout{cDefaultReceiveTimeout};
  std::atomic<int32_t> FSendTimeout{0};

  // The read-ahead, and the lock of the one reader at a time.
  std::mutex FReadLock;
  std::vector<uint8_t> FReadAhead;
  size_t FAheadPos = 0;
  size_t FAheadLen = 0;
  // One writer at a time, so that the handle is not released under a send.
  std::mutex FWriteLock;

  mutable std::mutex FErrorLock;
  std::string FLastError;
  int32_t FLastErrorCode = 0;

  // The receive thread and its queue.
  std::mutex FQueueLock;
  std::condition_variable FQueueWake;
  std::deque<std::shared_ptr<TQVVioAsyncResult>> FQueue;
  std::thread FThread;
  std::atomic<bool> FStopThread{false};
  std::atomic<bool> FAsyncReceive{false};
  std::atomic<bool> FPeerEnded{false};
  // Set when the channel is destroyed on its own receive thread (from a callback): the
  // thread, which holds its own reference, then returns without touching the channel.
  std::shared_ptr<std::atomic<bool>> FGone = std::make_shared<std::atomic<bool>>(false);
};

// A channel over a connected socket descriptor.
class TQVVioSocket : public TQVVio {
 public:
  ~TQVVioSocket() override;

  // The local address the next connection binds to ("" for any).
  void SetBindAddress(std::string Address) { FBindAddress = std::move(Address); }
  const std::string& GetBindAddress() const { return FBindAddress; }

  // These use the descriptor under the channel lock, as a Close on another thread releases it
  // under that lock.
  bool SetSocketOption(int32_t Level, int32_t Name, int32_t Value);
  // shutdown(2) with How (0 receive, 1 send, 2 both).
  void ShutdownSocket(int32_t How);
  std::string GetLocalIP() const;
  int32_t GetLocalPort() const;
  std::string GetRemoteIP() const;
  int32_t GetRemotePort() const;
  int GetHandle() const;

 protected:
  TQVVioSocket() = default;
  int32_t RawRead(uint8_t* Buffer, int32_t Count, int32_t TimeoutMs) override;
  int32_t RawWrite(const uint8_t* Buffer, int32_t Count) override;
  bool RawWaitReadable(int32_t TimeoutMs) override;
  bool RawAtEnd() override;
  void DoShutdown() override;
  void DoRelease() override;

  int FSocket = -1;
  // The descriptor of a connect in progress, so that Close can wake it (under FLock).
  int FConnecting = -1;
  std::string FBindAddress;
};

// A TCP client channel, direct or through the proxy of its options.
class TQVVioTcp : public TQVVioSocket {
 public:
  // Copies ProxyOptions. UserAgent goes into an HTTP CONNECT request when it is not empty after
  // trimming.
  TQVVioTcp(const TProxyOptions& ProxyOptions, std::string UserAgent, std::string Hostname,
            int32_t Port, TIPVersion IPVersion);
  ~TQVVioTcp() override;

  // Creates the socket and binds it to the bind address at once; SocketException on failure.
  void Bind();

  const std::string& GetHostname() const { return FHostname; }
  int32_t GetPort() const { return FPort; }
  const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }

 protected:
  void DoConnect() override;

 private:
  // Connects the socket to the first reachable address of Host:Port.
  void ConnectSocket(const std::string& Host, int32_t Port);

  TProxyOptions FProxyOptions;
  std::string FUserAgent;
  std::string FHostname;
  int32_t FPort;
  TIPVersion FIPVersion;
  int FBindFamily = 0;
};

// The English text of a system error code.
std::string SystemErrorText(int Code);

}  // namespace tvx
