// TZqCRL (RFC 5280 section 5), the CRL list and GetCRL with the library's CRL cache.
#include <unordered_map>

#include "core/RtlStrings.h"
#include "transport/x509/ZqCertificates.h"
#include "transport/x509/ZqCertificatesInternal.h"

namespace tvx {

using namespace ZqCertificatesInternal;

namespace {

// CRLs of large CAs run to tens of megabytes.
constexpr size_t cMaxCRLSize = size_t{1} << 26;

bool IsBaseClass(const TZqCertificateExtension& Extension) {
  return &Extension.GetClass() == &TZqCertificateExtension::StaticClass();
}

// The process-wide cache of CRLs by URL, and the registered downloader.
struct TCRLCache {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<TZqCRL>> Items;
  TZqCRLDownloader Downloader;
};

TCRLCache& CRLCache() {
  static TCRLCache cache;
  return cache;
}

}  // namespace

// ---- TZqCRL ----

std::shared_ptr<TZqCRL> TZqCRL::Create(TZqCRLList* List) {
  auto crl = std::make_shared<TZqCRL>();
  if (List) List->Add(crl);
  return crl;
}

void TZqCRL::ReadData(TStream& Stream) { LoadFromStream(Stream); }

void TZqCRL::LoadFromStream(TStream& Stream) { LoadFromBytes(ReadRest(Stream, cMaxCRLSize)); }

void TZqCRL::LoadFromBytes(std::span<const uint8_t> Data) {
  ParseOrClear(
      [&] {
        TBytes der;
        std::string label;
        if (!FindPem(Data, {"X509 CRL"}, der, label)) der.assign(Data.begin(), Data.end());
        Parse(std::move(der));
      },
      [this] { ClearData(); });
  MarkReady(true);
}

void TZqCRL::ClearData() {
  MarkReady(false);
  FRawData.clear();
  FSigned = TZqSignedObject();
  FIssuerName.Clear();
  FThisUpdate = FNextUpdate = 0;
  FEntries.clear();
  FExtensions.Clear();
  FUnsupported = false;
}

void TZqCRL::Parse(TBytes Der) {
  TZqASN1Compiler c;
  if (!c.Parse(asn1_CERTIFICATE_LIST_DESC, Der)) Malformed();
  TZqLexemInfo* tbs = c.GetLexem("TBSCertList");
  FSigned.TBS = tbs->GetEncodedData();
  FSigned.TBSAlgorithm = tbs->GetLexem("Signature")->GetEncodedData();
  FIssuerName.Load(tbs->GetLexem("Issuer"));
  FThisUpdate = tbs->GetLexem("ThisUpdate")->GetAsDateTime();
  TZqLexemInfo* next = tbs->GetLexem("NextUpdate");
  FNextUpdate = next->GetIsNull() ? 0 : next->GetAsDateTime();
  TZqLexemInfo* revoked = tbs->GetLexem("RevokedCertificates");
  if (!revoked->GetIsNull()) {
    FEntries.reserve(static_cast<size_t>(revoked->GetCount()));
    for (int32_t i = 0; i < revoked->GetCount(); ++i) {
      TZqLexemInfo* item = revoked->GetItem(i);
      TZqCRLEntry entry;
      entry.SerialNumber = UpperHex(item->GetLexem("UserCertificate")->GetAsBytes());
      entry.RevocationDate = item->GetLexem("RevocationDate")->GetAsDateTime();
      TZqLexemInfo* extensions = item->GetLexem("CrlEntryExtensions");
      if (!extensions->GetIsNull()) {
        TZqExtensions list;
        list.Load(extensions);
        for (int32_t e = 0; e < list.GetCount(); ++e) {
          const TZqCertificateExtension* ext = list.GetExtension(e);
          if (auto* reason = dynamic_cast<const TZqCRLReasonCodeExtension*>(ext))
            entry.Reason = reason->Reason;
          // An entry of another issuer belongs to an indirect CRL.
          if ((ext->Critical && IsBaseClass(*ext)) ||
              &ext->GetClass() == &TZqCRLCertificateIssuerExtension::StaticClass())
            entry.HasUnknownCriticalExtension = true;
        }
      }
      FUnsupported = FUnsupported || entry.HasUnknownCriticalExtension;
      FEntries.push_back(std::move(entry));
    }
  }
  FExtensions.Load(tbs->GetLexem("CrlExtensions"));
  for (int32_t e = 0; e < FExtensions.GetCount(); ++e) {
    const TZqCertificateExtension* ext = FExtensions.GetExtension(e);
    if (ext->Critical && IsBaseClass(*ext)) FUnsupported = true;
    if (&ext->GetClass() == &TZqCRLDeltaIndicatorExtension::StaticClass()) FUnsupported = true;
    if (auto* idp = dynamic_cast<const TZqCRLIssuingDistributionPointExtension*>(ext))
      FUnsupported = FUnsupported || idp->IndirectCRL;
  }
  ReadAlgorithm(c.GetLexem("SignatureAlgorithm"), FSigned);
  FSigned.Signature = c.GetLexem("SignatureValue")->GetAsBytes();
  FRawData = std::move(Der);
}

TBytes TZqCRL::GetRawData() const {
  EnsureReady();
  return FRawData;
}

const TZqDistinguishedName& TZqCRL::GetIssuerName() const {
  EnsureReady();
  return FIssuerName;
}

std::string TZqCRL::GetIssuer() const { return NameDisplayText(GetIssuerName()); }

TDateTime TZqCRL::GetThisUpdate() const {
  EnsureReady();
  return FThisUpdate;
}

TDateTime TZqCRL::GetNextUpdate() const {
  EnsureReady();
  return FNextUpdate;
}

const std::vector<TZqCRLEntry>& TZqCRL::GetEntries() const {
  EnsureReady();
  return FEntries;
}

const TZqExtensions& TZqCRL::GetExtensions() const {
  EnsureReady();
  return FExtensions;
}

bool TZqCRL::GetIsUnsupported() const {
  EnsureReady();
  return FUnsupported;
}

bool TZqCRL::VerifySignature(const TZqCertificate& Issuer) const {
  EnsureReady();
  if (!GetReady()) return false;
  try {
    const auto alg = MakeSignatureAlgorithm(FSigned);
    return VerifySigned(FSigned, *alg, *Issuer.GetKey());
  } catch (const Exception&) {
    return false;
  }
}

bool TZqCRL::IsRevoked(const TZqCertificate& Certificate) const {
  const std::string serial = Certificate.GetSerialNumber();
  for (const auto& e : GetEntries())
    if (e.SerialNumber == serial && e.Reason != crRemoveFromCRL) return true;
  return false;
}

// ---- TZqCRLList ----

bool TZqCRLList::IsItemClass(const TZqStorageItem& Item) const {
  return dynamic_cast<const TZqCRL*>(&Item) != nullptr;
}

std::shared_ptr<TZqCRL> TZqCRLList::GetCRL(int32_t Index) const {
  return std::static_pointer_cast<TZqCRL>(GetItem(Index));
}

std::shared_ptr<TZqCRL> TZqCRLList::FindCRL(std::string_view Name) const {
  auto lock = Lock();
  const int32_t i = IndexOfNameUnlocked(Name, nullptr);
  if (i < 0) return nullptr;
  return std::static_pointer_cast<TZqCRL>(LoadedUnlocked(static_cast<size_t>(i)));
}

void TZqCRLList::SetHttpDownloader(TZqCRLDownloader Downloader) {
  std::lock_guard<std::mutex> lock(CRLCache().Lock);
  CRLCache().Downloader = std::move(Downloader);
}

void TZqCRLList::ClearCache() {
  std::unordered_map<std::string, std::shared_ptr<TZqCRL>> items;
  std::lock_guard<std::mutex> lock(CRLCache().Lock);
  items.swap(CRLCache().Items);
}

bool TZqCRLList::GetCRL(void* Sender, TZqStorage* Storage, bool AllowLoadCRLByHttp,
                        const TProxyOptions* ProxyOptions,
                        const TZqGeneralNames& DistributionPointName,
                        const TZqObtainCRLEvent& OnObtainCRL, bool Update,
                        std::shared_ptr<TZqCRL>& CRL) {
  CRL.reset();
  const TZqGeneralName* urlName = DistributionPointName.FindByType("URL");
  const std::string url = urlName ? urlName->Value : std::string();
  TCRLCache& cache = CRLCache();
  if (!Update && !url.empty()) {
    {
      std::lock_guard<std::mutex> lock(cache.Lock);
      const auto found = cache.Items.find(url);
      if (found != cache.Items.end()) CRL = found->second;
    }
    if (!CRL && Storage) CRL = Storage->GetCRLs().FindCRL(url);
    if (CRL) return true;
  }
  constexpr std::string_view cHttp = "http://";
  if (AllowLoadCRLByHttp && url.size() > cHttp.size() &&
      SameText(url.substr(0, cHttp.size()), cHttp)) {
    TZqCRLDownloader downloader;
    {
      std::lock_guard<std::mutex> lock(cache.Lock);
      downloader = cache.Downloader;
    }
    if (downloader) {
      try {
        auto loaded = std::make_shared<TZqCRL>();
        loaded->LoadFromBytes(downloader(url, ProxyOptions));
        CRL = std::move(loaded);
      } catch (const Exception&) {
        CRL.reset();  // not reachable or not a CRL: the event may still supply one
      }
    }
  }
  if (!CRL && OnObtainCRL) OnObtainCRL(Sender, DistributionPointName, Update, CRL);
  if (CRL && !url.empty()) {
    std::lock_guard<std::mutex> lock(cache.Lock);
    cache.Items[url] = CRL;
  }
  return CRL != nullptr;
}

}  // namespace tvx
