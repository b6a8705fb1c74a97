// The secure controller: handshake loop, send and receive over two callbacks, close_notify
// and closing.
#include <cstring>
#include <utility>

#include "transport/tls/ZqLayers.h"

namespace tvx {

namespace {
// Moves bytes between the two transport callbacks and the record layer. Incoming bytes collect in
// FRecordMessage, ProcessRecords works through them, and data for the caller ends up in
// FReceiveBuffer; outgoing records wait in the record layer's pipe until FlushOutput passes them
// to OnSendData. A failed send is not thrown where it happens: SetClosed stores it and closes the
// controller, and the next RaiseLastException throws it, so Send and Renegotiate check again after
// flushing. Both callbacks must be set before Connect.
constexpr int32_t cReadAhead = 36864;
}  // namespace

TSecureController::TSecureController(TZqSecurityOptions* AOptions,
                                     const THandshakeLayerClass& Class)
    : Options(AOptions), FRecordLayer(std::make_unique<TRecordLayer>(AOptions, Class)) {}

// Options is a raw pointer that is read here, so the options object must outlive the controller.
TSecureController::~TSecureController() {
  if (!Options->DisableCloseOnDestroy) {
    try {
      Close();
    } catch (const std::exception&) {
      // A destructor reports nothing; the owner already saw every error it could act on.
    }
  }
}

void TSecureController::Connect() {
  if (!OnSendData || !OnReceiveData) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Options->Protocols.Empty()) throw EZqError(TZqErrorCode::seNormalConnectionIsNotSupported);
  if (Options->CipherSuites.empty()) throw EZqError(TZqErrorCode::seInvalidCipherAlgorithm);
  const bool server = Options->ConnectionEnd == TZqSSLConnectionEnd::ceServer;
  if (server && !Options->OnCertificateRequest)
    throw EZqError(TZqErrorCode::seServerCertificateNotSpecified);
  // A deferred server returns after the checks above without reading a byte. Its handshake records
  // are then processed when a synchronous Receive pulls them in.
  if (server && Options->DeferServerHandshake) return;
  RunHandshake();
}

void TSecureController::ResetAndConnect() {
  FRecordLayer->Reset();
  Connect();
}

// A client has to speak first, so its hello is flushed before the first read; a server goes
// straight to waiting for input.
void TSecureController::RunHandshake() {
  if (Options->ConnectionEnd == TZqSSLConnectionEnd::ceClient) {
    FRecordLayer->StartHandshake();
    FlushOutput();
  }
  while (FRecordLayer->IsHandshaking()) {
    ReadFromTransport(0);
    ProcessIncomingAndFlush();
  }
  // Closing ends the loop too (a send that failed, or a Close from another thread): that is
  // no finished handshake.
  if (FClosed) {
    // Prefers the stored send error, which tells the cause, and falls back to the general error
    // when the closing left none.
    RaiseLastException();
    throw EZqError(TZqErrorCode::seConnectionClosed);
  }
}

// Works in two modes. With Needed at 0 it returns at once if unprocessed bytes remain, else makes
// one callback call for up to cReadAhead bytes and takes what comes. With a positive Needed it
// loops until exactly that many bytes have arrived: for 5, answers of 2 and then 3 end the loop
// with EndPos advanced by 5.
void TSecureController::ReadFromTransport(int32_t Needed) {
  TRecordMessage& m = FRecordMessage;
  if (Needed <= 0) {
    if (m.Unprocessed() > 0) return;
    if (FClosed) throw EZqError(TZqErrorCode::seConnectionClosed);
    m.EnsureCapacity(cReadAhead);
    const int32_t got = OnReceiveData(m.Data.data(), m.EndPos, cReadAhead);
    // Zero or less counts as the end of the transport. A count above the requested size is refused
    // too, because EndPos would move past the bytes that were asked for.
    if (got <= 0 || got > cReadAhead) throw EZqError(TZqErrorCode::seConnectionClosed);
    m.EndPos += got;
    return;
  }
  m.EnsureCapacity(Needed);
  while (Needed > 0) {
    if (FClosed) throw EZqError(TZqErrorCode::seConnectionClosed);
    const int32_t got = OnReceiveData(m.Data.data(), m.EndPos, Needed);
    if (got <= 0 || got > Needed) throw EZqError(TZqErrorCode::seConnectionClosed);
    m.EndPos += got;
    Needed -= got;
  }
}

// ProcessRecords reports in needed how many bytes it still lacks. If it sets 120, exactly 120 more
// are read and it runs again; only a value of 0 or less makes its status final.
TZqSSLStatus TSecureController::ProcessIncoming() {
  int32_t needed = 0;
  for (;;) {
    const TZqSSLStatus status =
        FRecordLayer->ProcessRecords(FRecordMessage, FReceiveBuffer, needed);
    if (needed <= 0) return status;
    ReadFromTransport(needed);
  }
}

TZqSSLStatus TSecureController::ProcessIncomingAndFlush() {
  try {
    const TZqSSLStatus status = ProcessIncoming();
    if (!FClosed) FlushOutput();
    return status;
  } catch (const std::exception&) {
    // Answers and alerts produced so far reach the peer before the error propagates.
    if (!FClosed) FlushOutput();
    throw;
  }
}

void TSecureController::FlushOutput() {
  // Held for the whole drain, so two threads that flush together cannot interleave pieces of their
  // records.
  std::lock_guard<std::mutex> output(FRecordLayer->OutputLock());
  TZqPipeReader& reader = FRecordLayer->GetPipe().Reader();
  TZqReadResult r;
  if (!reader.TryRead(r) || !r.Buffer) return;
  try {
    TZqSequencePosition pos = r.Buffer->Start();
    TZqMemoryRef piece;
    while (r.Buffer->TryGet(pos, piece))
      if (piece.Count > 0) OnSendData(piece.Data, piece.Offset, piece.Count);
  } catch (const std::exception&) {
    // The whole buffer is given up even when only some pieces went out, so a later flush does not
    // send the first pieces twice.
    reader.AdvanceTo(r.Buffer->End());
    SetClosed(std::current_exception());
    return;
  }
  reader.AdvanceTo(r.Buffer->End());
}

int32_t TSecureController::Send(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || (Count > 0 && !Buffer))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  RaiseLastException();
  if (FClosed) throw EZqError(TZqErrorCode::seConnectionClosed);
  // Also a renegotiation whose hello is out but whose ServerHello has not come yet.
  if (FRecordLayer->IsHandshaking() ||
      FRecordLayer->HandshakeDoneEvent().WaitFor(0) != wrSignaled) {
    const uint32_t timeout =
        Options->Timeout < 0 ? INFINITE : static_cast<uint32_t>(Options->Timeout);
    // SetClosed signals this event as well, so a signaled wait alone does not prove a finished
    // handshake; hence the second look at FClosed.
    if (FRecordLayer->HandshakeDoneEvent().WaitFor(timeout) != wrSignaled || FClosed)
      throw EZqError(TZqErrorCode::seTimeoutSession);
  }
  FRecordLayer->SendData(Buffer + Offset, Count, TZqContentType::ctApplicationData);
  FlushOutput();
  // Without this check the caller would get Count back although the flush had failed.
  RaiseLastException();
  return Count;
}

int32_t TSecureController::Receive(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || (Count > 0 && !Buffer))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // Answered early so that a 0 returned further down can stand for the end of the data.
  if (Count == 0) return 0;
  // This branch does not read the transport itself; it only waits on FReceiveBuffer for up to
  // Options->Timeout.
  if (Options->AsyncReading) {
    RaiseLastException();
    const bool ready = FReceiveBuffer.WaitForData(1, Options->Timeout);
    const int32_t got = FReceiveBuffer.Read(Buffer, Offset, Count);
    if (got > 0) DataConsumed();
    RaiseLastException();
    // Nothing and not closed: the wait timed out, which is not the end of the data.
    if (got == 0 && !ready && !FClosed) throw EZqError(TZqErrorCode::seTimeoutSession);
    return got;
  }
  int32_t got = FReceiveBuffer.Read(Buffer, Offset, Count);
  // A processed record may hold no application data, a handshake message for example, so reading
  // goes on until the buffer yields something.
  while (got == 0) {
    ReadFromTransport(5);
    if (ProcessIncomingAndFlush() == TZqSSLStatus::ssShuttedDown) {
      // Data that arrived ahead of the peer's shutdown is read out before closing; if there is
      // none, the caller gets 0.
      got = FReceiveBuffer.Read(Buffer, Offset, Count);
      SetClosed(nullptr);
      return got;
    }
    got = FReceiveBuffer.Read(Buffer, Offset, Count);
  }
  return got;
}

void TSecureController::Renegotiate() {
  if (FClosed || FRecordLayer->IsHandshaking()) throw EZqError(TZqErrorCode::seInvalidOperation);
  // Only starts the exchange. The peer's answer is handled when later input is processed, and Send
  // waits for the done event until then.
  FRecordLayer->Renegotiate();
  FlushOutput();
  RaiseLastException();
}

void TSecureController::Shutdown() {
  RaiseLastException();
  if (FClosed) return;
  if (FRecordLayer->IsHandshaking()) throw EZqError(TZqErrorCode::seInvalidOperation);
  // FClosed stays unset here, so input from the peer can still be processed afterwards.
  FRecordLayer->Shutdown();
  FlushOutput();
}

// The first caller wins: its error is kept and later calls return without effect. The check under
// FLock decides between racing threads. The handler runs after FLock is released, so it may call
// SetOnClose or GetLastException without deadlock.
void TSecureController::SetClosed(std::exception_ptr Error) {
  if (FClosed) return;
  TCloseEvent handler;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return;
    FLastException = Error;
    FClosed = true;
    // A copy: Close on another thread may take the handler away meanwhile.
    handler = OnClose;
  }
  if (handler) {
    try {
      handler(this);
    } catch (const std::exception&) {
      // The handler's failure does not stop the closing.
    }
  }
  // These steps release whoever is waiting: the RunHandshake loop, a Send blocked on the event,
  // and readers of FReceiveBuffer. FClosed is already true by now, so a woken thread sees the
  // closing.
  FRecordLayer->SetHandshaking(false);
  FRecordLayer->HandshakeDoneEvent().SetEvent();  // a renegotiation not yet answered, too
  FReceiveBuffer.Close();
}

void TSecureController::Close() {
  SetClosed(nullptr);
  TCloseEvent handler;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Taking the handler out under FLock leaves OnClose empty, so a further Close finds nothing to
    // call.
    handler = std::move(OnClose);
    OnClose = nullptr;
  }
  if (handler) handler(this);
}

void TSecureController::SetOnClose(TCloseEvent Handler) {
  // Declared before the lock so that it is destroyed after the unlock; whatever the old handler
  // captured is then released without FLock held.
  TCloseEvent old;
  std::lock_guard<std::mutex> lock(FLock);
  old = std::exchange(OnClose, std::move(Handler));
}

// Takes the error out, so it is thrown once; after that, callers meet the plain FClosed checks.
// GetLastException looks at it without clearing it.
void TSecureController::RaiseLastException() {
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(FLock);
    e = std::move(FLastException);
    FLastException = nullptr;
  }
  if (e) std::rethrow_exception(e);
}

std::exception_ptr TSecureController::GetLastException() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLastException;
}

}  // namespace tvx
