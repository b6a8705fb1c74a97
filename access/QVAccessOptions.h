// The connection option records (proxy, HTTP tunnel, TLS, SSH) that the transport library reads
// and copies, the table of their property ids 50 to 79, and the holder a connection keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "access/QVAccessTypes.h"
#include "core/RtlClasses.h"

namespace tvx {

// Proxy settings. With ProxyFlag set while SocksVersion is svNoSocks the TCP channel ignores
// Hostname and connects directly (HTTP proxying is then the caller's).
class TProxyOptions : public TPersistent {
 public:
  TProxyOptions() = default;
  const char* ClassName() const noexcept override { return "TProxyOptions"; }

  // Into a TProxyOptions (exactly that class): all seven fields.
  void AssignTo(TPersistent& Dest) const override;
  // Every field but ResolveDNS; a null Obj is unequal.
  bool Equals(const TProxyOptions* Obj) const;

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TQVSocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;
  bool ProxyFlag = false;
};

// HTTP tunnel settings, with a reference (not owned) to the proxy the tunnel goes through.
class THttpOptions : public TPersistent {
 public:
  THttpOptions() = default;
  const char* ClassName() const noexcept override { return "THttpOptions"; }

  // Into a THttpOptions or a descendant: the five properties, and the referenced proxy options
  // assigned into Dest's when both reference one.
  void AssignTo(TPersistent& Dest) const override;
  // Url, Username, Password and TrustServerCertificate; a null Obj is unequal.
  bool Equals(const THttpOptions* Obj) const;

  // The referenced proxy options; EArgumentException "ProxyOptions" when none is set.
  TProxyOptions& GetProxyOptions() const;
  void SetProxyOptions(TProxyOptions* Value) { FProxyOptions = Value; }
  bool HasProxyOptions() const { return FProxyOptions != nullptr; }

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

 private:
  TProxyOptions* FProxyOptions = nullptr;
};

// TLS settings.
class TSSLOptions : public TPersistent {
 public:
  TSSLOptions() = default;
  const char* ClassName() const noexcept override { return "TSSLOptions"; }

  // Into a TSSLOptions (exactly that class): all thirteen fields.
  void AssignTo(TPersistent& Dest) const override;
  // All thirteen fields; a null Obj is unequal.
  bool Equals(const TSSLOptions* Obj) const;

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  bool SSLFlag = false;
  std::string SSLText1;
  std::string SSLText2;
  std::string SSLText3;
};

// SSH tunnel settings.
class TSSHOptions : public TPersistent {
 public:
  TSSHOptions() = default;
  const char* ClassName() const noexcept override { return "TSSHOptions"; }

  // Into a TSSHOptions (exactly that class): the nine properties.
  void AssignTo(TPersistent& Dest) const override;

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;
};

// ---------------------------------------------------------------------------------------------
// Property ids 50 to 79: one entry per id, naming the record and the member it addresses.

enum TQVOptionRecord : uint8_t { orHttp, orProxy, orSSL, orSSH };

using TQVOptionMember =
    std::variant<bool THttpOptions::*, std::string THttpOptions::*, std::string TProxyOptions::*,
                 int32_t TProxyOptions::*, TQVSocksVersion TProxyOptions::*, bool TProxyOptions::*,
                 bool TSSLOptions::*, std::string TSSLOptions::*, bool TSSHOptions::*,
                 std::string TSSHOptions::*, int32_t TSSHOptions::*>;

struct TQVOptionProp {
  int32_t Id;
  TQVOptionRecord Record;
  TQVOptionMember Member;
};

// clang-format off
inline constexpr std::array<TQVOptionProp, 29> cOptionProps{{
    {prHttpEnabled, orHttp, &THttpOptions::Enabled},
    {prHttpUrl, orHttp, &THttpOptions::Url},
    {prHttpUsername, orHttp, &THttpOptions::Username},
    {prHttpPassword, orHttp, &THttpOptions::Password},
    {prHttpTrustServerCertificate, orHttp, &THttpOptions::TrustServerCertificate},
    {prProxyHostname, orProxy, &TProxyOptions::Hostname},
    {prProxyPort, orProxy, &TProxyOptions::Port},
    {prProxyUsername, orProxy, &TProxyOptions::Username},
    {prProxyPassword, orProxy, &TProxyOptions::Password},
    {prProxySocksVersion, orProxy, &TProxyOptions::SocksVersion},
    {prProxyResolveDNS, orProxy, &TProxyOptions::ResolveDNS},
    {prSSLEnabled, orSSL, &TSSLOptions::Enabled},
    {prSSLCA, orSSL, &TSSLOptions::CA},
    {prSSLCert, orSSL, &TSSLOptions::Cert},
    {prSSLKey, orSSL, &TSSLOptions::Key},
    {prSSLCipher, orSSL, &TSSLOptions::Cipher},
    {prSSLIgnoreServerCertificateValidity, orSSL, &TSSLOptions::IgnoreServerCertificateValidity},
    {prSSLIgnoreServerCertificateConstraints, orSSL, &TSSLOptions::IgnoreServerCertificateConstraints},
    {prSSLTrustServerCertificate, orSSL, &TSSLOptions::TrustServerCertificate},
    {prSSLIgnoreServerCertificateInsecurity, orSSL, &TSSLOptions::IgnoreServerCertificateInsecurity},
    {prSSHEnabled, orSSH, &TSSHOptions::Enabled},
    {prSSHHostname, orSSH, &TSSHOptions::Hostname},
    {prSSHPort, orSSH, &TSSHOptions::Port},
    {prSSHUsername, orSSH, &TSSHOptions::Username},
    {prSSHPassword, orSSH, &TSSHOptions::Password},
    {prSSHClientKey, orSSH, &TSSHOptions::ClientKey},
    {prSSHServerKey, orSSH, &TSSHOptions::ServerKey},
    {prSSHPath, orSSH, &TSSHOptions::Path},
    {prSSHClientKeyPassword, orSSH, &TSSHOptions::ClientKeyPassword},
}};
// clang-format on

// The entry of an id, or null (70 and every id outside 50 .. 79).
const TQVOptionProp* FindOptionProp(int32_t Prop);

// The four records of a connection (its HTTP options without proxy reference), set and read
// by the option-record ids; every other id goes to the root.
class TQVConnectionOptions : public TQVObject {
 public:
  static Owned<TQVConnectionOptions> Create() { return Constructed(new TQVConnectionOptions()); }
  const char* ClassName() const noexcept override { return "TQVConnectionOptions"; }

  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  TProxyOptions ProxyOptions;
  THttpOptions HttpOptions;
  TSSLOptions SSLOptions;
  TSSHOptions SSHOptions;

 protected:
  TQVConnectionOptions() = default;
};

}  // namespace tvx
