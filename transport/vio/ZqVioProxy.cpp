// HTTP CONNECT, SOCKS 4/4a and SOCKS 5 client handshakes.
#include "transport/vio/ZqVioProxy.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "core/QVBase64.h"
#include "core/QVHashAlgorithm.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SProxyClosed{"zqvio.sproxyclosed", "The proxy closed the connection"};
inline constexpr TResString SProxyInvalidReply{"zqvio.sproxyinvalidreply", "Invalid reply from the proxy"};
inline constexpr TResString SProxyReplyTooLong{"zqvio.sproxyreplytoolong", "The proxy reply is longer than %d bytes"};
inline constexpr TResString SProxyRefused{"zqvio.sproxyrefused", "The proxy refused the connection: %s"};
inline constexpr TResString SProxyWriteFailed{"zqvio.sproxywritefailed", "Cannot send the request to the proxy: %s"};
inline constexpr TResString SProxyBadText{"zqvio.sproxybadtext", "The %s for the proxy contains a control character"};
inline constexpr TResString SSocks5FieldTooLong{"zqvio.ssocks5fieldtoolong", "The SOCKS 5 %s is longer than 255 bytes"};
inline constexpr TResString SSocks5NoMethod{"zqvio.ssocks5nomethod", "SOCKS 5: no acceptable authentication method"};
inline constexpr TResString SSocks5AuthFailed{"zqvio.ssocks5authfailed", "SOCKS 5: authentication failed"};
inline constexpr TResString SSocks5Reply{"zqvio.ssocks5reply", "SOCKS 5: %s"};
inline constexpr TResString SSocks4Reply{"zqvio.ssocks4reply", "SOCKS 4: %s (%d)"};
inline constexpr TResString SSocks4NoIPv6{"zqvio.ssocks4noipv6", "SOCKS 4 cannot reach the IPv6 address %s"};
// clang-format on

// RFC 1928 section 6, replies 1 to 8.
constexpr const char* cSocks5Replies[] = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
};

const char* Socks4StatusText(uint8_t Status) {
  switch (Status) {
    case 91:
      return "request rejected or failed";
    case 92:
      return "request rejected because the server cannot connect to identd on the client";
    case 93:
      return "request rejected because identd reports a different user-id";
  }
  return "unknown status";
}

constexpr int32_t cMaxReplyLength = 65536;

// Zero-fills a buffer that held credentials when it goes.
template <typename T>
class TWipeOnExit {
 public:
  explicit TWipeOnExit(T& Buffer) : FBuffer(Buffer) {}
  ~TWipeOnExit() { WipeMemory(FBuffer.data(), FBuffer.size()); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  T& FBuffer;
};

void Send(TQVVio& Channel, const std::string& Data) {
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  int32_t n = Channel.Write(bytes, 0, static_cast<int32_t>(bytes.size()));
  if (n != static_cast<int32_t>(bytes.size()))
    throw SocketException(SProxyWriteFailed, {Channel.GetLastError()}, Channel.GetLastErrorCode());
}

// Exactly Count bytes, else the close or time-out as a SocketException.
void Receive(TQVVio& Channel, uint8_t* Buffer, int32_t Count) {
  int32_t got = Channel.Read(std::span(Buffer, static_cast<size_t>(Count)), 0, Count);
  if (got == Count) return;
  if (Channel.GetLastErrorCode() == ETIMEDOUT)
    throw SocketException(Channel.GetLastError(), ETIMEDOUT);
  throw SocketException(SProxyClosed, ECONNRESET);
}

uint8_t ReceiveByte(TQVVio& Channel) {
  uint8_t b;
  Receive(Channel, &b, 1);
  return b;
}

// Text that goes into a request line or a length-free field may hold no control character.
void CheckText(std::string_view Text, const char* What) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw EZqError(TZqErrorCode::seInvalidInputArgs, Format(ResText(SProxyBadText), {What}));
}

void AppendPort(std::string& Out, int32_t Port) {
  Out += static_cast<char>((Port >> 8) & 0xFF);
  Out += static_cast<char>(Port & 0xFF);
}

// ---- HTTP CONNECT ----

void NegotiateConnect(TQVVio& Channel, const TQVProxyRequest& R) {
  std::string host = R.Address.empty() ? R.Host : R.Address;
  CheckText(host, "host name");
  CheckText(R.UserAgent, "user agent");
  CheckText(R.Username, "user name");
  CheckText(R.Password, "password");
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string authority = host + ":" + std::to_string(R.Port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  TWipeOnExit wipeRequest(request);
  if (!Trim(R.UserAgent).empty()) request += "User-Agent: " + R.UserAgent + "\r\n";
  if (!R.Username.empty()) {
    std::string credentials = R.Username + ":" + R.Password;
    TWipeOnExit wipeCredentials(credentials);
    TBytes b64 = TBase64::Encode(
        std::span(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size()));
    TWipeOnExit wipeB64(b64);
    // Room first, so that no reallocation leaves a copy of the credentials behind.
    request.reserve(request.size() + b64.size() + 64);
    request += "Proxy-Authorization: Basic ";
    request.append(b64.begin(), b64.end());
    request += "\r\n";
  }
  request += "\r\n";
  Send(Channel, request);

  // The reply head, up to the empty line; what follows stays in the channel's read-ahead.
  std::string head;
  for (;;) {
    head += static_cast<char>(ReceiveByte(Channel));
    if (head.ends_with("\r\n\r\n") || head.ends_with("\n\n")) break;
    if (static_cast<int32_t>(head.size()) >= cMaxReplyLength)
      throw SocketException(SProxyReplyTooLong, {cMaxReplyLength}, EMSGSIZE);
  }
  std::string status = head.substr(0, head.find('\n'));
  if (!status.empty() && status.back() == '\r') status.pop_back();
  // "HTTP/1.x SSS reason"
  int32_t code = 0;
  bool valid = status.starts_with("HTTP/") && status.size() >= 12 && status[8] == ' ';
  for (size_t i = 9; valid && i < 12; ++i) {
    if (status[i] < '0' || status[i] > '9') valid = false;
    code = code * 10 + (status[i] - '0');
  }
  if (valid && status.size() > 12 && status[12] != ' ') valid = false;
  if (!valid) throw SocketException(SProxyInvalidReply, 0);
  if (code < 200 || code > 299) throw SocketException(SProxyRefused, {status}, code);
}

// ---- SOCKS 4 / 4a ----

void NegotiateSocks4(TQVVio& Channel, const TQVProxyRequest& R) {
  CheckText(R.Username, "user name");
  std::string request{'\x04', '\x01'};
  AppendPort(request, R.Port);
  if (!R.Address.empty()) {
    in_addr a{};
    if (inet_pton(AF_INET, R.Address.c_str(), &a) != 1)
      throw SocketException(SSocks4NoIPv6, {R.Address}, EAFNOSUPPORT);
    request.append(reinterpret_cast<const char*>(&a), 4);
    request += R.Username;
    request += '\0';
  } else {
    // SOCKS 4a: the address 0.0.0.1 and the name after the user id.
    CheckText(R.Host, "host name");
    request += std::string("\0\0\0\x01", 4);
    request += R.Username;
    request += '\0';
    request += R.Host;
    request += '\0';
  }
  Send(Channel, request);
  uint8_t reply[8];
  Receive(Channel, reply, 8);
  if (reply[0] != 0 && reply[0] != 4) throw SocketException(SProxyInvalidReply, 0);
  if (reply[1] != 90)
    throw SocketException(SSocks4Reply, {Socks4StatusText(reply[1]), reply[1]}, reply[1]);
}

// ---- SOCKS 5 ----

void NegotiateSocks5(TQVVio& Channel, const TQVProxyRequest& R) {
  bool auth = !R.Username.empty();
  // Every length is one byte: refuse what does not fit before anything is sent.
  if (R.Username.size() > 255) throw SocketException(SSocks5FieldTooLong, {"user name"}, EINVAL);
  if (R.Password.size() > 255) throw SocketException(SSocks5FieldTooLong, {"password"}, EINVAL);
  if (R.Address.empty() && R.Host.size() > 255)
    throw SocketException(SSocks5FieldTooLong, {"host name"}, EINVAL);

  Send(Channel, auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3));
  uint8_t choice[2];
  Receive(Channel, choice, 2);
  if (choice[0] != 5) throw SocketException(SProxyInvalidReply, 0);
  if (choice[1] == 0xFF) throw SocketException(SSocks5NoMethod, 0xFF);
  if (choice[1] == 2 && auth) {
    std::string login;
    TWipeOnExit wipeLogin(login);
    login.reserve(3 + R.Username.size() + R.Password.size());
    login += '\x01';
    login += static_cast<char>(R.Username.size());
    login += R.Username;
    login += static_cast<char>(R.Password.size());
    login += R.Password;
    Send(Channel, login);
    uint8_t status[2];
    Receive(Channel, status, 2);
    if (status[1] != 0) throw SocketException(SSocks5AuthFailed, status[1]);
  } else if (choice[1] != 0) {
    throw SocketException(SProxyInvalidReply, 0);
  }

  std::string request{'\x05', '\x01', '\x00'};
  in_addr a4{};
  in6_addr a6{};
  if (!R.Address.empty() && inet_pton(AF_INET, R.Address.c_str(), &a4) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<const char*>(&a4), 4);
  } else if (!R.Address.empty() && inet_pton(AF_INET6, R.Address.c_str(), &a6) == 1) {
    request += '\x04';
    request.append(reinterpret_cast<const char*>(&a6), 16);
  } else {
    std::string name = R.Address.empty() ? R.Host : R.Address;
    request += '\x03';
    request += static_cast<char>(name.size());
    request += name;
  }
  AppendPort(request, R.Port);
  Send(Channel, request);

  uint8_t reply[4];
  Receive(Channel, reply, 4);
  if (reply[0] != 5) throw SocketException(SProxyInvalidReply, 0);
  if (reply[1] != 0) {
    const char* text =
        reply[1] < std::size(cSocks5Replies) ? cSocks5Replies[reply[1]] : "unknown reply";
    throw SocketException(SSocks5Reply, {text}, reply[1]);
  }
  // The bound address and port, read and dropped.
  int32_t rest;
  switch (reply[3]) {
    case 1:
      rest = 4 + 2;
      break;
    case 4:
      rest = 16 + 2;
      break;
    case 3:
      rest = ReceiveByte(Channel) + 2;
      break;
    default:
      throw SocketException(SProxyInvalidReply, 0);
  }
  uint8_t bound[257];
  Receive(Channel, bound, rest);
}

}  // namespace

void NegotiateProxy(TQVVio& Channel, const TQVProxyRequest& Request) {
  if (Request.Port < 1 || Request.Port > 65535) throw EZqError(TZqErrorCode::seWrongPort);
  switch (Request.Kind) {
    case TQVProxyKind::pkHttpConnect:
      NegotiateConnect(Channel, Request);
      return;
    case TQVProxyKind::pkSocks4:
      NegotiateSocks4(Channel, Request);
      return;
    case TQVProxyKind::pkSocks5:
      NegotiateSocks5(Channel, Request);
      return;
  }
  throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

}  // namespace tvx
