// Security options: the defaults, the copy that shares the owner's objects, and the ticket
// that carries its own extensions.
#include "transport/tls/ZqSecurityOptions.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;

// These tests pin the value semantics of the option and ticket classes without any network. The
// two Assign families differ in ownership: options copy plain values but keep pointing at the
// caller's extension and session objects, whereas an extended ticket clones the extensions it
// owns. The tests tell these apart by comparing addresses and by changing one side after the copy.
TEST(ZqSecurityOptions, FreshInstanceDefaults) {
  TZqSecurityOptions o;
  EXPECT_EQ(o.MinDHEKeyLength, 2048);
  EXPECT_EQ(o.ExtendedMasterSecretMode, TZqExtendedMasterSecretMode::emsmAllow);
  EXPECT_EQ(o.SessionTicketLifetime, 600);
  // The mask pins the whole set: 11 bits in 0x7FF, 4 in 0xF and the lowest one make 16 groups. The
  // loop below names only nine of them, so this check also catches a change in the rest.
  EXPECT_EQ(o.NamedGroups.Bits(), 0x7FF00F01u);
  using G = TZqKExNamedGroupType;
  for (G g : {G::kex_x25519, G::kex_secp256r1, G::kex_secp256k1, G::kex_secp384r1, G::kex_secp521r1,
              G::kex_sect283r1, G::kex_sect571k1, G::kex_ffDHE2048, G::kex_ffDHE8192})
    EXPECT_TRUE(o.NamedGroups.Contains(g)) << static_cast<int>(g);
  EXPECT_FALSE(o.NamedGroups.Contains(G::kex_secp160r1));

  EXPECT_TRUE(o.CipherSuites.empty());
  EXPECT_EQ(o.Compression, TZqCompression::csNone);
  EXPECT_TRUE(o.Protocols.Empty());
  EXPECT_EQ(o.ConnectionEnd, TZqSSLConnectionEnd::ceClient);
  // An empty std::function converts to false, so one preset handler is enough to make the whole
  // expression true.
  EXPECT_FALSE(o.OnCertificateRequest || o.OnServerCertificateValidation || o.OnObtainCRL ||
               o.OnNeedVerifyCertificate || o.OnAfterClientHelloMessage ||
               o.OnCreateNewSessionTicket || o.OnDecodeTicket || o.OnGetTicketNameAndPassword ||
               o.OnGetPasswordByTicketName);
  EXPECT_EQ(o.CACertificate, nullptr);
  EXPECT_EQ(o.TrustedStorage, nullptr);
  EXPECT_EQ(o.ClientHelloExtensions, nullptr);
  EXPECT_EQ(o.ServerHelloExtensions, nullptr);
  EXPECT_EQ(o.ResumeSessionInfo, nullptr);
  EXPECT_EQ(o.CertificateAuthorities, nullptr);
  // Every switch starts off, so certificate checks are relaxed only when a caller asks for it.
  EXPECT_FALSE(o.IgnoreServerCertificateConstraints || o.IgnoreServerCertificateInsecurity ||
               o.IgnoreServerCertificateValidity || o.TrustSelfSignedCertificate ||
               o.TrustServerCertificate || o.ChainFromPeer || o.DisableInsertEmptyFragment ||
               o.DisableCloseSocketOnShutdownAlert || o.DisableCloseOnDestroy || o.AsyncReading ||
               o.DeferServerHandshake || o.UseClientInitiatedRenegotiation ||
               o.AllowClientRenegotiation || o.RequestClientCertificate);
  EXPECT_TRUE(o.CheckedHostName.empty());
  EXPECT_EQ(o.Timeout + o.RecordSizeLimit + o.SessionTicketCount, 0);
}

TEST(ZqSecurityOptions, CopySharesTheOwnersObjectsAndCopiesValues) {
  // Declared before both options objects, which keep only raw pointers to them, so they are
  // destroyed last.
  TTLSHelloExtensions client, server;
  TZqSSLSessionInfo session;
  TZqSecurityOptions src;
  const CA suites[] = {CA::caAES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256};
  src.SetCipherSuites(suites);
  src.Protocols = {TZqSSLProtocol::spTls12, TZqSSLProtocol::spTls13};
  src.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
  src.ClientHelloExtensions = &client;
  src.ServerHelloExtensions = &server;
  src.ResumeSessionInfo = &session;
  src.CheckedHostName = "example.org";
  src.HostName = "host.example.org";
  src.MinDHEKeyLength = 3072;
  src.SessionTicketCount = 2;
  src.NamedGroups = {TZqKExNamedGroupType::kex_x25519};
  int calls = 0;
  // The counter is captured by reference, so a copy of the handler still counts into the same
  // variable.
  src.OnAfterClientHelloMessage = [&](void*, bool& Cancel) {
    ++calls;
    Cancel = true;
  };

  TZqSecurityOptions dst;
  dst.Assign(src);
  EXPECT_EQ(dst.CipherSuites, src.CipherSuites);
  // Changing the copy and then looking at the source shows that each side has its own suite list.
  dst.CipherSuites[0] = CA::caNone;
  EXPECT_EQ(src.CipherSuites[0], CA::caAES_128_GCM_SHA256);
  EXPECT_EQ(dst.Protocols, src.Protocols);
  EXPECT_EQ(dst.ConnectionEnd, TZqSSLConnectionEnd::ceServer);
  // Equal addresses mean the object is shared, not cloned; the owner has to keep it alive for as
  // long as either options object uses it.
  EXPECT_EQ(dst.ClientHelloExtensions, &client);
  EXPECT_EQ(dst.ServerHelloExtensions, &server);
  EXPECT_EQ(dst.ResumeSessionInfo, &session);
  EXPECT_EQ(dst.CheckedHostName, "example.org");
  EXPECT_EQ(dst.HostName, "host.example.org");
  EXPECT_EQ(dst.MinDHEKeyLength, 3072);
  EXPECT_EQ(dst.SessionTicketCount, 2);
  EXPECT_EQ(dst.NamedGroups, src.NamedGroups);
  bool cancel = false;
  dst.OnAfterClientHelloMessage(nullptr, cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(calls, 1);

  // An empty list clears the suites set earlier instead of leaving them in place.
  src.SetCipherSuites({});
  EXPECT_TRUE(src.CipherSuites.empty());
  // Only options objects are accepted.
  TZqSSLSessionInfo other;
  // The call compiles because Assign takes a common base type; the session info finds the mismatch
  // only at run time and throws.
  EXPECT_THROW(other.Assign(src), Exception);
}

TEST(ZqNewSessionTicketExt, AssignReplacesTheExtensionsByCopiesInOrder) {
  TZqNewSessionTicketExt src;
  src.Ticket = {1, 2, 3};
  src.Lifetime = 7200;
  src.AgeAdd = 42;
  auto early = std::make_unique<TTLSEarlyDataExtension>();
  early->MaxEarlyDataSize = 16384;
  // The list takes ownership here, so the local pointer is null afterwards and the size has to be
  // set before this line.
  src.Extensions.Add(std::move(early));
  auto unknown = std::make_unique<TTLSUnknownExtension>();
  unknown->ExtensionType = 0x4444;
  unknown->Data = {9};
  src.Extensions.Add(std::move(unknown));

  TZqNewSessionTicketExt dst;
  // An extension already in the target shows that Assign replaces: if it merely appended, the
  // count below would be 3 instead of 2.
  dst.Extensions.Add(std::make_unique<TTLSCookieExtension>());
  dst.Assign(src);
  ASSERT_EQ(dst.Extensions.GetCount(), 2);
  // The cast succeeds only if the copy kept the concrete class, and index 0 shows that the order
  // was kept too.
  auto* e = dynamic_cast<TTLSEarlyDataExtension*>(dst.Extensions.GetItem(0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->MaxEarlyDataSize, 16384u);
  // A different address proves a clone, so the two tickets can be destroyed independently without
  // sharing an extension.
  EXPECT_NE(e, src.Extensions.GetItem(0));
  auto* u = dynamic_cast<TTLSUnknownExtension*>(dst.Extensions.GetItem(1));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->GetExtensionType(), 0x4444);
  EXPECT_EQ(u->Data, TBytes{9});
  EXPECT_EQ(dst.Ticket, src.Ticket);
  EXPECT_EQ(dst.Lifetime, 7200u);
  EXPECT_EQ(dst.AgeAdd, 42u);

  // Into a plain ticket only the ticket fields go; a ticket list keeps the class.
  TZqNewSessionTicket plain;
  // The source may be of the derived class; the plain target has no place for extensions and takes
  // just the fields it knows.
  plain.Assign(src);
  EXPECT_EQ(plain.Ticket, src.Ticket);
  TZqNewSessionTicketList list, copy;
  auto t = std::make_unique<TZqNewSessionTicketExt>();
  t->Assign(src);
  list.Add(std::move(t));
  copy.Assign(list);
  // The list is declared for the base ticket, so copying items as that base would lose the
  // extensions and make this cast return null.
  auto* c = dynamic_cast<TZqNewSessionTicketExt*>(copy.GetItem(0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Extensions.GetCount(), 2);
}

}  // namespace
}  // namespace tvx
