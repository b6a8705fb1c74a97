// The extension list (duplicate rule, class table, block writer and reader) and the
// extensions with simple data; the group, key-share, scheme and pre-shared-key extensions
// are in ZqSSLExtensionsKeys.cpp.
#include "transport/tls/ZqSSLExtensions.h"

#include <algorithm>
#include <cstring>

#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqRandom.h"

namespace tvx {

namespace {

// One place raises the error shared by the parsers below. [[noreturn]] lets them call it as a
// plain statement in a guard, since control doesn't continue after it.
[[noreturn]] void RaiseWrongData() { throw EZqError(TZqErrorCode::seWrongExtensionData); }

// The result is a view of the string's own storage, not a copy, so S must outlive its use and must
// not be changed meanwhile. The callers below pass list elements and write them at once.
std::span<const uint8_t> AsBytes(const std::string& S) {
  return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

// Reads a 16-bit list length, then items until the length is used up; Item returns the bytes
// the item took.
template <typename F>
void ReadList16(THandshakeMessage& Message, F&& Item) {
  // The count only falls by what Item reports, so Item must include its own length prefix and type
  // bytes in the result. If it returned 0, the loop would not end.
  int32_t left = Message.ReadUInt16();
  while (left > 0) left -= Item();
}

}  // namespace

TZqGreaseType RandomGreaseType() {
  uint8_t b = 0;
  // One random byte is enough: its low four bits give 0 to 15, and 256 is a multiple of 16, so the
  // values stay equally likely. Adding 1 steps over gtNone: byte 0x3C gives 12 + 1 = 13, which is
  // gtCACA.
  ZqRandom().Random(&b, 1);
  return static_cast<TZqGreaseType>((b & 0x0F) + 1);
}

template <typename Self, TTLSExtensionType Type, bool SkipData>
void TTLSEmptyExtension<Self, Type, SkipData>::ReadData(THandshakeMessage& Message) {
  // Remaining counts only this extension's bytes, because ReadExtensions narrows the message's end
  // before the call.
  if (Message.Remaining() == 0) return;
  if constexpr (SkipData)
    Message.Skip(Message.Remaining());
  else
    RaiseWrongData();
}

// ReadData is only declared in the header and defined here, so each empty extension class needs
// its own explicit instantiation. A new one without such a line would fail to link. The arguments
// must match those of the class's base in the header.
template class TTLSEmptyExtension<TTLSExtendedMasterSecretExtension,
                                  TTLSExtensionType::etExtendedMasterSecret, false>;
template class TTLSEmptyExtension<TTLSSignedCertificateTimestampExtension,
                                  TTLSExtensionType::etSignedCertificateTimestamp, true>;
template class TTLSEmptyExtension<TTLSChannelIdExtension, TTLSExtensionType::etTLSChannelId, true>;
template class TTLSEmptyExtension<TTLSPostHandshakeAuthExtension,
                                  TTLSExtensionType::etPostHandshakeAuth, false>;

// ---- Unknown and GREASE ----

void TTLSUnknownExtension::WriteData(THandshakeMessage& Message) { Message.WriteBytes(Data); }

void TTLSUnknownExtension::ReadData(THandshakeMessage& Message) {
  // Takes the whole extension_data unparsed. The wire code isn't part of it; ReadExtensions stores
  // that in ExtensionType separately.
  Message.ReadBytes(Data, Message.Remaining());
}

void TTLSUnknownExtension::CopyTo(TTLSUnknownExtension& D) const {
  // The wire code is copied with the data because every unknown extension shares etUnknown.
  // Without it, Assign would produce copies with code 0, and Add would refuse the second of them
  // as a duplicate.
  D.ExtensionType = ExtensionType;
  D.Data = Data;
}

void TTLSGreaseExtension::ReadData(THandshakeMessage& Message) {
  if (Message.Remaining() > 1) RaiseWrongData();
  Message.Skip(Message.Remaining());
}

// ---- renegotiation_info ----

void TTLSRenegotiationIndicationExtension::WriteData(THandshakeMessage& Message) {
  // The first handshake has no verify data yet, so both sides send a single zero length byte. In a
  // renegotiation the client sends its own verify data and the server sends the client's followed
  // by its own.
  if (!Renegotiating) {
    Message.WriteByte(0);
  } else if (IsServer) {
    if (ClientVerifyData.size() + ServerVerifyData.size() > 255)
      throw EZqError(TZqErrorCode::seInvalidInputArgs);
    // The two parts share one length byte, which is computed from the client part alone, so both
    // parts must have the same size. With 12 bytes each, the byte is 24.
    Message.WriteByte(static_cast<uint8_t>(2 * ClientVerifyData.size()));
    Message.WriteBytes(ClientVerifyData);
    Message.WriteBytes(ServerVerifyData);
  } else {
    Message.WriteBytes8(ClientVerifyData);
  }
}

void TTLSRenegotiationIndicationExtension::ReadData(THandshakeMessage& Message) {
  // The roles are swapped against WriteData: a server parses the client's form, with one value,
  // and a client parses the server's form, with two values of equal length. A length byte of 24
  // gives the client 12 bytes for each. The received values go into their own fields, so the
  // verify data held for comparison stays untouched until Check.
  if (IsServer) {
    Message.ReadBytes(ReceivedClientVerifyData, Message.ReadByte());
  } else {
    const int32_t half = Message.ReadByte() / 2;
    Message.ReadBytes(ReceivedClientVerifyData, half);
    Message.ReadBytes(ReceivedServerVerifyData, half);
  }
}

void TTLSRenegotiationIndicationExtension::CopyTo(TTLSRenegotiationIndicationExtension& D) const {
  D.Renegotiating = Renegotiating;
  D.ClientVerifyData = ClientVerifyData;
  D.ServerVerifyData = ServerVerifyData;
  D.ReceivedClientVerifyData = ReceivedClientVerifyData;
  D.ReceivedServerVerifyData = ReceivedServerVerifyData;
  D.SecureRenegotiation = SecureRenegotiation;
}

void TTLSRenegotiationIndicationExtension::SetClientVerifyData(std::span<const uint8_t> Data) {
  ClientVerifyData.assign(Data.begin(), Data.end());
  // Dropping the received copy keeps a value from an earlier handshake from standing beside the
  // new verify data.
  ReceivedClientVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::SetServerVerifyData(std::span<const uint8_t> Data) {
  ServerVerifyData.assign(Data.begin(), Data.end());
  ReceivedServerVerifyData.clear();
}

void TTLSRenegotiationIndicationExtension::ClearVerifyData() {
  ClientVerifyData.clear();
  ServerVerifyData.clear();
  ReceivedClientVerifyData.clear();
  ReceivedServerVerifyData.clear();
}

namespace {
bool SameBytes(const TBytes& A, const TBytes& B) {
  // The size test comes first because the comparison takes only one length. Two empty arrays count
  // as equal without handing their data pointers on. The comparison is constant-time so that its
  // duration doesn't show where the bytes differ.
  return A.size() == B.size() && (A.empty() || ConstantTimeEqual(A.data(), B.data(), A.size()));
}
}  // namespace

void TTLSRenegotiationIndicationExtension::Check(
    const TTLSRenegotiationIndicationExtension& Received) {
  // Received is the object parsed from the peer's message, while this one holds the state of the
  // connection. The peer's values are stored here before any test, so they remain even when a test
  // below raises.
  ReceivedClientVerifyData = Received.ReceivedClientVerifyData;
  ReceivedServerVerifyData = Received.ReceivedServerVerifyData;
  // In the first handshake the peer must send empty verify data. Passing this sets
  // SecureRenegotiation, which a later renegotiation needs: without an earlier successful Check,
  // that is denied.
  if (!Renegotiating) {
    if (!ReceivedClientVerifyData.empty()) throw EZqError(TZqErrorCode::seInvalidMessage);
    SecureRenegotiation = true;
    return;
  }
  if (!SecureRenegotiation) throw EZqError(TZqErrorCode::seRenegotiationDenied);
  if (ReceivedClientVerifyData.empty()) throw EZqError(TZqErrorCode::seInvalidMessage);
  if (!SameBytes(ReceivedClientVerifyData, ClientVerifyData))
    throw EZqError(TZqErrorCode::seInvalidRenegotiationInfo);
  // A server is done here, since a client sends only its own verify data. A client must also
  // compare the server's half.
  if (IsServer) return;
  if (!SameBytes(ReceivedServerVerifyData, ServerVerifyData))
    throw EZqError(TZqErrorCode::seInvalidRenegotiationInfo);
}

// ---- server_name ----

void TTLSServerNameExtension::WriteData(THandshakeMessage& Message) {
  // A server's server_name answer has empty extension_data. WriteOne still writes the type and a
  // zero length around it.
  if (IsServer) return;
  if (ServerNames.empty()) ServerNames.emplace_back();
  // The list length isn't known yet, so a zero holds its place and is overwritten at the end.
  // Subtracting 2 leaves out the length field itself. One 11-byte name gives 1 + 2 + 11 = 14.
  const int32_t at = Message.WriteUInt16(0);
  for (const auto& name : ServerNames) {
    Message.WriteByte(0);  // host_name
    Message.WriteBytes16(AsBytes(name));
  }
  Message.SetUInt16At(static_cast<uint16_t>(Message.GetEndPos() - at - 2), at);
}

void TTLSServerNameExtension::ReadData(THandshakeMessage& Message) {
  ServerNames.clear();
  // A server's acknowledgement carries no list, which leaves ServerNames empty instead of failing
  // on a missing length.
  if (Message.Remaining() == 0) return;
  ReadList16(Message, [&] {
    if (Message.ReadByte() != 0) RaiseWrongData();
    TBytes name;
    Message.ReadBytes(name, Message.ReadUInt16());
    ServerNames.emplace_back(name.begin(), name.end());
    // The 3 bytes are the name type and the 16-bit name length, which the list length counts too.
    return static_cast<int32_t>(name.size()) + 3;
  });
}

// ---- max_fragment_length, record_size_limit ----

void TTLSMaxFragmentLengthExtension::WriteData(THandshakeMessage& Message) {
  const auto v = static_cast<uint8_t>(MaxFragmentLength);
  // Wire codes are the enumeration values plus one: mfl_2_9 is sent as 1 and mfl_2_12 as 4. The
  // test catches a value cast from outside the enumeration; ReadData undoes the shift.
  if (v > 3) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Message.WriteByte(static_cast<uint8_t>(v + 1));
}

void TTLSMaxFragmentLengthExtension::ReadData(THandshakeMessage& Message) {
  const uint8_t v = Message.ReadByte();
  if (v < 1 || v > 4) RaiseWrongData();
  MaxFragmentLength = static_cast<TZqMaxFragmentLengthType>(v - 1);
}

int32_t TTLSMaxFragmentLengthExtension::GetMaxFragmentLengthBytes() const {
  const auto v = static_cast<uint8_t>(MaxFragmentLength);
  // Each step doubles the length, starting from 2^9: value 0 gives 512 and value 3 gives 512 << 3
  // = 4096.
  return v <= 3 ? 512 << v : 16384;
}

void TTLSRecordSizeLimitExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteUInt16(FRecordSizeLimit);
}

void TTLSRecordSizeLimitExtension::ReadData(THandshakeMessage& Message) {
  SetRecordSizeLimit(Message.ReadUInt16());
}

void TTLSRecordSizeLimitExtension::SetRecordSizeLimit(uint16_t Value) {
  if (Value < 64 || Value > 16385) RaiseWrongData();
  FRecordSizeLimit = Value;
}

int32_t TTLSRecordSizeLimitExtension::PlaintextLimit(int32_t Limit, TZqSSLProtocol Protocol) {
  // Under TLS 1.3 one byte of the limit goes to the inner content type, so 16385 allows 16384
  // bytes of plaintext. Under earlier versions a limit of 1000 allows the full 1000.
  return std::min<int32_t>(16384, Protocol == TZqSSLProtocol::spTls13 ? Limit - 1 : Limit);
}

// ---- session_ticket, status_request, ALPN, ec_point_formats ----

void TTLSSessionTicketExtension::ReadData(THandshakeMessage& Message) {
  Message.ReadBytes(Ticket, Message.Remaining());
}

void TTLSCertificateStatusRequestExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteByte(1);  // ocsp
  // One 32-bit zero writes two 16-bit lengths of zero at once: the responder id list and the
  // request extensions, both empty.
  Message.WriteUInt32(0);
}

void TTLSCertificateStatusRequestExtension::ReadData(THandshakeMessage& Message) {
  if (Message.Remaining() == 0) return;  // a server's acknowledgement (RFC 6066 section 8)
  // Only the fixed five bytes are consumed. If a request carries ids or extensions, ReadExtensions
  // moves past the rest by the extension's length.
  Message.ReadByte();
  Message.ReadUInt32();
}

void TTLSApplicationLayerProtocolNegotiationExtension::WriteData(THandshakeMessage& Message) {
  // The same placeholder scheme as for server names, with a one-byte length before each protocol.
  // The names "h2" and "http/1.1" take 3 + 9 bytes, so the list length becomes 12.
  const int32_t at = Message.WriteUInt16(0);
  for (const auto& p : Protocols) Message.WriteBytes8(AsBytes(p));
  Message.SetUInt16At(static_cast<uint16_t>(Message.GetEndPos() - at - 2), at);
}

void TTLSApplicationLayerProtocolNegotiationExtension::ReadData(THandshakeMessage& Message) {
  // Cleared before the test for empty data, so that a reused object doesn't keep the names of an
  // earlier message.
  Protocols.clear();
  if (Message.Remaining() == 0) return;
  ReadList16(Message, [&] {
    TBytes name;
    Message.ReadBytes(name, Message.ReadByte());
    Protocols.emplace_back(name.begin(), name.end());
    return static_cast<int32_t>(name.size()) + 1;
  });
}

void TTLSEllipticCurvePointFormatsExtension::WriteData(THandshakeMessage& Message) {
  // Formats doesn't steer the bytes written, which are always a count of 1 and the uncompressed
  // code 0. An empty set is only filled in so that the object agrees with what was sent.
  if (Formats.Empty()) Formats = {TZqECPointFormat::ecpfUncompressed};
  Message.WriteByte(1);
  Message.WriteByte(0);
}

void TTLSEllipticCurvePointFormatsExtension::ReadData(THandshakeMessage& Message) {
  // The default instance already contains the uncompressed format. Emptying the set first makes
  // the result show only what the peer listed.
  Formats = {};
  if (Message.Remaining() == 0) return;
  for (int32_t n = Message.ReadByte(); n > 0; --n) {
    const uint8_t f = Message.ReadByte();
    // Codes above 2 have no enumerator and are passed over, so a peer's unknown formats don't end
    // the handshake.
    if (f <= 2) Formats.Include(static_cast<TZqECPointFormat>(f));
  }
}

// ---- psk_key_exchange_modes, padding, early_data, supported_versions, cookie ----

void TTLSPskKeyExchangeModesExtension::WriteData(THandshakeMessage& Message) {
  using M = TZqPskKeyExchangeMode;
  // Both modes give the bytes 2, 0, 1: a count, then the two codes. The other path writes a count
  // of 1 and one code, which is 1 for kemPskWithECDHE alone.
  if (Modes.Contains(M::kemPskOnly) && Modes.Contains(M::kemPskWithECDHE)) {
    Message.WriteByte(2);
    Message.WriteByte(0);
    Message.WriteByte(1);
    return;
  }
  Message.WriteByte(1);
  Message.WriteByte(Modes == TZqPskKeyExchangeModes{M::kemPskWithECDHE} ? 1 : 0);
}

void TTLSPskKeyExchangeModesExtension::ReadData(THandshakeMessage& Message) {
  Modes = {};
  if (Message.Remaining() == 0) return;
  for (int32_t n = Message.ReadByte(); n > 0; --n) {
    const uint8_t m = Message.ReadByte();
    // Mode codes above 1 are ignored, which lets GREASE and later modes through.
    if (m <= 1) Modes.Include(static_cast<TZqPskKeyExchangeMode>(m));
  }
}

void TTLSClientHelloPaddingExtension::ReadData(THandshakeMessage& Message) {
  // Keeps only the length; the padding's contents are passed over without being looked at.
  PaddingLength = Message.Remaining();
  Message.Skip(PaddingLength);
}

void TTLSEarlyDataExtension::WriteData(THandshakeMessage& Message) {
  // Zero stands for the form without data, used in hello messages. A ticket's size is written only
  // when it isn't zero.
  if (MaxEarlyDataSize != 0) Message.WriteUInt32(MaxEarlyDataSize);
}

void TTLSEarlyDataExtension::ReadData(THandshakeMessage& Message) {
  // Only the two legal sizes are accepted: no data, or the 32-bit size from a ticket.
  switch (Message.Remaining()) {
    case 0:
      MaxEarlyDataSize = 0;
      break;
    case 4:
      MaxEarlyDataSize = Message.ReadUInt32();
      break;
    default:
      RaiseWrongData();
  }
}

void TTLSSupportedVersionsExtension::WriteData(THandshakeMessage& Message) {
  // The server's form is a single version without a length byte, and it doesn't depend on
  // Versions.
  if (IsServer) {
    Message.WriteByte(3);
    Message.WriteByte(4);
    return;
  }
  // The list has a one-byte length, filled in last. With TLS 1.3 and 1.2 both set, the data is 6,
  // 3, 4, 0x7F, 0x1C, 3, 3. Other members of Versions are not written.
  const int32_t at = Message.GetEndPos();
  Message.WriteByte(0);
  if (Versions.Contains(TZqSSLProtocol::spTls13)) {
    static constexpr uint8_t tls13[] = {3, 4, 0x7F, 0x1C};  // and the draft code 0x7F1C
    Message.WriteBytes(tls13);
  }
  if (Versions.Contains(TZqSSLProtocol::spTls12)) {
    Message.WriteByte(3);
    Message.WriteByte(3);
  }
  Message.SetByteAt(static_cast<uint8_t>(Message.GetEndPos() - at - 1), at);
}

void TTLSSupportedVersionsExtension::ReadData(THandshakeMessage& Message) {
  Versions = {};
  // spSsl3 means that no version was selected. Only the client's path below replaces it.
  SelectedVersion = TZqSSLProtocol::spSsl3;
  if (!IsServer) {
    const uint16_t v = Message.ReadUInt16();
    if (v != 0x0304 && v != 0x7F1C) RaiseWrongData();
    SelectedVersion = TZqSSLProtocol::spTls13;
    return;
  }
  // The length counts bytes and each version takes two, so 6 gives three rounds.
  for (int32_t n = Message.ReadByte() / 2; n > 0; --n) {
    const uint8_t major = Message.ReadByte();
    const uint8_t minor = Message.ReadByte();
    // Both bytes are already read here, so skipping keeps the loop aligned on pairs. This passes
    // over GREASE values such as 0x1A1A and also the draft code 0x7F1C.
    if (major != 3) continue;
    switch (minor) {
      case 4:
        Versions.Include(TZqSSLProtocol::spTls13);
        break;
      case 3:
        Versions.Include(TZqSSLProtocol::spTls12);
        break;
      case 2:
        Versions.Include(TZqSSLProtocol::spTls11);
        break;
      case 1:
        Versions.Include(TZqSSLProtocol::spTls1);
        break;
      default:
        break;
    }
  }
}

void TTLSSupportedVersionsExtension::CopyTo(TTLSSupportedVersionsExtension& D) const {
  // IsServer isn't copied here, because the block writer and reader set it before each use.
  D.SelectedVersion = SelectedVersion;
  D.Versions = Versions;
}

void TTLSCookieExtension::ReadData(THandshakeMessage& Message) {
  Message.ReadBytes(Cookie, Message.ReadUInt16());
}

// ---- The class table ----

namespace {

template <typename T>
const TTLSHelloExtensionClass* Cls() {
  // The class objects are function-local statics, so the pointers in the table stay valid for the
  // rest of the program.
  return &TTLSHelloExtensionClassOf<T>::Instance();
}

const std::array<const TTLSHelloExtensionClass*, cTLSExtensionTypeCount>& ClassTable() {
  // The entries must stand in the order of TTLSExtensionType, because ClassOfType uses the
  // enumerator as the index. A new type needs an entry at the same position here and in
  // cTLSExtensionCodes, plus a higher cTLSExtensionTypeCount. An entry left out at the end would
  // be a null pointer.
  static const std::array<const TTLSHelloExtensionClass*, cTLSExtensionTypeCount> table{
      Cls<TTLSUnknownExtension>(),
      Cls<TTLSServerNameExtension>(),
      Cls<TTLSMaxFragmentLengthExtension>(),
      Cls<TTLSRecordSizeLimitExtension>(),
      Cls<TTLSExtendedMasterSecretExtension>(),
      Cls<TTLSSessionTicketExtension>(),
      Cls<TTLSSignatureAlgorithmsExtension>(),
      Cls<TTLSCertificateStatusRequestExtension>(),
      Cls<TTLSSignedCertificateTimestampExtension>(),
      Cls<TTLSApplicationLayerProtocolNegotiationExtension>(),
      Cls<TTLSChannelIdExtension>(),
      Cls<TTLSSupportedGroupsExtension>(),
      Cls<TTLSEllipticCurvePointFormatsExtension>(),
      Cls<TTLSRenegotiationIndicationExtension>(),
      Cls<TTLSClientHelloPaddingExtension>(),
      Cls<TTLSSupportedVersionsExtension>(),
      Cls<TTLSPskKeyExchangeModesExtension>(),
      Cls<TTLSPreSharedKeyExtension>(),
      Cls<TTLSEarlyDataExtension>(),
      Cls<TTLSCookieExtension>(),
      Cls<TTLSSignatureAlgorithmsCertExtension>(),
      Cls<TTLSKeyShareExtension>(),
      Cls<TTLSPostHandshakeAuthExtension>(),
      Cls<TTLSGreaseExtension>()};
  return table;
}

}  // namespace

const TTLSHelloExtensionClass& TTLSHelloExtensions::ClassOfType(TTLSExtensionType Type) {
  return *ClassTable()[static_cast<size_t>(Type)];
}

const TTLSHelloExtensionClass& TTLSHelloExtensions::ClassByCode(uint16_t Code, int32_t& Index) {
  const auto& table = ClassTable();
  // The position in cTLSExtensionCodes is also the position in the class table. Code 0x7550 is
  // found at 10 and gives TTLSChannelIdExtension. Code 0x7A7A is the placeholder of etGrease and
  // is found here as well.
  for (int32_t i = 0; i < cTLSExtensionTypeCount; ++i)
    if (cTLSExtensionCodes[static_cast<size_t>(i)] == Code) {
      Index = i;
      return *table[static_cast<size_t>(i)];
    }
  // Starts at 1 because entry 0 belongs to gtNone and isn't a GREASE code. Code 0x1A1A, for
  // example, misses the first loop and gets the etGrease class here.
  for (size_t i = 1; i < cZqGreaseValues.size(); ++i)
    if (cZqGreaseValues[i] == Code) {
      Index = static_cast<int32_t>(TTLSExtensionType::etGrease);
      return *table[static_cast<size_t>(Index)];
    }
  Index = static_cast<int32_t>(TTLSExtensionType::etUnknown);
  return *table[0];
}

// ---- The list ----

void TTLSHelloExtensions::SetItem(int32_t Index, std::unique_ptr<TTLSHelloExtension> Extension) {
  FItems.Put(Index, std::move(Extension));
}

int32_t TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension> Extension) {
  if (!Extension) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TTLSExtensionType type = Extension->GetInternalType();
  // A known extension is compared by type, but unknown ones all share etUnknown, so they are
  // compared by wire code. Two unknown extensions with different codes can therefore stand side by
  // side.
  for (const auto& item : FItems) {
    if (type == TTLSExtensionType::etUnknown) {
      if (item->GetExtensionType() == Extension->GetExtensionType())
        throw EZqError(TZqErrorCode::seExtensionClassDuplicated, {Extension->ClassName()});
    } else if (item->GetInternalType() == type) {
      // The refused GREASE object is freed when this method returns, so a caller must not keep a
      // raw pointer to it. The 0 is not necessarily the position of the GREASE extension already
      // present.
      if (type == TTLSExtensionType::etGrease) return 0;
      throw EZqError(TZqErrorCode::seExtensionClassDuplicated, {Extension->ClassName()});
    }
  }
  return FItems.Add(std::move(Extension));
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions& Source) {
  // Without this test, Clear would destroy the very items about to be copied.
  if (&Source == this) return;
  Clear();
  for (const auto& item : Source.FItems) {
    // Create on the item's own class object gives a copy of the same concrete type. A copied
    // GREASE extension draws a new value of its own, as its CopyTo does nothing.
    auto copy = item->GetClass().Create();
    copy->Assign(*item);
    Add(std::move(copy));
  }
}

int32_t TTLSHelloExtensions::IndexOfClass(const TTLSHelloExtensionClass& ExtensionClass) const {
  for (int32_t i = 0; i < FItems.Count(); ++i)
    if (ExtensionClass.IsInstance(*FItems.Items(i))) return i;
  return -1;
}

TTLSHelloExtension* TTLSHelloExtensions::Find(const TTLSHelloExtensionClass& ExtensionClass) const {
  const int32_t i = IndexOfClass(ExtensionClass);
  return i < 0 ? nullptr : FItems.Items(i);
}

TTLSHelloExtension* TTLSHelloExtensions::FindOrAdd(const TTLSHelloExtensionClass& ExtensionClass) {
  if (auto* e = Find(ExtensionClass)) return e;
  auto created = ExtensionClass.Create();
  // The pointer is taken before ownership moves into the list. It stays valid because the list
  // holds the same object, which Add doesn't drop here: Find has just shown that no instance of
  // the class is present.
  TTLSHelloExtension* raw = created.get();
  Add(std::move(created));
  return raw;
}

void TTLSHelloExtensions::Remove(const TTLSHelloExtensionClass& ExtensionClass) {
  const int32_t i = IndexOfClass(ExtensionClass);
  if (i >= 0) FItems.Delete(i);
}

namespace {

// What a TLS 1.3 ServerHello carries; EncryptedExtensions carries the rest.
bool InServerHello13(TTLSExtensionType Type) {
  // The writer uses this test in both directions, so one list can be written to both messages and
  // each extension appears in just one of them.
  return Type == TTLSExtensionType::etSupportedVersions ||
         Type == TTLSExtensionType::etPreSharedKey || Type == TTLSExtensionType::etCookie ||
         Type == TTLSExtensionType::etKeyShare;
}

void WriteOne(THandshakeMessage& Message, TTLSHelloExtension& E) {
  Message.WriteUInt16(E.GetExtensionType());
  // The data length is known only after WriteData, so a zero is written first and replaced. The
  // range test comes before the cast, which would otherwise cut a longer length to 16 bits.
  const int32_t at = Message.WriteUInt16(0);
  E.WriteData(Message);
  const int32_t length = Message.GetEndPos() - at - 2;
  if (length > 0xFFFF) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Message.SetUInt16At(static_cast<uint16_t>(length), at);
}

constexpr int32_t cPaddedHelloSize = 512;

}  // namespace

void TTLSHelloExtensions::WriteExtensions(THandshakeMessage& Message, bool IsServer,
                                          TZqSSLProtocol Protocol) {
  if (FItems.Empty()) return;
  const int32_t blockAt = Message.WriteUInt16(0);
  // Drops the padding left in the list by an earlier write, since its length fitted that message.
  // It must happen before the positions below are looked up, because removing an item shifts the
  // later ones.
  Remove<TTLSClientHelloPaddingExtension>();

  const int32_t grease = IndexOfClass(ClassOfType(TTLSExtensionType::etGrease));
  if (grease >= 1) FItems.Move(grease, 0);
  // TLS 1.3 requires pre_shared_key to be the last extension of a ClientHello, because its binders
  // cover the hello up to them. The index is looked up after the GREASE move, which may have
  // shifted it.
  const int32_t psk = IndexOfClass(ClassOfType(TTLSExtensionType::etPreSharedKey));
  if (psk >= 0 && psk < FItems.Count() - 1) FItems.Move(psk, FItems.Count() - 1);

  const bool tls13 = Protocol == TZqSSLProtocol::spTls13;
  const TZqHandshakeType kind = Message.GetMessageType();
  bool pskWritten = false;
  for (const auto& item : FItems) {
    item->IsServer = IsServer;
    const TTLSExtensionType type = item->GetInternalType();
    if (tls13 && kind == TZqHandshakeType::htServerHello && !InServerHello13(type)) continue;
    if (tls13 && kind == TZqHandshakeType::htEncryptedExtensions && InServerHello13(type)) continue;
    WriteOne(Message, *item);
    if (type == TTLSExtensionType::etPreSharedKey) pskWritten = true;
  }

  // Padding would follow pre_shared_key and break the rule that it comes last, so a hello with one
  // gets none.
  if (!IsServer && !pskWritten) {
    // The message size here includes the handshake header. A hello that has already reached
    // cPaddedHelloSize gets no padding.
    const int32_t size = Message.GetEndPos() + THandshakeMessage::cHeaderSize;
    if (cPaddedHelloSize - size > 0) {
      auto padding = std::make_unique<TTLSClientHelloPaddingExtension>();
      padding->PaddingLength = cPaddedHelloSize - size;
      TTLSHelloExtension& p = *padding;
      // Added only after the loop, since growing the list during the iteration could invalidate
      // its iterators. The loop didn't reach this item, so IsServer is set and the item written
      // separately. It stays in the list until the next write removes it.
      Add(std::move(padding));
      p.IsServer = IsServer;
      WriteOne(Message, p);
    }
  }

  const int32_t length = Message.GetEndPos() - blockAt - 2;
  if (length > 0xFFFF) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Message.SetUInt16At(static_cast<uint16_t>(length), blockAt);
}

void TTLSHelloExtensions::ReadExtensions(THandshakeMessage& Message, bool IsServer) {
  // A hello may end without an extensions block, which leaves the list unchanged.
  if (Message.Remaining() == 0) return;
  const int32_t total = Message.ReadUInt16();
  if (total > Message.Remaining()) throw EZqError(TZqErrorCode::seInvalidMessage);
  const int32_t blockEnd = Message.GetReadPos() + total;
  while (Message.GetReadPos() < blockEnd) {
    // Four bytes are the smallest extension: a type and a zero length. Fewer bytes left in the
    // block can't hold one, and reading on would take bytes from behind it.
    if (blockEnd - Message.GetReadPos() < 4) throw EZqError(TZqErrorCode::seInvalidMessage);
    const uint16_t code = Message.ReadUInt16();
    const int32_t length = Message.ReadUInt16();
    const int32_t start = Message.GetReadPos();
    if (length > blockEnd - start) throw EZqError(TZqErrorCode::seInvalidMessage);
    int32_t index = 0;
    auto e = ClassByCode(code, index).Create();
    e->IsServer = IsServer;
    // Only an unknown extension needs the received code, since the known classes get theirs from
    // the table. A GREASE extension keeps its own random value, not the one received.
    if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(e.get())) unknown->ExtensionType = code;
    {
      // While the scope lives, the message ends where this extension ends, so Remaining in
      // ReadData counts only its bytes. The inner block ends the scope before the read position is
      // set.
      THandshakeMessageEndScope scope(Message, start + length);
      e->ReadData(Message);
    }
    // Moves past bytes that ReadData left unread, so the next extension starts at the right place
    // whatever the parser consumed.
    Message.SetReadPos(start + length);
    // The duplicate rule of Add applies to received extensions too: a repeated type raises an
    // error, while a second GREASE extension is dropped silently.
    Add(std::move(e));
  }
}

// ---- Tickets with extensions ----

void TZqNewSessionTicketExt::AssignTo(TPersistent& Dest) const {
  // A destination that is a plain TZqNewSessionTicket fails the cast and receives only the ticket
  // fields.
  if (auto* d = dynamic_cast<TZqNewSessionTicketExt*>(&Dest)) d->Extensions.Assign(Extensions);
  TZqNewSessionTicket::AssignTo(Dest);
}

}  // namespace tvx
