// TSecureSocketController: a secure controller that reads its channel asynchronously once the
// handshake is done. One receive of up to 36864 bytes stays pending on the channel; its
// completion routine, on the channel's receiving thread, processes the records and arms the
// next receive. Above 1 MiB of unread plaintext it stops arming, and Receive arms again once
// the application has read the buffer below that.
#pragma once

#include <memory>
#include <mutex>

#include "transport/tls/ZqLayers.h"
#include "transport/vio/ZqVio.h"

namespace tvx {

class TSecureSocketController : public TSecureController {
 public:
  static constexpr int32_t cReceiveSize = 36864;
  static constexpr int32_t cMaxBuffered = 1 << 20;

  TSecureSocketController(TZqSecurityOptions* AOptions, const THandshakeLayerClass& Class);
  // Ends the pending receive before the record message goes.
  ~TSecureSocketController() override;

  // The channel the controller reads (not owned).
  void SetVio(TQVVio* Vio) { FVio = Vio; }
  TQVVio* GetVio() const { return FVio; }

  // Sets AsyncReading, runs the handshake synchronously, then keeps one receive pending. Any
  // failure closes the controller with that error and propagates.
  void Connect() override;
  // Ends the pending receive without closing the controller (before another handshake over
  // the same controller reads the channel synchronously).
  void StopReceiving();
  // Whether receiving waits for the application to read the buffer below the cap.
  bool IsReceivePaused();

 protected:
  void DataConsumed() override;

 private:
  // Arms the next receive unless the buffer is above the cap (then receiving pauses).
  void ContinueReceiving();
  void StartReceive();
  void ReceiveCompleted(const std::shared_ptr<IZqAsyncResult>& Result);

  TQVVio* FVio = nullptr;
  std::mutex FArmLock;  // FPaused against the buffer's fill
  bool FPaused = false;
  std::atomic<bool> FStopped{true};
  std::shared_ptr<IZqAsyncResult> FResult;
};

}  // namespace tvx
