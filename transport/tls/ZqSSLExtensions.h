// TLS hello extensions: the extension objects, their ordered list with the block writer and
// reader, and the ticket that carries its own extensions (TZqNewSessionTicketExt).
//
// An extensions block is a 16-bit length followed by extensions of a 16-bit type, a 16-bit
// length and extension_data. The writer puts GREASE first and pre_shared_key last, keeps
// TLS 1.3 ServerHello answers apart from EncryptedExtensions ones and pads a ClientHello to
// 512 bytes; the reader bounds every extension by its block and the block by its message.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/QVBigInteger.h"
#include "core/QVTypes.h"
#include "core/RtlClasses.h"
#include "transport/crypto/ZqECC.h"
#include "transport/tls/ZqSSLMessages.h"
#include "transport/tls/ZqSSLTypes.h"

namespace tvx {

class TZqKey;

enum class TTLSExtensionType : uint8_t {
  etUnknown,
  etServerName,
  etMaxFragmentLength,
  etRecordSizeLimit,
  etExtendedMasterSecret,
  etSessionTicket,
  etSignatureAlgorithms,
  etCertificateStatusRequest,
  etSignedCertificateTimestamp,
  etApplicationLayerProtocolNegotiation,
  etTLSChannelId,
  etSupportedGroups,
  etEllipticCurvePointFormats,
  etRenegotiationIndication,
  etClientHelloPadding,
  etSupportedVersions,
  etPskKeyExchangeModes,
  etPreSharedKey,
  etEarlyData,
  etCookie,
  etSignatureAlgorithmsCert,
  etKeyShare,
  etPostHandshakeAuth,
  etGrease
};
inline constexpr int32_t cTLSExtensionTypeCount = 24;
// clang-format off
// Wire codes by type; etUnknown and etGrease carry their own code, these are placeholders.
inline constexpr std::array<uint16_t, 24> cTLSExtensionCodes{
    0xFFFF, 0, 1, 28, 23, 35, 13, 5, 18, 16, 0x7550, 10, 11, 0xFF01, 21, 43, 45, 41, 42, 44,
    50, 51, 49, 0x7A7A};
// clang-format on

// gtNone, then 0x0A0A, 0x1A1A .. 0xFAFA.
enum class TZqGreaseType : uint8_t {
  gtNone,
  gt0A0A,
  gt1A1A,
  gt2A2A,
  gt3A3A,
  gt4A4A,
  gt5A5A,
  gt6A6A,
  gt7A7A,
  gt8A8A,
  gt9A9A,
  gtAAAA,
  gtBABA,
  gtCACA,
  gtDADA,
  gtEAEA,
  gtFAFA
};
// clang-format off
inline constexpr std::array<uint16_t, 17> cZqGreaseValues{
    0x0000, 0x0A0A, 0x1A1A, 0x2A2A, 0x3A3A, 0x4A4A, 0x5A5A, 0x6A6A, 0x7A7A, 0x8A8A, 0x9A9A,
    0xAAAA, 0xBABA, 0xCACA, 0xDADA, 0xEAEA, 0xFAFA};
// clang-format on
inline uint16_t GreaseTypeToCode(TZqGreaseType Value) {
  return cZqGreaseValues[static_cast<size_t>(Value)];
}
// One of gt0A0A .. gtFAFA, uniform, from the library-wide generator.
TZqGreaseType RandomGreaseType();

enum class TZqMaxFragmentLengthType : uint8_t { mfl_2_9, mfl_2_10, mfl_2_11, mfl_2_12 };
enum class TZqECPointFormat : uint8_t {
  ecpfUncompressed,
  ecpfAnsiX962CompressedPrime,
  ecpfAnsiX962CompressedChar2
};
using TZqECPointFormats = TZqSet<TZqECPointFormat>;
enum class TZqPskKeyExchangeMode : uint8_t { kemPskOnly, kemPskWithECDHE };
using TZqPskKeyExchangeModes = TZqSet<TZqPskKeyExchangeMode>;

// The wire code of a group and back (false for a code outside the table).
uint16_t NamedGroupCode(TZqKExNamedGroupType Group);
bool NamedGroupByCode(uint16_t Code, TZqKExNamedGroupType& Group);
inline bool IsFiniteFieldGroup(TZqKExNamedGroupType Group) {
  return static_cast<int32_t>(Group) >= cZqECNameCount;
}

class TTLSHelloExtension;

// The class of an extension: its name, a new default instance and the instance test (an
// instance of a descendant class also matches). One static object per class.
struct TTLSHelloExtensionClass {
  virtual ~TTLSHelloExtensionClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TTLSHelloExtension> Create() const = 0;
  virtual bool IsInstance(const TTLSHelloExtension& Obj) const = 0;
};

template <typename T>
struct TTLSHelloExtensionClassOf final : TTLSHelloExtensionClass {
  const char* ClassName() const override { return T::StaticClassName; }
  std::unique_ptr<TTLSHelloExtension> Create() const override { return std::make_unique<T>(); }
  bool IsInstance(const TTLSHelloExtension& Obj) const override {
    return dynamic_cast<const T*>(&Obj) != nullptr;
  }
  static const TTLSHelloExtensionClassOf& Instance() {
    static const TTLSHelloExtensionClassOf instance;
    return instance;
  }
};

// One extension. With IsServer True, WriteData writes the server's form and ReadData reads
// the client's form; the block writer and reader set it before each call.
class TTLSHelloExtension : public TPersistent {
 public:
  static constexpr const char* StaticClassName = "TTLSHelloExtension";
  TTLSHelloExtension() = default;
  TTLSHelloExtension(const TTLSHelloExtension&) = delete;
  TTLSHelloExtension& operator=(const TTLSHelloExtension&) = delete;

  virtual const TTLSHelloExtensionClass& GetClass() const = 0;
  // The 16-bit wire code.
  virtual uint16_t GetExtensionType() const {
    return cTLSExtensionCodes[static_cast<size_t>(GetInternalType())];
  }
  virtual TTLSExtensionType GetInternalType() const = 0;
  // Appends the extension_data (no type, no length).
  virtual void WriteData(THandshakeMessage& Message) = 0;
  // Parses the extension_data; the message's end is the extension's end meanwhile.
  virtual void ReadData(THandshakeMessage& Message) = 0;

  bool IsServer = false;
};

// The common part of the concrete classes: type, class object, name and the copy into an
// object of the same class (Self::CopyTo).
template <typename Self, TTLSExtensionType Type, typename Base = TTLSHelloExtension>
class TTLSHelloExtensionOf : public Base {
 public:
  const char* ClassName() const noexcept override { return Self::StaticClassName; }
  const TTLSHelloExtensionClass& GetClass() const override {
    return TTLSHelloExtensionClassOf<Self>::Instance();
  }
  TTLSExtensionType GetInternalType() const override { return Type; }
  void AssignTo(TPersistent& Dest) const override {
    if (auto* d = dynamic_cast<Self*>(&Dest)) {
      static_cast<const Self*>(this)->CopyTo(*d);
      return;
    }
    Base::AssignTo(Dest);
  }
};

// An extension without data: writes nothing; reading refuses data (seWrongExtensionData) or,
// with SkipData, ignores it.
template <typename Self, TTLSExtensionType Type, bool SkipData>
class TTLSEmptyExtension : public TTLSHelloExtensionOf<Self, Type> {
 public:
  void WriteData(THandshakeMessage&) override {}
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(Self&) const {}
};

class TTLSUnknownExtension
    : public TTLSHelloExtensionOf<TTLSUnknownExtension, TTLSExtensionType::etUnknown> {
 public:
  static constexpr const char* StaticClassName = "TTLSUnknownExtension";
  uint16_t GetExtensionType() const override { return ExtensionType; }
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSUnknownExtension& D) const;

  uint16_t ExtensionType = 0;
  TBytes Data;
};

class TTLSGreaseExtension
    : public TTLSHelloExtensionOf<TTLSGreaseExtension, TTLSExtensionType::etGrease> {
 public:
  static constexpr const char* StaticClassName = "TTLSGreaseExtension";
  TTLSGreaseExtension() : GreaseValue(GreaseTypeToCode(RandomGreaseType())) {}
  uint16_t GetExtensionType() const override { return GreaseValue; }
  void WriteData(THandshakeMessage&) override {}
  // Up to one byte is ignored; more raises seWrongExtensionData.
  void ReadData(THandshakeMessage& Message) override;
  // Each instance keeps its own value.
  void CopyTo(TTLSGreaseExtension&) const {}

  uint16_t GreaseValue;
};

// RFC 5746 renegotiation_info.
class TTLSRenegotiationIndicationExtension
    : public TTLSHelloExtensionOf<TTLSRenegotiationIndicationExtension,
                                  TTLSExtensionType::etRenegotiationIndication> {
 public:
  static constexpr const char* StaticClassName = "TTLSRenegotiationIndicationExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSRenegotiationIndicationExtension& D) const;

  void SetRenegotiating() { Renegotiating = true; }
  // The own verify data; the matching received copy is emptied.
  void SetClientVerifyData(std::span<const uint8_t> Data);
  void SetServerVerifyData(std::span<const uint8_t> Data);
  void ClearVerifyData();
  // Checks the peer's object (Received) against the own verify data: seInvalidMessage,
  // seRenegotiationDenied or seInvalidRenegotiationInfo.
  void Check(const TTLSRenegotiationIndicationExtension& Received);

  bool Renegotiating = false;
  TBytes ClientVerifyData;
  TBytes ServerVerifyData;
  TBytes ReceivedClientVerifyData;
  TBytes ReceivedServerVerifyData;
  bool SecureRenegotiation = false;
};

// RFC 6066 server_name (host names, UTF-8).
class TTLSServerNameExtension
    : public TTLSHelloExtensionOf<TTLSServerNameExtension, TTLSExtensionType::etServerName> {
 public:
  static constexpr const char* StaticClassName = "TTLSServerNameExtension";
  // The client form of an empty list adds one empty name first.
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSServerNameExtension& D) const { D.ServerNames = ServerNames; }

  std::vector<std::string> ServerNames;
};

class TTLSMaxFragmentLengthExtension
    : public TTLSHelloExtensionOf<TTLSMaxFragmentLengthExtension,
                                  TTLSExtensionType::etMaxFragmentLength> {
 public:
  static constexpr const char* StaticClassName = "TTLSMaxFragmentLengthExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSMaxFragmentLengthExtension& D) const { D.MaxFragmentLength = MaxFragmentLength; }
  // 512 .. 4096; 16384 for a value outside the enumeration.
  int32_t GetMaxFragmentLengthBytes() const;

  TZqMaxFragmentLengthType MaxFragmentLength = TZqMaxFragmentLengthType::mfl_2_9;
};

// RFC 8449 record_size_limit.
class TTLSRecordSizeLimitExtension
    : public TTLSHelloExtensionOf<TTLSRecordSizeLimitExtension,
                                  TTLSExtensionType::etRecordSizeLimit> {
 public:
  static constexpr const char* StaticClassName = "TTLSRecordSizeLimitExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSRecordSizeLimitExtension& D) const { D.FRecordSizeLimit = FRecordSizeLimit; }
  uint16_t GetRecordSizeLimit() const { return FRecordSizeLimit; }
  // Outside 64 .. 16385 raises seWrongExtensionData.
  void SetRecordSizeLimit(uint16_t Value);
  // The largest plaintext of a record toward the side that announced Limit (RFC 8449 section
  // 4): under TLS 1.3 the limit counts the inner content type; never above 2^14.
  static int32_t PlaintextLimit(int32_t Limit, TZqSSLProtocol Protocol);

 private:
  uint16_t FRecordSizeLimit = 16384;
};

class TTLSExtendedMasterSecretExtension
    : public TTLSEmptyExtension<TTLSExtendedMasterSecretExtension,
                                TTLSExtensionType::etExtendedMasterSecret, false> {
 public:
  static constexpr const char* StaticClassName = "TTLSExtendedMasterSecretExtension";
};

class TTLSSignedCertificateTimestampExtension
    : public TTLSEmptyExtension<TTLSSignedCertificateTimestampExtension,
                                TTLSExtensionType::etSignedCertificateTimestamp, true> {
 public:
  static constexpr const char* StaticClassName = "TTLSSignedCertificateTimestampExtension";
};

class TTLSChannelIdExtension
    : public TTLSEmptyExtension<TTLSChannelIdExtension, TTLSExtensionType::etTLSChannelId, true> {
 public:
  static constexpr const char* StaticClassName = "TTLSChannelIdExtension";
};

class TTLSPostHandshakeAuthExtension
    : public TTLSEmptyExtension<TTLSPostHandshakeAuthExtension,
                                TTLSExtensionType::etPostHandshakeAuth, false> {
 public:
  static constexpr const char* StaticClassName = "TTLSPostHandshakeAuthExtension";
};

// RFC 5077 session_ticket.
class TTLSSessionTicketExtension
    : public TTLSHelloExtensionOf<TTLSSessionTicketExtension, TTLSExtensionType::etSessionTicket> {
 public:
  static constexpr const char* StaticClassName = "TTLSSessionTicketExtension";
  void WriteData(THandshakeMessage& Message) override { Message.WriteBytes(Ticket); }
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSSessionTicketExtension& D) const { D.Ticket = Ticket; }

  TBytes Ticket;
};

// signature_algorithms: up to 15 schemes in order.
class TTLSSignatureAlgorithmsExtension
    : public TTLSHelloExtensionOf<TTLSSignatureAlgorithmsExtension,
                                  TTLSExtensionType::etSignatureAlgorithms> {
 public:
  static constexpr const char* StaticClassName = "TTLSSignatureAlgorithmsExtension";
  static constexpr int32_t cCapacity = cZqSSLSignatureSchemeCount;

  void WriteData(THandshakeMessage& Message) override;
  // Unknown codes are ignored, duplicates kept.
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSSignatureAlgorithmsExtension& D) const;

  // A scheme already present raises seDuplicateKExNamedGroup.
  void Add(TZqSSLSignatureScheme Scheme);
  // The first scheme of that hash and key algorithm (PKCS#1 before PSS); none raises
  // seInvalidSignatureSchemeAlgorithm.
  void AddByHashAndSignature(TZqHashAlgorithm Hash, TZqAsymmetricAlgorithm Key);
  void Clear() { FCount = 0; }
  int32_t GetCount() const { return FCount; }
  // Outside 0 .. Count-1 raises "List index out of bounds (Index)".
  TZqSSLSignatureScheme GetScheme(int32_t Index) const;
  // The default list: the SHA-2 PKCS#1, ECDSA and PSS schemes, then Ed25519 (no SHA-1).
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();

 protected:
  void FillDefault();

 private:
  std::array<TZqSSLSignatureScheme, cCapacity> FSchemes{};
  int32_t FCount = 0;
};

// signature_algorithms_cert: the same content under its own code.
class TTLSSignatureAlgorithmsCertExtension
    : public TTLSHelloExtensionOf<TTLSSignatureAlgorithmsCertExtension,
                                  TTLSExtensionType::etSignatureAlgorithmsCert,
                                  TTLSSignatureAlgorithmsExtension> {
 public:
  static constexpr const char* StaticClassName = "TTLSSignatureAlgorithmsCertExtension";
};

// RFC 6066 status_request (OCSP, no responder ids, no request extensions).
class TTLSCertificateStatusRequestExtension
    : public TTLSHelloExtensionOf<TTLSCertificateStatusRequestExtension,
                                  TTLSExtensionType::etCertificateStatusRequest> {
 public:
  static constexpr const char* StaticClassName = "TTLSCertificateStatusRequestExtension";
  void WriteData(THandshakeMessage& Message) override;
  // A request's type and first length are read and ignored; a server's empty answer is
  // accepted.
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSCertificateStatusRequestExtension&) const {}
};

// RFC 7301 application_layer_protocol_negotiation.
class TTLSApplicationLayerProtocolNegotiationExtension
    : public TTLSHelloExtensionOf<TTLSApplicationLayerProtocolNegotiationExtension,
                                  TTLSExtensionType::etApplicationLayerProtocolNegotiation> {
 public:
  static constexpr const char* StaticClassName = "TTLSApplicationLayerProtocolNegotiationExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSApplicationLayerProtocolNegotiationExtension& D) const {
    D.Protocols = Protocols;
  }

  std::vector<std::string> Protocols;
};

// RFC 8422 ec_point_formats: always written as the uncompressed format alone.
class TTLSEllipticCurvePointFormatsExtension
    : public TTLSHelloExtensionOf<TTLSEllipticCurvePointFormatsExtension,
                                  TTLSExtensionType::etEllipticCurvePointFormats> {
 public:
  static constexpr const char* StaticClassName = "TTLSEllipticCurvePointFormatsExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSEllipticCurvePointFormatsExtension& D) const { D.Formats = Formats; }

  TZqECPointFormats Formats{TZqECPointFormat::ecpfUncompressed};
};

// supported_groups: up to 31 groups in order, with an optional GREASE code in front.
class TTLSSupportedGroupsExtension
    : public TTLSHelloExtensionOf<TTLSSupportedGroupsExtension,
                                  TTLSExtensionType::etSupportedGroups> {
 public:
  static constexpr const char* StaticClassName = "TTLSSupportedGroupsExtension";
  static constexpr int32_t cCapacity = cZqKExNamedGroupCount;

  void WriteData(THandshakeMessage& Message) override;
  // Unknown codes (GREASE among them) are ignored, duplicates kept.
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSSupportedGroupsExtension& D) const;

  // A group already present raises seDuplicateKExNamedGroup.
  void AddCurve(TZqECName Curve);
  void AddFiniteFieldGroup(TZqFiniteFieldGroupType Group);
  void AddGroup(TZqKExNamedGroupType Group);
  void Clear();
  int32_t GetCount() const { return FCount; }
  TZqKExNamedGroupType GetGroup(int32_t Index) const;

  TZqGreaseType GreaseType = TZqGreaseType::gtNone;

 private:
  std::array<TZqKExNamedGroupType, cCapacity> FGroups{};
  int32_t FCount = 0;
};

// One key share: for an own share the key pair (curves) or the exponent and y = 2^x mod p
// (finite-field groups); for a received one the decoded peer point or the peer's y.
struct TZqKeyShareEntry {
  TZqKExNamedGroupType Group = TZqKExNamedGroupType::kex_x25519;
  std::unique_ptr<TZqKey> Key;
  std::unique_ptr<TZqECPoint> PeerPoint;
  std::unique_ptr<TBigInteger> PrivateValue;
  std::unique_ptr<TBigInteger> PublicValue;

  TZqKeyShareEntry();
  explicit TZqKeyShareEntry(TZqKExNamedGroupType AGroup);
  TZqKeyShareEntry(TZqKeyShareEntry&&) noexcept;
  TZqKeyShareEntry& operator=(TZqKeyShareEntry&&) noexcept;
  // Wipes the exponent.
  ~TZqKeyShareEntry();
  // Drops the keys and values (the exponent wiped), keeps the group.
  void ClearKeys();
};

// RFC 8446 key_share. Forms: ClientHello (a list of shares, GREASE entry first when set),
// ServerHello (one share) and HelloRetryRequest (SelectedGroupOnly: the group alone).
class TTLSKeyShareExtension
    : public TTLSHelloExtensionOf<TTLSKeyShareExtension, TTLSExtensionType::etKeyShare> {
 public:
  static constexpr const char* StaticClassName = "TTLSKeyShareExtension";
  static constexpr int32_t cCapacity = cZqKExNamedGroupCount;

  // Own shares missing their keys get fresh ones first.
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  // The groups and the GREASE type; the copy makes its own keys when written.
  void CopyTo(TTLSKeyShareExtension& D) const;

  // Append a group with a fresh key pair or exponent; a group already present raises
  // seDuplicateKExNamedGroup.
  void AddCurve(TZqECName Curve);
  void AddFiniteFieldGroup(TZqFiniteFieldGroupType Group);
  void AddGroup(TZqKExNamedGroupType Group);
  // Frees every entry (exponents wiped); GreaseType := gtNone, SelectedGroupOnly unchanged.
  void Clear();
  // Drops every entry's keys and keeps the groups, so that the next write sends new shares.
  // Called when a handshake starts: a list written again never repeats a key share.
  void ResetKeys();

  int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
  // Outside 0 .. Count-1 raises "List index out of bounds (Index)".
  TZqKExNamedGroupType GetGroup(int32_t Index) const { return Entry(Index).Group; }
  TZqKey* GetKey(int32_t Index) const { return Entry(Index).Key.get(); }
  TZqECPoint* GetPeerPoint(int32_t Index) const { return Entry(Index).PeerPoint.get(); }
  TBigInteger* GetPrivateValue(int32_t Index) const { return Entry(Index).PrivateValue.get(); }
  TBigInteger* GetPublicValue(int32_t Index) const { return Entry(Index).PublicValue.get(); }

  bool SelectedGroupOnly = false;
  TZqGreaseType GreaseType = TZqGreaseType::gtNone;

 private:
  const TZqKeyShareEntry& Entry(int32_t Index) const;
  void CheckNew(TZqKExNamedGroupType Group) const;
  static void MakeKeys(TZqKeyShareEntry& E);
  static TBytes KeyExchange(const TZqKeyShareEntry& E);

  std::vector<TZqKeyShareEntry> FEntries;
};

// RFC 8446 psk_key_exchange_modes.
class TTLSPskKeyExchangeModesExtension
    : public TTLSHelloExtensionOf<TTLSPskKeyExchangeModesExtension,
                                  TTLSExtensionType::etPskKeyExchangeModes> {
 public:
  static constexpr const char* StaticClassName = "TTLSPskKeyExchangeModesExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSPskKeyExchangeModesExtension& D) const { D.Modes = Modes; }

  TZqPskKeyExchangeModes Modes{TZqPskKeyExchangeMode::kemPskOnly,
                               TZqPskKeyExchangeMode::kemPskWithECDHE};
};

// RFC 8446 pre_shared_key. The client form writes each identity's ticket with its obfuscated
// age and placeholder binders of the binder hash's size; the server form of a ClientHello
// reads the identities into TZqNewSessionTicketExt objects whose Lifetime holds the
// obfuscated age as received.
class TTLSPreSharedKeyExtension
    : public TTLSHelloExtensionOf<TTLSPreSharedKeyExtension, TTLSExtensionType::etPreSharedKey> {
 public:
  static constexpr const char* StaticClassName = "TTLSPreSharedKeyExtension";
  // A ticket older than its lifetime raises seSesionTicketTimeExpired.
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSPreSharedKeyExtension& D) const;

  // Appends a copy of Ticket (of its class).
  void AddIdentity(const TZqNewSessionTicket& Ticket);
  void ClearIdentities() { Identities.Clear(); }
  int32_t IdentityCount() const { return Identities.GetCount(); }
  TZqNewSessionTicket* GetIdentity(int32_t Index) const { return Identities.GetItem(Index); }
  const TBytes& GetIdentityBytes(int32_t Index) const { return Identities.GetItem(Index)->Ticket; }

  TZqNewSessionTicketList Identities;
  int32_t SelectedIdentity = 0;
  TZqHashAlgorithm BinderHashAlgorithm = TZqHashAlgorithm::haSHA2_256;
  // The clock of the ticket ages (local seconds since 1970); replaceable for tests.
  int64_t (*Now)() = &GetLocalUnixTime;
};

// RFC 7685 padding.
class TTLSClientHelloPaddingExtension
    : public TTLSHelloExtensionOf<TTLSClientHelloPaddingExtension,
                                  TTLSExtensionType::etClientHelloPadding> {
 public:
  static constexpr const char* StaticClassName = "TTLSClientHelloPaddingExtension";
  void WriteData(THandshakeMessage& Message) override { Message.Skip(PaddingLength); }
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSClientHelloPaddingExtension& D) const { D.PaddingLength = PaddingLength; }

  int32_t PaddingLength = 0;
};

// RFC 8446 early_data: empty in a ClientHello and EncryptedExtensions, the 32-bit
// max_early_data_size in a NewSessionTicket.
class TTLSEarlyDataExtension
    : public TTLSHelloExtensionOf<TTLSEarlyDataExtension, TTLSExtensionType::etEarlyData> {
 public:
  static constexpr const char* StaticClassName = "TTLSEarlyDataExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSEarlyDataExtension& D) const { D.MaxEarlyDataSize = MaxEarlyDataSize; }

  uint32_t MaxEarlyDataSize = 0;
};

// RFC 8446 supported_versions. A client lists TLS 1.3 (with the draft code 0x7F1C) and 1.2;
// a server answers 0x0304.
class TTLSSupportedVersionsExtension
    : public TTLSHelloExtensionOf<TTLSSupportedVersionsExtension,
                                  TTLSExtensionType::etSupportedVersions> {
 public:
  static constexpr const char* StaticClassName = "TTLSSupportedVersionsExtension";
  void WriteData(THandshakeMessage& Message) override;
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSSupportedVersionsExtension& D) const;

  TZqSSLProtocol SelectedVersion = TZqSSLProtocol::spSsl3;
  TZqSSLProtocols Versions;
};

// RFC 8446 cookie.
class TTLSCookieExtension
    : public TTLSHelloExtensionOf<TTLSCookieExtension, TTLSExtensionType::etCookie> {
 public:
  static constexpr const char* StaticClassName = "TTLSCookieExtension";
  void WriteData(THandshakeMessage& Message) override { Message.WriteBytes16(Cookie); }
  void ReadData(THandshakeMessage& Message) override;
  void CopyTo(TTLSCookieExtension& D) const { D.Cookie = Cookie; }

  TBytes Cookie;
};

// The ordered list of a message's extensions; owns them. Not locked: one handshake at a time.
class TTLSHelloExtensions {
 public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions&) = delete;
  TTLSHelloExtensions& operator=(const TTLSHelloExtensions&) = delete;

  int32_t GetCount() const { return FItems.Count(); }
  // Index errors of the list (EListError).
  TTLSHelloExtension* GetItem(int32_t Index) const { return FItems.Items(Index); }
  void SetItem(int32_t Index, std::unique_ptr<TTLSHelloExtension> Extension);
  // Appends and returns the index. A second extension of a type (for unknown extensions: of a
  // wire code) raises seExtensionClassDuplicated; a second GREASE extension is dropped and 0
  // returned.
  int32_t Add(std::unique_ptr<TTLSHelloExtension> Extension);
  void Delete(int32_t Index) { FItems.Delete(Index); }
  void Clear() { FItems.Clear(); }
  // Copies of Source's items, in order, replace the items.
  void Assign(const TTLSHelloExtensions& Source);

  // The first instance of the class (or of a descendant), or null.
  TTLSHelloExtension* Find(const TTLSHelloExtensionClass& ExtensionClass) const;
  TTLSHelloExtension* FindOrAdd(const TTLSHelloExtensionClass& ExtensionClass);
  // Frees the first instance of the class, if any.
  void Remove(const TTLSHelloExtensionClass& ExtensionClass);
  template <typename T>
  T* Find() const {
    return static_cast<T*>(Find(TTLSHelloExtensionClassOf<T>::Instance()));
  }
  template <typename T>
  T* FindOrAdd() {
    return static_cast<T*>(FindOrAdd(TTLSHelloExtensionClassOf<T>::Instance()));
  }
  template <typename T>
  void Remove() {
    Remove(TTLSHelloExtensionClassOf<T>::Instance());
  }

  // The class of a wire code and its index in the type table (GREASE values give
  // TTLSGreaseExtension, unknown codes TTLSUnknownExtension).
  static const TTLSHelloExtensionClass& ClassByCode(uint16_t Code, int32_t& Index);
  static const TTLSHelloExtensionClass& ClassOfType(TTLSExtensionType Type);

  // The whole block (nothing for an empty list). Protocol spTls13 splits a ServerHello's
  // extensions from EncryptedExtensions; a client's message is padded to 512 bytes.
  void WriteExtensions(THandshakeMessage& Message, bool IsServer, TZqSSLProtocol Protocol);
  // Appends the block's extensions. An extension past its block or a block past its message
  // raises seInvalidMessage; on a failure the extensions read before stay.
  void ReadExtensions(THandshakeMessage& Message, bool IsServer);

 private:
  int32_t IndexOfClass(const TTLSHelloExtensionClass& ExtensionClass) const;
  TQVObjectList<TTLSHelloExtension> FItems;
};

// A session ticket with its own extensions (a TLS 1.3 NewSessionTicket, or a pre_shared_key
// identity read from a ClientHello).
class TZqNewSessionTicketExt : public TZqNewSessionTicket {
 public:
  const char* ClassName() const noexcept override { return "TZqNewSessionTicketExt"; }
  const TZqNewSessionTicketClass& GetClass() const override {
    return TZqNewSessionTicketClassOf<TZqNewSessionTicketExt>::Instance();
  }
  // Into another TZqNewSessionTicketExt: its extensions become copies of these first; then
  // the ticket fields as inherited.
  void AssignTo(TPersistent& Dest) const override;

  TTLSHelloExtensions Extensions;
};

}  // namespace tvx
