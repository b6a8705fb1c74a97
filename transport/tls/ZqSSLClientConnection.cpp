// The TLS client's connection: connecting in plain mode, switching to TLS, data, session
// access and the delivery of the data-arrived event.
#include "transport/tls/ZqSSLClient.h"

#include "transport/vio/ZqVio.h"

namespace tvx {

// Runs a client's single connection object from opening to closing and forwards data calls to it.
// Connecting gives a plain channel, either a socket opened to the host or a channel or callback
// pair handed in by the caller; TLS starts only later, through SetIsSecure, with options built
// from the client's current settings. The connection object stays in place after a close, so
// buffered data, session details and the stored error can still be requested until another
// connection replaces it. Data-arrived notices come from the connection and run directly, queued,
// or on the processor's thread while the receiver waits.
bool TZqSSLClient::GetConnected() const {
  return FSecureConnection && FSecureConnection->GetConnected();
}

bool TZqSSLClient::GetIsSecure() const {
  return FSecureConnection && FSecureConnection->GetIsSecure();
}

// A closed connection that still holds data counts as readable: with GetConnected false and
// HasData true this returns false, so Read can drain what arrived before the close. Write tests
// GetConnected alone.
bool TZqSSLClient::NothingToRead() const {
  return !FSecureConnection ||
         (!FSecureConnection->GetConnected() && !FSecureConnection->HasData());
}

void TZqSSLClient::SetIsSecure(bool Value) {
  if (!FSecureConnection) throw EZqError(TZqErrorCode::seClientClosed);
  if (Value == FSecureConnection->GetIsSecure()) return;
  if (!Value) {
    FSecureConnection->SetIsSecure(false);
    return;
  }
  // Options are built anew at each switch to TLS and must be assigned before the handshake starts.
  // If building them throws, the channel is still plain.
  std::unique_ptr<TZqSecurityOptions> options = BuildSecurityOptions();
  FSecureConnection->AssignSecurityOptions(*options);
  FSecureConnection->SetIsSecure(true);
}

void TZqSSLClient::InternalSetConnected(bool Value, const TZqCancellationToken* Token) {
  // Asking for the current state does nothing and raises no events, so Disconnect after the
  // connection has already dropped returns here.
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect(Token);
    if (AfterConnect) AfterConnect(*this);
  } else {
    // AfterDisconnect is not raised here; it comes from the close callback installed by
    // AttachConnection.
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
  }
}

void TZqSSLClient::EnsureAsyncProcessor() {
  // Both queued modes run the handler on the processor's thread.
  if (FOnAsyncReceive && FEventsCallMode != TZqEventCallMode::ecDirectly)
    StartAsyncEventProcessor();
}

// Takes ownership of a non-null connection and frees the previous one first. The time-out is set
// here, before the callers that still have to connect do so.
void TZqSSLClient::AttachConnection(std::unique_ptr<TCustomSecureConnection> Connection) {
  FSecureConnection.reset();
  Connection->SetTimeout(FTimeout);
  Connection->SetOnClose([this](TCustomSecureConnection*) {
    if (AfterDisconnect) AfterDisconnect(*this);
  });
  FSecureConnection = std::move(Connection);
}

void TZqSSLClient::DoConnect(const TZqCancellationToken* Token) {
  if (FHostName.empty()) throw EZqError(TZqErrorCode::seWrongHostname);
  if (FPort == 0) throw EZqError(TZqErrorCode::seWrongPort);
  // These checks run before the old connection is dropped, so a throw from them leaves it in
  // place.
  CheckCertificates();
  EnsureAsyncProcessor();
  FSecureConnection.reset();
  try {
    // No User-Agent in this client's proxy CONNECT request.
    AttachConnection(std::make_unique<TSecureSocket>(&FHttpOptions, &FProxyOptions, std::string(),
                                                     FHostName, FPort, FIPVersion));
    auto* socket = static_cast<TSecureSocket*>(FSecureConnection.get());
    if (!FBindAddress.empty()) socket->SetBindAddress(FBindAddress);
    // The bind address must be set before this call. The receive handler is installed only after
    // it succeeds.
    socket->Connect(const_cast<TZqCancellationToken*>(Token));
    if (FOnAsyncReceive)
      socket->SetOnAsyncReceive([this](TCustomSecureConnection*) { DispatchAsyncReceive(); });
  } catch (...) {
    // A failed attempt leaves no connection object behind, and the rethrow keeps
    // InternalSetConnected from raising AfterConnect.
    FSecureConnection.reset();
    throw;
  }
}

void TZqSSLClient::DoDisconnect() {
  if (GetConnected()) FSecureConnection->Shutdown();  // never raises
  // Close is also called on an object that is no longer connected, hence the separate test.
  if (FSecureConnection) FSecureConnection->Close();
}

void TZqSSLClientUtils::AttachVio(TZqSSLClient& Client, std::unique_ptr<TQVVio> Vio) {
  if (!Vio) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Client.CheckCertificates();
  Client.EnsureAsyncProcessor();
  std::unique_ptr<TSecureSocket> socket = TSecureSocket::CreateOverVio(Vio.get(), true);
  Vio.release();  // the socket owns it now
  Client.AttachConnection(std::move(socket));
  if (Client.FOnAsyncReceive)
    Client.FSecureConnection->SetOnAsyncReceive(
        [&Client](TCustomSecureConnection*) { Client.DispatchAsyncReceive(); });
}

void TZqSSLClientUtils::AttachDataCallbacks(
    TZqSSLClient& Client, TSecureConnection::TReceiveDataEvent OnReceiveDataFromSource,
    TSecureConnection::TSendDataEvent OnSendDataToTarget) {
  Client.CheckCertificates();
  Client.EnsureAsyncProcessor();
  auto connection = std::make_unique<TSecureConnection>();
  connection->OnReceiveDataFromSource = std::move(OnReceiveDataFromSource);
  connection->OnSendDataToTarget = std::move(OnSendDataToTarget);
  // Keeps the concrete type within reach after ownership moves to the client.
  TSecureConnection* c = connection.get();
  Client.AttachConnection(std::move(connection));
  if (Client.FOnAsyncReceive)
    c->SetOnAsyncReceive([&Client](TCustomSecureConnection*) { Client.DispatchAsyncReceive(); });
  // Comes last, so the data callbacks, time-out and receive handler are all in place when the
  // connection becomes connected.
  c->Connect(nullptr);
}

void TZqSSLClient::DispatchAsyncReceive() {
  if (!FOnAsyncReceive) return;
  switch (FEventsCallMode) {
    case TZqEventCallMode::ecAsynchronous:
      // Only the client pointer is queued. RunAsyncReceive tests the handler again when it runs,
      // so one cleared in the meantime is skipped.
      PostAsyncCall(TZqMethod{this, &TZqSSLClient::RunAsyncReceive});
      break;
    case TZqEventCallMode::ecSynchronous: {
      // On the processor's thread while the receiving thread waits.
      std::shared_ptr<TZqAsyncEventProcessor> processor = GetAsyncEventProcessor();
      if (!processor) throw Exception(SZqAsyncEventProcessorNotStarted);
      processor->RunOnHandlerThread([this] { RunAsyncReceive(this); });
      break;
    }
    case TZqEventCallMode::ecDirectly:
      RunAsyncReceive(this);
      break;
  }
}

void TZqSSLClient::RunAsyncReceive(void* Self) {
  auto* client = static_cast<TZqSSLClient*>(Self);
  try {
    if (client->FOnAsyncReceive) client->FOnAsyncReceive(*client);
  } catch (const EAbort&) {
    // A silent stop of the handler.
  } catch (const Exception& e) {
    if (client->OnAsyncError) client->OnAsyncError(*client, e);
    // In direct mode the exception goes on to the receiving code after OnAsyncError has seen it;
    // in the queued modes it ends here.
    if (client->FEventsCallMode == TZqEventCallMode::ecDirectly) throw;
  }
}

int32_t TZqSSLClient::Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  return NothingToRead() ? 0 : FSecureConnection->Read(Buffer, Offset, Count);
}

int32_t TZqSSLClient::ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  return NothingToRead() ? 0 : FSecureConnection->ReadNoWait(Buffer, Offset, Count);
}

int32_t TZqSSLClient::Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  return GetConnected() ? FSecureConnection->Write(Buffer, Offset, Count) : 0;
}

bool TZqSSLClient::WaitForData(int32_t Timeout) {
  return !NothingToRead() && FSecureConnection->WaitForData(Timeout);
}

int32_t TZqSSLClient::Available() const {
  return NothingToRead() ? 0 : FSecureConnection->GetAvailable();
}

bool TZqSSLClient::SetSocketOption(int32_t Level, int32_t Name, int32_t Value) {
  // The cast gives null both without a connection and for one made by AttachDataCallbacks, which
  // has no socket; the address and port getters below rely on this too.
  auto* socket = dynamic_cast<TSecureSocket*>(FSecureConnection.get());
  return GetConnected() && socket && socket->SetSocketOption(Level, Name, Value);
}

std::string TZqSSLClient::GetLocalIP() const {
  auto* socket = dynamic_cast<TSecureSocket*>(FSecureConnection.get());
  return socket ? socket->GetLocalIP() : std::string();
}

int32_t TZqSSLClient::GetLocalPort() const {
  auto* socket = dynamic_cast<TSecureSocket*>(FSecureConnection.get());
  return socket ? socket->GetLocalPort() : 0;
}

std::string TZqSSLClient::GetRemoteIP() const {
  auto* socket = dynamic_cast<TSecureSocket*>(FSecureConnection.get());
  return socket ? socket->GetRemoteIP() : std::string();
}

int32_t TZqSSLClient::GetRemotePort() const {
  auto* socket = dynamic_cast<TSecureSocket*>(FSecureConnection.get());
  return socket ? socket->GetRemotePort() : 0;
}

void TZqSSLClient::Renegotiate() {
  if (GetConnected() && GetIsSecure()) FSecureConnection->Renegotiate();
}

TZqSSLSessionInfo* TZqSSLClient::GetSessionInfo() const {
  return FSecureConnection ? FSecureConnection->GetSessionInfo() : nullptr;
}

const Exception* TZqSSLClient::GetLastException() const {
  return FSecureConnection ? FSecureConnection->GetLastException() : nullptr;
}

void TZqSSLClient::SetTimeout(int32_t Value) {
  if (Value == FTimeout) return;
  FTimeout = Value;
  // Without a live connection the value is only stored, and AttachConnection applies it to the
  // next one.
  if (GetConnected()) FSecureConnection->SetTimeout(Value);
}

void TZqSSLClient::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  if (Value == FDisableCloseSocketOnShutdownAlert) return;
  FDisableCloseSocketOnShutdownAlert = Value;
  // Written straight into the existing connection's options, so it does not wait for the next
  // switch to TLS.
  if (FSecureConnection)
    FSecureConnection->GetSecurityOptions().DisableCloseSocketOnShutdownAlert = Value;
}

void TZqSSLClient::SetOnAsyncReceive(TZqSSLClientNotifyEvent Value) {
  // Must be read before the move, which leaves Value unspecified.
  bool assigned = static_cast<bool>(Value);
  FOnAsyncReceive = std::move(Value);
  if (assigned && FEventsCallMode == TZqEventCallMode::ecAsynchronous && GetConnected())
    StartAsyncEventProcessor();
  if (!FSecureConnection) return;
  if (assigned)
    FSecureConnection->SetOnAsyncReceive(
        [this](TCustomSecureConnection*) { DispatchAsyncReceive(); });
  else
    FSecureConnection->SetOnAsyncReceive(nullptr);
}

}  // namespace tvx
