// Helpers of the TLS extension and framing tests: expected error codes, hex text, and
// extension blocks written into and read out of handshake messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "transport/tls/ZqSSLExtensions.h"

namespace tvx::test {

inline void ExpectZqCode(const std::function<void()>& F, TZqErrorCode Code) {
  try {
    F();
    ADD_FAILURE() << "no exception";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, Code) << e.Message;
  }
}

// "06 03 04": hex digits, blanks ignored.
inline TBytes Hex(std::string_view Text) {
  TBytes out;
  int half = -1;
  for (char c : Text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

inline TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The body of a message of Kind that holds List's block.
inline TBytes WriteBlock(TTLSHelloExtensions& List, bool IsServer,
                         TZqSSLProtocol Protocol = TZqSSLProtocol::spTls12,
                         TZqHandshakeType Kind = TZqHandshakeType::htClientHello) {
  THandshakeMessage m;
  m.Init(Kind);
  List.WriteExtensions(m, IsServer, Protocol);
  m.Finish();
  return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
}

// A whole message of type 1 around Body.
inline TBytes Framed(const TBytes& Body) {
  const auto n = Body.size();
  return Concat({TBytes{1, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(n)},
                 Body});
}

// Reads Body (a block, and whatever follows it) as a message's body into List.
inline void ReadBlock(TTLSHelloExtensions& List, const TBytes& Body, bool IsServer) {
  const TBytes msg = Framed(Body);
  THandshakeMessage r(msg, 0);
  List.ReadExtensions(r, IsServer);
}

// A block holding one extension.
inline TBytes OneExtension(uint16_t Code, const TBytes& Data) {
  const auto n = Data.size();
  return Concat({TBytes{static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>(n + 4),
                        static_cast<uint8_t>(Code >> 8), static_cast<uint8_t>(Code),
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                 Data});
}

// The wire codes of the extensions in a block at the start of Body.
inline std::vector<uint16_t> BlockCodes(const TBytes& Body) {
  std::vector<uint16_t> codes;
  size_t i = 2;
  while (i + 4 <= Body.size()) {
    codes.push_back(static_cast<uint16_t>(Body[i] << 8 | Body[i + 1]));
    i += 4 + static_cast<size_t>(Body[i + 2] << 8 | Body[i + 3]);
  }
  return codes;
}

// The extension_data that E writes in a form.
inline TBytes DataOf(TTLSHelloExtension& E, bool IsServer) {
  THandshakeMessage m;
  m.Init(TZqHandshakeType::htClientHello);
  E.IsServer = IsServer;
  E.WriteData(m);
  return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
}

}  // namespace tvx::test
