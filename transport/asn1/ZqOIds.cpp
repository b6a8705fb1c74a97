// The object-identifier name table and its look-ups.
#include "transport/asn1/ZqOIds.h"

#include <iterator>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

// Names are unique ignoring case.
// clang-format off
constexpr TZqOIdName cOIdNames[] = {
  {"2.5.4.3", "CN"},
  {"2.5.4.4", "SN"},
  {"2.5.4.5", "SERIALNUMBER"},
  {"2.5.4.6", "C"},
  {"2.5.4.7", "L"},
  {"2.5.4.8", "S"},
  {"2.5.4.9", "STREET"},
  {"2.5.4.10", "O"},
  {"2.5.4.11", "OU"},
  {"2.5.4.12", "T"},
  {"2.5.4.17", "PostalCode"},
  {"2.5.4.18", "POBox"},
  {"2.5.4.20", "Phone"},
  {"2.5.4.42", "G"},
  {"2.5.4.43", "I"},
  {"1.2.840.113549.1.9.1", "E"},
  {"0.9.2342.19200300.100.1.25", "DC"},
  {"0.9.2342.19200300.100.1.1", "userID"},
  // Extended key usage purposes (RFC 5280 4.2.1.12).
  {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
  {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
  {"1.3.6.1.5.5.7.3.3", "Code Signing"},
  {"1.3.6.1.5.5.7.3.4", "Secure Email"},
  {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
  {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
  // Access methods (RFC 5280 4.2.2.1) and policy qualifiers (4.2.1.4).
  {"1.3.6.1.5.5.7.48.1", "OCSP"},
  {"1.3.6.1.5.5.7.48.2", "CA Issuers"},
  {"1.3.6.1.5.5.7.2.1", "CPS"},
  {"1.3.6.1.5.5.7.2.2", "User Notice"},
};
// clang-format on

}  // namespace

std::span<const TZqOIdName> ZqOIdNames() { return cOIdNames; }

std::string OIdToName(std::string_view OId) {
  for (const auto& e : cOIdNames)
    if (e.OId == OId) return std::string(e.Name);
  return {};
}

std::string NameToOId(std::string_view Name) {
  for (const auto& e : cOIdNames)
    if (SameText(e.Name, Name)) return std::string(e.OId);
  return {};
}

}  // namespace tvx
