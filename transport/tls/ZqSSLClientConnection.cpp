// The TLS client's connection: connecting, switching to TLS, data and session access.
#include "transport/tls/ZqSSLClient.h"

#include "transport/vio/ZqVio.h"

namespace tvx {

bool TZqSSLClient::GetConnected() const { return false; }

bool TZqSSLClient::GetIsSecure() const { return false; }

bool TZqSSLClient::NothingToRead() const { return true; }

void TZqSSLClient::SetIsSecure(bool Value) {
  (void)Value;
  throw EZqError(TZqErrorCode::seClientClosed);
}

void TZqSSLClient::InternalSetConnected(bool Value, const TZqCancellationToken* Token) {
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect(Token);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
  }
}

void TZqSSLClient::DoConnect(const TZqCancellationToken* Token) {
  (void)Token;
  if (FHostName.empty()) throw EZqError(TZqErrorCode::seWrongHostname);
  if (FPort == 0) throw EZqError(TZqErrorCode::seWrongPort);
  CheckCertificates();
  // The secure socket that carries the channel is not part of this build yet.
  throw EZqError(TZqErrorCode::seNormalConnectionIsNotSupported);
}

void TZqSSLClient::DoDisconnect() {}

void TZqSSLClientUtils::AttachVio(TZqSSLClient& Client, std::unique_ptr<TQVVio> Vio) {
  Client.CheckCertificates();
  Vio.reset();
  throw EZqError(TZqErrorCode::seNormalConnectionIsNotSupported);
}

int32_t TZqSSLClient::Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  (void)Buffer, (void)Offset, (void)Count;
  return 0;
}

int32_t TZqSSLClient::ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  (void)Buffer, (void)Offset, (void)Count;
  return 0;
}

int32_t TZqSSLClient::Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  (void)Buffer, (void)Offset, (void)Count;
  return 0;
}

bool TZqSSLClient::WaitForData(int32_t Timeout) {
  (void)Timeout;
  return false;
}

int32_t TZqSSLClient::Available() const { return 0; }

bool TZqSSLClient::SetSocketOption(int32_t Level, int32_t Name, int32_t Value) {
  (void)Level, (void)Name, (void)Value;
  return false;
}

std::string TZqSSLClient::GetLocalIP() const { return {}; }
int32_t TZqSSLClient::GetLocalPort() const { return 0; }
std::string TZqSSLClient::GetRemoteIP() const { return {}; }
int32_t TZqSSLClient::GetRemotePort() const { return 0; }

void TZqSSLClient::Renegotiate() {}

TZqSSLSessionInfo* TZqSSLClient::GetSessionInfo() const { return nullptr; }

const Exception* TZqSSLClient::GetLastException() const { return nullptr; }

void TZqSSLClient::SetTimeout(int32_t Value) { FTimeout = Value; }

void TZqSSLClient::SetDisableCloseSocketOnShutdownAlert(bool Value) {
  FDisableCloseSocketOnShutdownAlert = Value;
}

void TZqSSLClient::SetOnAsyncReceive(TZqSSLClientNotifyEvent Value) {
  FOnAsyncReceive = std::move(Value);
}

}  // namespace tvx
