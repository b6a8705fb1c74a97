// Fuzz target: certificate and CRL readers. The first byte chooses: even, the rest is a
// certificate (PEM or DER) for TZqCertificate::LoadFromBytes; odd, a CRL for TZqCRL. What
// loads must answer its names, serial, extensions and key without a crash, and a loaded
// certificate must load again from its own DER to the same DER. Loading raises only
// seWrongDataFormat; the later readers raise only the codes of malformed parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/x509/ZqCertificates.h"

namespace {

using namespace tvx;

bool Expected(TZqErrorCode Code) {
  switch (Code) {
    case TZqErrorCode::seWrongDataFormat:
    case TZqErrorCode::seWrongExtensionData:
    case TZqErrorCode::seCannotConvert:
    case TZqErrorCode::seECurveDomainTypeNotSupported:
    case TZqErrorCode::seInvalidEllipticCurveName:
    case TZqErrorCode::seWrongECPointFormat:
    case TZqErrorCode::seInvalidHashAlgorithm:
    case TZqErrorCode::seUnknownHashAlgorithm:
    case TZqErrorCode::seUnknownMGFId:
    case TZqErrorCode::seInvalidInputArgs:
    case TZqErrorCode::seLexemNotFound:
      return true;
    default:
      return false;
  }
}

// Runs a reader that may refuse a malformed part.
template <typename F>
void Tolerate(F&& Read) {
  try {
    Read();
  } catch (const EZqError& e) {
    if (!Expected(e.Code)) abort();
  }
}

void Certificate(std::span<const uint8_t> Data) {
  TZqCertificate cert;
  try {
    cert.LoadFromBytes(Data);
  } catch (const EZqError& e) {
    if (e.Code != TZqErrorCode::seWrongDataFormat || cert.GetReady()) abort();
    return;
  }
  const TBytes der = cert.GetRawData();
  TZqCertificate again;
  again.SetRawData(der);
  if (again.GetRawData() != der || again.GetSerialNumber() != cert.GetSerialNumber()) abort();
  if (!cert.GetIssuerName().Equals(&again.GetIssuerName())) abort();
  (void)cert.GetSubject();  // never raises: undecodable values are passed over
  (void)cert.GetIssuer();
  Tolerate([&] { (void)cert.GetIssuerName().GetText(); });
  Tolerate([&] {
    const TZqExtensions& list = cert.GetExtensions();
    for (int32_t i = 0; i < list.GetCount(); ++i) (void)list.GetExtension(i)->GetValueText();
    (void)cert.GetSubjectKeyIdentifier();
  });
  Tolerate([&] { (void)cert.GetKey()->GetBitCount(); });
  Tolerate([&] { (void)cert.GetSignatureAlgorithm().HashAlgorithm; });
  (void)cert.GetIsSelfSigned();
  TZqCertificateStatusSet status;
  cert.CheckStatus(&again, 0, status);
}

void CRL(std::span<const uint8_t> Data) {
  TZqCRL crl;
  try {
    crl.LoadFromBytes(Data);
  } catch (const EZqError& e) {
    if (e.Code != TZqErrorCode::seWrongDataFormat || crl.GetReady()) abort();
    return;
  }
  (void)crl.GetIssuer();
  (void)crl.GetIsUnsupported();
  for (const auto& e : crl.GetEntries())
    if (e.SerialNumber.empty()) abort();
  for (int32_t i = 0; i < crl.GetExtensions().GetCount(); ++i)
    (void)crl.GetExtensions().GetExtension(i)->GetValueText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::span<const uint8_t> rest(Data + 1, Size - 1);
  if ((Data[0] & 1) == 0)
    Certificate(rest);
  else
    CRL(rest);
  return 0;
}
