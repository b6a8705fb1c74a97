// Our client against our server in one process: each controller reads what the other wrote
// from an in-memory wire, and the calling thread pumps the two in turn until neither has
// anything left to process. A relay may rewrite what the client sends before the server reads.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "tests/transport/ZqLoopController.h"
#include "tests/transport/ZqServerTestTools.h"

namespace tvx::test {

// How one end failed: the alert it raised, or the error it took.
struct TLoopFailure {
  bool Failed = false;
  bool Alert = false;  // raised by this end, announced by an alert
  TZqAlertDescription Description = TZqAlertDescription::adCloseNotify;
  TZqErrorCode Code = TZqErrorCode::seInternalError;
  std::string Message;
};

class TSelfLoop {
 public:
  TSelfLoop(TZqSecurityOptions& ClientOptions, TZqSecurityOptions& ServerOptions,
            const THandshakeLayerClass& ClientClass = ClientHandshakeLayerClass())
      : Client(std::make_unique<TLoopController>(ClientOptions, ClientClass, ToClient, ToServer)),
        Server(std::make_unique<TLoopController>(ServerOptions, TServerHandshakeLayer::Class(),
                                                 ToServer, ToClient)) {}

  // Moves records until both wires are empty; an end that fails stops reading.
  void Run() {
    for (int round = 0; round < 100000; ++round) {
      if (Relay && ToServer.Pending() > 0) Relay(true, ToServer);
      bool moved = Step(*Server, ToServer, ServerFailure);
      if (Relay && ToClient.Pending() > 0) Relay(false, ToClient);
      moved = Step(*Client, ToClient, ClientFailure) || moved;
      if (!moved) return;
    }
    ADD_FAILURE() << "the ends never stopped talking";
  }
  // The client's handshake: true when both ends finished it.
  bool Handshake() {
    Client->Start();
    Run();
    return Done();
  }
  bool Done() const {
    return !ClientFailure.Failed && !ServerFailure.Failed &&
           !Client->GetRecordLayer().IsHandshaking() && !Server->GetRecordLayer().IsHandshaking();
  }
  // Data from one end to the other; what the receiver read.
  TBytes Transfer(bool FromClient, const TBytes& Data) {
    TLoopController& from = FromClient ? *Client : *Server;
    TLoopController& to = FromClient ? *Server : *Client;
    TBytes got;
    constexpr size_t cChunk = 65536;
    uint8_t buffer[16384];
    for (size_t at = 0; at < Data.size(); at += cChunk) {
      const size_t n = std::min(cChunk, Data.size() - at);
      from.Send(Data.data(), static_cast<int32_t>(at), static_cast<int32_t>(n));
      Run();
      while (to.GetAvailable() > 0) {
        const int32_t r = to.Receive(buffer, 0, sizeof buffer);
        got.insert(got.end(), buffer, buffer + r);
      }
    }
    return got;
  }
  TClientHandshakeLayer& ClientLayer() {
    return static_cast<TClientHandshakeLayer&>(Client->Layer());
  }
  TServerHandshakeLayer& ServerLayer() {
    return static_cast<TServerHandshakeLayer&>(Server->Layer());
  }

  TWire ToServer, ToClient;
  // Sees (and may rewrite) what one end wrote before the other reads it.
  std::function<void(bool ToServer, TWire& Wire)> Relay;
  std::unique_ptr<TLoopController> Client, Server;
  TLoopFailure ClientFailure, ServerFailure;

 private:
  static bool Step(TLoopController& End, TWire& In, TLoopFailure& Failure) {
    if (In.Pending() == 0) return false;
    if (Failure.Failed) {
      In.Clear();
      return false;
    }
    try {
      End.Pump();
    } catch (const EZqAlertError& e) {
      Failure = {true, true, e.Description, e.Code, e.Message};
    } catch (const EZqError& e) {
      Failure = {true, false, TZqAlertDescription::adCloseNotify, e.Code, e.Message};
    } catch (const std::exception& e) {
      Failure = {true, false, TZqAlertDescription::adCloseNotify, TZqErrorCode::seInternalError,
                 e.what()};
    }
    return true;
  }
};

// The first record on the wire as two records, its fragment cut in the middle.
inline void SplitFirstRecord(TWire& Wire) {
  const TBytes bytes = Wire.Take();
  const size_t length = bytes.size() >= 5 ? size_t{bytes[3]} << 8 | bytes[4] : 0;
  if (length < 2 || bytes.size() < 5 + length) {
    Wire.Put(bytes.data(), static_cast<int32_t>(bytes.size()));
    return;
  }
  const size_t half = length / 2;
  TBytes out;
  for (const auto& [from, count] :
       {std::pair{size_t{5}, half}, std::pair{5 + half, length - half}}) {
    out.insert(out.end(), bytes.begin(), bytes.begin() + 3);
    out.push_back(static_cast<uint8_t>(count >> 8));
    out.push_back(static_cast<uint8_t>(count));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
  }
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(5 + length), bytes.end());
  Wire.Put(out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace tvx::test
