// The 36-byte MD5 + SHA-1 digest of the SSL 3.0 to TLS 1.1 transcripts and signatures.
#pragma once

#include <memory>

#include "core/QVHash.h"
#include "transport/base/ZqSSLEnums.h"

namespace tvx {

// HashFinal is MD5 (16 bytes) then SHA-1 (20 bytes) of the same data. Under spSsl3 each half
// is finished through the SSL 3.0 handshake MAC keyed with the master secret; that MAC belongs
// to the SSL 3.0 unit, which installs it through Ssl3Finisher.
class TMD5SHA1CryptoServiceProvider final : public THashAlgorithm {
 public:
  // Finishes one half (MD5 or SHA-1 state, master secret) into Out under SSL 3.0.
  using TSsl3Finisher = TBytes (*)(THashAlgorithm& Half, bool IsMD5, const TBytes& MasterSecret);

  TMD5SHA1CryptoServiceProvider();
  ~TMD5SHA1CryptoServiceProvider() override;
  static const char* StaticClassName() { return "TMD5SHA1CryptoServiceProvider"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }
  static int32_t HashSize() { return 36; }
  int32_t GetHashSize() const override { return 36; }

  void HashCore(std::span<const uint8_t> Data) override;
  TBytes HashFinal() override;
  void Initialize() override;

  void SetMasterSecret(std::span<const uint8_t> Value);
  TZqSSLProtocol Protocol = TZqSSLProtocol::spTls1;
  static TSsl3Finisher Ssl3Finisher;

 private:
  std::unique_ptr<THash_MD5> FMD5;
  std::unique_ptr<THash_SHA1> FSHA1;
  TBytes FMasterSecret;
};

}  // namespace tvx
