// Secure connections: the common plain/secure switch, the socket over a channel and the
// connection over two data callbacks.
#include "transport/tls/ZqSecureSocket.h"

#include <atomic>
#include <limits>

#include "core/QVFunctionsDate.h"
#include "transport/tls/ZqClientHandshakeLayer.h"
#include "transport/tls/ZqServerHandshakeLayer.h"
#include "transport/tls/ZqSocketController.h"

namespace tvx {

namespace {

// Constant-initialised: no constructor runs at load.
std::atomic<TZqHttpTunnelFactory> GHttpTunnelFactory{nullptr};

// Raised both when no factory is registered and when the registered factory returns null.
constexpr TResString SHttpTunnelNotRegistered{"zqsecuresocket.shttptunnelnotregistered",
                                              "The HTTP tunnel channel is not available"};

// A copy of the exception behind Error, as the library's own class where it is one.
std::unique_ptr<Exception> CopyOf(const std::exception_ptr& Error) {
  // Null stays null, so keeping a null error empties the stored one. Rethrowing a null
  // exception_ptr is not allowed, hence the check first.
  if (!Error) return nullptr;
  try {
    std::rethrow_exception(Error);
  } catch (const Exception& e) {
    return CloneException(e);
  } catch (const std::exception& e) {
    return std::make_unique<Exception>(e.what());
  } catch (...) {
    // Something thrown that is neither exception class carries no text to copy, so it gets the
    // general internal-error message.
    return std::make_unique<Exception>(SZqInternalError);
  }
}

}  // namespace

// ---- TCustomSecureConnection ----

TCustomSecureConnection::~TCustomSecureConnection() { FreeController(); }

// The returned copy holds a reference: the controller stays alive for the caller even if another
// thread's PublishController drops it in the meantime.
std::shared_ptr<TSecureController> TCustomSecureConnection::ControllerRef() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FController;
}

void TCustomSecureConnection::PublishController(std::shared_ptr<TSecureController> Controller) {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    // After the swap the by-value parameter holds the old controller. It outlives the inner block,
    // so the lock is already released when that reference goes.
    FController.swap(Controller);
  }
  // The replaced controller's destructor closes it: outside the lock, as it calls back.
}

// Also run by the derived destructors, while their WriteToTarget, ReadFromSource and DoClose can
// still be reached by the controller's hooks. The base destructor's call then finds no controller
// and returns.
void TCustomSecureConnection::FreeController() {
  std::shared_ptr<TSecureController> c = ControllerRef();
  if (!c) return;
  // The controller's destructor closes; its handler must not reach a half-destroyed owner.
  c->SetOnClose(nullptr);
  PublishController(nullptr);
}

// Both values are widened before the addition, so the sum cannot overflow int32_t. With Size 10,
// Offset 8 and Count 3 give 11 and raise; Offset 10 with Count 0 passes.
void TCustomSecureConnection::CheckRange(size_t Size, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Size)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

void TCustomSecureConnection::KeepException(std::exception_ptr Error) {
  SetLastException(CopyOf(Error));
}

void TCustomSecureConnection::SetLastException(std::unique_ptr<Exception> Error) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FLastException.swap(Error);
  // The previous one goes after the lock is released (Error is destroyed after the guard).
}

// Runs Action and passes its result through, void included. An exception is copied for
// GetLastException and then rethrown unchanged, so the caller still sees the original.
template <typename F>
auto TCustomSecureConnection::Guarded(F&& Action) -> decltype(Action()) {
  try {
    return Action();
  } catch (...) {
    KeepException(std::current_exception());
    throw;
  }
}

void TCustomSecureConnection::AssignSecurityOptions(const TZqSecurityOptions& Options) {
  FSecurityOptions.Assign(Options);
}

void TCustomSecureConnection::SetIsSecure(bool Value) {
  if (Value == FIsSecure) return;
  // The handshake comes before the flag: if it raises, FIsSecure stays False. Without a connection
  // only the flag changes, and Connect starts the handshake later. Switching to False leaves the
  // controller in place.
  if (Value && GetConnected()) StartHandshake();
  FIsSecure = Value;
}

// FTimeout is in seconds, the security options take milliseconds. Zero and negative values mean
// cMaxTimeout. The product is formed in 64 bits and capped: 30 becomes 30000, unless cMaxTimeout
// is lower.
void TCustomSecureConnection::SetTimeout(int32_t Seconds) {
  const int32_t value = Seconds <= 0 ? cMaxTimeout : Seconds;
  if (value == FTimeout) return;
  FTimeout = value;
  const int64_t ms = int64_t{value} * 1000;
  FSecurityOptions.Timeout = ms > cMaxTimeout ? cMaxTimeout : static_cast<int32_t>(ms);
}

void TCustomSecureConnection::StartHandshake() {
  // An existing controller keeps its hooks and is connected anew. If that fails the error is kept,
  // but the controller stays, unlike after a failed first handshake below.
  if (FController) {
    Guarded([&] { FController->ResetAndConnect(); });
    return;
  }
  ClearLastException();
  const THandshakeLayerClass& layerClass =
      FSecurityOptions.ConnectionEnd == TZqSSLConnectionEnd::ceServer
          ? TServerHandshakeLayer::Class()
          : ClientHandshakeLayerClass();
  // Complete before it is published: a Close from another thread may use it at once.
  std::shared_ptr<TSecureController> controller = CreateController(layerClass);
  TSecureController& c = *controller;
  // The hooks capture a bare this, so the controller must not call them once the connection is
  // gone; the destructors free it for that reason.
  c.OnSendData = [this](const uint8_t* B, int32_t O, int32_t C) { WriteToTarget(B, O, C); };
  c.OnReceiveData = [this](uint8_t* B, int32_t O, int32_t C) { return ReadFromSource(B, O, C); };
  c.OnClose = [this](TSecureController*) { DoClose(); };
  // The lambda holds its own copy of the handler, so a later change of FOnAsyncReceive has to be
  // installed again, as SetOnAsyncReceive does.
  if (FOnAsyncReceive)
    c.SetOnDataReceived([this, h = FOnAsyncReceive](TReceiveBuffer*) { h(this); });
  // Published before Connect, so that a Close from another thread during the handshake finds this
  // controller through ControllerRef.
  PublishController(controller);
  try {
    c.Connect();
  } catch (...) {
    // Copied before the controller is dropped, so GetLastException can still report why the
    // handshake failed.
    KeepException(std::current_exception());
    // The error the controller kept is the exception this thread is handling; it goes here,
    // not with the controller on another thread (the runtime's count of its references is
    // not visible to the thread sanitizer).
    try {
      c.RaiseLastException();
    } catch (...) {
      // Dropped: the caller gets the error in flight.
    }
    // A failed handshake leaves no controller; closing it closes the transport too. A Close
    // from another thread that is still running on it keeps it until that Close returns.
    PublishController(nullptr);
    // Releases the local reference too. If no other thread holds one, the controller is destroyed
    // here, before the error travels on to the caller.
    controller.reset();
    throw;
  }
}

void TCustomSecureConnection::SetOnAsyncReceive(TZqConnectionEvent Handler) {
  FOnAsyncReceive = std::move(Handler);
  // Without a controller the handler is only stored; StartHandshake installs it on the controller
  // it creates.
  if (!FController) return;
  if (FOnAsyncReceive)
    FController->SetOnDataReceived([this, h = FOnAsyncReceive](TReceiveBuffer*) { h(this); });
  else
    FController->SetOnDataReceived(nullptr);
}

int32_t TCustomSecureConnection::Write(std::span<const uint8_t> Buffer, int32_t Offset,
                                       int32_t Count) {
  // Outside Guarded: a bad range raises but is not kept as the last exception.
  CheckRange(Buffer.size(), Offset, Count);
  if (!FIsSecure) {
    WriteToTarget(Buffer.data(), Offset, Count);
    return Count;
  }
  ClearLastException();
  return Guarded([&] {
    // Thrown inside Guarded, so a missing connection is also recorded for GetLastException.
    if (!GetConnected() || !FController) throw SocketException(SZqSocketErr, 0);
    return FController->Send(Buffer.data(), Offset, Count);
  });
}

int32_t TCustomSecureConnection::ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset,
                                            int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  if (!FIsSecure) return ReadFromSource(Buffer.data(), Offset, Count);
  ClearLastException();
  // Unlike Write, reading without a controller is no error: it answers 0, which ends the loop in
  // Read.
  if (!FController) return 0;
  return Guarded([&] { return FController->Receive(Buffer.data(), Offset, Count); });
}

// Collects up to Count bytes over several ReadNoWait calls and may return fewer. For Count 100,
// reads of 60 and 40 fill the request; a 60 followed by 0 returns 60.
int32_t TCustomSecureConnection::Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  const uint32_t start = GetTickCount();
  int32_t total = 0;
  while (Count > 0) {
    int32_t got;
    try {
      got = ReadNoWait(Buffer, Offset, Count);
    } catch (const EZqError& e) {
      // The bytes read so far are the answer; the time-out is reported by the next read.
      if (total == 0 || e.Code != TZqErrorCode::seTimeoutSession) throw;
      // Guarded in ReadNoWait has already kept the time-out; it is removed because this call
      // succeeds with the bytes it has.
      ClearLastException();
      break;
    }
    if (got <= 0) break;
    total += got;
    Offset += got;
    Count -= got;
    // Unsigned difference: right across the tick counter's wrap.
    const uint32_t elapsed = GetTickCount() - start;
    // A negative Timeout switches this check off. It comes after a read, so at least one read is
    // tried. Across the wrap, a start of 0xFFFFFFF0 and a current count of 0x10 give 0x20, that is
    // 32 ticks.
    if (FSecurityOptions.Timeout >= 0 && elapsed > static_cast<uint32_t>(FSecurityOptions.Timeout))
      break;
  }
  return total;
}

bool TCustomSecureConnection::WaitForData(int32_t Milliseconds) {
  return FController && FController->WaitForData(1, Milliseconds);
}

void TCustomSecureConnection::Renegotiate() {
  if (!GetConnected() || !FController) throw EZqError(TZqErrorCode::seConnectionNotSecure);
  FController->Renegotiate();
}

void TCustomSecureConnection::Shutdown() {
  // May come from another thread (a disconnect), like Close.
  const std::shared_ptr<TSecureController> c = ControllerRef();
  // Uses the local reference, not FController, which the owner's thread may replace meanwhile.
  // Nothing to shut down is not an error.
  if (!GetConnected() || !c) return;
  try {
    c->Shutdown();
  } catch (...) {
    // A failed close_notify changes nothing the caller could act on.
  }
}

// A kept error wins; otherwise the controller's error is copied and stored. The connection owns
// the result, so the pointer is good only until the last exception is cleared or replaced, which
// the next read or write on a secure connection does.
const Exception* TCustomSecureConnection::GetLastException() {
  std::shared_ptr<TSecureController> c;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FLastException || !FController) return FLastException.get();
    c = FController;
  }
  // Asked without the lock held. Another thread may store an error in that gap, so FLastException
  // is tested again below and an error found there is kept.
  std::unique_ptr<Exception> stored = CopyOf(c->GetLastException());
  std::lock_guard<std::mutex> lock(FStateLock);
  if (!FLastException) FLastException = std::move(stored);
  return FLastException.get();
}

// Null before a handshake has created a controller. The session is reached through the
// controller's handshake layer, so fetch it again after a reconnect instead of holding on to the
// pointer.
TZqSSLSessionInfo* TCustomSecureConnection::GetSessionInfo() {
  if (!FController) return nullptr;
  return &FController->GetRecordLayer().GetHandshakeLayer().GetSessionInfo();
}

int32_t TCustomSecureConnection::GetAvailable() {
  return FController ? FController->GetAvailable() : 0;
}

bool TCustomSecureConnection::HasData() { return FController && FController->GetAvailable() > 0; }

// ---- TSecureSocket ----

TSecureSocket::TSecureSocket(const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                             const std::string& Text, const std::string& HostName, int32_t Port,
                             TIPVersion IPVersion) {
  const TProxyOptions defaults;
  // Binds to the caller's options or to the local defaults without a copy; the reference is valid
  // only inside this constructor.
  const TProxyOptions& proxy = ProxyOptions ? *ProxyOptions : defaults;
  std::unique_ptr<TQVVio> vio;
  if (HttpOptions && HttpOptions->Enabled) {
    const TZqHttpTunnelFactory factory = GHttpTunnelFactory.load();
    if (!factory) throw NotSupportedException(SHttpTunnelNotRegistered);
    vio = factory(*HttpOptions, proxy, HostName, Port, IPVersion);
    if (!vio) throw NotSupportedException(SHttpTunnelNotRegistered);
  } else {
    vio = std::make_unique<TQVVioTcp>(proxy, Text, HostName, Port, IPVersion);
  }
  // Until here the unique_ptr frees the channel if something raises. From now on the destructor
  // deletes it, as FOwnsVio says.
  FVio = vio.release();
  FOwnsVio = true;
}

TSecureSocket::TSecureSocket(TQVVio* Vio, bool OwnsVio) : FVio(Vio), FOwnsVio(OwnsVio) {}

std::unique_ptr<TSecureSocket> TSecureSocket::CreateOverVio(TQVVio* Vio, bool OwnsVio) {
  // The other methods use FVio without testing it, so null has to be refused here. With OwnsVio
  // False the channel must still outlive the socket, whose destructor closes it.
  if (!Vio) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return std::unique_ptr<TSecureSocket>(new TSecureSocket(Vio, OwnsVio));
}

TSecureSocket::~TSecureSocket() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing.
  }
  // The controller's pending receive ends before the channel can go.
  FreeController();
  // The channel goes last: closing and freeing the controller may still call WriteToTarget,
  // ReadFromSource and DoClose, which all use FVio.
  TQVVio* vio = FVio;
  FVio = nullptr;
  if (FOwnsVio) delete vio;
}

void TSecureSocket::SetHttpTunnelFactory(TZqHttpTunnelFactory Factory) {
  // Shared by the whole process and read by the constructor, so a change affects only sockets
  // created afterwards.
  GHttpTunnelFactory.store(Factory);
}

TZqHttpTunnelFactory TSecureSocket::GetHttpTunnelFactory() { return GHttpTunnelFactory.load(); }

namespace {
void CloseVio(void* Data) { static_cast<TQVVio*>(Data)->Close(); }
}  // namespace

void TSecureSocket::Connect(TZqCancellationToken* Token) {
  // An earlier connection's controller must go first; otherwise StartHandshake would take its
  // reconnect path instead of building a new controller.
  FreeController();
  ClearLastException();
  if (Token) {
    // The token closes the channel to break off a blocked connect. It is registered for the
    // channel's connect only, not for the handshake that follows.
    Token->Register(&CloseVio, FVio);
    try {
      FVio->Connect();
    } catch (...) {
      // Must happen on the failure path too, or the token would keep a pointer to a channel that
      // may be deleted before it.
      Token->Unregister(&CloseVio, FVio);
      throw;
    }
    Token->Unregister(&CloseVio, FVio);
    if (Token->IsCancellationRequested()) {
      // Cancelled after the connect went through: the channel is closed, or closes here.
      FVio->Close();
      Token->ThrowIfCancellationRequested();
    }
  } else {
    FVio->Connect();
  }
  if (FIsSecure) StartHandshake();
}

// May come from another thread while the owner's thread runs the handshake, whose failure
// drops the controller: the reference keeps it alive until this Close is done with it.
void TSecureSocket::Close() {
  ClearLastException();
  Guarded([&] {
    // With a controller the close goes through it, and its OnClose hook reaches the channel by way
    // of DoClose. Without one the channel is closed directly.
    if (const std::shared_ptr<TSecureController> c = ControllerRef())
      c->Close();
    else
      FVio->Close();
  });
}

// Applies to a TQVVioTcp channel only; other channels ignore it. The address is bound at once, so
// call this before Connect.
void TSecureSocket::SetBindAddress(const std::string& Address) {
  auto* tcp = dynamic_cast<TQVVioTcp*>(FVio);
  if (!tcp) return;
  tcp->SetBindAddress(Address);
  tcp->Bind();
}

bool TSecureSocket::SetSocketOption(int32_t Level, int32_t Name, int32_t Value) {
  // SocketVio may answer null; this method then returns False, and the address and port getters
  // below return an empty string or 0.
  auto* s = SocketVio();
  return s && s->SetSocketOption(Level, Name, Value);
}

std::string TSecureSocket::GetLocalIP() const {
  auto* s = SocketVio();
  return s ? s->GetLocalIP() : std::string();
}

int32_t TSecureSocket::GetLocalPort() const {
  auto* s = SocketVio();
  return s ? s->GetLocalPort() : 0;
}

std::string TSecureSocket::GetRemoteIP() const {
  auto* s = SocketVio();
  return s ? s->GetRemoteIP() : std::string();
}

int32_t TSecureSocket::GetRemotePort() const {
  auto* s = SocketVio();
  return s ? s->GetRemotePort() : 0;
}

// Set on the channel, not on the controller, so the handler stays in place when a controller is
// created or dropped.
void TSecureSocket::SetOnClose(TZqConnectionEvent Handler) {
  FOnClose = std::move(Handler);
  if (FOnClose)
    FVio->OnClose = [this, h = FOnClose](TQVVio&) { h(this); };
  else
    FVio->OnClose = nullptr;
}

void TSecureSocket::SetTimeout(int32_t Seconds) {
  const int32_t before = GetTimeout();
  TCustomSecureConnection::SetTimeout(Seconds);
  // Compares the normalised values: 0 followed by -5 is cMaxTimeout both times, so the second call
  // stops here. The channel receives Seconds as passed, not the normalised value.
  if (GetTimeout() == before) return;
  FVio->SetTimeout(Seconds);
  FVio->SetSendTimeout(Seconds);
}

void TSecureSocket::SetOnAsyncReceive(TZqConnectionEvent Handler) {
  // With a controller the event must come from it, since the channel carries encrypted records;
  // without one the channel reports arrivals itself.
  if (FController) {
    TCustomSecureConnection::SetOnAsyncReceive(std::move(Handler));
    return;
  }
  FOnAsyncReceive = std::move(Handler);
  if (FOnAsyncReceive)
    FVio->OnDataArrived = [this, h = FOnAsyncReceive](TQVVio&) { h(this); };
  else
    FVio->OnDataArrived = nullptr;
  FVio->SetAsyncReceive(FOnAsyncReceive != nullptr);
}

void TSecureSocket::StartHandshake() {
  // The handshake reads the channel itself, so the channel must stop delivering arrivals to the
  // handler first. FOnAsyncReceive stays stored, and the base class installs it on a new
  // controller.
  FVio->SetAsyncReceive(false);
  // A handshake over the same controller reads the channel itself.
  if (auto* c = dynamic_cast<TSecureSocketController*>(FController.get())) c->StopReceiving();
  TCustomSecureConnection::StartHandshake();
}

bool TSecureSocket::WaitForData(int32_t Milliseconds) {
  if (FIsSecure) return TCustomSecureConnection::WaitForData(Milliseconds);
  return FVio->WaitForData(Milliseconds);
}

void TSecureSocket::Shutdown() {
  if (FIsSecure) {
    TCustomSecureConnection::Shutdown();
    return;
  }
  try {
    auto* tcp = dynamic_cast<TQVVioTcp*>(FVio);
    if (tcp && FVio->GetConnected()) tcp->ShutdownSocket(2);
  } catch (...) {
    // Shutting down never raises.
  }
}

int32_t TSecureSocket::GetAvailable() {
  if (FIsSecure) return TCustomSecureConnection::GetAvailable();
  // Here 1 only means that something is waiting; it is not a byte count.
  return FVio->DataReady() ? 1 : 0;
}

bool TSecureSocket::HasData() {
  if (FController) return TCustomSecureConnection::HasData();
  return FVio->GetConnected();
}

const Exception* TSecureSocket::GetLastException() {
  const Exception* e = TCustomSecureConnection::GetLastException();
  // In secure mode only kept errors count. In plain mode the channel's error text is turned into
  // an exception and stored, so the returned pointer has an owner.
  if (e || FIsSecure) return e;
  std::string text = FVio->GetLastError();
  if (text.empty()) return nullptr;
  auto error = std::make_unique<SocketException>(std::move(text), FVio->GetLastErrorCode());
  // Taken before the move, which leaves error empty.
  const Exception* result = error.get();
  SetLastException(std::move(error));
  return result;
}

std::unique_ptr<TSecureController> TSecureSocket::CreateController(
    const THandshakeLayerClass& HandshakeLayerClass) {
  auto c = std::make_unique<TSecureSocketController>(&FSecurityOptions, HandshakeLayerClass);
  // The channel has to be set before the controller is returned, because StartHandshake connects
  // it soon afterwards.
  c->SetVio(FVio);
  return c;
}

// Never returns: it raises the channel's own error if there is a text for it, otherwise Fallback.
void TSecureSocket::RaiseChannelError(TZqErrorCode Fallback) const {
  std::string text = FVio->GetLastError();
  if (!text.empty()) throw SocketException(std::move(text), FVio->GetLastErrorCode());
  throw EZqError(Fallback);
}

void TSecureSocket::WriteToTarget(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  // The span starts at Buffer, not at Offset, because the channel applies Offset itself; its
  // length therefore includes both.
  const std::span<const uint8_t> data(Buffer, static_cast<size_t>(Offset) + Count);
  while (Count > 0) {
    const int32_t n = FVio->Write(data, Offset, Count);
    // A write without progress raises, so the loop cannot spin. After a partial write the rest
    // follows: of 1000 bytes with 600 taken, Offset moves on by 600 and Count is 400.
    if (n <= 0) RaiseChannelError(TZqErrorCode::seCannotWriteSocketData);
    Offset += n;
    Count -= n;
  }
}

int32_t TSecureSocket::ReadFromSource(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  const std::span<uint8_t> data(Buffer, static_cast<size_t>(Offset) + Count);
  const int32_t n = FVio->ReadNoWait(data, Offset, Count);
  // A result below 1 is an error only if the channel has an error text; otherwise it is handed on
  // and the caller decides.
  if (n < 1 && !FVio->GetLastError().empty()) RaiseChannelError(TZqErrorCode::seConnectionClosed);
  return n;
}

void TSecureSocket::DoClose() { FVio->Close(); }

// ---- TSecureConnection ----

TSecureConnection::~TSecureConnection() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing.
  }
  // Must run here and not only in the base destructor, while this class's overrides still exist
  // for the controller's hooks.
  FreeController();
}

void TSecureConnection::Connect(TZqCancellationToken* Token) {
  FreeController();
  ClearLastException();
  // Re-arms the close notification for the new connection. It follows FreeController, so the old
  // controller's end cannot use it up.
  FCloseNotified = false;
  if (OnConnect) OnConnect(this);
  // Set only after OnConnect has returned; if the handler raises, the connection does not count as
  // established.
  FConnected = true;
  if (Token) Token->ThrowIfCancellationRequested();
  if (FIsSecure) StartHandshake();
}

void TSecureConnection::Close() {
  ClearLastException();
  FConnected = false;
  Guarded([&] {
    // The controller reports its close through DoClose. Without one nothing would call DoClose, so
    // the handler is called directly.
    if (const std::shared_ptr<TSecureController> c = ControllerRef())
      c->Close();
    else if (OnClose)
      OnClose(this);
  });
}

void TSecureConnection::StartHandshake() {
  // Both handlers are checked before a controller exists, so a missing one is reported by name and
  // not halfway through a handshake.
  if (!OnSendDataToTarget)
    throw EZqError(TZqErrorCode::seEventHandlerNotDefined, {"OnSendDataToTarget"});
  if (!OnReceiveDataFromSource)
    throw EZqError(TZqErrorCode::seEventHandlerNotDefined, {"OnReceiveDataFromSource"});
  TCustomSecureConnection::StartHandshake();
}

std::unique_ptr<TSecureController> TSecureConnection::CreateController(
    const THandshakeLayerClass& HandshakeLayerClass) {
  return std::make_unique<TSecureController>(&FSecurityOptions, HandshakeLayerClass);
}

void TSecureConnection::WriteToTarget(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  // Checked again here because plain traffic arrives without passing through StartHandshake.
  if (!OnSendDataToTarget)
    throw EZqError(TZqErrorCode::seEventHandlerNotDefined, {"OnSendDataToTarget"});
  OnSendDataToTarget(Buffer, Offset, Count);
}

int32_t TSecureConnection::ReadFromSource(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (!OnReceiveDataFromSource)
    throw EZqError(TZqErrorCode::seEventHandlerNotDefined, {"OnReceiveDataFromSource"});
  return OnReceiveDataFromSource(Buffer, Offset, Count);
}

void TSecureConnection::DoClose() {
  // The controller calls its handler twice when it closes; the application hears it once.
  if (FCloseNotified.exchange(true)) return;
  // Reached by the first caller only: exchange returns the old value, False the first time and
  // True from then on, until Connect resets the flag.
  if (OnClose) OnClose(this);
}

}  // namespace tvx
