// The key storage's CRL download over the HTTP client, registered by the library's start.
#include <algorithm>

#include "core/RtlStrings.h"
#include "transport/http/ZqHttp.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

namespace {

// Collects a body up to a limit; more raises.
class TCappedStream : public TStream {
 public:
  explicit TCappedStream(size_t ALimit) : FLimit(ALimit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (Count <= 0) return 0;
    if (FData.size() + static_cast<size_t>(Count) > FLimit)
      throw HttpException(SZqHttpInvalidMessageLength);
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FData.insert(FData.end(), p, p + Count);
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
  TBytes Take() { return std::move(FData); }

 private:
  size_t FLimit;
  TBytes FData;
};

}  // namespace

TBytes ZqHttpDownloadCRL(const std::string& Url, const TProxyOptions* Proxy) {
  auto request = TZqHttpWebRequest::CreateForUrl(Url);
  if (Proxy && !Proxy->Hostname.empty()) {
    TZqWebProxy& p = request->GetProxy();
    p.Address = Proxy->Hostname;
    p.Port = Proxy->Port;
    p.SocksVersion = Proxy->SocksVersion;
    p.GetCredentials().UserName = Proxy->Username;
    p.GetCredentials().Password = Proxy->Password;
  }
  // The server of a CRL is not checked against CRLs again: that could recurse.
  TZqSSLSecurityFlags& flags = request->GetSSLOptions().Flags;
  flags.AllowLoadCRLByHttp = false;
  flags.DisableCRLValidation = true;
  auto response = request->GetResponse();
  TCappedStream body(cZqHttpMaxCRL);
  response->ReadToStream(body);
  return body.Take();
}

void ZqHttpRegisterCRLDownloader() noexcept {
  try {
    TZqCRLList::SetHttpDownloader(&ZqHttpDownloadCRL);
  } catch (...) {
    // Without the downloader a CRL comes from the cache, the storage or the event only.
  }
}

void ZqHttpUnregisterCRLDownloader() noexcept {
  try {
    TZqCRLList::SetHttpDownloader({});
  } catch (...) {
    // Nothing may leave the library's stop.
  }
}

}  // namespace tvx
