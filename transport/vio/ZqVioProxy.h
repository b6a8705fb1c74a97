// The client side of the proxy handshakes a TCP channel runs before it carries the caller's
// bytes: HTTP CONNECT (RFC 9110 9.3.6, Basic credentials), SOCKS 4 and 4a, and SOCKS 5
// (RFC 1928, user name and password of RFC 1929). Replies are read through the channel, so
// bytes that follow a reply stay in its read-ahead for the caller.
#pragma once

#include <cstdint>
#include <string>

#include "transport/vio/ZqVio.h"

namespace tvx {

enum class TQVProxyKind : uint8_t { pkHttpConnect, pkSocks4, pkSocks5 };

struct TQVProxyRequest {
  TQVProxyKind Kind = TQVProxyKind::pkHttpConnect;
  std::string Username;
  std::string Password;
  std::string UserAgent;  // CONNECT only; sent when not empty after trimming
  std::string Host;       // the target's name
  // The target's numeric address when it was resolved locally; empty to send Host instead.
  std::string Address;
  int32_t Port = 0;
};

// Runs the handshake over Channel, already connected to the proxy. A refusal raises
// SocketException naming the reply (status line, SOCKS 5 reply text or SOCKS 4 status) with
// the reply's code; a malformed, truncated or over-long reply raises SocketException too.
// Credentials never appear in a message.
void NegotiateProxy(TQVVio& Channel, const TQVProxyRequest& Request);

}  // namespace tvx
