// Full TLS 1.3 handshakes in memory: an in-process libssl client (X25519, ECDSA P-256, the
// chain verified against its root and "localhost") against our server, and the same client
// against a libssl server, in the same run. No tickets on either side. Prints libssl / ours
// at the end (the handshakes per second of the pair with libssl's server over ours).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "tests/transport/ZqLoopController.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"

namespace {

using namespace tvx;

template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* P) const { Free(P); }
};
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TCtxPtr = std::unique_ptr<SSL_CTX, TFree<SSL_CTX, SSL_CTX_free>>;
using TSslPtr = std::unique_ptr<SSL, TFree<SSL, SSL_free>>;
using TBioPtr = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;

void Require(bool Ok, const char* What) {
  if (!Ok) throw std::runtime_error(What);
}

void AddExtension(X509* Cert, X509* Issuer, int Nid, const char* Value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, Issuer, Cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value);
  Require(e && X509_add_ext(Cert, e, -1), "extension");
  X509_EXTENSION_free(e);
}

// A certificate for Key named CN; self-signed when Issuer is null.
TX509Ptr MakeCertificate(EVP_PKEY* Key, const char* CN, X509* Issuer, EVP_PKEY* IssuerKey,
                         long Serial) {
  TX509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), Serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
  X509_set_pubkey(x.get(), Key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Torvex Bench"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CN),
                             -1, -1, 0);
  X509* issuer = Issuer ? Issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(issuer));
  AddExtension(x.get(), issuer, NID_subject_key_identifier, "hash");
  if (Issuer) {
    AddExtension(x.get(), issuer, NID_authority_key_identifier, "keyid");
    AddExtension(x.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(x.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(x.get(), issuer, NID_subject_alt_name, "DNS:localhost");
  } else {
    AddExtension(x.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  Require(X509_sign(x.get(), IssuerKey ? IssuerKey : Key, EVP_sha256()) > 0, "sign");
  return x;
}

TBytes Pem(const std::function<int(BIO*)>& Write) {
  TBioPtr bio(BIO_new(BIO_s_mem()));
  Require(Write(bio.get()) > 0, "PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return TBytes(data, data + n);
}

// A P-256 root and a leaf for "localhost" under it, made once.
struct TPki {
  TPki() {
    RootKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    LeafKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Require(RootKey && LeafKey, "keys");
    Root = MakeCertificate(RootKey.get(), "Torvex Bench Root", nullptr, nullptr, 1);
    Leaf = MakeCertificate(LeafKey.get(), "localhost", Root.get(), RootKey.get(), 2);
    LeafPem = Pem([&](BIO* B) { return PEM_write_bio_X509(B, Leaf.get()); });
    LeafKeyPem = Pem([&](BIO* B) {
      return PEM_write_bio_PrivateKey(B, LeafKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  TKeyPtr RootKey, LeafKey;
  TX509Ptr Root, Leaf;
  TBytes LeafPem, LeafKeyPem;
};

const TPki& Pki() {
  static const TPki pki;
  return pki;
}

TCtxPtr ClientContext() {
  TCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  Require(SSL_CTX_set1_groups_list(ctx.get(), "X25519") == 1, "groups");
  Require(SSL_CTX_set1_sigalgs_list(ctx.get(), "ECDSA+SHA256") == 1, "sigalgs");
  Require(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), Pki().Root.get()) == 1, "root");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return ctx;
}

// One libssl end over memory BIOs.
struct TSslEnd {
  TSslEnd(SSL_CTX* Ctx, bool Client) : Ssl(SSL_new(Ctx)) {
    In = BIO_new(BIO_s_mem());
    Out = BIO_new(BIO_s_mem());
    SSL_set_bio(Ssl.get(), In, Out);  // owned by the SSL from here
    if (Client) {
      SSL_set_tlsext_host_name(Ssl.get(), "localhost");
      SSL_set1_host(Ssl.get(), "localhost");
      SSL_set_connect_state(Ssl.get());
    } else {
      SSL_set_accept_state(Ssl.get());
    }
  }
  // 1 when done, 0 when waiting for the peer, -1 on failure.
  int Step() {
    const int rc = SSL_do_handshake(Ssl.get());
    if (rc == 1) return 1;
    return SSL_get_error(Ssl.get(), rc) == SSL_ERROR_WANT_READ ? 0 : -1;
  }
  void Put(const TBytes& Bytes) {
    if (!Bytes.empty()) BIO_write(In, Bytes.data(), static_cast<int>(Bytes.size()));
  }
  TBytes Take() {
    TBytes out(BIO_ctrl_pending(Out));
    if (!out.empty()) BIO_read(Out, out.data(), static_cast<int>(out.size()));
    return out;
  }
  bool Verified() const { return SSL_get_verify_result(Ssl.get()) == X509_V_OK; }

  TSslPtr Ssl;
  BIO* In;
  BIO* Out;
};

// Our server's fixed part: the leaf with its key; per connection, fresh hello lists.
struct TOurServer {
  TOurServer() {
    Leaf.LoadFromBytes(Pki().LeafPem);
    auto key = std::make_shared<TZqKey>();
    key->LoadFromBytes(Pki().LeafKeyPem);
    Leaf.SetPrivateKey(key);
    Options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
    Options.Protocols = {TZqSSLProtocol::spTls13};
    const std::vector<TZqSSLCipherAlgorithm> suites = {
        TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256, TZqSSLCipherAlgorithm::caAES_256_GCM_SHA384,
        TZqSSLCipherAlgorithm::caCHACHA20_POLY1305_SHA256};
    Options.SetCipherSuites(suites);
    Options.SessionTicketCount = 0;
    Options.OnCertificateRequest = [this](const TZqDistinguishedNameList*,
                                          std::vector<TZqCertificate*>& List) { List = {&Leaf}; };
  }
  TZqCertificate Leaf;
  TZqSecurityOptions Options;
};

void Ours(benchmark::State& State) {
  static TOurServer server;
  const TCtxPtr client = ClientContext();
  int64_t failed = 0;
  for (auto _ : State) {
    TTLSHelloExtensions received, answer;
    server.Options.ClientHelloExtensions = &received;
    server.Options.ServerHelloExtensions = &answer;
    test::TWire toServer, toClient;
    test::TLoopController ours(server.Options, TServerHandshakeLayer::Class(), toServer, toClient);
    TSslEnd peer(client.get(), true);
    bool done = false;
    try {
      for (int round = 0; round < 16 && !done; ++round) {
        const int rc = peer.Step();
        if (rc < 0) break;
        const TBytes hello = peer.Take();
        toServer.Put(hello.data(), static_cast<int32_t>(hello.size()));
        if (toServer.Pending() > 0) ours.Pump();
        peer.Put(toClient.Take());
        done = rc == 1 && !ours.GetRecordLayer().IsHandshaking();
      }
    } catch (const std::exception&) {
      done = false;
    }
    if (!done || !peer.Verified()) ++failed;
  }
  if (failed) State.SkipWithError("a handshake with our server failed");
  State.counters["handshakes"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void Peer(benchmark::State& State) {
  const TCtxPtr client = ClientContext();
  TCtxPtr server(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_set_min_proto_version(server.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(server.get(), TLS1_3_VERSION);
  SSL_CTX_set_num_tickets(server.get(), 0);
  SSL_CTX_set_session_cache_mode(server.get(), SSL_SESS_CACHE_OFF);
  Require(SSL_CTX_use_certificate(server.get(), Pki().Leaf.get()) == 1 &&
              SSL_CTX_use_PrivateKey(server.get(), Pki().LeafKey.get()) == 1,
          "server key");
  int64_t failed = 0;
  for (auto _ : State) {
    TSslEnd c(client.get(), true), s(server.get(), false);
    int rc = 0, rs = 0;
    for (int round = 0; round < 16 && (rc != 1 || rs != 1); ++round) {
      rc = c.Step();
      s.Put(c.Take());
      rs = s.Step();
      c.Put(s.Take());
      if (rc < 0 || rs < 0) break;
    }
    if (rc != 1 || rs != 1 || !c.Verified()) ++failed;
  }
  if (failed) State.SkipWithError("a handshake with libssl's server failed");
  State.counters["handshakes"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Ours)->Name("Tls13Handshake_Ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Peer)->Name("Tls13Handshake_OpenSSL")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter(
      "handshakes", 1, "handshakes/s",
      [](const std::string& name) { return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL"); },
      "libssl server / ours, same libssl client");
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
