// The TLS record layer: writing, protecting, reading and checking records.
#include "transport/tls/ZqLayers.h"

#include <algorithm>
#include <cstring>

#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqHandshakeProtocol.h"

namespace tvx {

namespace {

// Turns outgoing data into protected records and incoming bytes back into checked content, and
// applies the handshake layer's key changes to both directions. SendData cuts data into fragments,
// and WriteRecord builds each record in the pipe's own memory; ProcessRecords takes complete
// records from the receive buffer, has DecryptRecord open them in place and hands the content to
// the handshake layer or the application. Each direction has its own cipher, MAC, nonce and
// sequence number, and installing a cipher restarts that number at 0. A key change must therefore
// fall between the same two records on both sides. Failures leave through RaiseAlert, which sends
// an alert and throws.
constexpr int32_t cTagSize = 16;
constexpr int32_t cAeadNonceSize = 12;
constexpr int32_t cWriteReserve = 2048;  // header, explicit nonce, MAC, padding, tag

uint8_t ContentCode(TZqContentType Type) { return TZqLayersHelper::ContentTypeToByte(Type); }

void StoreUInt16BE(uint8_t* P, int32_t Value) {
  // Just the low 16 bits are stored, so the caller must keep Value below 65536.
  P[0] = static_cast<uint8_t>(Value >> 8);
  P[1] = static_cast<uint8_t>(Value);
}

// Record version bytes: TLS 1.3 records say 3,3.
void VersionBytes(TZqSSLProtocol Protocol, uint8_t& Major, uint8_t& Minor) {
  // Indexed by the protocol's enumeration value, so the table must follow the order of
  // TZqSSLProtocol. Index 1 (TLS 1.0), for example, gives version 3,1.
  static constexpr uint8_t minors[] = {0, 1, 2, 3, 3};
  Major = 3;
  Minor = minors[static_cast<size_t>(Protocol)];
}

// Nonce XOR (4 zero bytes, Sequence as 8 bytes big-endian).
void SequenceNonce(const TBytes& Nonce, int64_t Sequence, uint8_t* Out) {
  // The stored nonce stays as it is and the result goes to Out. Sequence 0x0102, for example,
  // changes just the last two bytes: Out[10] is XORed with 0x01 and Out[11] with 0x02.
  std::memcpy(Out, Nonce.data(), cAeadNonceSize);
  for (int i = 0; i < 8; ++i)
    Out[4 + i] ^= static_cast<uint8_t>(static_cast<uint64_t>(Sequence) >> (56 - 8 * i));
}

[[noreturn]] void RaiseInternal() { throw EZqError(TZqErrorCode::seInternalError); }

}  // namespace

// One direction's protection.
struct TRecordLayer::TDirection {
  // Owned here; the layer's FWriteCipher and FReadCipher are plain pointers to the same objects
  // and must be reset along with it.
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  std::unique_ptr<TKeyedHashAlgorithm> Mac;
  std::unique_ptr<IZqCompression> Compression;
  TBytes Nonce;        // AEAD: 12 bytes; CBC: one block of explicit IV
  TBytes ReceivedMac;  // read side: the MAC found in a record
  TBytes ComputedMac;  // read side: the MAC it should carry
  int32_t MacSize = 0;
  bool ExplicitNonce = false;  // TLS 1.2 AES-GCM: 8 nonce bytes travel in the record

  void Clear() {
    Cipher.reset();
    Mac.reset();
    Compression.reset();
    // The nonce can hold the secret part of the IV, so it is zeroed before its memory is let go.
    WipeMemory(Nonce.data(), Nonce.size());
    Nonce.clear();
    ReceivedMac.clear();
    ComputedMac.clear();
    MacSize = 0;
    ExplicitNonce = false;
  }
  ~TDirection() { Clear(); }
};

// ---- Record info and message ----

void TRecordMessageInfo::WriteHeader(uint8_t* Buffer, int32_t Length) const {
  // Length is a parameter because two lengths are needed: the MAC input carries the fragment's,
  // the header on the wire the whole record's.
  Buffer[0] = ContentCode(ContentType);
  Buffer[1] = MajorVersion;
  Buffer[2] = MinorVersion;
  StoreUInt16BE(Buffer + 3, Length);
}

void TRecordMessage::EnsureCapacity(int32_t Count) {
  if (Count < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // Count is free space wanted behind EndPos. Growing may move the buffer, so pointers into Data
  // taken earlier are stale afterwards.
  const size_t need = static_cast<size_t>(EndPos) + static_cast<size_t>(Count);
  if (Data.size() < need) Data.resize(need);
}

void TRecordMessage::Append(const uint8_t* Source, int32_t Count) {
  EnsureCapacity(Count);
  if (Count > 0) std::memcpy(Data.data() + EndPos, Source, static_cast<size_t>(Count));
  EndPos += Count;
}

void TRecordMessage::Compact() {
  // With nothing left unread, both positions go back to 0 at no cost. Otherwise the rest is moved
  // to the front once ReadPos has reached the threshold, which saves a copy after each small
  // record.
  if (ReadPos == EndPos) {
    ReadPos = EndPos = 0;
  } else if (ReadPos >= cCompactThreshold) {
    // The two ranges can overlap, so memcpy would not do.
    std::memmove(Data.data(), Data.data() + ReadPos, static_cast<size_t>(EndPos - ReadPos));
    EndPos -= ReadPos;
    ReadPos = 0;
  }
}

void TRecordMessage::WriteHeader(int32_t Length) {
  // Writes over the five bytes at ReadPos in place, so they must already exist in Data.
  uint8_t* p = Data.data() + ReadPos;
  p[0] = ContentCode(ContentType);
  p[1] = MajorVersion;
  p[2] = MinorVersion;
  StoreUInt16BE(p + 3, Length);
}

// ---- Handshake layer hooks ----

THandshakeLayer::~THandshakeLayer() {
  ClearProtocolSecrets();
  // Called by its qualified name because the derived part of the object no longer exists in this
  // destructor.
  THandshakeLayer::ClearSecrets();
  WipeMemory(FTranscript.data(), FTranscript.size());
  WipeMemory(FPendingData.data(), FPendingData.size());
}

void THandshakeLayer::SetHandshaking(bool Value) {
  // The event is touched on a real change alone: it is reset while a handshake runs and set when
  // it ends, which releases those who wait for it.
  if (Value == FHandshaking) return;
  FHandshaking = Value;
  if (Value)
    RecordLayer->HandshakeDoneEvent().ResetEvent();
  else
    RecordLayer->HandshakeDoneEvent().SetEvent();
}

TZqSSLStatus THandshakeLayer::ProcessHandshakeRecord(TRecordMessage& Message) {
  using H = TZqHandshakeType;
  // An empty handshake fragment carries nothing and is refused, so a peer cannot send them without
  // end.
  if (Message.FragmentLength <= 0)
    RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  const bool continued = FPendingLength > 0;
  const size_t fragment = static_cast<size_t>(Message.FragmentLength);
  const uint8_t* base = Message.Plaintext();
  size_t total = fragment;
  // An unfinished message is waiting, so this fragment is joined to it and parsing restarts at
  // that message's header. Otherwise the record is parsed where it lies, without a copy.
  if (continued) {
    if (FPendingData.size() < FPendingLength + fragment)
      FPendingData.resize(FPendingLength + fragment);
    std::memcpy(FPendingData.data() + FPendingLength, base, fragment);
    base = FPendingData.data();
    total = FPendingLength + fragment;
  }
  const bool tls13 = FProtocol == TZqSSLProtocol::spTls13;
  size_t pos = 0;
  // Each round needs the 4-byte header: one byte of type and three of length. A record may hold
  // several messages, and a shorter rest waits for the next record.
  while (total - pos >= 4) {
    const uint8_t* h = base + pos;
    const H type = TZqLayersHelper::HandshakeTypeFromByte(h[0]);
    const uint32_t length = static_cast<uint32_t>(h[1] << 16 | h[2] << 8 | h[3]);
    // Refused before anything is buffered for it.
    if (length > (type == H::htCertificate ? cMaxCertificateMessage : cMaxMessage))
      RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessageLength);
    // The body is not complete yet. With 100 bytes left and a length of 200, for example, 96 < 200
    // ends the loop and all 100 bytes are kept.
    if (total - pos - 4 < length) break;
    const size_t end = pos + 4 + length;
    // Where the message began: at the start of a record that was not continued (aligned),
    // and in a record that was not continued (clean).
    const bool aligned = pos == 0 && (continued ? FPendingAligned : true);
    // A message that began in an earlier record keeps the flag stored then. One that starts behind
    // the tail of another message is not clean, and a Finished in that place is refused above all
    // because the read keys change just before it.
    const bool clean = pos == 0 && continued ? FPendingClean : !continued;
    const bool hello = type == H::htClientHello || type == H::htServerHello ||
                       type == H::htEndOfEarlyData || type == H::htKeyUpdate;
    if ((hello && !aligned) || (type == H::htFinished && !clean))
      RaiseAlert(TZqAlertDescription::adUnexpectedMessage, TZqErrorCode::seUnexpectedPacketType);
    // Under TLS 1.3 these precede a key change: nothing may follow them in their record.
    if (tls13 && (hello || type == H::htFinished) && end != total)
      RaiseAlert(TZqAlertDescription::adUnexpectedMessage, TZqErrorCode::seUnexpectedPacketType);
    THandshakeMessage msg(std::span<const uint8_t>(base, total), static_cast<int32_t>(pos));
    ProcessMessage(msg);
    // Set after ProcessMessage, so the handler still finds the previous step in FState. The
    // transcript is also extended after it, because CertificateVerify and Finished are checked
    // against the messages before them, and before AnswerMessage, so that replies follow the
    // message they answer.
    FState = type;
    // A TLS 1.3 NewSessionTicket is outside the transcript (RFC 8446 4.4.1), as a server here
    // sends it: a later post-handshake CertificateVerify signs the handshake without it.
    if (type != H::htHelloRequest && type != H::htKeyUpdate &&
        !(tls13 && type == H::htNewSessionTicket))
      AddToTranscript(std::span<const uint8_t>(base + pos, 4 + length));
    AnswerMessage(type);
    pos = end;
  }
  if (pos < total) {
    const bool aligned = pos == 0 && (continued ? FPendingAligned : true);
    const bool clean = pos == 0 && continued ? FPendingClean : !continued;
    // When base already is FPendingData, the buffer holds at least total bytes, so no resize
    // happens and base stays valid. The move is then within one buffer, hence memmove.
    if (FPendingData.size() < total - pos) FPendingData.resize(total - pos);
    std::memmove(FPendingData.data(), base + pos, total - pos);
    FPendingLength = total - pos;
    FPendingAligned = aligned;
    FPendingClean = clean;
  } else {
    // The length alone marks the buffer as empty; the storage is kept for the next split message.
    FPendingLength = 0;
  }
  return TZqSSLStatus::ssOK;
}

TZqSSLStatus THandshakeLayer::ProcessChangeCipherSpec(TRecordMessage& Message) {
  using H = TZqHandshakeType;
  // The message is a single byte of value 1 in each version.
  if (Message.FragmentLength != 1 || Message.Plaintext()[0] != 1)
    RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
  if (FProtocol == TZqSSLProtocol::spTls13) {
    // Only the compatibility record around the first flight; it changes nothing.
    if (FState != H::htClientHello && FState != H::htServerHello)
      RaiseAlert(TZqAlertDescription::adUnexpectedMessage, TZqErrorCode::seUnexpectedPacketType);
    return TZqSSLStatus::ssMessageIncomplete;
  }
  if (!ChangeCipherSpecAllowed())
    RaiseAlert(TZqAlertDescription::adUnexpectedMessage, TZqErrorCode::seUnexpectedPacketType);
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  // Whichever of the two ChangeCipherSpec directions comes first creates the suite for both, and
  // each takes its own half. Asking for the same half twice would pass a null cipher, which
  // InstallCipher refuses.
  if (!PendingCipherSuite) PendingCipherSuite = CreateCipherSuite(TCipherPart::cpBoth);
  RecordLayer->SetReadCipher(std::move(PendingCipherSuite->ReadCipher), PendingCipherSuite->ReadIV,
                             std::move(PendingCipherSuite->ReadMAC));
  FState = H::htChangeCipherSpec;
  return TZqSSLStatus::ssMessageIncomplete;
}

void THandshakeLayer::SendChangeCipherSpec() {
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  // Sent once per flag; a second call would try to install a write cipher that has been moved out
  // already.
  if (FChangeCipherSpecSent) return;
  const uint8_t one = 1;
  // Must go out before the new cipher is installed, since this record still belongs to the old
  // protection.
  RecordLayer->SendData(&one, 1, TZqContentType::ctChangeCipherSpec);
  FChangeCipherSpecSent = true;
  // Under TLS 1.3 the record is there for compatibility alone and changes no keys.
  if (FProtocol == TZqSSLProtocol::spTls13) return;
  if (!PendingCipherSuite) PendingCipherSuite = CreateCipherSuite(TCipherPart::cpBoth);
  RecordLayer->SetWriteCipher(std::move(PendingCipherSuite->WriteCipher),
                              PendingCipherSuite->WriteIV, std::move(PendingCipherSuite->WriteMAC));
}

void THandshakeLayer::ChangeKeys(TCipherPart Part) {
  std::unique_ptr<TCipherSuite> suite = CreateCipherSuite(Part);
  // No suite means that there are no keys to change to; going on with the old ones would break the
  // agreement with the peer.
  if (!suite) throw EZqError(TZqErrorCode::seInternalError);
  // cpLocal installs the write half, cpRemote the read half and cpBoth passes both tests.
  if (Part != TCipherPart::cpRemote)
    RecordLayer->SetWriteCipher(std::move(suite->WriteCipher), suite->WriteIV,
                                std::move(suite->WriteMAC));
  if (Part != TCipherPart::cpLocal)
    RecordLayer->SetReadCipher(std::move(suite->ReadCipher), suite->ReadIV,
                               std::move(suite->ReadMAC));
}

void THandshakeLayer::StartKeyRefresh() {
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  // A running handshake brings new keys anyway, and one refresh at a time is enough.
  if (FHandshaking || FKeyRefreshPending) return;
  // Set before sending: the message goes through SendData, whose own sequence check would
  // otherwise start another refresh from inside this one.
  FKeyRefreshPending = true;
  if (FProtocol == TZqSSLProtocol::spTls13)
    SendKeyUpdate(TZqKeyUpdateRequest::kurUpdateRequested);
  else
    Renegotiate();
}

void THandshakeLayer::SendKeyUpdate(TZqKeyUpdateRequest Request) {
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  OutMessage.Init(TZqHandshakeType::htKeyUpdate);
  OutMessage.WriteByte(cZqKeyUpdateRequestCodes[static_cast<size_t>(Request)]);
  OutMessage.Finish();
  // The KeyUpdate itself still goes out under the old keys; the new secret and cipher are for the
  // records after it. The record lock keeps other data from slipping in between.
  RecordLayer->SendHandshakeMessage(OutMessage);
  UpdateTrafficSecret(true);
  ChangeKeys(TCipherPart::cpLocal);
}

void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& Message) {
  if (Message.Remaining() != 1)
    RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
  // A KeyUpdate from the peer ends the wait that ProcessRecords limits with its grace count.
  FKeyRefreshPending = false;
  const uint8_t request = Message.ReadByte();
  if (request > 1)
    RaiseAlert(TZqAlertDescription::adIllegalParameter, TZqErrorCode::seInvalidMessage);
  // The wish for an update in return is just noted here; this method changes the read direction
  // alone.
  FKeyUpdateRequested = request == 1;
  // The secret must advance before ChangeKeys derives the cipher from it. ProcessHandshakeRecord
  // has made sure that nothing follows this message in its record, so the next record is the first
  // under the new keys.
  UpdateTrafficSecret(false);
  ChangeKeys(TCipherPart::cpRemote);
}

void THandshakeLayer::SendCloseNotify() {
  using H = TZqHandshakeType;
  {
    // The state is changed under the lock and the alert sent after it is released, so two callers
    // cannot both send one and the lock is not held during output.
    std::lock_guard<std::mutex> lock(FLock);
    if (FState == H::htShuttdownSent || FState == H::htShuttedDown) return;
    // If the peer's close_notify has arrived, both directions are now closed; otherwise its answer
    // is still due.
    FState = FState == H::htShuttdownRecv ? H::htShuttedDown : H::htShuttdownSent;
  }
  const uint8_t alert[2] = {
      AlertLevel(TZqAlertDescription::adCloseNotify, FProtocol),
      TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription::adCloseNotify)};
  RecordLayer->SendData(alert, 2, TZqContentType::ctAlert);
}

TZqSSLStatus THandshakeLayer::ProcessAlert(TRecordMessage& Message) {
  using H = TZqHandshakeType;
  if (Message.FragmentLength != 2)
    RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
  const uint8_t level = Message.Plaintext()[0], description = Message.Plaintext()[1];
  const uint8_t closeNotify =
      TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription::adCloseNotify);
  const uint8_t userCanceled =
      TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription::adUserCanceled);
  const bool fatal = level == cZqAlertLevelCodes[static_cast<size_t>(TZqAlertLevel::alFatal)];
  // TLS 1.3 ignores the level byte: an alert other than close_notify and user_canceled ends the
  // connection. Before that, a warning is passed over.
  if (fatal || (FProtocol == TZqSSLProtocol::spTls13 && description != closeNotify &&
                description != userCanceled))
    throw EZqError(TZqErrorCode::seFailureAlert, {static_cast<int32_t>(description)});
  if (description != closeNotify) return TZqSSLStatus::ssOK;
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // We had already sent ours, so this one completes the shutdown and needs no answer.
    if (FState == H::htShuttdownSent || FState == H::htShuttedDown) {
      FState = H::htShuttedDown;
    } else {
      FState = H::htShuttdownRecv;
      answer = true;
    }
  }
  // Called outside the block above because SendCloseNotify takes FLock itself and a std::mutex
  // cannot be locked twice by one thread. It then finds htShuttdownRecv and moves on to
  // htShuttedDown.
  if (answer) SendCloseNotify();
  return TZqSSLStatus::ssShuttedDown;
}

uint8_t THandshakeLayer::AlertLevel(TZqAlertDescription Description, TZqSSLProtocol Protocol) {
  using A = TZqAlertDescription;
  // These are the alerts that leave the connection usable or close it in order; no_renegotiation
  // loses that standing under TLS 1.3. Others go out as fatal.
  const bool warning = Description == A::adCloseNotify || Description == A::adUserCanceled ||
                       (Description == A::adNoRenegotiation && Protocol != TZqSSLProtocol::spTls13);
  return cZqAlertLevelCodes[static_cast<size_t>(warning ? TZqAlertLevel::alWarning
                                                        : TZqAlertLevel::alFatal)];
}

void THandshakeLayer::RaiseAlert(TZqAlertDescription Description, TZqErrorCode Code) {
  // Sending can fail and come back here through WriteRecord. The flag makes that inner call skip
  // the send and just throw, which ends the recursion.
  if (!FSendingAlert) {
    FSendingAlert = true;
    const uint8_t alert[2] = {AlertLevel(Description, FProtocol),
                              TZqLayersHelper::AlertDescriptionToByte(Description)};
    try {
      RecordLayer->SendData(alert, 2, TZqContentType::ctAlert);
    } catch (const Exception&) {
      // The alert could not go out; the failure being reported is the one that matters.
    }
    FSendingAlert = false;
  }
  // Thrown whether or not the alert went out, so callers can rely on not getting control back.
  throw EZqAlertError(Code, Description);
}

// ---- Record layer ----

TRecordLayer::TRecordLayer(TZqSecurityOptions* AOptions, const THandshakeLayerClass& Class)
    : FOptions(AOptions),
      FHandshakeLayerClass(Class),
      FWrite(std::make_unique<TDirection>()),
      FRead(std::make_unique<TDirection>()) {
  if (!AOptions) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqPipeOptions po;
  po.MinimumSegmentSize = 4096;
  po.PauseWriterThreshold = 0;
  po.ResumeWriterThreshold = 0;
  FPipe = std::make_unique<TZqPipe>(po);
  // Created last, because it receives this object and the pipe and both directions should exist by
  // then.
  FHandshakeLayer = FHandshakeLayerClass.Create(this, FOptions);
}

TRecordLayer::~TRecordLayer() {
  // The handshake layer uses this record layer, so it goes while the other members still exist.
  FHandshakeLayer.reset();
  ClearProtection();
}

void TRecordLayer::ClearProtection() {
  FWrite->Clear();
  FRead->Clear();
  // Both pointed into the ciphers that Clear has just destroyed.
  FWriteCipher = FReadCipher = nullptr;
}

void TRecordLayer::Reset() {
  // The locks are taken in this order, record lock first; code that needs both must keep to it.
  std::lock_guard<std::recursive_mutex> records(FRecordLock);
  std::lock_guard<std::mutex> output(FOutputLock);
  FHandshakeLayer.reset();
  // The counters and limits return to their starting values, as the new handshake begins without
  // protection.
  ReadSequence = WriteSequence = 0;
  ClearProtection();
  MaxFragmentLength = 16384;
  ReceiveLimit = 0;
  ReadExpansion = 2048;
  FHandshakeLayer = FHandshakeLayerClass.Create(this, FOptions);
}

int32_t TRecordLayer::ReceiveBound() const {
  // A negotiated receive limit applies to protected records. Until a read cipher is installed, the
  // protocol's full 16384 bytes are accepted, since the peer's first records are not bound by it.
  if (ReceiveLimit <= 0) return MaxFragmentLength;
  return FReadCipher ? ReceiveLimit : 16384;
}

void TRecordLayer::InstallCipher(TDirection& D, bool Write,
                                 std::unique_ptr<TSymmetricAlgorithm> Cipher,
                                 std::span<const uint8_t> IV,
                                 std::unique_ptr<TKeyedHashAlgorithm> Mac) {
  if (!Cipher) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const bool tls13 = FHandshakeLayer->GetProtocol() == TZqSSLProtocol::spTls13;
  const TCipherMode mode = Cipher->GetMode();
  // GCM needs the 4-byte fixed part at least and 12 bytes at most; a longer IV would overrun the
  // nonce buffer below.
  if (mode == cmGCM && (IV.size() < 4 || IV.size() > cAeadNonceSize))
    FHandshakeLayer->RaiseAlert(TZqAlertDescription::adDecodeError,
                                TZqErrorCode::seInvalidInputArgs);
  (Write ? WriteSequence : ReadSequence) = 0;
  // Clears the old keys of this direction. The sequence number has just been set to 0, as it
  // counts records under one key.
  D.Clear();
  D.Cipher = std::move(Cipher);
  if (mode == cmGCM) {
    D.Nonce.assign(cAeadNonceSize, 0);
    std::memcpy(D.Nonce.data(), IV.data(), IV.size());
    // A 4-byte IV under TLS 1.2 leaves 8 bytes that travel in each record. A full 12-byte IV is
    // combined with the sequence number instead, and nothing is sent.
    D.ExplicitNonce = IV.size() < cAeadNonceSize && !tls13;
    // The writer starts its explicit part at a random value and counts up from there, so it does
    // not repeat under one key. The reader takes these bytes from each record.
    if (Write && IV.size() < cAeadNonceSize)
      ZqRandom().RandomBytes(D.Nonce, static_cast<int32_t>(IV.size()),
                             cAeadNonceSize - static_cast<int32_t>(IV.size()));
    // The additional data is the 5-byte record header under TLS 1.3, and otherwise the 8-byte
    // sequence number plus a 5-byte header, 13 in all.
    D.Cipher->AAD.assign(tls13 ? 5 : 13, 0);
  } else if (mode == cmCBC) {
    // Just room for the per-record IV. The IV argument is not used in CBC mode, so for SSL 3.0 and
    // TLS 1.0, where no IV is set per record, the cipher must arrive with its IV in place.
    D.Nonce.assign(static_cast<size_t>(D.Cipher->GetBlockSize()), 0);
  }
  D.Mac = std::move(Mac);
  D.MacSize = D.Mac ? D.Mac->GetHashSize() : 0;
  D.ReceivedMac.assign(static_cast<size_t>(D.MacSize), 0);
  D.ComputedMac.assign(static_cast<size_t>(D.MacSize), 0);
  if (FHandshakeLayer->GetSessionCompression() == TZqCompression::csRequired)
    D.Compression = std::make_unique<TZqZCompression>();
  (Write ? FWriteCipher : FReadCipher) = D.Cipher.get();
  // How far a protected record may exceed the plaintext bound: 256 bytes under TLS 1.3, otherwise
  // 1024, or 2048 with compression. With a bound of 16384 and no compression, TLS 1.2 accepts up
  // to 17408.
  if (!Write) ReadExpansion = tls13 ? 256 : D.Compression ? 2048 : 1024;
}

void TRecordLayer::SetWriteCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher,
                                  std::span<const uint8_t> IV,
                                  std::unique_ptr<TKeyedHashAlgorithm> Mac) {
  InstallCipher(*FWrite, true, std::move(Cipher), IV, std::move(Mac));
}

void TRecordLayer::SetReadCipher(std::unique_ptr<TSymmetricAlgorithm> Cipher,
                                 std::span<const uint8_t> IV,
                                 std::unique_ptr<TKeyedHashAlgorithm> Mac) {
  InstallCipher(*FRead, false, std::move(Cipher), IV, std::move(Mac));
}

bool TRecordLayer::RefreshAllowed() const {
  // A server may start a refresh by itself, a client just when the option permits it.
  return FOptions->ConnectionEnd == TZqSSLConnectionEnd::ceServer ||
         FOptions->UseClientInitiatedRenegotiation;
}

void TRecordLayer::SendData(const uint8_t* Data, int32_t Count, TZqContentType ContentType) {
  if (Count < 0 || (Count > 0 && !Data)) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  std::lock_guard<std::recursive_mutex> records(FRecordLock);
  int32_t offset = 0;
  // The body runs at least once, so Count 0 sends one empty record. With a limit of 16384, 40000
  // bytes become records of 16384, 16384 and 7232.
  do {
    // Set again for each record, because WriteRecord replaces the type with application data under
    // TLS 1.3.
    FWriteInfo.ContentType = ContentType;
    VersionBytes(FHandshakeLayer->GetProtocol(), FWriteInfo.MajorVersion, FWriteInfo.MinorVersion);
    const int32_t chunk = std::min(MaxFragmentLength, Count - offset);
    WriteRecord(Data + offset, chunk);
    offset += chunk;
  } while (offset < Count);
  // Checked after the last fragment, so a refresh does not cut into the data of one call.
  if (WriteSequence > cSequenceRefresh && RefreshAllowed()) FHandshakeLayer->StartKeyRefresh();
}

void TRecordLayer::SendHandshakeMessage(const THandshakeMessage& Message) {
  // The message starts 4 bytes before its body, at the handshake header, which is sent as well.
  const int32_t start = Message.GetBodyStart() - 4;
  if (start < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  SendData(Message.Data() + start, Message.GetEndPos() - start, TZqContentType::ctHandshake);
}

void TRecordLayer::WriteRecord(const uint8_t* Data, int32_t Count) {
  TDirection& w = *FWrite;
  const TZqSSLProtocol protocol = FHandshakeLayer->GetProtocol();
  const bool tls13 = protocol == TZqSSLProtocol::spTls13;
  // The reserve covers the largest growth allowed below: with AES-CBC and a 32-byte MAC that is 5
  // + 16 + 1024 (compression) + 32 + 16 = 1093 bytes.
  TZqMemoryRef mem = FPipe->Writer().GetMemory(Count + cWriteReserve);
  uint8_t* buf = mem.Ptr();
  int32_t& length = FWriteInfo.RecordLength;
  int32_t& fragment = FWriteInfo.FragmentLength;
  // The compatibility ChangeCipherSpec of a TLS 1.3 handshake goes out in the clear even when keys
  // are installed. Clear records do not advance the sequence number.
  const bool unprotected =
      !w.Cipher ||
      (tls13 && FWriteInfo.ContentType == TZqContentType::ctChangeCipherSpec && IsHandshaking());
  if (unprotected) {
    if (Count > 0) std::memcpy(buf + 5, Data, static_cast<size_t>(Count));
    length = fragment = Count;
  } else {
    TSymmetricAlgorithm& cipher = *w.Cipher;
    const TCipherMode mode = cipher.GetMode();
    if (mode == cmCTR) RaiseInternal();
    // Explicit nonce or IV.
    int32_t nonceLength = 0;
    uint8_t nonce[cAeadNonceSize];
    // From TLS 1.1 on, each CBC record has a fresh random IV in front of the ciphertext. Older
    // versions chain from the previous record, so nothing is set or sent.
    if (mode == cmCBC && protocol >= TZqSSLProtocol::spTls11) {
      ZqRandom().RandomBytes(w.Nonce, 0, static_cast<int32_t>(w.Nonce.size()));
      cipher.SetIV(w.Nonce);
      nonceLength = static_cast<int32_t>(w.Nonce.size());
      std::memcpy(buf + 5, w.Nonce.data(), w.Nonce.size());
    } else if (mode == cmGCM && w.ExplicitNonce) {
      cipher.SetIV(w.Nonce);
      nonceLength = 8;
      std::memcpy(buf + 5, w.Nonce.data() + 4, 8);
      // The carry goes on while a byte wraps to 0: 01 FF becomes 02 00. Bytes 0 to 3 are the fixed
      // part and are not reached.
      for (size_t i = w.Nonce.size(); i-- > 4;)  // big-endian counter over bytes 4..11
        if (++w.Nonce[i] != 0) break;
    } else if (mode == cmGCM) {
      SequenceNonce(w.Nonce, WriteSequence, nonce);
      cipher.SetIV(std::span<const uint8_t>(nonce, cAeadNonceSize));
    }
    uint8_t* frag = buf + 5 + nonceLength;
    // Compression.
    if (w.Compression && Count > 0) {
      TBytes packed = w.Compression->Compress(std::span<const uint8_t>(Data, Count), 0, Count);
      // The format allows compression to add 1024 bytes at most; more could also overrun the
      // reserve.
      if (packed.size() > static_cast<size_t>(Count) + 1024)
        throw EZqError(TZqErrorCode::seInvalidMessageLength);
      std::memcpy(frag, packed.data(), packed.size());
      fragment = static_cast<int32_t>(packed.size());
    } else {
      if (Count > 0) std::memcpy(frag, Data, static_cast<size_t>(Count));
      fragment = Count;
    }
    // MAC over sequence, header (SSL 3.0: type and length) and fragment.
    int32_t macSize = 0;
    if (w.Mac) {
      uint8_t head[13];
      WriteUInt64BE(head, 0, static_cast<uint64_t>(WriteSequence));
      // Type, version and length land at head[8] to head[12], giving the 13 bytes that TLS
      // authenticates before the fragment. The length is that of the compressed fragment, without
      // MAC or padding.
      FWriteInfo.WriteHeader(head + 8, fragment);
      w.Mac->Initialize();
      if (protocol == TZqSSLProtocol::spSsl3) {
        // SSL 3.0 leaves the version out, so sequence, type and length are hashed as three
        // separate pieces.
        head[9] = head[8];
        w.Mac->HashCore(std::span<const uint8_t>(head, 8));
        w.Mac->HashCore(std::span<const uint8_t>(head + 9, 1));
        w.Mac->HashCore(std::span<const uint8_t>(head + 11, 2));
      } else {
        w.Mac->HashCore(std::span<const uint8_t>(head, 13));
      }
      w.Mac->HashCore(std::span<const uint8_t>(frag, static_cast<size_t>(fragment)));
      macSize = w.MacSize;
      w.Mac->HashFinalTo(std::span<uint8_t>(frag + fragment, static_cast<size_t>(macSize)));
    }
    switch (mode) {
      case cmECB:
        // This mode adds no padding, so the record is the fragment and its MAC.
        length = fragment + macSize;
        break;
      case cmCBC: {
        const int32_t b = cipher.GetBlockSize();
        // Padding fills the last block including the length byte. For a fragment of 100, a 32-byte
        // MAC and 16-byte blocks, 133 % 16 is 5, so pad is 11 and the length 144. The outer
        // remainder turns a full block into 0.
        const int32_t pad = (b - ((fragment + macSize + 1) % b)) % b;
        uint8_t* p = frag + fragment + macSize;
        if (protocol == TZqSSLProtocol::spSsl3) {
          // SSL 3.0 fixes just the last byte; the bytes before it are free. TLS requires each
          // padding byte to equal the padding length, hence the fill in the other branch.
          if (pad > 0) ZqRandom().Random(p, pad);
          p[pad] = static_cast<uint8_t>(pad);
        } else {
          std::memset(p, pad, static_cast<size_t>(pad) + 1);
        }
        length = fragment + macSize + pad + 1;
        break;
      }
      default: {  // cmGCM
        uint8_t* aad = cipher.AAD.data();
        if (tls13) {
          // The real type is hidden behind the data and the header says application data. For 100
          // bytes the plaintext is 101 long, and the header and additional data carry 117 with the
          // tag.
          frag[fragment] = ContentCode(FWriteInfo.ContentType);
          FWriteInfo.ContentType = TZqContentType::ctApplicationData;
          length = ++fragment;
          aad[0] = ContentCode(TZqContentType::ctApplicationData);
          aad[1] = FWriteInfo.MajorVersion;
          aad[2] = FWriteInfo.MinorVersion;
          StoreUInt16BE(aad + 3, length + cTagSize);
        } else {
          // Before TLS 1.3 the additional data holds the plaintext length, without explicit nonce
          // and tag.
          WriteUInt64BE(aad, 0, static_cast<uint64_t>(WriteSequence));
          FWriteInfo.WriteHeader(aad + 8, fragment);
          length = fragment;
        }
        break;
      }
    }
    // Encrypts in place. The IV, the additional data and the MAC must all be in position by now,
    // and the tag can be fetched just afterwards.
    cipher.Encrypt(frag, frag, static_cast<size_t>(length));
    if (mode == cmGCM) {
      cipher.GetTag(std::span<uint8_t>(frag + length, cTagSize));
      length += cTagSize;
    }
    // The explicit IV or nonce counts towards the length in the header but is not encrypted.
    length += nonceLength;
    ++WriteSequence;
  }
  FWriteInfo.WriteHeader(buf, length);
  FPipe->Writer().Advance(5 + length);
  TZqFlushResult flushed = FPipe->Writer().Flush(-1);
  // A cancelled or completed pipe no longer carries data. RaiseAlert may lead back here while
  // trying to send its alert, and its flag stops that second round.
  if (flushed.IsCanceled || flushed.IsCompleted)
    FHandshakeLayer->RaiseAlert(TZqAlertDescription::adUnexpectedMessage,
                                TZqErrorCode::seErrorHandshakeProcedure);
}

void TRecordLayer::DecryptRecord(TRecordMessage& M) {
  using A = TZqAlertDescription;
  using E = TZqErrorCode;
  TDirection& r = *FRead;
  THandshakeLayer& hl = *FHandshakeLayer;
  const TZqSSLProtocol protocol = hl.GetProtocol();
  const bool tls13 = protocol == TZqSSLProtocol::spTls13;
  const int32_t start = M.ReadPos;
  M.FDecompressed = false;
  if (!r.Cipher ||
      (tls13 && M.ContentType == TZqContentType::ctChangeCipherSpec && IsHandshaking())) {
    // An unprotected record is its own fragment. ReadSequence stays as it is, matching the writer.
    M.FragmentLength = M.RecordLength;
    M.ReadPos += 5;
    return;
  }
  const int32_t macSize = r.MacSize;
  // Keeps the subtractions below from going negative: after this, what remains without the MAC is
  // at least one byte.
  if (r.Mac && M.RecordLength <= macSize)
    hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
  TSymmetricAlgorithm& cipher = *r.Cipher;
  // The type as it stood in the header, which is what the peer authenticated.
  const uint8_t typeByte = M.Data[static_cast<size_t>(start)];
  uint8_t* p = M.Data.data() + start + 5;
  int32_t length = M.RecordLength;
  int32_t skip = 0;  // explicit IV or nonce before the ciphertext
  // Collects padding and MAC faults, which are reported together as one error after the MAC step.
  uint32_t bad = 0;
  int32_t& fragment = M.FragmentLength;
  auto aeadOpen = [&](int32_t CipherLength) {
    cipher.SetExpectedTag(std::span<const uint8_t>(p + CipherLength, cTagSize));
    try {
      cipher.Decrypt(p, p, static_cast<size_t>(CipherLength));
    } catch (const EZqError&) {
      throw;
    } catch (const Exception&) {
      hl.RaiseAlert(A::adBadRecordMac, E::seCorruptMessage);
    }
  };
  uint8_t nonce[cAeadNonceSize];
  switch (cipher.GetMode()) {
    case cmECB:
      cipher.Decrypt(p, p, static_cast<size_t>(length));
      fragment = length - macSize;
      break;
    case cmCBC: {
      const int32_t b = cipher.GetBlockSize();
      if (length % b != 0) hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
      if (protocol >= TZqSSLProtocol::spTls11) {
        // Behind the IV there must be more than a MAC's worth of data, or the fragment length
        // could become negative.
        if (length - b <= macSize) hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
        cipher.SetIV(std::span<const uint8_t>(p, static_cast<size_t>(b)));
        p += b;
        length -= b;
        skip = b;
      }
      cipher.Decrypt(p, p, static_cast<size_t>(length));
      // The last plaintext byte gives the number of padding bytes before it.
      const int32_t pad = p[length - 1];
      if (length < pad + macSize + 1) {
        // The claimed padding does not fit. A fragment length is still chosen so that the MAC lies
        // inside the record: for 48 bytes, a 32-byte MAC and a padding byte of 200, the fragment
        // is 15 and the MAC is read from 15 to 46.
        bad = 1;
        fragment = std::max(0, length - macSize - 1);
      } else {
        // Reverses the writer's sum: 144 - 11 - 1 - 32 gives back 100.
        fragment = length - pad - 1 - macSize;
        if (protocol != TZqSSLProtocol::spSsl3)
          for (int32_t i = length - 1 - pad; i < length - 1; ++i)
            bad |= static_cast<uint32_t>(p[i] ^ pad);
      }
      break;
    }
    case cmGCM: {
      uint8_t* aad = cipher.AAD.data();
      if (tls13) {
        if (length < cTagSize) hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
        SequenceNonce(r.Nonce, ReadSequence, nonce);
        cipher.SetIV(std::span<const uint8_t>(nonce, cAeadNonceSize));
        // The header is authenticated exactly as received.
        std::memcpy(aad, M.Data.data() + start, 5);
        fragment = length - cTagSize;
        aeadOpen(fragment);
        while (fragment > 0 && p[fragment - 1] == 0) --fragment;
        // Zero bytes after the type are padding and have been stripped. If nothing is left there
        // is no type byte, which is not allowed.
        if (fragment == 0) hl.RaiseAlert(A::adBadRecordMac, E::seCorruptMessage);
        // The last byte other than zero is the real type. A plaintext of 41 42 17 00 00 shrinks
        // from 5 to 3, gives type 0x17 and leaves the two bytes 41 42 as content.
        M.ContentType = TZqLayersHelper::ContentTypeFromByte(p[fragment - 1]);
        if (M.ContentType == TZqContentType::ctChangeCipherSpec)
          hl.RaiseAlert(A::adBadRecordMac, E::seCorruptMessage);
        --fragment;
        break;
      }
      if (r.ExplicitNonce) {
        if (length < 8 + cTagSize) hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
        // The sender's 8 bytes replace the variable part of the nonce; the 4 fixed bytes stay from
        // InstallCipher.
        std::memcpy(r.Nonce.data() + 4, p, 8);
        cipher.SetIV(r.Nonce);
        p += 8;
        length -= 8;
        skip = 8;
      } else {
        if (length < cTagSize) hl.RaiseAlert(A::adBadRecordMac, E::seInvalidMessageLength);
        SequenceNonce(r.Nonce, ReadSequence, nonce);
        cipher.SetIV(std::span<const uint8_t>(nonce, cAeadNonceSize));
      }
      fragment = length - cTagSize;
      WriteUInt64BE(aad, 0, static_cast<uint64_t>(ReadSequence));
      aad[8] = typeByte;
      aad[9] = M.MajorVersion;
      aad[10] = M.MinorVersion;
      // The plaintext length, as on the writing side; for a record of 124 bytes that is 124 - 8 -
      // 16 = 100.
      StoreUInt16BE(aad + 11, fragment);
      aeadOpen(fragment);
      break;
    }
    default:
      RaiseInternal();
  }
  if (r.Mac) {
    // Computed in every case, so that bad padding and a bad MAC take the same path.
    std::memcpy(r.ReceivedMac.data(), p + fragment, static_cast<size_t>(macSize));
    uint8_t head[13];
    WriteUInt64BE(head, 0, static_cast<uint64_t>(ReadSequence));
    head[8] = typeByte;
    head[9] = M.MajorVersion;
    head[10] = M.MinorVersion;
    StoreUInt16BE(head + 11, fragment);
    r.Mac->Initialize();
    if (protocol == TZqSSLProtocol::spSsl3) {
      // The first 9 bytes are sequence and type; the version at 9 and 10 is left out, as the
      // writer does for SSL 3.0.
      r.Mac->HashCore(std::span<const uint8_t>(head, 9));
      r.Mac->HashCore(std::span<const uint8_t>(head + 11, 2));
    } else {
      r.Mac->HashCore(std::span<const uint8_t>(head, 13));
    }
    r.Mac->HashCore(std::span<const uint8_t>(p, static_cast<size_t>(fragment)));
    r.Mac->HashFinalTo(r.ComputedMac);
    const bool equal =
        ConstantTimeEqual(r.ComputedMac.data(), r.ReceivedMac.data(), r.ReceivedMac.size());
    bad |= equal ? 0u : 1u;
    WipeMemory(r.ComputedMac.data(), r.ComputedMac.size());
  }
  if (bad) hl.RaiseAlert(A::adBadRecordMac, E::seCorruptMessage);
  // Puts the cursor on the plaintext, past the header and the explicit IV or nonce.
  M.ReadPos = start + 5 + skip;
  if (r.Compression && fragment > 0) {
    // Expanded after authentication, so unauthenticated data does not reach the decompressor.
    // ProcessRecords checks the resulting size against the receive bound.
    M.Decompressed = r.Compression->Decompress(M.Data, M.ReadPos, fragment);
    M.FDecompressed = true;
    fragment = static_cast<int32_t>(M.Decompressed.size());
  }
  // Reached by accepted protected records alone, which keeps the count in step with the writer's.
  ++ReadSequence;
}

TZqSSLStatus TRecordLayer::ProcessRecords(TRecordMessage& Message, TReceiveBuffer& ReceiveBuffer,
                                          int32_t& Needed) {
  using A = TZqAlertDescription;
  using E = TZqErrorCode;
  THandshakeLayer& hl = *FHandshakeLayer;
  // Sets RecordLength and Needed for the record at ReadPos.
  auto check = [&] {
    const int32_t available = Message.Unprocessed();
    if (available >= 5) {
      const uint8_t* h = Message.Data.data() + Message.ReadPos;
      Message.RecordLength = h[3] << 8 | h[4];
      // Checked as soon as the header is there, before the caller is asked to gather the body.
      if (Message.RecordLength > ReceiveBound() + ReadExpansion)
        hl.RaiseAlert(A::adRecordOverflow, E::seInvalidMessageLength);
      // Bytes still missing: a record of 100 with 50 bytes present needs 55 more. Zero or less
      // means that the record is complete, and a negative value that more data follows it.
      Needed = 5 + Message.RecordLength - available;
      return true;
    }
    Message.RecordLength = 0;
    // With part of a header, the rest of it is asked for first: 3 bytes present need 2 more. An
    // empty buffer needs nothing.
    Needed = available > 0 ? 5 - available : 0;
    return false;
  };
  bool complete = check();
  if (Needed > 0) return TZqSSLStatus::ssMessageIncomplete;
  TZqSSLStatus status = TZqSSLStatus::ssMessageIncomplete;
  // An empty record is consumed like any other, so that it cannot stall the stream.
  while (complete && Needed <= 0) {
    const uint8_t* h = Message.Data.data() + Message.ReadPos;
    Message.ContentType = TZqLayersHelper::ContentTypeFromByte(h[0]);
    Message.MajorVersion = h[1];
    Message.MinorVersion = h[2];
    // Computed before DecryptRecord moves ReadPos and changes the fragment length.
    const int32_t recordEnd = Message.ReadPos + 5 + Message.RecordLength;
    DecryptRecord(Message);
    // The second size check, on the content itself: the first one had to leave room for protection
    // and compression.
    if (Message.FragmentLength > ReceiveBound())
      hl.RaiseAlert(A::adRecordOverflow, E::seInvalidMessageLength);
    switch (Message.ContentType) {
      case TZqContentType::ctApplicationData:
        // Application data is refused until the handshake is complete, since the peer is not yet
        // authenticated.
        if (hl.IsHandshaking()) hl.RaiseAlert(A::adUnexpectedMessage, E::seErrorHandshakeProcedure);
        if (Message.FragmentLength > 0)
          ReceiveBuffer.Write(Message.Plaintext(), 0, Message.FragmentLength);
        status = TZqSSLStatus::ssOK;
        break;
      case TZqContentType::ctChangeCipherSpec:
        status = hl.ProcessChangeCipherSpec(Message);
        break;
      case TZqContentType::ctHandshake:
        status = hl.ProcessHandshakeRecord(Message);
        break;
      case TZqContentType::ctAlert:
        status = hl.ProcessAlert(Message);
        break;
      default:
        hl.RaiseAlert(A::adUnexpectedMessage, E::seUnknownMessageType);
    }
    // Continues at the next header wherever decryption left the cursor, so padding, MAC and tag
    // are skipped as well.
    Message.ReadPos = recordEnd;
    Message.FDecompressed = false;
    // Data after the peer's close_notify is not processed.
    if (status == TZqSSLStatus::ssShuttedDown) break;
    complete = check();
  }
  // Done once after the loop, as moving the data earlier would upset positions still in use.
  Message.Compact();
  // A refresh has been asked for. The peer gets cSequenceGrace more records to complete it before
  // the connection is ended.
  if (hl.IsKeyRefreshPending()) {
    if (ReadSequence > cSequenceRefresh + cSequenceGrace)
      hl.RaiseAlert(A::adUnexpectedMessage, E::seErrorHandshakeProcedure);
  } else if (ReadSequence > cSequenceRefresh && RefreshAllowed()) {
    std::lock_guard<std::recursive_mutex> records(FRecordLock);
    hl.StartKeyRefresh();
  }
  return status;
}

void TRecordLayer::StartHandshake() {
  std::lock_guard<std::recursive_mutex> records(FRecordLock);
  FHandshakeLayer->StartHandshake();
}

void TRecordLayer::Renegotiate() {
  std::lock_guard<std::recursive_mutex> records(FRecordLock);
  // What this does depends on the version: a KeyUpdate under TLS 1.3, a new handshake before it.
  // It does nothing while a handshake or a refresh is under way.
  FHandshakeLayer->StartKeyRefresh();
}

void TRecordLayer::Shutdown() {
  std::lock_guard<std::recursive_mutex> records(FRecordLock);
  FHandshakeLayer->SendCloseNotify();
}

}  // namespace tvx
