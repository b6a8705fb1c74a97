// Certificates, CRLs, chain verification, GetCRL and the storages over the test PKI and the
// system CA folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {
namespace {

using namespace test;

TZqErrorCode CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZqError& e) {
    return e.Code;
  }
  ADD_FAILURE() << "no EZqError";
  return TZqErrorCode::seInternalError;
}

std::string StatusText(TZqCertificateStatusSet S) {
  std::string t;
  for (int i = 0; i < 16; ++i)
    if (S.Contains(static_cast<TZqCertificateStatus>(i))) t += std::to_string(i) + " ";
  return "[" + t + "]";
}

// ---- Loading ----

TEST(ZqCertificate, LoadsEveryFormToTheSameCertificate) {
  const TBytes der = ReadFileBytes(cPki + "/inter.der");
  const TBytes pem = ReadFileBytes(cPki + "/inter.pem");
  const std::string pemText(pem.begin(), pem.end());
  auto relabel = [&](const std::string& Label) {
    std::string t = pemText;
    for (const std::string tag : {"BEGIN ", "END "})
      t.replace(t.find(tag + "CERTIFICATE"), tag.size() + 11, tag + Label);
    return TBytes(t.begin(), t.end());
  };
  // A TRUSTED CERTIFICATE carries trust settings after the certificate.
  const auto trusted = RunCommand("openssl x509 -in " + ShellQuote(cPki + "/inter.pem") +
                                  " -trustout -addtrust serverAuth 2>/dev/null");
  const std::string withText = "Subject: something\nIssuer: other\n" + pemText;
  struct {
    const char* Name;
    TBytes Data;
  } forms[] = {
      {"DER", der},
      {"PEM", pem},
      {"X509 CERTIFICATE", relabel("X509 CERTIFICATE")},
      {"TRUSTED CERTIFICATE", TBytes(trusted.Output.begin(), trusted.Output.end())},
      {"text before the block", TBytes(withText.begin(), withText.end())},
  };
  ASSERT_NE(trusted.Output.find("TRUSTED CERTIFICATE"), std::string::npos);
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Name);
    TZqCertificate cert;
    cert.LoadFromBytes(f.Data);
    EXPECT_TRUE(cert.GetReady());
    EXPECT_EQ(cert.GetRawData(), der);
    EXPECT_EQ(cert.GetSubject(), "Torvex Test Intermediate");
  }
  TFileStream stream(cPki + "/inter.pem", fmOpenRead);
  TZqCertificate fromStream;
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(fromStream.GetRawData(), der);
}

TEST(ZqCertificate, MalformedInputIsRefusedAndLeavesItEmpty) {
  const TBytes der = ReadFileBytes(cPki + "/leaf-rsa.der");
  TBytes plusOne = der;
  plusOne.push_back(0);
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n";  // no end line
  struct {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"truncated DER", TBytes(der.begin(), der.end() - 1)},
      {"DER plus one byte", plusOne},
      {"empty", {}},
      {"PEM without end", TBytes(pem.begin(), pem.end())},
      {"a key, not a certificate", ReadFileBytes(cPki + "/leaf-rsa.key")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqCertificate cert;
    cert.LoadFromBytes(der);
    EXPECT_EQ(CodeOf([&] { cert.LoadFromBytes(c.Data); }), TZqErrorCode::seWrongDataFormat);
    EXPECT_FALSE(cert.GetReady());
    EXPECT_TRUE(cert.GetRawData().empty());
  }
}

TEST(ZqCertificate, NamesSerialAndKeyIdentifier) {
  struct {
    const char* File;
    const char* Serial;
    const char* Subject;
    const char* Issuer;
  } cases[] = {
      {"inter", "02", "Torvex Test Intermediate", "Torvex Test Root"},
      {"leaf-rsa", "65", "localhost", "Torvex Test Intermediate"},
      {"leaf-inter2", "00C9", "localhost", "Second Intermediate"},  // sign octet kept
      {"revoked", "1001", "localhost", "Torvex Test Intermediate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    auto cert = Pki(c.File);
    EXPECT_EQ(cert->GetSerialNumber(), c.Serial);
    EXPECT_EQ(cert->GetSubject(), c.Subject);
    EXPECT_EQ(cert->GetIssuer(), c.Issuer);
  }
  EXPECT_EQ(Pki("inter")->GetSubjectKeyIdentifier().size(), 40u);
  // A CN whose value does not decode (an odd-length BMPString) gives way to the O.
  TBytes der = ReadFileBytes(cPki + "/leaf-rsa.der");
  const std::string cn = "\x0C\x09localhost";
  auto at = std::search(der.begin(), der.end(), cn.begin(), cn.end());
  ASSERT_NE(at, der.end());
  *at = 0x1E;
  auto broken = LoadCert(der);
  EXPECT_ANY_THROW(broken->GetSubjectName().GetText());
  EXPECT_EQ(broken->GetSubject(), "Torvex Test");
  // Without a CN the subject text is the OU.
  auto starfield = LoadCert(ReadFileBytes("/etc/ssl/certs/Starfield_Class_2_CA.pem"));
  EXPECT_EQ(starfield->GetSubject(), "Starfield Class 2 Certification Authority");
}

TEST(ZqCertificate, SelfSignedNeedsAVerifyingSignature) {
  auto root = Pki("root");
  EXPECT_TRUE(root->GetIsSelfSigned());
  EXPECT_FALSE(Pki("leaf-rsa")->GetIsSelfSigned());
  auto broken = LoadCert(FlipLastBit(ReadFileBytes(cPki + "/root.der")));
  EXPECT_TRUE(broken->GetIsSelfIssued());
  EXPECT_FALSE(broken->GetIsSelfSigned());
  // An ECDSA P-384 root of the system store verifies itself too.
  EXPECT_TRUE(LoadCert(ReadFileBytes("/etc/ssl/certs/ISRG_Root_X2.pem"))->GetIsSelfSigned());
}

TEST(ZqCertificate, UnknownSignatureAlgorithmLoadsAndFailsOnlyVerification) {
  // 1.2.840.113549.1.1.11 becomes 1.2.840.113549.1.1.99 in both algorithm identifiers.
  TBytes unknown = cSha256Rsa;
  unknown[12] = 99;
  const TBytes der = Resign(ReadFileBytes(cPki + "/leaf-rsa.der"), *PkiKey("inter"),
                            TZqHashAlgorithm::haSHA2_256, cSha256Rsa, unknown);
  auto cert = LoadCert(der);
  EXPECT_EQ(cert->GetSubject(), "localhost");
  EXPECT_ANY_THROW(cert->GetSignatureAlgorithm());
  TZqCertificateStatusSet status;
  cert->CheckStatus(Pki("inter").get(), 0, status);
  EXPECT_EQ(status, TZqCertificateStatusSet{csInvalidSignature});
}

// ---- Keys ----

TEST(ZqCertificate, LinkedKeysSignAndVerify) {
  const TBytes data{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  for (const char* name : {"leaf-rsa", "leaf-p256", "leaf-ed25519"}) {
    SCOPED_TRACE(name);
    auto cert = Pki(name);
    TBytes sig;
    EXPECT_EQ(CodeOf([&] {
                cert->Sign(sig, data, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1);
              }),
              TZqErrorCode::seCannotSignData);
    cert->SetPrivateKey(PkiKey(name));
    EXPECT_TRUE(cert->GetKey()->GetIsPrivate());
    cert->Sign(sig, data, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1);
    auto pub = Pki(name);  // verifies with the certificate's public key alone
    EXPECT_TRUE(pub->Verify(data, sig, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1));
    TBytes other = data;
    other[0] ^= 1;
    EXPECT_FALSE(pub->Verify(other, sig, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1));
    if (std::string(name) != "leaf-ed25519") {
      const TBytes digest(32, 0x5A);
      cert->SignHash(sig, digest, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1);
      EXPECT_TRUE(
          pub->VerifyHash(digest, sig, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPKCS1));
    }
  }
  auto rsa = Pki("leaf-rsa");
  rsa->SetPrivateKey(PkiKey("leaf-rsa"));
  TBytes secret{1, 2, 3, 4, 5}, wrapped, unwrapped;
  Pki("leaf-rsa")->Encrypt(wrapped, secret);
  rsa->Decrypt(unwrapped, wrapped);
  EXPECT_EQ(unwrapped, secret);
  // Another key, a public key and no key are refused.
  auto cert = Pki("leaf-rsa");
  EXPECT_EQ(CodeOf([&] { cert->SetPrivateKey(PkiKey("sha1")); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { cert->SetPrivateKey(Pki("leaf-rsa")->GetKey()); }),
            TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { cert->SetPrivateKey(nullptr); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_FALSE(cert->GetKey()->GetIsPrivate());
}

// ---- Chains ----

TEST(ZqCertificateChain, VerifiesTheFixtureChains) {
  for (const auto& c : ChainCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<std::shared_ptr<TZqCertificate>> chain;
    for (const auto& f : c.Files) chain.push_back(LoadCert(CaseCertificate(f)));
    TCRLSupplier supplier;
    supplier.CRL = CaseCRL(c.CRL);
    TZqCertificateStatusSet status;
    TZqCertificateChain::VerifyChain(
        c.CRL == TCRLUse::kNone ? TZqObtainCRLEvent() : supplier.Event(), nullptr, chain, status);
    EXPECT_EQ(StatusText(status), StatusText(c.Expected));
    if (c.CRL == TCRLUse::kStale) {
      EXPECT_EQ(supplier.Calls, 2);  // asked again once for a fresh one
      EXPECT_EQ(supplier.UpdateCalls, 1);
    }
  }
}

TEST(ZqCertificateChain, ASha1SelfSignedStoreRootAddsNothing) {
  auto root = LoadCert(ReadFileBytes("/etc/ssl/certs/GlobalSign_Root_CA.pem"));
  ASSERT_EQ(root->GetSignatureAlgorithm().HashAlgorithm, TZqHashAlgorithm::haSHA1);
  TZqCertificateStatusSet status;
  TZqCertificateChain::VerifyChain({}, nullptr, {root}, status);
  EXPECT_TRUE(status.Empty()) << StatusText(status);
  EXPECT_EQ(CodeOf([&] { TZqCertificateChain::VerifyChain({}, nullptr, {}, status); }),
            TZqErrorCode::seCertificateNotExists);
}

TEST(ZqCertificateChain, PoliciesAndWeakIssuerKeys) {
  // A chain ending in the leaf itself checks only its own extensions: the every-extension
  // leaf maps 1.2.3.4 to 1.2.3.5 and lists two distinct policies.
  TZqCertificateStatusSet status;
  auto all = Pki("all-extensions");
  all->CheckStatus(nullptr, 0, status);
  EXPECT_TRUE(status.Empty()) << StatusText(status);
  // The DSA leaf's 2048-bit key is strong enough; the RSA issuers are 2048 bits.
  auto dsa = Pki("leaf-dsa");
  status = {};
  dsa->CheckStatus(Pki("inter").get(), 0, status);
  EXPECT_TRUE(status.Empty()) << StatusText(status);
}

// ---- CRLs ----

TEST(ZqCRL, ReadsTheFixtureCRL) {
  auto pem = LoadCRL(ReadFileBytes(cPki + "/inter.crl"));
  auto der = LoadCRL(ReadFileBytes(cPki + "/inter.crl.der"));
  EXPECT_EQ(pem->GetRawData(), der->GetRawData());
  EXPECT_EQ(pem->GetIssuer(), "Torvex Test Intermediate");
  EXPECT_LT(pem->GetThisUpdate(), ZqUtcNow());
  EXPECT_GT(pem->GetNextUpdate(), ZqUtcNow());
  ASSERT_EQ(pem->GetEntries().size(), 1u);
  auto revoked = Pki("revoked");
  EXPECT_EQ(pem->GetEntries()[0].SerialNumber, revoked->GetSerialNumber());
  EXPECT_EQ(pem->GetEntries()[0].Reason, crKeyCompromise);
  EXPECT_TRUE(pem->IsRevoked(*revoked));
  EXPECT_FALSE(pem->IsRevoked(*Pki("leaf-rsa")));
  EXPECT_FALSE(pem->GetIsUnsupported());
  EXPECT_TRUE(pem->VerifySignature(*Pki("inter")));
  EXPECT_FALSE(pem->VerifySignature(*Pki("root")));
  EXPECT_FALSE(LoadCRL(CRLSignedByRoot())->VerifySignature(*Pki("inter")));
  TBytes bad = der->GetRawData();
  bad.pop_back();
  TZqCRL crl;
  EXPECT_EQ(CodeOf([&] { crl.LoadFromBytes(bad); }), TZqErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { crl.LoadFromBytes(ReadFileBytes(cPki + "/inter.der")); }),
            TZqErrorCode::seWrongDataFormat);
}

// ---- GetCRL ----

class ZqGetCRL : public ::testing::Test {
 protected:
  void SetUp() override { TZqCRLList::ClearCache(); }
  void TearDown() override {
    TZqCRLList::ClearCache();
    TZqCRLList::SetHttpDownloader({});
  }
  static std::unique_ptr<TZqGeneralNames> PointOf(const std::string& Url) { return UrlPoint(Url); }
  TCRLSupplier Supplier;
};

TEST_F(ZqGetCRL, CachesWhatTheEventSuppliesAndAsksAgainOnUpdate) {
  Supplier.CRL = LoadCRL(ReadFileBytes(cPki + "/inter.crl"));
  const auto point = PointOf("http://crl.test/cache.crl");
  const TZqGeneralNames& names = *point;
  std::shared_ptr<TZqCRL> crl;
  EXPECT_TRUE(
      TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr, names, Supplier.Event(), false, crl));
  EXPECT_EQ(crl, Supplier.CRL);
  EXPECT_TRUE(
      TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr, names, Supplier.Event(), false, crl));
  EXPECT_EQ(Supplier.Calls, 1);  // the second came from the cache
  EXPECT_TRUE(
      TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr, names, Supplier.Event(), true, crl));
  EXPECT_EQ(Supplier.Calls, 2);
  EXPECT_EQ(Supplier.UpdateCalls, 1);
  Supplier.CRL = nullptr;
  EXPECT_FALSE(TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr,
                                  *PointOf("http://crl.test/none"), Supplier.Event(), false, crl));
  EXPECT_EQ(crl, nullptr);
}

TEST_F(ZqGetCRL, FindsAStorageCRLNamedByTheURL) {
  TZqStorage storage;
  auto stored = TZqCRL::Create(&storage.GetCRLs());
  stored->LoadFromBytes(ReadFileBytes(cPki + "/inter.crl.der"));
  stored->SetItemName("http://crl.test/stored.crl");
  std::shared_ptr<TZqCRL> crl;
  EXPECT_TRUE(TZqCRLList::GetCRL(nullptr, &storage, false, nullptr,
                                 *PointOf("http://crl.test/stored.crl"), Supplier.Event(), false,
                                 crl));
  EXPECT_EQ(crl, stored);
  EXPECT_EQ(Supplier.Calls, 0);
}

TEST_F(ZqGetCRL, DownloadsWithTheRegisteredDownloaderWhenAllowed) {
  const auto point = PointOf("http://crl.test/download.crl");
  const TZqGeneralNames& names = *point;
  std::shared_ptr<TZqCRL> crl;
  // No downloader: the event is asked.
  EXPECT_FALSE(
      TZqCRLList::GetCRL(nullptr, nullptr, true, nullptr, names, Supplier.Event(), false, crl));
  EXPECT_EQ(Supplier.Calls, 1);
  std::string asked;
  TProxyOptions proxy;
  const TProxyOptions* passed = nullptr;
  TZqCRLList::SetHttpDownloader([&](const std::string& Url, const TProxyOptions* Proxy) {
    asked = Url;
    passed = Proxy;
    return ReadFileBytes(cPki + "/inter.crl.der");
  });
  EXPECT_TRUE(
      TZqCRLList::GetCRL(nullptr, nullptr, true, &proxy, names, Supplier.Event(), false, crl));
  EXPECT_EQ(asked, "http://crl.test/download.crl");
  EXPECT_EQ(passed, &proxy);
  EXPECT_EQ(crl->GetIssuer(), "Torvex Test Intermediate");
  EXPECT_EQ(Supplier.Calls, 1);
  // Not allowed: no download, and the cached one answers.
  asked.clear();
  EXPECT_TRUE(
      TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr, names, Supplier.Event(), false, crl));
  EXPECT_TRUE(asked.empty());
}

TEST_F(ZqGetCRL, ServesAsTheChainCallback) {
  Supplier.CRL = LoadCRL(ReadFileBytes(cPki + "/inter.crl"));
  auto event = Supplier.Event();
  TZqObtainCRLEvent callback = [&](void* Sender, const TZqGeneralNames& Names, bool Update,
                                   std::shared_ptr<TZqCRL>& Out) {
    TZqCRLList::GetCRL(Sender, nullptr, false, nullptr, Names, event, Update, Out);
  };
  for (int i = 0; i < 2; ++i) {
    TZqCertificateStatusSet status;
    TZqCertificateChain::VerifyChain(callback, nullptr, {Pki("revoked"), Pki("inter"), Pki("root")},
                                     status);
    EXPECT_EQ(status, TZqCertificateStatusSet{csCertificateIsRevoked});
  }
  EXPECT_EQ(Supplier.Calls, 1);
}

// ---- Storages ----

TEST(ZqStorage, ListsNamesAndRefusesClashes) {
  TZqCertificateList list;
  auto a = TZqCertificate::Create(&list);
  a->SetItemName("Alpha");
  auto b = TZqCertificate::Create(&list);  // empty names never clash
  auto c = TZqCertificate::Create(&list);
  EXPECT_EQ(list.GetCount(), 3);
  auto d = std::make_shared<TZqCertificate>();
  d->SetItemName("ALPHA");
  EXPECT_EQ(CodeOf([&] { list.Add(d); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { list.Add(a); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { list.Add(nullptr); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { b->SetItemName("alpha"); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { list.Add(std::make_shared<TZqCRL>()); }),
            TZqErrorCode::seInvalidObjectClass);
  b->SetItemName("Beta");
  EXPECT_EQ(list.FindCertificate("beta"), nullptr);  // not loaded and nothing to load it from
  EXPECT_EQ(list.FindItem("BETA"), b);
  EXPECT_EQ(CodeOf([&] { b->SetReady(true); }), TZqErrorCode::seStorageNoSet);
}

TEST(ZqStorage, RemoveKeepsACertificateItsHolderStillHas) {
  TZqStorage storage;
  auto cert = TZqCertificate::Create(&storage.GetCertificates());
  cert->LoadFromBytes(ReadFileBytes(cPki + "/inter.der"));
  cert->SetItemName("inter");
  EXPECT_EQ(cert->GetStorage(), &storage);
  EXPECT_EQ(storage.GetCertificates().FindCertificate("inter"), cert);
  EXPECT_EQ(storage.GetCertificates().FindBySubjectName(Pki("inter")->GetSubjectName()), cert);
  EXPECT_EQ(storage.GetCertificates().Remove(cert.get()), 0);
  EXPECT_EQ(cert->GetList(), nullptr);
  EXPECT_EQ(cert->GetSubject(), "Torvex Test Intermediate");
  EXPECT_EQ(storage.GetCertificates().FindBySubjectName(Pki("inter")->GetSubjectName()), nullptr);
  EXPECT_EQ(storage.GetCertificates().Remove(cert.get()), -1);
}

TEST(ZqStorage, DestructionReachesItsObservers) {
  struct TObserver {
    TZqStorage* Freed = nullptr;
    static void Notify(void* Self, TZqStorage& Storage) {
      static_cast<TObserver*>(Self)->Freed = &Storage;
    }
  } kept, removed;
  std::shared_ptr<TZqCertificate> survivor;
  TZqStorage* address;
  {
    TZqStorage storage;
    address = &storage;
    storage.AddFreeNotification({&kept, &TObserver::Notify});
    storage.AddFreeNotification({&removed, &TObserver::Notify});
    storage.RemoveFreeNotification({&removed, &TObserver::Notify});
    survivor = TZqCertificate::Create(&storage.GetCertificates());
    survivor->LoadFromBytes(ReadFileBytes(cPki + "/root.der"));
  }
  EXPECT_EQ(kept.Freed, address);
  EXPECT_EQ(removed.Freed, nullptr);
  EXPECT_EQ(survivor->GetStorage(), nullptr);  // unlinked, alive
  EXPECT_TRUE(survivor->GetIsSelfSigned());
}

size_t CountFiles(const std::string& Folder, const std::string& Ext) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(Folder))
    if (e.path().extension() == Ext && std::filesystem::is_regular_file(e.path())) ++n;
  return n;
}

TEST(ZqFileStorage, ReadsTheSystemCAFolder) {
  TZqFileStorage storage;
  storage.SetPath("/etc/ssl/certs");
  storage.SetCertificateExt("0");
  TZqCertificateList& list = storage.GetCertificates();
  ASSERT_EQ(static_cast<size_t>(list.GetCount()), CountFiles("/etc/ssl/certs", ".0"));
  ASSERT_GT(list.GetCount(), 0);
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    auto cert = list.GetCertificate(i);
    EXPECT_FALSE(cert->GetReady());
    EXPECT_NO_THROW(cert->SetReady(true)) << cert->GetItemName();
    // Every root of the store decodes its extensions and key and verifies its own signature.
    EXPECT_NO_THROW(cert->GetExtensions()) << cert->GetItemName();
    EXPECT_TRUE(cert->GetIsSelfSigned()) << cert->GetItemName() << " " << cert->GetSubject();
  }
  auto isrg = LoadCert(ReadFileBytes("/etc/ssl/certs/ISRG_Root_X1.pem"));
  auto found = list.FindBySubjectName(isrg->GetSubjectName());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetRawData(), isrg->GetRawData());
  EXPECT_EQ(list.FindBySubjectName(Pki("inter")->GetSubjectName()), nullptr);
  EXPECT_EQ(CodeOf([&] { list.Add(std::make_shared<TZqCertificate>()); }),
            TZqErrorCode::seInvalidOperation);
  EXPECT_EQ(CodeOf([&] { list.GetCertificate(0)->SetItemName("other"); }),
            TZqErrorCode::seInvalidOperation);
  EXPECT_EQ(CodeOf([&] { list.Remove(found.get()); }), TZqErrorCode::seInvalidOperation);
}

TEST(ZqFileStorage, SkipsFilesThatDoNotParseAndLoadsOnDemand) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tvx-storage-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  WriteFileBytes(dir + "/broken.crt", TBytes{0x30, 0x03, 1, 2});
  WriteFileBytes(dir + "/inter.crt", ReadFileBytes(cPki + "/inter.pem"));
  WriteFileBytes(dir + "/root.crt", ReadFileBytes(cPki + "/root.der"));
  WriteFileBytes(dir + "/ignored.pem", ReadFileBytes(cPki + "/leaf-rsa.pem"));
  TZqFileStorage storage;
  storage.SetPath(dir);
  TZqCertificateList& list = storage.GetCertificates();
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetCertificate(0)->GetItemName(), "broken");
  EXPECT_EQ(list.FindCertificate("broken"), nullptr);
  EXPECT_FALSE(list.GetCertificate(0)->GetReady());
  EXPECT_EQ(list.FindBySubjectName(Pki("root")->GetSubjectName())->GetItemName(), "root");
  auto inter = list.GetCertificate(1);
  inter->SetReady(false);
  EXPECT_EQ(inter->GetSubject(), "Torvex Test Intermediate");  // loaded on demand
  EXPECT_TRUE(inter->GetReady());
  EXPECT_EQ(CodeOf([&] { list.GetCertificate(0)->SetReady(true); }),
            TZqErrorCode::seWrongDataFormat);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tvx
