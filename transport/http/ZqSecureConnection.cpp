// Secure connections: the value classes, the parameter set and its key comparison, and the
// connection over a plain channel or a TLS client.
#include "transport/http/ZqSecureConnection.h"

#include "core/RtlStrings.h"
#include "transport/tls/ZqLayers.h"

namespace tvx {

namespace {

// Raises a copy of a stored exception, keeping the classes callers tell apart.
[[noreturn]] void ThrowCopy(const Exception& E) {
  // The casts also match derived classes, so a more specific class has to be tested ahead of its
  // base. The class is named in each throw because throwing E itself would slice the copy down to
  // Exception, its static type.
  if (auto* a = dynamic_cast<const EZqAlertError*>(&E)) throw EZqAlertError(*a);
  if (auto* z = dynamic_cast<const EZqError*>(&E)) throw EZqError(*z);
  if (auto* s = dynamic_cast<const SocketException*>(&E)) throw SocketException(*s);
  if (auto* c = dynamic_cast<const OperationCanceledException*>(&E))
    throw OperationCanceledException(*c);
  // Any other class arrives as a plain Exception with just its message, so a handler for that
  // class will not catch it.
  throw Exception(E.Message);
}

// Data must be the TQVVio pointer itself, as FChannel.get() gives it. A pointer to a derived class
// turned into void* would not be adjusted by this cast.
void CloseChannelProc(void* Data) { static_cast<TQVVio*>(Data)->Close(); }
void CancelTokenProc(void* Data) { static_cast<TZqCancellationToken*>(Data)->Cancel(); }

}  // namespace

// ---- TZqVersion ----

void TZqVersion::AssignTo(TPersistent& Dest) const {
  // Copies from this object into Dest. A destination of another class is left to the base class.
  auto* d = dynamic_cast<TZqVersion*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->Major = Major;
  d->Minor = Minor;
  d->Build = Build;
  d->Revision = Revision;
}

bool TZqVersion::IsEqual(const TZqVersion& Other) const {
  return Major == Other.Major && Minor == Other.Minor && Build == Other.Build &&
         Revision == Other.Revision;
}

std::string TZqVersion::ToString() const {
  std::string s = std::to_string(Major) + "." + std::to_string(Minor);
  if (Build >= 0) s += "." + std::to_string(Build);
  if (Revision >= 0) s += "." + std::to_string(Revision);
  return s;
}

void TZqVersion::Parse(std::string_view Text) {
  // The limit is checked after each digit and keeps the next step inside int32_t: at worst
  // 134217727 * 10 + 9 = 1342177279, below 2147483647.
  constexpr int32_t cMaxComponent = 0x7FFFFFF;
  auto fail = [] { throw EConvertError(SZqSCInvalidVersion); };
  // The index c selects the field that the number being read will go to. For "1.1" the dot stores
  // 1 in Major and moves c to 1, and the end of the text stores 1 in Minor.
  int32_t* parts[] = {&Major, &Minor, &Build, &Revision};
  int c = 0;
  int32_t v = 0;
  for (char ch : Text) {
    if (ch == '.') {
      // A fourth dot would start a fifth component. In "1.2.3.4.5" it fails here, with Major,
      // Minor and Build already overwritten and Revision untouched.
      if (c >= 3) fail();
      *parts[c++] = v;
      v = 0;
      continue;
    }
    if (ch < '0' || ch > '9') fail();
    v = v * 10 + (ch - '0');
    if (v > cMaxComponent) fail();
  }
  // Text without a dot, the empty text included, is refused before anything is stored.
  if (c == 0) fail();
  *parts[c] = v;
  // Components the text did not give are reset, so values from an earlier Parse do not linger:
  // "1.1" ends with c = 1 and clears both, "1.1.5" with c = 2 and clears Revision alone.
  if (c == 1) Build = -1;
  if (c <= 2) Revision = -1;
}

// ---- TZqNetworkCredential, TZqWebProxy ----

void TZqNetworkCredential::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqNetworkCredential*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->AuthenticationType = AuthenticationType;
  d->Domain = Domain;
  d->Password = Password;
  d->UserName = UserName;
}

void TZqWebProxy::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqWebProxy*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  d->Address = Address;
  d->Port = Port;
  d->SocksVersion = SocksVersion;
  // The credentials are a member held by value, so the destination keeps its own object and
  // receives the contents.
  d->FCredentials.Assign(FCredentials);
}

// ---- TZqSecureConnectionParameters ----

void TZqSecureConnectionParameters::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqSecureConnectionParameters*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  // Self-assignment stops here, before the option objects would be assigned onto themselves.
  if (d == this) return;
  d->ProxyOptions.Assign(ProxyOptions);
  d->SSLOptions.Assign(SSLOptions);
  d->MinPoolSize = MinPoolSize;
  d->MaxPoolSize = MaxPoolSize;
  d->ConnectionLifetime = ConnectionLifetime;
  d->ConnectionGroupName = ConnectionGroupName;
  d->UserAgent = UserAgent;
  d->BindAddress = BindAddress;
  d->Hostname = Hostname;
  d->Port = Port;
  d->IPVersion = IPVersion;
  d->Timeout = Timeout;
  d->IsSecure = IsSecure;
}

bool TZqSecureConnectionParameters::IsEqual(const TZqSecureConnectionParameters* Other) const {
  // A field added to this class has to be weighed here too. If it affects how a connection is
  // opened but is not compared, requests that differ in it will count as equal and can share
  // connections.
  if (!Other) return false;
  const TProxyOptions& p = ProxyOptions;
  const TProxyOptions& q = Other->ProxyOptions;
  // A connection opened with weaker TLS checks or other client certificates must not serve
  // a request that asked for stricter ones, and a proxy password is a secret, not a name.
  return MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifetime == Other->ConnectionLifetime &&
         AnsiSameText(ConnectionGroupName, Other->ConnectionGroupName) &&
         AnsiSameText(BindAddress, Other->BindAddress) && AnsiSameText(Hostname, Other->Hostname) &&
         Port == Other->Port && IPVersion == Other->IPVersion &&
         AnsiSameText(p.Hostname, q.Hostname) && p.Port == q.Port &&
         AnsiSameText(p.Username, q.Username) && p.Password == q.Password &&
         p.SocksVersion == q.SocksVersion && AnsiSameText(UserAgent, Other->UserAgent) &&
         IsSecure == Other->IsSecure && SSLOptions.SameSecurity(Other->SSLOptions);
}

// ---- TZqSecureConnection ----

namespace {

// Holds a connection's pool alive across one call into it (the call may free the connection).
class TPoolPin {
 public:
  // The pool is identified by pointer and Id together. A freed pool's address can be used again,
  // but its Id is not, so a stale FPool does not pass for a newer pool.
  TPoolPin(const TZqConnectionPool* Pool, uint64_t Id)
      : FId(Id), FPinned(TZqConnectionPoolManager::PinPool(Pool, Id)) {}
  // Unpins through the stored Id and reads nothing from the connection, which may have been freed
  // during the pinned call.
  ~TPoolPin() {
    if (FPinned) TZqConnectionPoolManager::UnpinPool(FId);
  }
  // A copy would unpin the same pool a second time.
  TPoolPin(const TPoolPin&) = delete;
  TPoolPin& operator=(const TPoolPin&) = delete;
  explicit operator bool() const { return FPinned; }

 private:
  uint64_t FId;
  bool FPinned;
};

}  // namespace

TZqSecureConnection::~TZqSecureConnection() {
  try {
    // A handed-out connection that is freed without coming back frees its pool slot.
    if (FPool) {
      // FPool may point to a pool that is already gone, so it is not dereferenced unless the pin
      // succeeds.
      TPoolPin pin(FPool, FPoolId);
      if (pin) FPool->Forget(this);
    }
    FPool = nullptr;
    // After an earlier Close or Abort, MarkClosed returns false and the channel is not closed a
    // second time.
    if (MarkClosed()) CloseUnderlying();
  } catch (...) {
    // Freeing never fails; the resources go below.
  }
  FSSLClient.reset();
  FChannel.reset();
}

void TZqSecureConnection::Initialize(const TZqSecureConnectionParameters& Parameters) {
  // One object gets one channel or client for its life. Close leaves them allocated, so a closed
  // connection is reopened with Connect, not with another Initialize.
  if (FChannel || FSSLClient) throw Exception(SZqSCConnectionActive);
  FIsClosed = false;
  TCriticalSectionGuard lock(FLock);
  FIsSecure = Parameters.IsSecure;
  if (FIsSecure)
    CreateSSLClient(Parameters);
  else
    FChannel =
        std::make_unique<TQVVioTcp>(Parameters.ProxyOptions, Parameters.UserAgent,
                                    Parameters.Hostname, Parameters.Port, Parameters.IPVersion);
  // These two act on whichever of FSSLClient and FChannel exists, so they have to follow its
  // creation; earlier they would do nothing.
  SetTimeout(Parameters.Timeout);
  SetBindAddress(Parameters.BindAddress);
}

void TZqSecureConnection::InitializeWithChannel(const TZqSecureConnectionParameters& Parameters,
                                                std::unique_ptr<TQVVio> AChannel) {
  if (!AChannel) throw Exception(SZqSCInvalidInputArgs);
  if (FChannel || FSSLClient) throw Exception(SZqSCConnectionActive);
  FIsClosed = false;
  TCriticalSectionGuard lock(FLock);
  FIsSecure = Parameters.IsSecure;
  if (FIsSecure) {
    // The client has to exist before the channel can be attached to it. Ownership of AChannel
    // moves on, and FChannel stays empty for a secure connection.
    CreateSSLClient(Parameters);
    TZqSSLClientUtils::AttachVio(*FSSLClient, std::move(AChannel));
  } else {
    FChannel = std::move(AChannel);
  }
  // Parameters.BindAddress is not applied here, since the channel handed in is already open and a
  // local address is bound before connecting.
  SetTimeout(Parameters.Timeout);
}

void TZqSecureConnection::CreateSSLClient(const TZqSecureConnectionParameters& Parameters) {
  if (FSSLClient) throw Exception(SZqSCConnectionActive);
  // The client is configured in a local pointer and stored once complete. If a setter throws,
  // FSSLClient stays empty and the connection can still be initialised.
  auto client = std::make_unique<TZqSSLClient>();
  client->SetHostName(Parameters.Hostname);
  client->SetPort(Parameters.Port);
  client->SetIPVersion(Parameters.IPVersion);
  client->SetEventsCallMode(TZqEventCallMode::ecDirectly);
  client->SetDisableCloseSocketOnShutdownAlert(FDisableCloseSocketOnShutdownAlert);
  client->SetProxyOptions(Parameters.ProxyOptions);
  client->AssignClientOptions(Parameters.SSLOptions);
  FSSLClient = std::move(client);
  // Handlers may have been set before the client existed. Both calls look at FSSLClient to find
  // their target, so they come after the move above.
  InstallOnClose();
  InstallOnAsyncReceive();
}

void TZqSecureConnection::Connect(const TZqCancellationToken* Token) {
  // The stamp is taken before the connect starts, so the time spent connecting counts towards the
  // connection's lifetime.
  FConnectTick = TZqConnectionPoolManager::Tick();
  {
    // Connecting again reopens a closed connection; an Abort from now on ends this connect.
    TCriticalSectionGuard lock(FLock);
    FIsClosed = false;
  }
  if (FSSLClient) {
    ConnectClient(Token);
  } else if (FChannel) {
    auto* token = const_cast<TZqCancellationToken*>(Token);
    // The registration holds a raw channel pointer. It is removed on success and on failure alike,
    // so a later cancellation does not close a channel that is in normal use.
    if (token) token->Register(&CloseChannelProc, FChannel.get());
    try {
      FChannel->Connect();
    } catch (...) {
      if (token) token->Unregister(&CloseChannelProc, FChannel.get());
      throw;
    }
    if (token) token->Unregister(&CloseChannelProc, FChannel.get());
    // A token cancelled before the connect began closed the channel ahead of it.
    if (token && token->IsCancellationRequested()) {
      FChannel->Close();
      token->ThrowIfCancellationRequested();
    }
  }
  {
    // Testing FIsClosed and setting FIsAlive under one lock settles the race with Abort. Either
    // Abort marked the connection first and the code below closes it, or the connection becomes
    // alive first and Abort then clears that flag itself.
    TCriticalSectionGuard lock(FLock);
    if (!FIsClosed) {
      FIsAlive = true;
      return;
    }
  }
  // Aborted while connecting: what the connect opened is closed here, on its own thread.
  CloseUnderlying();
  throw SocketException(SZqSCConnectionClosed, 0);
}

void TZqSecureConnection::ConnectClient(const TZqCancellationToken* Token) {
  // The TLS client is no one's to disconnect from another thread until its connect returns:
  // an Abort meanwhile cancels this token instead, which closes the channel under the connect.
  // The caller's token cancels it too.
  auto aborting = std::make_shared<TZqCancellationToken>();
  auto* outer = const_cast<TZqCancellationToken*>(Token);
  // The destructor undoes the publishing on return and on exception. This object is declared after
  // aborting and so is destroyed first, which keeps Inner valid while it is unregistered.
  struct TPublished {
    TZqSecureConnection& Owner;
    TZqCancellationToken* Outer;
    TZqCancellationToken* Inner;
    ~TPublished() {
      if (Outer) Outer->Unregister(&CancelTokenProc, Inner);
      TCriticalSectionGuard lock(Owner.FLock);
      Owner.FConnecting.reset();
    }
  };
  {
    // From here until TPublished is destroyed, Abort finds this token through MarkClosed. Abort
    // holds its own shared reference, so it may call Cancel even after this function has returned.
    TCriticalSectionGuard lock(FLock);
    FConnecting = aborting;
  }
  TPublished published{*this, outer, aborting.get()};
  // Registration comes after TPublished exists, so FConnecting is cleared even if Register throws.
  if (outer) outer->Register(&CancelTokenProc, aborting.get());
  FSSLClient->Connect(aborting.get());
}

// Test and set happen under one lock, so of several threads closing at once just one gets true and
// does the closing. FConnecting is copied in the same section, so that caller sees the connect in
// progress at the moment of closing.
bool TZqSecureConnection::MarkClosed(std::shared_ptr<TZqCancellationToken>* Connecting) {
  TCriticalSectionGuard lock(FLock);
  if (FIsClosed) return false;
  FIsClosed = true;
  FIsAlive = false;
  if (Connecting) *Connecting = FConnecting;
  return true;
}

// Closes without freeing: both pointers stay set, so Connect can open the same object again. It
// takes no lock; callers go through MarkClosed first, except Connect, which calls it after finding
// the connection marked closed.
void TZqSecureConnection::CloseUnderlying() {
  if (FSSLClient)
    FSSLClient->Disconnect();
  else if (FChannel)
    FChannel->Close();
}

void TZqSecureConnection::Close() {
  if (!MarkClosed()) return;
  if (TZqConnectionPool* pool = FPool) {
    // The pin covers the whole branch, so the pool outlives both calls even if it is being cleared
    // elsewhere.
    if (TPoolPin pin(pool, FPoolId); pin) {
      // A connection closed instead of returned casts doubt on the idle ones. Raising the version
      // makes the pool validate them before handing them out. MarkClosed has already cleared
      // FIsAlive, which is why the pool will not keep this one.
      pool->IncVersion();
      // The pool discards it: this object may be gone when the call returns.
      pool->ReturnConnection(this);
      return;
    }
    // The pool went first (cleared or unloaded): drop the reference it would have dropped.
    FPool = nullptr;
    // The order matters: Release may free this object, so the channel is closed before it and no
    // member is touched after it.
    CloseUnderlying();
    Release();
    return;
  }
  CloseUnderlying();
}

void TZqSecureConnection::Abort() {
  std::shared_ptr<TZqCancellationToken> connecting;
  // FPool and the pool's reference are left as they are. An aborted connection still belongs to
  // whoever holds it.
  if (!MarkClosed(&connecting)) return;
  // A TLS client still connecting is ended through its token; its connect closes it.
  if (connecting)
    connecting->Cancel();
  else
    CloseUnderlying();
}

void TZqSecureConnection::ReturnToPool() {
  TZqConnectionPool* pool = FPool;
  // A connection without a pool is left open and keeps its reference.
  if (!pool) return;
  TPoolPin pin(pool, FPoolId);
  if (pin)
    pool->ReturnConnection(this);
  else
    Close();  // no pool to keep it: closed and its reference dropped
}

// Asks the socket or TLS client for its state and stores the answer in FIsAlive, which can
// therefore turn false without a Close.
bool TZqSecureConnection::CheckIsAlive() {
  bool alive;
  if (FIsSecure)
    alive = !FIsClosed && FSSLClient && FSSLClient->GetConnected();
  else
    alive = !FIsClosed && FChannel && FChannel->GetConnected();
  FIsAlive = alive;
  return alive;
}

bool TZqSecureConnection::GetConnected() {
  // This tests just that a channel or client exists and is not marked closed. It is already true
  // after Initialize, before any Connect, and stays true when the peer drops the link;
  // CheckIsAlive asks the channel itself.
  return !FIsClosed && (FIsSecure ? FSSLClient != nullptr : FChannel != nullptr);
}

int32_t TZqSecureConnection::Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  // A connection without its client or channel reports 0 bytes and raises nothing. The error test
  // below covers the plain channel: with Count 100, 60 bytes written and an error code set it
  // throws, while the same 60 bytes with code 0 are returned as a short write.
  if (FIsSecure) return FSSLClient ? FSSLClient->Write(Buffer, Offset, Count) : 0;
  if (!FChannel) return 0;
  int32_t n = FChannel->Write(Buffer, Offset, Count);
  // The last error may be an earlier read's time-out: only a short write is a failure.
  if (n < Count && FChannel->GetLastErrorCode() != 0)
    throw SocketException(FChannel->GetLastError(), FChannel->GetLastErrorCode());
  return n;
}

int32_t TZqSecureConnection::ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (FIsSecure) return FSSLClient ? FSSLClient->ReadNoWait(Buffer, Offset, Count) : 0;
  return FChannel ? FChannel->ReadNoWait(Buffer, Offset, Count) : 0;
}

bool TZqSecureConnection::WaitForData(int32_t Timeout) {
  // The inherited check comes first, and a true from it ends the call without touching the
  // channel.
  if (TQVWebHandler::WaitForData(Timeout)) return true;
  if (FIsSecure) return FSSLClient && FSSLClient->WaitForData(Timeout);
  return FChannel && FChannel->GetConnected() && FChannel->WaitForData(Timeout);
}

// Does not return normally: every path ends in a throw. Without a stored error, the general
// "connection closed" exception at the end is raised.
void TZqSecureConnection::RaiseLastError() {
  if (FIsSecure) {
    if (FSSLClient)
      if (const Exception* e = FSSLClient->GetLastException()) ThrowCopy(*e);
  } else if (FChannel && !FChannel->GetLastError().empty()) {
    throw SocketException(FChannel->GetLastError(), FChannel->GetLastErrorCode());
  }
  throw SocketException(SZqSCConnectionClosed, 0);
}

bool TZqSecureConnection::GetSecureMode() const {
  // FIsSecure says that a TLS client is in use, not that TLS has started on it. The client's own
  // flag decides that, and SetSecureMode changes it.
  return FIsSecure && FSSLClient && FSSLClient->GetIsSecure();
}

void TZqSecureConnection::SetSecureMode(bool Value) {
  if (!FIsSecure || !FSSLClient) throw EZqError(TZqErrorCode::seConnectionNotSecure);
  FSSLClient->SetIsSecure(Value);
}

void TZqSecureConnection::ResumeSession(const TZqSSLSessionInfo* SessionInfo) {
  if (!SessionInfo) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!FSSLClient) throw EZqError(TZqErrorCode::seConnectionNotSecure);
  FSSLClient->ResumeSession(SessionInfo);
}

void TZqSecureConnection::ResumeSessionFrom(const TZqSecureConnection* Source) {
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!FSSLClient) throw EZqError(TZqErrorCode::seConnectionNotSecure);
  if (!Source->FSSLClient) throw EZqError(TZqErrorCode::seSourceConnectionNotSecure);
  const TZqSSLSessionInfo* s = Source->FSSLClient->GetSessionInfo();
  // Having nothing to resume is not an error. The call returns and this connection goes on without
  // a session to resume.
  if (!s) return;
  if (s->Protocol == TZqSSLProtocol::spTls13) {
    // TLS 1.3 resumes through tickets, so a session without one is of no use. Earlier versions
    // need a session ID or the ticket extension: an empty SessionId is accepted when the source's
    // ClientHello carried that extension.
    if (s->GetTickets().GetCount() == 0) return;
  } else if (!Source->FSSLClient->GetClientHelloExtensions().Find<TTLSSessionTicketExtension>() &&
             s->SessionId.empty()) {
    return;
  }
  FSSLClient->ResumeSession(s);
}

TZqSSLSessionInfo* TZqSecureConnection::GetSessionInfo() const {
  return FSSLClient ? FSSLClient->GetSessionInfo() : nullptr;
}

// The value is not remembered here. Before initialisation the call has no effect, and Initialize
// applies Parameters.Timeout.
void TZqSecureConnection::SetTimeout(int32_t Seconds) {
  if (FSSLClient)
    FSSLClient->SetTimeout(Seconds);
  else if (FChannel)
    FChannel->SetTimeout(Seconds);
}

void TZqSecureConnection::SetBindAddress(const std::string& Address) {
  // An empty address means no explicit binding. On a plain TCP channel a given address is bound at
  // once, so this has to run before Connect; a channel of another kind ignores it.
  if (Address.empty()) return;
  if (FSSLClient) {
    FSSLClient->SetBindAddress(Address);
  } else if (TQVVioTcp* tcp = Tcp()) {
    tcp->SetBindAddress(Address);
    tcp->Bind();
  }
}

bool TZqSecureConnection::SetSocketOption(int32_t Level, int32_t Name, int32_t Value) {
  if (FSSLClient) return FSSLClient->SetSocketOption(Level, Name, Value);
  if (TQVVioTcp* tcp = Tcp()) return tcp->SetSocketOption(Level, Name, Value);
  return false;
}

// Null both before initialisation and when the channel is not TCP. The address getters then answer
// with an empty string or port 0.
TQVVioTcp* TZqSecureConnection::Tcp() const { return dynamic_cast<TQVVioTcp*>(FChannel.get()); }

std::string TZqSecureConnection::GetLocalIP() const {
  if (FSSLClient) return FSSLClient->GetLocalIP();
  return Tcp() ? Tcp()->GetLocalIP() : std::string();
}

int32_t TZqSecureConnection::GetLocalPort() const {
  if (FSSLClient) return FSSLClient->GetLocalPort();
  return Tcp() ? Tcp()->GetLocalPort() : 0;
}

std::string TZqSecureConnection::GetRemoteIP() const {
  if (FSSLClient) return FSSLClient->GetRemoteIP();
  return Tcp() ? Tcp()->GetRemoteIP() : std::string();
}

int32_t TZqSecureConnection::GetRemotePort() const {
  if (FSSLClient) return FSSLClient->GetRemotePort();
  return Tcp() ? Tcp()->GetRemotePort() : 0;
}

void TZqSecureConnection::InstallOnClose() {
  // The lambdas capture a copy of the handler, not this object, so a changed FOnClose takes effect
  // once this runs again. Without a handler an empty event is installed, not a lambda that would
  // call an empty method.
  TZqSecureConnectionEvent handler = FOnClose;
  if (FSSLClient) {
    FSSLClient->AfterDisconnect =
        handler ? TZqSSLClientNotifyEvent([handler](TZqSSLClient&) { handler(); })
                : TZqSSLClientNotifyEvent();
  } else if (FChannel) {
    FChannel->OnClose =
        handler ? TQVVio::TNotifyEvent([handler](TQVVio&) { handler(); }) : TQVVio::TNotifyEvent();
  }
}

void TZqSecureConnection::SetOnClose(TZqSecureConnectionEvent Value) {
  FOnClose = Value;
  InstallOnClose();
}

void TZqSecureConnection::InstallOnAsyncReceive() {
  TZqSecureConnectionEvent handler = FOnAsyncReceive;
  if (FSSLClient) {
    FSSLClient->SetOnAsyncReceive(
        handler ? TZqSSLClientNotifyEvent([handler](TZqSSLClient&) { handler(); })
                : TZqSSLClientNotifyEvent());
  } else if (FChannel) {
    FChannel->OnDataArrived =
        handler ? TQVVio::TNotifyEvent([handler](TQVVio&) { handler(); }) : TQVVio::TNotifyEvent();
    // Switched on after the handler is in place, so the first arrival finds it, and switched off
    // when the handler is empty.
    FChannel->SetAsyncReceive(static_cast<bool>(handler));
  }
}

void TZqSecureConnection::SetOnAsyncReceive(TZqSecureConnectionEvent Value) {
  // Setting the same handler again returns early and does not restart asynchronous receiving on
  // the channel.
  if (Value == FOnAsyncReceive) return;
  FOnAsyncReceive = Value;
  InstallOnAsyncReceive();
}

void TZqSecureConnection::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  if (Value == FDisableCloseSocketOnShutdownAlert) return;
  // Kept even when no client exists yet; CreateSSLClient passes it to the client it builds.
  FDisableCloseSocketOnShutdownAlert = Value;
  if (FSSLClient) FSSLClient->SetDisableCloseSocketOnShutdownAlert(Value);
}

void TZqSecureConnection::Renegotiate() {
  // Does nothing on a plain connection.
  if (FSSLClient) FSSLClient->Renegotiate();
}

// ---- TZqSecureConnectionStream ----

TZqSecureConnectionStream::TZqSecureConnectionStream(TZqSecureConnection* Connection)
    : FConnection(Connection) {
  if (!FConnection) throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

int64_t TZqSecureConnectionStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // The buffers count in int32_t, so one call moves at most 2147483647 bytes. The result may be
  // smaller than Count, and the caller has to loop for the rest.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
  return FConnection->ReadBuffered(std::span<uint8_t>(static_cast<uint8_t*>(Buffer), n), 0, n);
}

int64_t TZqSecureConnectionStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
  FConnection->WriteBuffered(std::span<const uint8_t>(static_cast<const uint8_t*>(Buffer), n), 0,
                             n);
  // Returns the clamped count: of 3000000000 bytes, 2147483647 are written and the caller still
  // has 852516353 to pass in.
  return n;
}

int64_t TZqSecureConnectionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  (void)Offset, (void)Origin;
  // The position is reported as 0 for any request, so callers cannot use Seek to learn how much
  // was read or written.
  return 0;
}

}  // namespace tvx
