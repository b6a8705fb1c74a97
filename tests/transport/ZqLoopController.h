// A secure controller whose transport is two in-memory wires, driven by its owner on one
// thread: the self-loop tests and the handshake benchmark pump it.
#pragma once

#include <algorithm>
#include <cstring>

#include "transport/tls/ZqLayers.h"

namespace tvx::test {

// Bytes one end wrote and the other has not read yet.
class TWire {
 public:
  void Put(const uint8_t* Data, int32_t Count) { FBytes.insert(FBytes.end(), Data, Data + Count); }
  // Up to Count bytes; 0 when empty (which a controller takes for a closed transport).
  int32_t Get(uint8_t* Data, int32_t Count) {
    const int32_t n = std::min(Count, Pending());
    if (n > 0) std::memcpy(Data, FBytes.data() + FRead, static_cast<size_t>(n));
    FRead += static_cast<size_t>(n);
    if (FRead == FBytes.size()) Clear();
    return n;
  }
  int32_t Pending() const { return static_cast<int32_t>(FBytes.size() - FRead); }
  // Everything pending, taken out.
  TBytes Take() {
    TBytes out(FBytes.begin() + static_cast<std::ptrdiff_t>(FRead), FBytes.end());
    Clear();
    return out;
  }
  void Clear() {
    FBytes.clear();
    FRead = 0;
  }

 private:
  TBytes FBytes;
  size_t FRead = 0;
};

// A controller on two wires, driven by its owner.
class TLoopController final : public TSecureController {
 public:
  TLoopController(TZqSecurityOptions& AOptions, const THandshakeLayerClass& Class, TWire& In,
                  TWire& Out)
      : TSecureController(&AOptions, Class) {
    OnSendData = [&Out](const uint8_t* B, int32_t O, int32_t C) { Out.Put(B + O, C); };
    OnReceiveData = [&In](uint8_t* B, int32_t O, int32_t C) { return In.Get(B + O, C); };
  }
  // The client's first hello.
  void Start() {
    GetRecordLayer().StartHandshake();
    FlushOutput();
  }
  // Processes the whole records waiting on the input wire and sends the answers.
  void Pump() {
    ReadFromTransport(0);
    ProcessIncomingAndFlush();
  }
  THandshakeLayer& Layer() { return GetRecordLayer().GetHandshakeLayer(); }
};

}  // namespace tvx::test
