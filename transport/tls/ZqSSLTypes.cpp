// The TLS vocabulary: negotiation helpers, wire-code lookups, the suite collection, sessions,
// tickets, the asynchronous result and the finite-field group primes.
#include "transport/tls/ZqSSLTypes.h"

#include <algorithm>

#include "core/QVHashAlgorithm.h"
#include "core/RtlStrings.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {

namespace {

using P = TZqSSLProtocol;

template <typename E>
constexpr auto Ord(E Value) {
  return static_cast<std::underlying_type_t<E>>(Value);
}

}  // namespace

// ---- Version and compression ----

bool TZqSSLVersionHelper::TryNegotiateProtocol(TZqSSLProtocols Protocols, TZqSSLProtocol Offered,
                                               TZqSSLProtocol& Protocol) {
  for (int p = Ord(Offered); p >= Ord(P::spSsl3); --p) {
    auto candidate = static_cast<TZqSSLProtocol>(p);
    if (Protocols.Contains(candidate)) {
      Protocol = candidate;
      return true;
    }
  }
  return false;
}

TZqSSLProtocol TZqSSLVersionHelper::NegotiateProtocol(TZqSSLProtocols Protocols,
                                                      TZqSSLProtocol Offered) {
  TZqSSLProtocol result;
  if (!TryNegotiateProtocol(Protocols, Offered, result))
    throw EZqError(TZqErrorCode::seNotAgreeOnProtocol);
  return result;
}

TZqSSLProtocol TZqSSLVersionHelper::GetProtocolFromVersion(TZqSSLVersionRec Version) {
  const int v = Version.Major * 10 + Version.Minor;
  if (v > 32) return P::spTls12;
  if (v == 32) return P::spTls11;
  if (v == 31) return P::spTls1;
  return P::spSsl3;
}

TZqSSLVersionRec TZqSSLVersionHelper::GetVersionFromProtocol(TZqSSLProtocol Protocol) {
  switch (Protocol) {
    case P::spSsl3:
      return {3, 0};
    case P::spTls1:
      return {3, 1};
    case P::spTls11:
      return {3, 2};
    default:
      return {3, 3};
  }
}

TZqSSLProtocol TZqSSLVersionHelper::GetMinProtocol(TZqSSLProtocols Protocols) {
  for (int p = Ord(P::spSsl3); p <= Ord(P::spTls13); ++p)
    if (Protocols.Contains(static_cast<P>(p))) return static_cast<P>(p);
  return P::spSsl3;
}

TZqSSLProtocol TZqSSLVersionHelper::GetMaxProtocol(TZqSSLProtocols Protocols) {
  for (int p = Ord(P::spTls13); p >= Ord(P::spSsl3); --p)
    if (Protocols.Contains(static_cast<P>(p))) return static_cast<P>(p);
  return P::spSsl3;
}

TZqCompression TZqCompressionHelper::MethodToCompression(uint8_t Method) {
  if (Method == 0) return TZqCompression::csNone;
  if (Method == 1) return TZqCompression::csRequired;
  throw EZqError(TZqErrorCode::seInvalidCompressionAlgorithm);
}

void TZqCompressionHelper::GetCompressionMethods(TBytes& Methods, TZqCompression Compression) {
  if (Compression == TZqCompression::csNone)
    Methods = {0};
  else
    Methods = {0, 1};
}

// ---- Wire codes ----

uint8_t TZqLayersHelper::ContentTypeToByte(TZqContentType Value) {
  if (Value == TZqContentType::ctUnknown || Ord(Value) >= cZqContentTypeCodes.size())
    throw EZqError(TZqErrorCode::seUnexpectedPacketType);
  return cZqContentTypeCodes[Ord(Value)];
}

TZqContentType TZqLayersHelper::ContentTypeFromByte(uint8_t Value) {
  // Application data first: it is by far the most frequent record.
  static constexpr TZqContentType cOrder[] = {
      TZqContentType::ctApplicationData, TZqContentType::ctHandshake,
      TZqContentType::ctChangeCipherSpec, TZqContentType::ctAlert, TZqContentType::ctHeartBeat};
  for (TZqContentType t : cOrder)
    if (cZqContentTypeCodes[Ord(t)] == Value) return t;
  return TZqContentType::ctUnknown;
}

uint8_t TZqLayersHelper::HandshakeTypeToByte(TZqHandshakeType Value) {
  if (Ord(Value) >= cZqHandshakeTypeCodes.size())
    throw EZqError(TZqErrorCode::seUnknownMessageType);
  return cZqHandshakeTypeCodes[Ord(Value)];
}

TZqHandshakeType TZqLayersHelper::HandshakeTypeFromByte(uint8_t Value) {
  static const auto cTable = [] {
    std::array<TZqHandshakeType, 256> table;
    table.fill(TZqHandshakeType::htNothing);
    for (size_t i = 0; i < cZqHandshakeTypeCodes.size(); ++i)
      table[cZqHandshakeTypeCodes[i]] = static_cast<TZqHandshakeType>(i);
    return table;
  }();
  return cTable[Value];
}

uint8_t TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription Value) {
  if (Ord(Value) >= cZqAlertDescriptionCodes.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return cZqAlertDescriptionCodes[Ord(Value)];
}

// ---- Cipher-suite collection ----

void TZqSSLCipherSuiteItem::AssignTo(TPersistent& Dest) const {
  if (auto* item = dynamic_cast<TZqSSLCipherSuiteItem*>(&Dest)) {
    item->CipherAlgorithm = CipherAlgorithm;
    return;
  }
  TZqCollectionItem::AssignTo(Dest);
}

std::string TZqSSLCipherSuiteItem::GetAsString() const {
  return TCipherSuites::CipherAlgorithmToName(CipherAlgorithm);
}

void TZqSSLCipherSuiteItem::SetAsString(std::string_view Value) {
  std::string name(Value);
  name = UpperCase(Trim(name));
  CipherAlgorithm = TCipherSuites::NameToCipherAlgorithm(name);
}

TZqSSLCipherSuites::TZqSSLCipherSuites(TPersistent* AOwner)
    : TZqCollection(AOwner, TCollectionItemClassOf<TZqSSLCipherSuiteItem>::Instance()) {}

void TZqSSLCipherSuites::GetCipherAlgorithms(TZqSSLCipherAlgorithmArray& Algorithms) const {
  Algorithms.clear();
  Algorithms.reserve(static_cast<size_t>(Count()));
  for (int32_t i = 0; i < Count(); ++i) Algorithms.push_back(GetItem(i)->CipherAlgorithm);
}

TZqSSLCipherSuiteItem* TZqSSLCipherSuites::GetItem(int32_t Index) const {
  return static_cast<TZqSSLCipherSuiteItem*>(TZqCollection::GetItem(Index));
}

void TZqSSLCipherSuites::SetItem(int32_t Index, const TZqSSLCipherSuiteItem& Item) {
  TZqCollection::SetItem(Index, Item);
}

TZqSSLCipherSuiteItem* TZqSSLCipherSuites::Add(TZqSSLCipherAlgorithm Algorithm) {
  auto* item = static_cast<TZqSSLCipherSuiteItem*>(TZqCollection::Add());
  item->CipherAlgorithm = Algorithm;
  return item;
}

// ---- Tickets ----

void TZqNewSessionTicket::AssignTo(TPersistent& Dest) const {
  if (auto* t = dynamic_cast<TZqNewSessionTicket*>(&Dest)) {
    t->CreationTime = CreationTime;
    t->Lifetime = Lifetime;
    t->AgeAdd = AgeAdd;
    t->Nonce = Nonce;
    t->Ticket = Ticket;
    t->Binder = Binder;
    return;
  }
  TPersistent::AssignTo(Dest);
}

size_t TZqNewSessionTicketList::Check(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
  return static_cast<size_t>(Index);
}

TZqNewSessionTicket* TZqNewSessionTicketList::GetItem(int32_t Index) const {
  return FItems[Check(Index)].get();
}

void TZqNewSessionTicketList::SetItem(int32_t Index, std::unique_ptr<TZqNewSessionTicket> Item) {
  size_t i = Check(Index);
  if (!Item) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  FItems[i] = std::move(Item);
}

int32_t TZqNewSessionTicketList::Add(std::unique_ptr<TZqNewSessionTicket> Item) {
  if (!Item) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  FItems.push_back(std::move(Item));
  return GetCount() - 1;
}

void TZqNewSessionTicketList::Delete(int32_t Index) {
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Check(Index)));
}

void TZqNewSessionTicketList::Assign(const TZqNewSessionTicketList& Source) {
  if (&Source == this) return;
  std::vector<std::unique_ptr<TZqNewSessionTicket>> copies;
  copies.reserve(Source.FItems.size());
  for (const auto& item : Source.FItems) {
    auto copy = item->GetClass().Create();
    copy->Assign(*item);
    copies.push_back(std::move(copy));
  }
  FItems = std::move(copies);
}

// ---- Sessions ----

TZqSSLSessionInfo::~TZqSSLSessionInfo() { WipeMasterSecret(); }

void TZqSSLSessionInfo::WipeMasterSecret() {
  if (!FMasterSecret.empty()) WipeMemory(FMasterSecret.data(), FMasterSecret.size());
  FMasterSecret.clear();
}

void TZqSSLSessionInfo::SetResumable(bool Value) {
  FResumable = Value;
  if (!Value) {
    WipeMasterSecret();
    ExtendedMasterSecret = false;
    FTickets.Clear();
  }
}

void TZqSSLSessionInfo::SetMasterSecret(std::span<const uint8_t> Secret) {
  if (Secret.data() == FMasterSecret.data() && Secret.size() == FMasterSecret.size()) return;
  TBytes copy(Secret.begin(), Secret.end());
  WipeMasterSecret();
  FMasterSecret = std::move(copy);
}

void TZqSSLSessionInfo::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqSSLSessionInfo*>(&Dest);
  if (!d) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (d == this) return;
  d->FResumable = FResumable;
  d->CipherAlgorithm = CipherAlgorithm;
  d->Compression = Compression;
  d->Protocol = Protocol;
  d->RemoteCertificate = RemoteCertificate;
  d->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  d->SessionId = SessionId;
  d->SetMasterSecret(FMasterSecret);
  d->ExtendedMasterSecret = ExtendedMasterSecret;
  d->TicketNonce = TicketNonce;
  d->FTickets.Assign(FTickets);
  d->TicketNonceCounter = TicketNonceCounter;
}

// ---- Asynchronous result ----

std::shared_ptr<TZqAsyncResult> TZqAsyncResult::Create(AsyncCallback Callback, void* AAsyncState,
                                                       TCriticalSection* ALock) {
  return std::make_shared<TZqAsyncResult>(std::move(Callback), AAsyncState, ALock);
}

TEvent& TZqAsyncResult::AsyncWaitHandle() {
  std::lock_guard<std::mutex> guard(FHandleLock);
  if (!FAsyncWaitHandle) FAsyncWaitHandle = CreateEvent(FIsCompleted);
  if (FIsCompleted) FAsyncWaitHandle->SetEvent();
  return *FAsyncWaitHandle;
}

void TZqAsyncResult::Complete(std::exception_ptr Error) {
  if (FCompleting.exchange(true)) return;
  // The error is in place before the result shows as completed to other threads.
  if (Error) FError = std::move(Error);
  FIsCompleted = true;
  if (FCallback) {
    // The starter's lock is left for the callback, which may take it or start work that does.
    if (FLock) FLock->Leave();
    struct TReenter {
      TCriticalSection* Lock;
      ~TReenter() {
        if (Lock) Lock->Enter();
      }
    } reenter{FLock};
    FCallback(shared_from_this());
  }
  std::lock_guard<std::mutex> guard(FHandleLock);
  if (FAsyncWaitHandle) FAsyncWaitHandle->SetEvent();
}

void TZqAsyncResult::CompleteWithStoredError() { Complete(nullptr); }

void TZqAsyncResult::CheckError() {
  if (!FError) return;
  std::exception_ptr e = std::move(FError);
  FError = nullptr;
  std::rethrow_exception(e);
}

// ---- Finite-field groups ----

namespace {

// clang-format off
// ffdhe2048
constexpr const char cFFDHE2048[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";
// ffdhe3072
constexpr const char cFFDHE3072[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B66C62E37FFFFFFFFFFFFFFFF";
// ffdhe4096
constexpr const char cFFDHE4096[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E655F6AFFFFFFFFFFFFFFFF";
// ffdhe6144
constexpr const char cFFDHE6144[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CD0E40E65FFFFFFFFFFFFFFFF";
// ffdhe8192
constexpr const char cFFDHE8192[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CCFF46AAA36AD004CF600C838"
    "1E425A31D951AE64FDB23FCEC9509D43687FEB69EDD1CC5E0B8CC3BDF64B10EF"
    "86B63142A3AB8829555B2F747C932665CB2C0F1CC01BD70229388839D2AF05E4"
    "54504AC78B7582822846C0BA35C35F5C59160CC046FD8251541FC68C9C86B022"
    "BB7099876A460E7451A8A93109703FEE1C217E6C3826E52C51AA691E0E423CFC"
    "99E9E31650C1217B624816CDAD9A95F9D5B8019488D9C0A0A1FE3075A577E231"
    "83F81D4A3F2FA4571EFC8CE0BA8A4FE8B6855DFE72B0A66EDED2FBABFBE58A30"
    "FAFABE1C5D71A87E2F741EF8C1FE86FEA6BBFDE530677F0D97D11D49F7A8443D"
    "0822E506A9F4614E011E2A94838FF88CD68C8BB7C5C6424CFFFFFFFFFFFFFFFF";
// clang-format on

struct TFiniteFieldGroups {
  TBigInteger Generator{2};
  std::array<TBigInteger, 5> Primes{TBigInteger(cFFDHE2048, 16), TBigInteger(cFFDHE3072, 16),
                                    TBigInteger(cFFDHE4096, 16), TBigInteger(cFFDHE6144, 16),
                                    TBigInteger(cFFDHE8192, 16)};
};

const TFiniteFieldGroups& FiniteFieldGroups() {
  static const TFiniteFieldGroups groups;
  return groups;
}

}  // namespace

const TBigInteger& GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType Group) {
  auto i = static_cast<size_t>(Group);
  if (i >= 5) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return FiniteFieldGroups().Primes[i];
}

const TBigInteger& GetFiniteFieldGroupGenerator() { return FiniteFieldGroups().Generator; }

}  // namespace tvx
