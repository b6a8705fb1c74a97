// Pieces that the certificate, CRL and chain sources share.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "transport/x509/ZqCertificates.h"

namespace tvx::ZqCertificatesInternal {

[[noreturn]] void Malformed();

// Clear, then Parse; any failure clears again and raises seWrongDataFormat.
template <typename P, typename C>
void ParseOrClear(P&& Parse, C&& Clear) {
  Clear();
  try {
    Parse();
  } catch (const Exception&) {
    Clear();
    Malformed();
  }
}

// The rest of a stream, at most Limit bytes (more: seWrongDataFormat).
TBytes ReadRest(TStream& Stream, size_t Limit);

// The DER of the first PEM block with one of Labels; Found false (and Der untouched) when the
// data has no such block. A block without its end line or with an empty body is malformed.
bool FindPem(std::span<const uint8_t> Data, std::initializer_list<std::string_view> Labels,
             TBytes& Der, std::string& Label);

// The size of the DER element at the start of Data (header and contents); 0 when malformed.
size_t ElementSize(std::span<const uint8_t> Data);
// The contents of the single element Data holds (the element's header stripped).
TBytes ElementContents(std::span<const uint8_t> Data);

std::string UpperHex(std::span<const uint8_t> Data);

// Reads an AlgorithmIdentifier lexem's OID and parameter DER into Signed.
void ReadAlgorithm(TZqLexemInfo* Lexem, TZqSignedObject& Signed);

// The signature identifier of Signed's algorithm; an unknown OID raises.
std::unique_ptr<TZqSignatureAlgorithmIdentifier> MakeSignatureAlgorithm(
    const TZqSignedObject& Signed);

// The signature of Signed verifies under Key: both algorithm identifiers are the same DER,
// the key fits the algorithm, and the digest or data verifies. Never raises.
bool VerifySigned(const TZqSignedObject& Signed, const TZqSignatureAlgorithmIdentifier& Algorithm,
                  const TZqKey& Key);

// The display text of a name: the first CN, else OU, else O, else e-mail, else the first
// attribute; "" for an empty name.
std::string NameDisplayText(const TZqDistinguishedName& Name);

// A critical extension of a class the checks do not know.
bool IsUnknownCritical(const TZqCertificateExtension& Extension);

}  // namespace tvx::ZqCertificatesInternal
