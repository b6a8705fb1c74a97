// X.509 certificates and CRLs (RFC 5280): loading from PEM or DER, names, keys, signatures,
// the per-certificate status checks, chain verification with revocation through a callback,
// and the process-wide CRL cache behind TZqCRLList::GetCRL.
//
// A certificate keeps its DER and the parts read when it loads (names, serial, validity, the
// signed bytes); its key, extensions and signature identifier are built when first asked
// for, under a lock of the certificate, because storages share certificates between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessOptions.h"
#include "core/RtlDateTime.h"
#include "core/RtlStreams.h"
#include "transport/base/ZqUtils.h"
#include "transport/x509/ZqCertificateExts.h"
#include "transport/x509/ZqKeys.h"
#include "transport/x509/ZqStorage.h"

namespace tvx {

enum TZqCertificateStatus : uint8_t {
  csValid,
  csOtherError,
  csExpired,
  csInsecureSignature,
  csForbiddenSignature,
  csInvalidPolicies,
  csUnknownCriticalExtension,
  csCRLNotFound,
  csCRLIsNotValid,
  csCertificateIsRevoked,
  csInvalidBasicConstraints,
  csInvalidKeyUsage,
  csIssuerNotEqualSubject,
  csInvalidSubjectName,
  csUntrustedRoot,
  csInvalidSignature
};
using TZqCertificateStatusSet = TZqSet<TZqCertificateStatus>;

// The current time as a UTC date-time.
TDateTime ZqUtcNow();
// A date-time as whole seconds since 1970, so that validity compares exactly.
int64_t ZqUnixSeconds(TDateTime Value);

// The signed parts shared by certificates and CRLs.
struct TZqSignedObject {
  TBytes TBS;           // the DER of the signed part
  TBytes TBSAlgorithm;  // the DER of the signature algorithm inside it
  TBytes Algorithm;     // the DER of the outer signature algorithm
  std::string AlgorithmOId;
  TBytes AlgorithmParameters;
  TBytes Signature;
};

class TZqCertificate : public TZqStorageItem {
 public:
  TZqCertificate();
  ~TZqCertificate() override;
  // A new certificate that joins List (free-standing for nullptr).
  static std::shared_ptr<TZqCertificate> Create(TZqCertificateList* List);

  // The rest of the stream: a PEM block labelled CERTIFICATE, X509 CERTIFICATE or TRUSTED
  // CERTIFICATE (text around it ignored; trust settings after the certificate ignored), else
  // DER of exactly one element. Malformed input raises seWrongDataFormat and leaves the
  // certificate empty.
  void LoadFromStream(TStream& Stream);
  void LoadFromBytes(std::span<const uint8_t> Data);
  TBytes GetRawData() const;
  void SetRawData(std::span<const uint8_t> Der);

  // The public key, or the linked private key.
  std::shared_ptr<TZqKey> GetKey() const;
  // Links a private key whose public part equals the certificate's (else seInvalidInputArgs).
  void SetPrivateKey(std::shared_ptr<TZqKey> Key);

  const TZqDistinguishedName& GetIssuerName() const;
  const TZqDistinguishedName& GetSubjectName() const;
  // The first CN, else OU, else O, else e-mail attribute, else the first attribute.
  std::string GetIssuer() const;
  std::string GetSubject() const;
  // Upper-case hex of the INTEGER's content octets (a leading 00 stays).
  std::string GetSerialNumber() const;
  // Lower-case hex of the subject key identifier, "" without the extension.
  std::string GetSubjectKeyIdentifier() const;
  TDateTime GetNotBefore() const;
  TDateTime GetNotAfter() const;
  // Issuer equals subject.
  bool GetIsSelfIssued() const;
  // Self-issued and the signature verifies with the certificate's own key.
  bool GetIsSelfSigned() const;
  const TZqExtensions& GetExtensions() const;
  // Built on first use: an unknown algorithm raises there, not when the certificate loads.
  const TZqSignatureAlgorithmIdentifier& GetSignatureAlgorithm() const;
  // The signature verifies with Key under the certificate's own algorithm.
  bool VerifySignatureWith(const TZqKey& Key) const;

  void Sign(TBytes& Signature, std::span<const uint8_t> Data, TZqHashAlgorithm Hash,
            TZqPaddingMode Padding) const;
  bool Verify(std::span<const uint8_t> Data, std::span<const uint8_t> Signature,
              TZqHashAlgorithm Hash, TZqPaddingMode Padding) const;
  void SignHash(TBytes& Signature, std::span<const uint8_t> Hash, TZqHashAlgorithm HashAlgorithm,
                TZqPaddingMode Padding) const;
  bool VerifyHash(std::span<const uint8_t> Hash, std::span<const uint8_t> Signature,
                  TZqHashAlgorithm HashAlgorithm, TZqPaddingMode Padding) const;
  void Encrypt(TBytes& Result, std::span<const uint8_t> Data) const;
  void Decrypt(TBytes& Result, std::span<const uint8_t> Data) const;

  // The checks of this certificate against its issuer (nullptr for the last one of a chain)
  // added to Status. IntermediatesBelow is the count of non-self-issued certificates between
  // the end-entity certificate and Issuer, for Issuer's path length constraint.
  void CheckStatus(const TZqCertificate* Issuer, int32_t IntermediatesBelow,
                   TZqCertificateStatusSet& Status) const;

 protected:
  void ReadData(TStream& Stream) override;
  void ClearData() override;

 private:
  struct TLazy;
  void Parse(TBytes Der);
  TLazy& Lazy() const;

  TBytes FRawData;
  TZqSignedObject FSigned;
  TBytes FSerial;
  TZqDistinguishedName FIssuerName;
  TZqDistinguishedName FSubjectName;
  TDateTime FNotBefore = 0;
  TDateTime FNotAfter = 0;
  TBytes FPublicKeyInfo;  // SubjectPublicKeyInfo DER
  TBytes FExtensionsDer;  // the Extensions SEQUENCE OF, empty when absent
  std::unique_ptr<TLazy> FLazy;
};

// One revoked certificate of a CRL.
struct TZqCRLEntry {
  std::string SerialNumber;  // as TZqCertificate::GetSerialNumber
  TDateTime RevocationDate = 0;
  TZqCRLReason Reason = crUnspecified;
  bool HasUnknownCriticalExtension = false;
};

class TZqCRL : public TZqStorageItem {
 public:
  TZqCRL() = default;
  static std::shared_ptr<TZqCRL> Create(TZqCRLList* List);

  // PEM "X509 CRL" (text around it ignored) or DER of exactly one element; malformed input
  // raises seWrongDataFormat and leaves the CRL empty.
  void LoadFromStream(TStream& Stream);
  void LoadFromBytes(std::span<const uint8_t> Data);
  TBytes GetRawData() const;

  const TZqDistinguishedName& GetIssuerName() const;
  std::string GetIssuer() const;
  TDateTime GetThisUpdate() const;
  // 0 when the CRL has none.
  TDateTime GetNextUpdate() const;
  const std::vector<TZqCRLEntry>& GetEntries() const;
  const TZqExtensions& GetExtensions() const;
  // A delta CRL, an indirect CRL, or an unknown critical extension of the CRL or an entry.
  bool GetIsUnsupported() const;
  // The signature verifies under Issuer's key and the CRL's own algorithm.
  bool VerifySignature(const TZqCertificate& Issuer) const;
  // The certificate's serial is listed with a reason other than removeFromCRL.
  bool IsRevoked(const TZqCertificate& Certificate) const;

 protected:
  void ReadData(TStream& Stream) override;
  void ClearData() override;

 private:
  void Parse(TBytes Der);

  TBytes FRawData;
  TZqSignedObject FSigned;
  TZqDistinguishedName FIssuerName;
  TDateTime FThisUpdate = 0;
  TDateTime FNextUpdate = 0;
  std::vector<TZqCRLEntry> FEntries;
  TZqExtensions FExtensions;
  bool FUnsupported = false;
};

// Supplies a CRL for a distribution point: Sender, the point's names, Update (a fresh one is
// wanted), the CRL (left empty when there is none).
using TZqObtainCRLEvent =
    std::function<void(void* Sender, const TZqGeneralNames& DistributionPointName, bool Update,
                       std::shared_ptr<TZqCRL>& CRL)>;
// Downloads the bytes at an http URL through the proxy options (nullptr: direct).
using TZqCRLDownloader = std::function<TBytes(const std::string& Url, const TProxyOptions* Proxy)>;

class TZqCRLList : public TZqStorageList {
 public:
  using TZqStorageList::TZqStorageList;
  std::shared_ptr<TZqCRL> GetCRL(int32_t Index) const;
  // The loaded CRL of that item name, or nullptr.
  std::shared_ptr<TZqCRL> FindCRL(std::string_view Name) const;

  // A CRL for a distribution point, keyed by its first URL name: unless Update, the library
  // cache, then Storage's CRL named by the URL; then, when AllowLoadCRLByHttp and a downloader
  // is registered, the download of an http URL; then OnObtainCRL. A downloaded or supplied
  // CRL enters the cache. Answers whether CRL was set.
  static bool GetCRL(void* Sender, TZqStorage* Storage, bool AllowLoadCRLByHttp,
                     const TProxyOptions* ProxyOptions,
                     const TZqGeneralNames& DistributionPointName,
                     const TZqObtainCRLEvent& OnObtainCRL, bool Update,
                     std::shared_ptr<TZqCRL>& CRL);
  // The HTTP client registers its downloader here; an empty one skips downloads.
  static void SetHttpDownloader(TZqCRLDownloader Downloader);
  // Empties the library's CRL cache.
  static void ClearCache();

 protected:
  bool IsItemClass(const TZqStorageItem& Item) const override;
};

struct TZqCertificateChain {
  // Status starts as [csUntrustedRoot]; each certificate is checked against the next one as
  // its issuer and the last against none; with a callback every certificate but the last is
  // checked for revocation at its CRL distribution points (Sender = CallbackData). A
  // self-signed last certificate clears csUntrustedRoot. The chain is trusted as given: the
  // caller puts only an anchor from a trusted source last.
  static void VerifyChain(const TZqObtainCRLEvent& CRLCallback, void* CallbackData,
                          const std::vector<std::shared_ptr<TZqCertificate>>& Chain,
                          TZqCertificateStatusSet& Status);
};

}  // namespace tvx
