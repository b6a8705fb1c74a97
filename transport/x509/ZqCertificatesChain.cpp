// The status checks of one certificate against its issuer, and chain verification with
// revocation through CRLs.
//
// The checks are the least forms of RFC 5280 section 6 that apply without an initial policy
// set: validity, name chaining, basic constraints with path length, keyCertSign, the
// signature and its strength, duplicate policies and mappings of anyPolicy, and critical
// extensions the checks do not understand.
#include <ctime>
#include <set>

#include "transport/x509/ZqCertificates.h"
#include "transport/x509/ZqCertificatesInternal.h"

namespace tvx {

using namespace ZqCertificatesInternal;

namespace {

constexpr std::string_view cAnyPolicy = "2.5.29.32.0";

template <typename T>
const T* FindExtension(const TZqExtensions& List) {
  return static_cast<const T*>(List.FindExtensionByClass(T::StaticClass()));
}

bool PoliciesInvalid(const TZqExtensions& Extensions) {
  if (const auto* policies = FindExtension<TZqCertPoliciesExtension>(Extensions)) {
    std::set<std::string> seen;
    for (int32_t i = 0; i < policies->Policies.GetCount(); ++i)
      if (!seen.insert(policies->Policies.GetPolicy(i)->PolicyIdentifier).second) return true;
  }
  if (const auto* mappings = FindExtension<TZqCertPolicyMappingsExtension>(Extensions)) {
    for (int32_t i = 0; i < mappings->PolicyMappings.GetCount(); ++i) {
      const TZqPolicyMapping* m = mappings->PolicyMappings.GetMapping(i);
      if (m->IssuerDomainPolicy.GetValue() == cAnyPolicy ||
          m->SubjectDomainPolicy.GetValue() == cAnyPolicy)
        return true;
    }
  }
  return false;
}

// The statuses of the signature's algorithm: broken digests are forbidden, SHA-1 and RSA or
// DSA issuer keys below 2048 bits insecure.
void CheckStrength(const TZqSignatureAlgorithmIdentifier& Algorithm, const TZqKey& IssuerKey,
                   TZqCertificateStatusSet& Status) {
  const TZqHashAlgorithm hash = Algorithm.Padding == TZqPaddingMode::pmPSS
                                    ? Algorithm.PSSParams->HashAlgorithm
                                    : Algorithm.HashAlgorithm;
  if (hash == TZqHashAlgorithm::haMD2 || hash == TZqHashAlgorithm::haMD4 ||
      hash == TZqHashAlgorithm::haMD5)
    Status.Include(csForbiddenSignature);
  else if (hash == TZqHashAlgorithm::haSHA1)
    Status.Include(csInsecureSignature);
  const TZqAsymmetricAlgorithm kind = IssuerKey.GetAlgorithm();
  if ((kind == TZqAsymmetricAlgorithm::aaRSA || kind == TZqAsymmetricAlgorithm::aaDSA) &&
      IssuerKey.GetBitCount() < 2048)
    Status.Include(csInsecureSignature);
}

}  // namespace

void TZqCertificate::CheckStatus(const TZqCertificate* Issuer, int32_t IntermediatesBelow,
                                 TZqCertificateStatusSet& Status) const {
  try {
    EnsureReady();
    if (Issuer) Issuer->EnsureReady();
  } catch (const Exception&) {
    // a stored certificate that does not load: reported below
  }
  if (!GetReady() || (Issuer && !Issuer->GetReady())) {
    Status.Include(csOtherError);
    return;
  }
  const int64_t now = std::time(nullptr);
  if (now < ZqUnixSeconds(FNotBefore) || now > ZqUnixSeconds(FNotAfter)) Status.Include(csExpired);

  try {
    const TZqExtensions& own = GetExtensions();
    if (PoliciesInvalid(own)) Status.Include(csInvalidPolicies);
    for (int32_t i = 0; i < own.GetCount(); ++i)
      if (IsUnknownCritical(*own.GetExtension(i))) Status.Include(csUnknownCriticalExtension);
  } catch (const Exception&) {
    Status.Include(csOtherError);  // extensions that do not decode
  }
  if (!Issuer) return;

  if (!FIssuerName.Equals(&Issuer->GetSubjectName())) Status.Include(csIssuerNotEqualSubject);
  try {
    const TZqExtensions& theirs = Issuer->GetExtensions();
    const auto* bc = FindExtension<TZqCertBasicConstraintsExtension>(theirs);
    if (!bc || !bc->IsCA ||
        (bc->HasPathLenConstraint && bc->PathLenConstraint < IntermediatesBelow))
      Status.Include(csInvalidBasicConstraints);
    const auto* ku = FindExtension<TZqCertKeyUsageExtension>(theirs);
    if (ku && !ku->KeyUsage.Contains(kfKeyCertSign)) Status.Include(csInvalidKeyUsage);
  } catch (const Exception&) {
    Status.Include(csOtherError);
  }

  std::shared_ptr<TZqKey> key;
  try {
    key = Issuer->GetKey();
  } catch (const Exception&) {
    Status.Include(csOtherError);  // the issuer's key cannot be built
    return;
  }
  const TZqSignatureAlgorithmIdentifier* alg = nullptr;
  try {
    alg = &GetSignatureAlgorithm();
  } catch (const Exception&) {
    Status.Include(csInvalidSignature);  // an algorithm this library does not know
    return;
  }
  if (!VerifySigned(FSigned, *alg, *key)) Status.Include(csInvalidSignature);
  CheckStrength(*alg, *key, Status);
}

namespace {

enum class TCRLVerdict { kValid, kStale, kInvalid };

TCRLVerdict JudgeCRL(const TZqCRL& CRL, const TZqCertificate& Certificate,
                     const TZqCertificate& Issuer) {
  if (!CRL.GetReady() || CRL.GetIsUnsupported() ||
      !CRL.GetIssuerName().Equals(&Certificate.GetIssuerName()) || !CRL.VerifySignature(Issuer))
    return TCRLVerdict::kInvalid;
  try {
    const auto* ku = FindExtension<TZqCertKeyUsageExtension>(Issuer.GetExtensions());
    if (ku && !ku->KeyUsage.Contains(kfCRLSign)) return TCRLVerdict::kInvalid;
  } catch (const Exception&) {
    return TCRLVerdict::kInvalid;
  }
  const int64_t now = std::time(nullptr);
  if (ZqUnixSeconds(CRL.GetThisUpdate()) > now) return TCRLVerdict::kInvalid;
  if (CRL.GetNextUpdate() != 0 && now > ZqUnixSeconds(CRL.GetNextUpdate()))
    return TCRLVerdict::kStale;
  return TCRLVerdict::kValid;
}

void CheckRevocation(const TZqObtainCRLEvent& Callback, void* CallbackData,
                     const TZqCertificate& Certificate, const TZqCertificate& Issuer,
                     TZqCertificateStatusSet& Status) {
  const TZqCertCRLDistributionPointsExtension* points = nullptr;
  try {
    points = FindExtension<TZqCertCRLDistributionPointsExtension>(Certificate.GetExtensions());
  } catch (const Exception&) {
    Status.Include(csOtherError);
    return;
  }
  if (!points || points->DistributionPoints.GetCount() == 0) return;
  bool invalidSeen = false;
  for (int32_t i = 0; i < points->DistributionPoints.GetCount(); ++i) {
    const TZqGeneralNames& names = points->DistributionPoints.GetPoint(i)->DistributionPointName;
    std::shared_ptr<TZqCRL> crl;
    Callback(CallbackData, names, false, crl);
    if (!crl) continue;
    TCRLVerdict verdict = JudgeCRL(*crl, Certificate, Issuer);
    if (verdict == TCRLVerdict::kStale) {
      std::shared_ptr<TZqCRL> fresh;
      Callback(CallbackData, names, true, fresh);
      if (fresh) verdict = JudgeCRL(*fresh, Certificate, Issuer);
      crl = std::move(fresh);
    }
    if (verdict != TCRLVerdict::kValid) {
      invalidSeen = true;
      continue;
    }
    if (crl->IsRevoked(Certificate)) Status.Include(csCertificateIsRevoked);
    return;
  }
  Status.Include(invalidSeen ? csCRLIsNotValid : csCRLNotFound);
}

}  // namespace

void TZqCertificateChain::VerifyChain(const TZqObtainCRLEvent& CRLCallback, void* CallbackData,
                                      const std::vector<std::shared_ptr<TZqCertificate>>& Chain,
                                      TZqCertificateStatusSet& Status) {
  if (Chain.empty()) throw EZqError(TZqErrorCode::seCertificateNotExists);
  for (const auto& c : Chain)
    if (!c) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Status = TZqCertificateStatusSet{csUntrustedRoot};
  int32_t intermediates = 0;  // non-self-issued certificates between the leaf and the issuer
  for (size_t i = 0; i < Chain.size(); ++i) {
    const TZqCertificate* issuer = i + 1 < Chain.size() ? Chain[i + 1].get() : nullptr;
    if (i > 0 && !Chain[i]->GetIsSelfIssued()) ++intermediates;
    Chain[i]->CheckStatus(issuer, intermediates, Status);
    if (issuer && CRLCallback)
      CheckRevocation(CRLCallback, CallbackData, *Chain[i], *issuer, Status);
  }
  if (Chain.back()->GetIsSelfSigned()) Status.Exclude(csUntrustedRoot);
}

}  // namespace tvx
