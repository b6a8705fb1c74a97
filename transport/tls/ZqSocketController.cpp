// The secure socket's controller: the handshake over the channel, then asynchronous reading.
#include "transport/tls/ZqSocketController.h"

namespace tvx {

TSecureSocketController::TSecureSocketController(TZqSecurityOptions* AOptions,
                                                 const THandshakeLayerClass& Class)
    : TSecureController(AOptions, Class) {}

TSecureSocketController::~TSecureSocketController() {
  // The base destructor closes; a receive still pending would complete into freed memory.
  StopReceiving();
}

void TSecureSocketController::Connect() {
  if (!FVio) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  try {
    Options->AsyncReading = true;
    TSecureController::Connect();
    {
      std::lock_guard<std::mutex> lock(FArmLock);
      FPaused = false;
      FStopped = false;
    }
    StartReceive();
  } catch (...) {
    SetClosed(std::current_exception());
    throw;
  }
}

void TSecureSocketController::StopReceiving() {
  FStopped = true;
  // Pending receives complete with 0 and are ignored; on the receiving thread itself this
  // only keeps it from reading on.
  if (FVio) FVio->TerminateAsyncThread();
  std::lock_guard<std::mutex> lock(FArmLock);
  FPaused = false;
}

bool TSecureSocketController::IsReceivePaused() {
  std::lock_guard<std::mutex> lock(FArmLock);
  return FPaused;
}

void TSecureSocketController::StartReceive() {
  TRecordMessage& m = GetRecordMessage();
  m.EnsureCapacity(cReceiveSize);
  std::shared_ptr<IZqAsyncResult> result;
  FVio->BeginReceive(result, m.Data, m.EndPos, cReceiveSize, nullptr,
                     [this](const std::shared_ptr<IZqAsyncResult>& R) { ReceiveCompleted(R); });
}

void TSecureSocketController::ContinueReceiving() {
  {
    std::lock_guard<std::mutex> lock(FArmLock);
    if (FStopped || IsClosed()) return;
    // Reading pauses here; DataConsumed resumes it. Deciding under the lock that DataConsumed
    // takes means a read in between cannot be missed.
    if (GetAvailable() > cMaxBuffered) {
      FPaused = true;
      return;
    }
  }
  StartReceive();
}

void TSecureSocketController::DataConsumed() {
  {
    std::lock_guard<std::mutex> lock(FArmLock);
    if (!FPaused || FStopped || IsClosed() || GetAvailable() > cMaxBuffered) return;
    // Only the thread that clears the flag arms: the receiving thread is idle meanwhile.
    FPaused = false;
  }
  try {
    StartReceive();
  } catch (...) {
    SetClosed(std::current_exception());
  }
}

void TSecureSocketController::ReceiveCompleted(const std::shared_ptr<IZqAsyncResult>& Result) {
  try {
    const int32_t got = FVio->EndReceive(Result);
    if (FStopped) return;
    if (got <= 0) {
      SetClosed(nullptr);
      return;
    }
    TRecordMessage& m = GetRecordMessage();
    m.EndPos += got;
    const TZqSSLStatus status = ProcessIncomingAndFlush();
    if (status == TZqSSLStatus::ssShuttedDown) {
      // Bytes behind the peer's close_notify are an error, also when the close ends the
      // connection, so that they are not dropped unseen.
      if (m.Unprocessed() > 0) throw EZqError(TZqErrorCode::seDataSentAfterShutdown);
      if (!Options->DisableCloseSocketOnShutdownAlert) {
        SetClosed(nullptr);
        return;
      }
      // The connection stays open for writing; nothing more is read.
      FStopped = true;
      FVio->TerminateAsyncThread();
      return;
    }
    if (IsClosed()) return;
    ContinueReceiving();
  } catch (...) {
    // Nothing leaves the receiving thread: the error closes the controller and is raised to
    // the application's next call.
    SetClosed(std::current_exception());
  }
}

}  // namespace tvx
