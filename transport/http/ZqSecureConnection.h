// The HTTP client's connections: TZqSecureConnection, a buffered, counted connection over a
// plain TCP channel or a TLS client; TZqSecureConnectionParameters, which describe one and key
// its pool; the pools with their manager and validation thread; and the small value classes
// the request and response share (version, credentials, web proxy, connection stream).
//
// Pooling: the manager keeps one pool per distinct parameter set. A pool hands out idle
// connections from a ring of MaxPoolSize slots or creates new ones while fewer than
// MaxPoolSize are out; ReturnToPool puts a connection back, Close makes the pool discard it.
// A validation thread examines the idle connections every 30 seconds. Locks: the registry
// lock alone; manager, then a pool's ring lock, then its in-use lock; the stamp lock alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "access/QVAccessOptions.h"
#include "core/CLRClasses.h"
#include "core/RtlStreams.h"
#include "core/RtlSync.h"
#include "transport/async/ZqThread.h"
#include "transport/base/ZqUtils.h"
#include "transport/tls/ZqSSLClient.h"
#include "transport/vio/ZqVio.h"
#include "transport/vio/ZqWebHandler.h"

namespace tvx {

inline constexpr TResString SZqSCConnectionActive{"zqsecureconnection.sconnectionactive",
                                                  "Secure connection is already created"};
inline constexpr TResString SZqSCInvalidInputArgs{"zqsecureconnection.sinvalidinputargs",
                                                  "Invalid input arguments"};
inline constexpr TResString SZqSCConnectionClosed{
    "zqsecureconnection.sconnectionclosed",
    "Error on data reading from the connection: \r\nAn existing connection was forcibly closed "
    "by the remote host"};
inline constexpr TResString SZqSCMaxConnectionsReached{"zqsecureconnection.smaxconnectionsreached",
                                                       "Maximum connections reached in pool"};
inline constexpr TResString SZqSCInvalidVersion{"zqsecureconnection.sinvalidversion",
                                                "Invalid version format"};

// ---- Value classes ----

class TZqVersion : public TPersistent {
 public:
  TZqVersion() = default;
  TZqVersion(int32_t AMajor, int32_t AMinor, int32_t ABuild = -1, int32_t ARevision = -1)
      : Major(AMajor), Minor(AMinor), Build(ABuild), Revision(ARevision) {}
  const char* ClassName() const noexcept override { return "TZqVersion"; }
  void AssignTo(TPersistent& Dest) const override;

  bool IsEqual(const TZqVersion& Other) const;
  // "Major.Minor", then ".Build" and ".Revision" for each that is not negative.
  std::string ToString() const;
  // "1.1" sets Major and Minor and clears Build and Revision; up to four dotted decimal
  // components of at most 134217727. A bad text raises EConvertError "Invalid version format"
  // (components read before the fault keep their new values).
  void Parse(std::string_view Text);

  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Build = -1;
  int32_t Revision = -1;
};

enum TZqWebAuthenticationType : uint8_t { watBasic, watDigest, watOther };

class TZqNetworkCredential : public TPersistent {
 public:
  const char* ClassName() const noexcept override { return "TZqNetworkCredential"; }
  void AssignTo(TPersistent& Dest) const override;

  TZqWebAuthenticationType AuthenticationType = watBasic;
  std::string Domain;
  std::string Password;
  std::string UserName;
};

class TZqWebProxy : public TPersistent {
 public:
  const char* ClassName() const noexcept override { return "TZqWebProxy"; }
  void AssignTo(TPersistent& Dest) const override;

  TZqNetworkCredential& GetCredentials() { return FCredentials; }
  const TZqNetworkCredential& GetCredentials() const { return FCredentials; }
  void SetCredentials(const TZqNetworkCredential& Value) { FCredentials.Assign(Value); }

  std::string Address;
  int32_t Port = 8080;
  TQVSocksVersion SocksVersion = svNoSocks;

 private:
  TZqNetworkCredential FCredentials;
};

// ---- Parameters ----

class TZqSecureConnectionParameters : public TPersistent {
 public:
  TZqSecureConnectionParameters() = default;
  TZqSecureConnectionParameters(const TZqSecureConnectionParameters&) = delete;
  TZqSecureConnectionParameters& operator=(const TZqSecureConnectionParameters&) = delete;
  const char* ClassName() const noexcept override { return "TZqSecureConnectionParameters"; }
  // Every field, Timeout too, and both option objects.
  void AssignTo(TPersistent& Dest) const override;

  // The pool key: everything but Timeout, the proxy's ResolveDNS and direct flag, and the TLS
  // settings that do not decide which server is accepted. Names compare ignoring case, the
  // proxy password exactly. Null is unequal.
  bool IsEqual(const TZqSecureConnectionParameters* Other) const;

  TProxyOptions ProxyOptions;
  TZqSSLClientOptions SSLOptions;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  int32_t ConnectionLifetime = 0;  // milliseconds since the last connect; 0: unlimited
  std::string ConnectionGroupName;
  std::string UserAgent;
  std::string BindAddress;
  std::string Hostname;
  int32_t Port = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  int32_t Timeout = 0;  // seconds
  bool IsSecure = false;
};

// ---- Connection ----

class TZqConnectionPool;

// A handler with identity ({Data, Code}), so that setting the same one again changes nothing.
using TZqSecureConnectionEvent = TZqMethod;

class TZqSecureConnection : public TQVWebHandler {
 public:
  // Reference count 1; Release frees it.
  static TZqSecureConnection* Create() { return new TZqSecureConnection(); }

  // Creates the channel (plain) or TLS client (secure) for Parameters; a second initialisation
  // raises "Secure connection is already created".
  void Initialize(const TZqSecureConnectionParameters& Parameters);
  // As Initialize over an open channel, which the connection takes over.
  void InitializeWithChannel(const TZqSecureConnectionParameters& Parameters,
                             std::unique_ptr<TQVVio> AChannel);
  // Opens the channel or TLS client; cancelling Token meanwhile closes the channel.
  void Connect(const TZqCancellationToken* Token = nullptr);
  // Once; a pooled connection goes to its pool, which discards it. Either way a pooled
  // connection's reference (the one GetConnection handed out) is dropped.
  void Close();
  // Once, without the pool; may come from another thread.
  void Abort();
  // Hands a pooled connection back to its pool, still open (with its reference); when the pool
  // is gone, Close.
  void ReturnToPool();
  bool CheckIsAlive();

  // ---- The channel ----
  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) override;
  bool GetConnected() override;
  void RaiseLastError() override;
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(int32_t Timeout) override;

  bool GetSecureMode() const;
  // Starts (or stops) TLS on the open TLS client.
  void SetSecureMode(bool Value);
  void ResumeSession(const TZqSSLSessionInfo* SessionInfo);
  void ResumeSessionFrom(const TZqSecureConnection* Source);
  TZqSSLSessionInfo* GetSessionInfo() const;
  void SetTimeout(int32_t Seconds);
  void SetBindAddress(const std::string& Address);
  bool SetSocketOption(int32_t Level, int32_t Name, int32_t Value);
  std::string GetLocalIP() const;
  int32_t GetLocalPort() const;
  std::string GetRemoteIP() const;
  int32_t GetRemotePort() const;
  const TZqSecureConnectionEvent& GetOnClose() const { return FOnClose; }
  void SetOnClose(TZqSecureConnectionEvent Value);
  const TZqSecureConnectionEvent& GetOnAsyncReceive() const { return FOnAsyncReceive; }
  void SetOnAsyncReceive(TZqSecureConnectionEvent Value);
  bool GetDisableCloseSocketOnShutdownAlert() const { return FDisableCloseSocketOnShutdownAlert; }
  void SetDisableCloseSocketOnShutdownAlert(bool Value);
  void Renegotiate();

  bool GetIsSecure() const { return FIsSecure; }
  bool GetIsAlive() const { return FIsAlive.load(); }
  bool GetIsClosed() const { return FIsClosed.load(); }
  uint32_t GetConnectTick() const { return FConnectTick; }
  TQVVio* GetChannel() const { return FChannel.get(); }
  TZqSSLClient* GetSSLClient() const { return FSSLClient.get(); }

  // Pool bookkeeping.
  TZqConnectionPool* GetPool() const { return FPool; }
  int32_t GetPoolVersion() const { return FPoolVersion; }

 protected:
  TZqSecureConnection() = default;
  // Closes (ignoring failures), then frees the TLS client and the channel.
  ~TZqSecureConnection() override;

 private:
  friend class TZqConnectionPool;

  // Marks the connection closed; false when it already was. Connecting, when given, gets the
  // token of a TLS client's connect in progress.
  bool MarkClosed(std::shared_ptr<TZqCancellationToken>* Connecting = nullptr);
  // The TLS client's connect, which an Abort ends through FConnecting.
  void ConnectClient(const TZqCancellationToken* Token);
  void CloseUnderlying();
  // The plain channel when it is a TCP channel.
  TQVVioTcp* Tcp() const;
  void CreateSSLClient(const TZqSecureConnectionParameters& Parameters);
  void InstallOnClose();
  void InstallOnAsyncReceive();

  TCriticalSection FLock;
  std::unique_ptr<TQVVio> FChannel;
  std::unique_ptr<TZqSSLClient> FSSLClient;
  bool FDisableCloseSocketOnShutdownAlert = false;
  bool FIsSecure = false;
  uint32_t FConnectTick = 0;
  int32_t FPoolVersion = 0;
  TZqConnectionPool* FPool = nullptr;
  uint64_t FPoolId = 0;
  std::atomic<bool> FIsAlive{false};
  std::atomic<bool> FIsClosed{false};
  std::shared_ptr<TZqCancellationToken> FConnecting;  // under FLock
  TZqSecureConnectionEvent FOnAsyncReceive;
  TZqSecureConnectionEvent FOnClose;
};

// Reads and writes a connection through its buffers; no size, no seeking.
class TZqSecureConnectionStream : public TStream {
 public:
  // Connection is required (not owned).
  explicit TZqSecureConnectionStream(TZqSecureConnection* Connection);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override { (void)NewSize; }
  int64_t GetSize() override { return 0; }

 private:
  TZqSecureConnection* FConnection;
};

// ---- Pools ----

class TZqConnectionPoolManager;

class TZqConnectionPool {
 public:
  TZqConnectionPool(TZqConnectionPoolManager& Manager,
                    const TZqSecureConnectionParameters& Parameters);
  // Clear.
  ~TZqConnectionPool();
  TZqConnectionPool(const TZqConnectionPool&) = delete;
  TZqConnectionPool& operator=(const TZqConnectionPool&) = delete;

  // An idle connection (validated first when the pool was invalidated since), else a new one
  // initialised but not connected. Blocks while MaxPoolSize connections are out, until Token
  // (when given) is cancelled: OperationCanceledException then.
  TZqSecureConnection* GetConnection(const TZqCancellationToken* Token = nullptr);
  // Takes the pool's reference back: kept idle when alive and within its lifetime (true),
  // else closed and released (false).
  bool ReturnConnection(TZqSecureConnection* Connection);
  void IncVersion() { FVersion.fetch_add(1); }
  int32_t GetVersion() const { return FVersion.load(); }
  int32_t GetTotalCount();
  int32_t GetIdleCount();
  int32_t GetInUseCount();
  // One validation pass.
  void Validate();
  // Discards every idle connection.
  void Clear();

  const TZqSecureConnectionParameters& GetParameters() const { return FParameters; }
  TCriticalSection& GetAcquireLock() { return FAcquireLock; }

 private:
  friend class TZqConnectionPoolManager;
  friend class TZqSecureConnection;

  void TakeSlot();  // in-use lock held
  void GiveSlot();
  bool TryDequeue(TZqSecureConnection*& Connection, int32_t& Stamp, bool CountAsInUse);
  void Enqueue(TZqSecureConnection* Connection, int32_t Stamp);
  void Discard(TZqSecureConnection*& Connection, bool KeepSlot);
  bool CheckLifetime(const TZqSecureConnection* Connection) const;
  bool ValidateConnection(TZqSecureConnection* Connection);
  // A handed-out connection is being destroyed without coming back: its slot is free again.
  void Forget(TZqSecureConnection* Connection);

  TZqConnectionPoolManager& FManager;
  uint64_t FId;  // distinct over the process's lifetime
  TZqSecureConnectionParameters FParameters;
  TCriticalSection FAcquireLock;
  int32_t FRefCount = 0;  // manager lock
  std::vector<TZqSecureConnection*> FConnections;
  std::vector<int32_t> FStamps;
  int32_t FIdleCount = 0;
  int32_t FHeadIndex = 0;
  int32_t FTailIndex = 0;
  int32_t FReturnCounter = 0;
  int32_t FHistory[8] = {};
  int32_t FExcessIdle = 0;
  std::atomic<int32_t> FVersion{0};
  TCriticalSection FRingLock;
  std::mutex FInUseLock;
  std::condition_variable FCapacity;  // signalled when InUseCount drops below MaxPoolSize
  TCriticalSection FStampLock;
  int32_t FInUseCount = 0;
  int32_t FCapacityCount;  // MaxPoolSize, at least 1
};

// Creates the connections of a pool; the default creates one and initialises it with the
// pool's parameters.
using TZqConnectionFactory =
    std::function<TZqSecureConnection*(const TZqSecureConnectionParameters& Parameters)>;
// The millisecond tick the pool measures lifetimes and passes with.
using TZqTickSource = uint32_t (*)();

class TZqConnectionPoolManager {
 public:
  static constexpr uint32_t cValidateInterval = 30000;  // ms between passes

  // A connection for Parameters from the default manager's pool, the manager created on first
  // use. A cancelled Token ends a wait for room in a full pool.
  static TZqSecureConnection* GetConnection(const TZqSecureConnectionParameters& Parameters,
                                            const TZqCancellationToken* Token = nullptr);
  // Discards the idle connections of every pool of the default manager.
  static void Clear();
  // Stops and joins the validation thread and frees every pool (library unload). Connections
  // handed out before skip the pool afterwards.
  static void Finalize();

  // Test hooks: one validation pass over the default manager's pools, as the thread runs it;
  // the number of pools; the tick source (null: GetTickCount); the connection factory (empty:
  // the default).
  static void RunValidationPass();
  static int32_t GetPoolCount();
  static void SetTickSource(TZqTickSource Source);
  static uint32_t Tick();
  static void SetConnectionFactory(TZqConnectionFactory Factory);

  TZqConnectionPoolManager();
  ~TZqConnectionPoolManager();
  TZqConnectionPoolManager(const TZqConnectionPoolManager&) = delete;
  TZqConnectionPoolManager& operator=(const TZqConnectionPoolManager&) = delete;

  TZqConnectionPool* GetPool(const TZqSecureConnectionParameters& Parameters);
  void ReleasePool(TZqConnectionPool* Pool);
  void ClearPools();
  // Validates every pool (a failing pool does not stop the others) and frees the pools that
  // are empty and not being acquired from; false when the thread was asked to stop.
  bool ValidatePools();

  // Keeps the pool that handed out a connection under Id from being freed until UnpinPool;
  // false, with nothing pinned, when that pool is gone or going.
  static bool PinPool(const TZqConnectionPool* Pool, uint64_t Id);
  static void UnpinPool(uint64_t Id);

 private:
  void Execute();
  void Stop();

  std::vector<std::unique_ptr<TZqConnectionPool>> FPools;
  TCriticalSection FLock;
  std::condition_variable_any FPoolReleased;  // a pool's RefCount went down
  std::mutex FStopLock;
  std::condition_variable FStopWake;
  bool FStopped = false;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

}  // namespace tvx
