// Fuzz target: host names against certificate names. The input is a host name, a NUL and a
// certificate name. A match needs as many labels on both sides, a host without "*", and
// equal labels but for a whole-label "*" in front; an address literal parses to 4 or 16
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzTools.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace {

using namespace tvx;

size_t Count(std::string_view S, char C) {
  size_t n = 0;
  for (char c : S) n += c == C ? 1 : 0;
  return n;
}

std::string Lower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TFuzzInput in(Data, Size);
  const std::string host = in.Until(0);
  const std::string name = in.Rest();
  const bool match = TZqTLSCertificateChain::MatchHostName(host, name);
  const std::string detail = fuzz::Escaped(host) + " / " + fuzz::Escaped(name);
  if (match) {
    TVX_FUZZ_CHECK(Count(host, '.') == Count(name, '.'), detail);
    TVX_FUZZ_CHECK(host.find('*') == std::string::npos, detail);
    const bool wildcard = name.starts_with("*.");
    TVX_FUZZ_CHECK(wildcard || TZqTLSCertificateChain::MatchHostName(name, host), detail);
    if (wildcard) {
      // The star took exactly the host's first label.
      TVX_FUZZ_CHECK(Count(name, '.') >= 2 && host.find('.') > 0, detail);
      TVX_FUZZ_CHECK(Lower(host.substr(host.find('.'))) == Lower(name.substr(1)), detail);
    }
  }
  const size_t n = TZqTLSCertificateChain::ParseIPAddress(host).size();
  TVX_FUZZ_CHECK(n == 0 || n == 4 || n == 16, detail);
  return 0;
}
