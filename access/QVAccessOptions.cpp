// The connection option records: copying, equality and the property ids 50 to 79.
#include "access/QVAccessOptions.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace tvx {

namespace {

// The class and field type of a member pointer.
template <typename>
struct TMemberTraits;
template <typename R, typename F>
struct TMemberTraits<F R::*> {
  using Record = R;
  using Field = F;
};

template <typename R>
constexpr TQVOptionRecord RecordKind() {
  if constexpr (std::is_same_v<R, THttpOptions>) return orHttp;
  if constexpr (std::is_same_v<R, TProxyOptions>) return orProxy;
  if constexpr (std::is_same_v<R, TSSLOptions>) return orSSL;
  if constexpr (std::is_same_v<R, TSSHOptions>) return orSSH;
}

// Ids ascending and each entry's record the class of its member.
constexpr bool OptionTableConsistent() {
  for (size_t i = 0; i < cOptionProps.size(); ++i) {
    if (i > 0 && cOptionProps[i].Id <= cOptionProps[i - 1].Id) return false;
    const TQVOptionRecord kind = std::visit(
        [](auto Member) { return RecordKind<typename TMemberTraits<decltype(Member)>::Record>(); },
        cOptionProps[i].Member);
    if (kind != cOptionProps[i].Record) return false;
  }
  return true;
}
static_assert(OptionTableConsistent());

// Dest as exactly the class named Name (a descendant with another name is refused).
template <typename T>
T* ExactDest(TPersistent& Dest, std::string_view Name) {
  if (std::string_view(Dest.ClassName()) != Name) return nullptr;
  return dynamic_cast<T*>(&Dest);
}

[[noreturn]] void RaiseRecordAssignError(const TPersistent& Source, const TPersistent& Dest) {
  throw EConvertError(QVAccessConsts::SAssignError, {Source.ClassName(), Dest.ClassName()});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void TProxyOptions::AssignTo(TPersistent& Dest) const {
  TProxyOptions* dest = ExactDest<TProxyOptions>(Dest, "TProxyOptions");
  if (dest == nullptr) RaiseRecordAssignError(*this, Dest);
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->Username = Username;
  dest->Password = Password;
  dest->SocksVersion = SocksVersion;
  dest->ResolveDNS = ResolveDNS;
  dest->ProxyFlag = ProxyFlag;
}

bool TProxyOptions::Equals(const TProxyOptions* Obj) const {
  return Obj != nullptr && Hostname == Obj->Hostname && Port == Obj->Port &&
         Username == Obj->Username && Password == Obj->Password &&
         SocksVersion == Obj->SocksVersion && ProxyFlag == Obj->ProxyFlag;
}

void THttpOptions::AssignTo(TPersistent& Dest) const {
  auto* dest = dynamic_cast<THttpOptions*>(&Dest);
  if (dest == nullptr) RaiseRecordAssignError(*this, Dest);
  dest->Enabled = Enabled;
  dest->Url = Url;
  dest->Username = Username;
  dest->Password = Password;
  dest->TrustServerCertificate = TrustServerCertificate;
  if (dest->FProxyOptions != nullptr && FProxyOptions != nullptr &&
      dest->FProxyOptions != FProxyOptions)
    dest->FProxyOptions->Assign(*FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* Obj) const {
  return Obj != nullptr && Url == Obj->Url && Username == Obj->Username &&
         Password == Obj->Password && TrustServerCertificate == Obj->TrustServerCertificate;
}

TProxyOptions& THttpOptions::GetProxyOptions() const {
  if (FProxyOptions == nullptr) throw EArgumentException(QVAccessConsts::SProxyOptionsMissing);
  return *FProxyOptions;
}

void TSSLOptions::AssignTo(TPersistent& Dest) const {
  TSSLOptions* dest = ExactDest<TSSLOptions>(Dest, "TSSLOptions");
  if (dest == nullptr) RaiseRecordAssignError(*this, Dest);
  dest->Enabled = Enabled;
  dest->CA = CA;
  dest->Cert = Cert;
  dest->Key = Key;
  dest->Cipher = Cipher;
  dest->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  dest->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  dest->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  dest->TrustServerCertificate = TrustServerCertificate;
  dest->SSLFlag = SSLFlag;
  dest->SSLText1 = SSLText1;
  dest->SSLText2 = SSLText2;
  dest->SSLText3 = SSLText3;
}

bool TSSLOptions::Equals(const TSSLOptions* Obj) const {
  return Obj != nullptr && Enabled == Obj->Enabled && CA == Obj->CA && Cert == Obj->Cert &&
         Key == Obj->Key && Cipher == Obj->Cipher &&
         IgnoreServerCertificateValidity == Obj->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == Obj->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == Obj->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == Obj->TrustServerCertificate && SSLFlag == Obj->SSLFlag &&
         SSLText1 == Obj->SSLText1 && SSLText2 == Obj->SSLText2 && SSLText3 == Obj->SSLText3;
}

void TSSHOptions::AssignTo(TPersistent& Dest) const {
  TSSHOptions* dest = ExactDest<TSSHOptions>(Dest, "TSSHOptions");
  if (dest == nullptr) RaiseRecordAssignError(*this, Dest);
  dest->Enabled = Enabled;
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->Username = Username;
  dest->Password = Password;
  dest->ClientKey = ClientKey;
  dest->ClientKeyPassword = ClientKeyPassword;
  dest->ServerKey = ServerKey;
  dest->Path = Path;
}

// ---------------------------------------------------------------------------------------------
// Property ids

const TQVOptionProp* FindOptionProp(int32_t Prop) {
  const auto it =
      std::lower_bound(cOptionProps.begin(), cOptionProps.end(), Prop,
                       [](const TQVOptionProp& Entry, int32_t Id) { return Entry.Id < Id; });
  return it != cOptionProps.end() && it->Id == Prop ? &*it : nullptr;
}

namespace {

template <typename R>
R& RecordOf(TQVConnectionOptions& Options) {
  if constexpr (std::is_same_v<R, THttpOptions>) return Options.HttpOptions;
  if constexpr (std::is_same_v<R, TProxyOptions>) return Options.ProxyOptions;
  if constexpr (std::is_same_v<R, TSSLOptions>) return Options.SSLOptions;
  if constexpr (std::is_same_v<R, TSSHOptions>) return Options.SSHOptions;
}

}  // namespace

bool TQVConnectionOptions::SetProp(int32_t Prop, const Variant& Value) {
  const TQVOptionProp* entry = FindOptionProp(Prop);
  if (entry == nullptr) return TQVObject::SetProp(Prop, Value);
  std::visit(
      [&](auto Member) {
        using TTraits = TMemberTraits<decltype(Member)>;
        using F = typename TTraits::Field;
        auto& field = RecordOf<typename TTraits::Record>(*this).*Member;
        if constexpr (std::is_same_v<F, bool>)
          field = PropAsBoolean(Value);
        else if constexpr (std::is_same_v<F, int32_t>)
          field = PropAsInteger(Value);
        else if constexpr (std::is_same_v<F, TQVSocksVersion>)
          field = static_cast<TQVSocksVersion>(
              PropAsOrdinal(Value, cSocksVersionCount, "TQVSocksVersion"));
        else
          field = PropAsString(Value);
      },
      entry->Member);
  return true;
}

bool TQVConnectionOptions::GetProp(int32_t Prop, Variant& Value) {
  const TQVOptionProp* entry = FindOptionProp(Prop);
  if (entry == nullptr) return TQVObject::GetProp(Prop, Value);
  std::visit(
      [&](auto Member) {
        using TTraits = TMemberTraits<decltype(Member)>;
        using F = typename TTraits::Field;
        const auto& field = RecordOf<typename TTraits::Record>(*this).*Member;
        if constexpr (std::is_same_v<F, TQVSocksVersion>)
          Value = Variant(static_cast<int32_t>(field));
        else
          Value = Variant(field);
      },
      entry->Member);
  return true;
}

}  // namespace tvx
