// Trust in the test PKI's root for HTTP requests to TLS peers that present fixture leaves.
#pragma once

#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx::test {

// A storage holding the fixture root as "ca"; Apply makes a request trust it.
class TFixtureTrust {
 public:
  TFixtureTrust() {
    auto ca = Pki("ca");
    ca->SetItemName("ca");
    FStorage.GetCertificates().Add(ca);
  }
  void Apply(TZqHttpWebRequest& Request) {
    Request.GetSSLOptions().SetStorage(&FStorage);
    Request.GetSSLOptions().CACertificateName = "ca";
  }

 private:
  TZqStorage FStorage;
};

}  // namespace tvx::test
