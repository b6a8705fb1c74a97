// The MD5 + SHA-1 digest.
#include "transport/tls/ZqMD5SHA1CSP.h"

#include "transport/base/ZqUtils.h"

namespace tvx {

TMD5SHA1CryptoServiceProvider::TSsl3Finisher TMD5SHA1CryptoServiceProvider::Ssl3Finisher = nullptr;

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider()
    : FMD5(std::make_unique<THash_MD5>()), FSHA1(std::make_unique<THash_SHA1>()) {}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() {
  WipeMemory(FMasterSecret.data(), FMasterSecret.size());
}

void TMD5SHA1CryptoServiceProvider::SetMasterSecret(std::span<const uint8_t> Value) {
  WipeMemory(FMasterSecret.data(), FMasterSecret.size());
  FMasterSecret.assign(Value.begin(), Value.end());
}

void TMD5SHA1CryptoServiceProvider::HashCore(std::span<const uint8_t> Data) {
  FMD5->HashCore(Data);
  FSHA1->HashCore(Data);
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  FMD5->Initialize();
  FSHA1->Initialize();
}

TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  TBytes md5, sha1;
  if (Protocol == TZqSSLProtocol::spSsl3) {
    if (!Ssl3Finisher) throw EZqError(TZqErrorCode::seInternalError);
    md5 = Ssl3Finisher(*FMD5, true, FMasterSecret);
    sha1 = Ssl3Finisher(*FSHA1, false, FMasterSecret);
  } else {
    md5 = FMD5->HashFinal();
    sha1 = FSHA1->HashFinal();
  }
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  return md5;
}

}  // namespace tvx
