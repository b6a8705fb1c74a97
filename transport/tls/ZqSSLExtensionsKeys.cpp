// The extensions that carry algorithms and keys: signature_algorithms, supported_groups,
// key_share (own key pairs and finite-field exponents, received shares checked) and
// pre_shared_key.
#include <algorithm>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqRSA.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {

namespace {

[[noreturn]] void RaiseWrongData() { throw EZqError(TZqErrorCode::seWrongExtensionData); }
[[noreturn]] void RaiseIndex(int32_t Index) { throw Exception(SZqListIndexError, {Index}); }
[[noreturn]] void RaiseFull() { throw EZqError(TZqErrorCode::seInternalError); }

using S = TZqSSLSignatureScheme;
using HA = TZqHashAlgorithm;
using AA = TZqAsymmetricAlgorithm;

struct TSchemeRow {
  HA Hash;
  AA Key;
};
// clang-format off
// The hash and key algorithm of each scheme, by value.
constexpr std::array<TSchemeRow, cZqSSLSignatureSchemeCount> cSchemeRows{{
    {HA::haSHA2_256, AA::aaRSA}, {HA::haSHA2_384, AA::aaRSA}, {HA::haSHA2_512, AA::aaRSA},
    {HA::haSHA2_256, AA::aaEC},  {HA::haSHA2_384, AA::aaEC},  {HA::haSHA2_512, AA::aaEC},
    {HA::haSHA2_256, AA::aaRSA}, {HA::haSHA2_384, AA::aaRSA}, {HA::haSHA2_512, AA::aaRSA},
    {HA::haSHA2_256, AA::aaRSA}, {HA::haSHA2_384, AA::aaRSA}, {HA::haSHA2_512, AA::aaRSA},
    {HA::haNone, AA::aaEC},      {HA::haSHA1, AA::aaRSA},     {HA::haSHA1, AA::aaEC}}};
// clang-format on

int32_t FiniteFieldBytes(TZqKExNamedGroupType Group) {
  return GetFiniteFieldGroupPrime(
             static_cast<TZqFiniteFieldGroupType>(static_cast<int32_t>(Group) - cZqECNameCount))
             .BitCount() /
         8;
}

const TBigInteger& FiniteFieldPrime(TZqKExNamedGroupType Group) {
  return GetFiniteFieldGroupPrime(
      static_cast<TZqFiniteFieldGroupType>(static_cast<int32_t>(Group) - cZqECNameCount));
}

TZqECName CurveOf(TZqKExNamedGroupType Group) { return static_cast<TZqECName>(Group); }

}  // namespace

uint16_t NamedGroupCode(TZqKExNamedGroupType Group) {
  return TCipherSuites::NamedGroupToCode(Group);
}

bool NamedGroupByCode(uint16_t Code, TZqKExNamedGroupType& Group) {
  for (int32_t i = 0; i < cZqKExNamedGroupCount; ++i) {
    const auto g = static_cast<TZqKExNamedGroupType>(i);
    if (TCipherSuites::NamedGroupToCode(g) == Code) {
      Group = g;
      return true;
    }
  }
  return false;
}

// ---- signature_algorithms ----

void TTLSSignatureAlgorithmsExtension::WriteData(THandshakeMessage& Message) {
  Message.WriteUInt16(static_cast<uint16_t>(2 * FCount));
  for (int32_t i = 0; i < FCount; ++i)
    Message.WriteUInt16(TCipherSuites::SignatureSchemeToCode(FSchemes[static_cast<size_t>(i)]));
}

void TTLSSignatureAlgorithmsExtension::ReadData(THandshakeMessage& Message) {
  FCount = 0;
  if (Message.Remaining() == 0) return;
  for (int32_t n = Message.ReadUInt16() / 2; n > 0; --n) {
    const S s = TCipherSuites::CodeToSignatureScheme(Message.ReadUInt16());
    if (s != cZqUnknownSignatureScheme && FCount < cCapacity)
      FSchemes[static_cast<size_t>(FCount++)] = s;
  }
}

void TTLSSignatureAlgorithmsExtension::CopyTo(TTLSSignatureAlgorithmsExtension& D) const {
  D.FSchemes = FSchemes;
  D.FCount = FCount;
}

void TTLSSignatureAlgorithmsExtension::Add(TZqSSLSignatureScheme Scheme) {
  if (static_cast<int32_t>(Scheme) >= cZqSSLSignatureSchemeCount)
    throw EZqError(TZqErrorCode::seInvalidSignatureSchemeAlgorithm);
  for (int32_t i = 0; i < FCount; ++i)
    if (FSchemes[static_cast<size_t>(i)] == Scheme)
      throw EZqError(TZqErrorCode::seDuplicateKExNamedGroup);
  if (FCount >= cCapacity) RaiseFull();
  FSchemes[static_cast<size_t>(FCount++)] = Scheme;
}

void TTLSSignatureAlgorithmsExtension::AddByHashAndSignature(TZqHashAlgorithm Hash,
                                                             TZqAsymmetricAlgorithm Key) {
  for (size_t i = 0; i < cSchemeRows.size(); ++i)
    if (cSchemeRows[i].Hash == Hash && cSchemeRows[i].Key == Key) {
      Add(static_cast<S>(i));
      return;
    }
  throw EZqError(TZqErrorCode::seInvalidSignatureSchemeAlgorithm);
}

TZqSSLSignatureScheme TTLSSignatureAlgorithmsExtension::GetScheme(int32_t Index) const {
  if (Index < 0 || Index >= FCount) RaiseIndex(Index);
  return FSchemes[static_cast<size_t>(Index)];
}

void TTLSSignatureAlgorithmsExtension::FillDefault() {
  Clear();
  for (int32_t i = 0; i <= static_cast<int32_t>(S::ssRSA_PSS_PSS_SHA512); ++i)
    Add(static_cast<S>(i));
  Add(S::ssEd25519);
}

std::unique_ptr<TTLSSignatureAlgorithmsExtension>
TTLSSignatureAlgorithmsExtension::CreateDefault() {
  auto e = std::make_unique<TTLSSignatureAlgorithmsExtension>();
  e->FillDefault();
  return e;
}

// ---- supported_groups ----

void TTLSSupportedGroupsExtension::WriteData(THandshakeMessage& Message) {
  const bool grease = GreaseType != TZqGreaseType::gtNone;
  Message.WriteUInt16(static_cast<uint16_t>(2 * FCount + (grease ? 2 : 0)));
  if (grease) Message.WriteUInt16(GreaseTypeToCode(GreaseType));
  for (int32_t i = 0; i < FCount; ++i)
    Message.WriteUInt16(NamedGroupCode(FGroups[static_cast<size_t>(i)]));
}

void TTLSSupportedGroupsExtension::ReadData(THandshakeMessage& Message) {
  FCount = 0;
  if (Message.Remaining() == 0) return;
  for (int32_t n = Message.ReadUInt16() / 2; n > 0; --n) {
    TZqKExNamedGroupType g;
    if (NamedGroupByCode(Message.ReadUInt16(), g) && FCount < cCapacity)
      FGroups[static_cast<size_t>(FCount++)] = g;
  }
}

void TTLSSupportedGroupsExtension::CopyTo(TTLSSupportedGroupsExtension& D) const {
  D.FGroups = FGroups;
  D.FCount = FCount;
  D.GreaseType = GreaseType;
}

void TTLSSupportedGroupsExtension::AddCurve(TZqECName Curve) {
  AddGroup(static_cast<TZqKExNamedGroupType>(Curve));
}

void TTLSSupportedGroupsExtension::AddFiniteFieldGroup(TZqFiniteFieldGroupType Group) {
  AddGroup(static_cast<TZqKExNamedGroupType>(static_cast<int32_t>(Group) + cZqECNameCount));
}

void TTLSSupportedGroupsExtension::AddGroup(TZqKExNamedGroupType Group) {
  if (static_cast<int32_t>(Group) >= cZqKExNamedGroupCount)
    throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
  for (int32_t i = 0; i < FCount; ++i)
    if (FGroups[static_cast<size_t>(i)] == Group)
      throw EZqError(TZqErrorCode::seDuplicateKExNamedGroup);
  if (FCount >= cCapacity) RaiseFull();
  FGroups[static_cast<size_t>(FCount++)] = Group;
}

void TTLSSupportedGroupsExtension::Clear() {
  FCount = 0;
  GreaseType = TZqGreaseType::gtNone;
}

TZqKExNamedGroupType TTLSSupportedGroupsExtension::GetGroup(int32_t Index) const {
  if (Index < 0 || Index >= FCount) RaiseIndex(Index);
  return FGroups[static_cast<size_t>(Index)];
}

// ---- key_share ----

TZqKeyShareEntry::TZqKeyShareEntry() = default;
TZqKeyShareEntry::TZqKeyShareEntry(TZqKExNamedGroupType AGroup) : Group(AGroup) {}
TZqKeyShareEntry::TZqKeyShareEntry(TZqKeyShareEntry&&) noexcept = default;
TZqKeyShareEntry& TZqKeyShareEntry::operator=(TZqKeyShareEntry&& Source) noexcept {
  if (this != &Source) {
    ClearKeys();  // the replaced exponent is wiped, not just freed
    Group = Source.Group;
    Key = std::move(Source.Key);
    PeerPoint = std::move(Source.PeerPoint);
    PrivateValue = std::move(Source.PrivateValue);
    PublicValue = std::move(Source.PublicValue);
  }
  return *this;
}
TZqKeyShareEntry::~TZqKeyShareEntry() { ClearKeys(); }

void TZqKeyShareEntry::ClearKeys() {
  Key.reset();  // the key wipes its private part
  PeerPoint.reset();
  if (PrivateValue) WipeBigInteger(*PrivateValue);
  PrivateValue.reset();
  PublicValue.reset();
}

const TZqKeyShareEntry& TTLSKeyShareExtension::Entry(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseIndex(Index);
  return FEntries[static_cast<size_t>(Index)];
}

void TTLSKeyShareExtension::CheckNew(TZqKExNamedGroupType Group) const {
  if (static_cast<int32_t>(Group) >= cZqKExNamedGroupCount)
    throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
  for (const auto& e : FEntries)
    if (e.Group == Group) throw EZqError(TZqErrorCode::seDuplicateKExNamedGroup);
  if (GetCount() >= cCapacity) RaiseFull();
}

void TTLSKeyShareExtension::MakeKeys(TZqKeyShareEntry& E) {
  if (IsFiniteFieldGroup(E.Group)) {
    if (E.PrivateValue) return;
    const TBigInteger& p = FiniteFieldPrime(E.Group);
    // An exponent of half the prime's size (RFC 7919 section 5.2 asks for at least twice the
    // group's security strength).
    TBytes random(static_cast<size_t>(p.BitCount() / 16));
    auto x = std::make_unique<TBigInteger>();
    do {
      ZqRandom().RandomBytes(random, 0, static_cast<int32_t>(random.size()));
      *x = TBigInteger(random);
    } while (x->BitCount() < 2);
    WipeMemory(random.data(), random.size());
    E.PublicValue = std::make_unique<TBigInteger>(
        TBigInteger::ModPowSecret(GetFiniteFieldGroupGenerator(), *x, p));
    E.PrivateValue = std::move(x);
    return;
  }
  if (E.Key) return;
  auto key = std::make_unique<TZqKey>();
  key->GenerateEC(CurveOf(E.Group), ZqRandom());
  E.Key = std::move(key);
}

TBytes TTLSKeyShareExtension::KeyExchange(const TZqKeyShareEntry& E) {
  if (IsFiniteFieldGroup(E.Group))
    return E.PublicValue->GetBigEndianBytes(FiniteFieldBytes(E.Group));
  return E.Key->GetPublicPoint();
}

void TTLSKeyShareExtension::AddCurve(TZqECName Curve) {
  AddGroup(static_cast<TZqKExNamedGroupType>(Curve));
}

void TTLSKeyShareExtension::AddFiniteFieldGroup(TZqFiniteFieldGroupType Group) {
  AddGroup(static_cast<TZqKExNamedGroupType>(static_cast<int32_t>(Group) + cZqECNameCount));
}

void TTLSKeyShareExtension::AddGroup(TZqKExNamedGroupType Group) {
  CheckNew(Group);
  TZqKeyShareEntry e(Group);
  MakeKeys(e);
  FEntries.push_back(std::move(e));
}

void TTLSKeyShareExtension::Clear() {
  FEntries.clear();
  GreaseType = TZqGreaseType::gtNone;
}

void TTLSKeyShareExtension::ResetKeys() {
  for (auto& e : FEntries) e.ClearKeys();
}

void TTLSKeyShareExtension::CopyTo(TTLSKeyShareExtension& D) const {
  if (&D == this) return;
  D.Clear();
  D.GreaseType = GreaseType;
  D.FEntries.reserve(FEntries.size());
  for (const auto& e : FEntries) D.FEntries.emplace_back(e.Group);
}

void TTLSKeyShareExtension::WriteData(THandshakeMessage& Message) {
  // The server form carries the first share only; with SelectedGroupOnly just its group.
  const size_t count = IsServer ? std::min<size_t>(FEntries.size(), 1) : FEntries.size();
  int32_t at = -1;
  if (!IsServer) {
    at = Message.WriteUInt16(0);  // client_shares length
    if (GreaseType != TZqGreaseType::gtNone) {
      Message.WriteUInt16(GreaseTypeToCode(GreaseType));
      Message.WriteUInt16(1);
      Message.WriteByte(0);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    TZqKeyShareEntry& e = FEntries[i];
    Message.WriteUInt16(NamedGroupCode(e.Group));
    if (SelectedGroupOnly) continue;
    MakeKeys(e);
    Message.WriteBytes16(KeyExchange(e));
  }
  if (at >= 0) Message.SetUInt16At(static_cast<uint16_t>(Message.GetEndPos() - at - 2), at);
}

void TTLSKeyShareExtension::ReadData(THandshakeMessage& Message) {
  Clear();
  if (Message.Remaining() == 0) return;
  int32_t left = IsServer ? Message.ReadUInt16() : Message.Remaining();
  while (left >= 1) {
    const uint16_t code = Message.ReadUInt16();
    int32_t rest = left - 2;
    TZqKExNamedGroupType g;
    if (!NamedGroupByCode(code, g)) {
      if (!IsServer) throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
      if (rest > 1) {
        const int32_t n = Message.ReadUInt16();
        Message.Skip(n);
        left = rest - n - 2;
      } else {
        left = rest;
      }
      continue;
    }
    CheckNew(g);
    TZqKeyShareEntry e(g);
    if (rest > 1) {
      const int32_t n = Message.ReadUInt16();
      rest = left - n - 4;
      if (rest < 0) RaiseWrongData();
      if (IsFiniteFieldGroup(g)) {
        if (n != FiniteFieldBytes(g)) RaiseWrongData();
        TBytes y;
        Message.ReadBytes(y, n);
        auto value = std::make_unique<TBigInteger>(y);
        // RFC 7919 section 5.1: 1 < y < p - 1.
        const TBigInteger pMinus1 = TBigInteger::Subtract(FiniteFieldPrime(g), 1);
        if (value->BitCount() < 2 || value->GreaterOrEqual(pMinus1)) RaiseWrongData();
        e.PublicValue = std::move(value);
      } else {
        TBytes point;
        Message.ReadBytes(point, n);
        // Decoding checks the length, the range and that the point lies on the curve.
        e.PeerPoint = TZqCustomECCryptography(CurveOf(g))
                          .DecodePoint(point, 0, static_cast<int32_t>(point.size()));
        if (g != TZqKExNamedGroupType::kex_x25519 && e.PeerPoint->IsInfinity())
          throw EZqError(TZqErrorCode::seWrongECPointFormat);
      }
    }
    FEntries.push_back(std::move(e));
    left = rest;
  }
  if (!IsServer && FEntries.size() != 1) throw EZqError(TZqErrorCode::seInvalidEllipticCurveName);
}

// ---- pre_shared_key ----

void TTLSPreSharedKeyExtension::AddIdentity(const TZqNewSessionTicket& Ticket) {
  auto copy = Ticket.GetClass().Create();
  copy->Assign(Ticket);
  Identities.Add(std::move(copy));
}

void TTLSPreSharedKeyExtension::CopyTo(TTLSPreSharedKeyExtension& D) const {
  if (&D == this) return;
  D.Identities.Assign(Identities);
  D.SelectedIdentity = SelectedIdentity;
  D.BinderHashAlgorithm = BinderHashAlgorithm;
}

void TTLSPreSharedKeyExtension::WriteData(THandshakeMessage& Message) {
  if (IsServer) {
    Message.WriteUInt16(static_cast<uint16_t>(SelectedIdentity));
    return;
  }
  const int64_t now = Now();
  int32_t at = Message.WriteUInt16(0);
  for (int32_t i = 0; i < Identities.GetCount(); ++i) {
    const TZqNewSessionTicket& t = *Identities.GetItem(i);
    const int64_t age = now - int64_t{t.CreationTime};
    if (age > int64_t{t.Lifetime}) throw EZqError(TZqErrorCode::seSesionTicketTimeExpired);
    Message.WriteBytes16(t.Ticket);
    Message.WriteUInt32(static_cast<uint32_t>(static_cast<uint64_t>(age) * 1000u + t.AgeAdd));
  }
  Message.SetUInt16At(static_cast<uint16_t>(Message.GetEndPos() - at - 2), at);
  // Placeholder binders, overwritten once the whole ClientHello is known.
  const int32_t h = CipherFactory::GetHashSize(BinderHashAlgorithm);
  at = Message.WriteUInt16(0);
  for (int32_t i = 0; i < Identities.GetCount(); ++i) {
    Message.WriteByte(static_cast<uint8_t>(h));
    Message.Skip(h);
  }
  Message.SetUInt16At(static_cast<uint16_t>(Message.GetEndPos() - at - 2), at);
}

void TTLSPreSharedKeyExtension::ReadData(THandshakeMessage& Message) {
  if (!IsServer) {
    SelectedIdentity = Message.ReadUInt16();
    return;
  }
  Identities.Clear();
  int32_t left = Message.ReadUInt16();
  while (left > 0) {
    auto t = std::make_unique<TZqNewSessionTicketExt>();
    const int32_t n = Message.ReadUInt16();
    Message.ReadBytes(t->Ticket, n);
    t->Lifetime = Message.ReadUInt32();  // the obfuscated age, as received
    Identities.Add(std::move(t));
    left -= n + 6;
  }
  int32_t binders = Message.ReadUInt16();
  for (int32_t i = 0; binders > 0; ++i) {
    const int32_t n = Message.ReadByte();
    TZqNewSessionTicket* t = Identities.GetItem(i);
    Message.ReadBytes(t->Binder, n);
    binders -= n + 1;
  }
}

}  // namespace tvx
