// Fuzz target: the readers of X.509 values taken from certificates and CRLs: names, general
// names, extension lists, single extensions of every known class, PSS and OAEP parameters and
// attribute lists. Readers raise only EZqError; whatever they read gives its texts, its
// clones read the same, and a decoded Name encodes to a Name equal to it.
//
// Input: one byte choosing the reader (its value modulo the reader count), for single
// extensions one more byte choosing the extnID, then the DER.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "transport/x509/ZqCertificateExts.h"

namespace {

using namespace tvx;

[[noreturn]] void Broken(const char* What) {
  std::fprintf(stderr, "X509ValuesFuzz: property broken: %s\n", What);
  std::fflush(stderr);
  std::abort();
}

#define X509_FUZZ_CHECK(Condition)        \
  do {                                    \
    if (!(Condition)) Broken(#Condition); \
  } while (false)

// clang-format off
constexpr std::string_view cExtnIDs[] = {
  "2.5.29.10", "2.5.29.19", "2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.35", "2.5.29.1",
  "2.5.29.17", "2.5.29.18", "2.5.29.9", "2.5.29.32", "2.5.29.33", "2.5.29.31", "2.5.29.46",
  "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.20", "2.5.29.27", "2.5.29.28",
  "2.5.29.21", "2.5.29.24", "2.5.29.29", "1.3.6.1.4.1.11129.2.4.2", "1.2.3.4"};
// clang-format on

bool Encodable(const TZqDistinguishedName& Name) {
  for (int32_t i = 0; i < Name.GetCount(); ++i)
    for (int32_t j = 0; j < Name.GetRDN(i)->GetCount(); ++j)
      if (ZqASN1UniversalTag(Name.GetRDN(i)->GetAttribute(j)->DataType) == 0) return false;
  return true;
}

void CheckName(const TZqDistinguishedName& Name) {
  (void)Name.GetText();
  for (int32_t i = 0; i < Name.GetAttributeCount(); ++i) {
    (void)Name.GetValue(i);
    (void)Name.GetAttributeName(i);
  }
  auto copy = Name.Clone();
  X509_FUZZ_CHECK(Name.Equals(static_cast<TZqDistinguishedName*>(copy.get())));
  if (!Encodable(Name)) return;
  TBytes der;
  Name.Encode(der);
  TZqDistinguishedName back;
  back.Decode(der);
  X509_FUZZ_CHECK(back.Equals(&Name));
}

void CheckExtension(const TZqCertificateExtension& E) {
  const std::string text = E.GetValueText();
  auto clone = E.Clone();
  X509_FUZZ_CHECK(static_cast<TZqCertificateExtension*>(clone.get())->GetValueText() == text);
}

void Run(uint8_t Reader, std::span<const uint8_t> Rest) {
  switch (Reader % 7) {
    case 0: {
      TZqDistinguishedName n;
      n.Decode(Rest);
      CheckName(n);
      break;
    }
    case 1: {
      TZqASN1Compiler c;
      if (!c.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, Rest)) break;
      TZqGeneralNames g;
      g.Load(c.GetLexem("GeneralNames"));
      (void)g.GetText();
      for (int32_t i = 0; i < g.GetCount(); ++i) {
        auto copy = g.GetName(i)->Clone();
        X509_FUZZ_CHECK(g.GetName(i)->Equals(static_cast<TZqGeneralName*>(copy.get())));
        CheckName(g.GetName(i)->DirectoryName);
      }
      break;
    }
    case 2: {
      TZqASN1Compiler c;
      if (!c.Parse(asn1_EXTENSIONS_DESC, Rest)) break;
      TZqExtensions list;
      list.Load(c.GetRoot());
      for (int32_t i = 0; i < list.GetCount(); ++i) CheckExtension(*list.GetExtension(i));
      break;
    }
    case 3: {
      if (Rest.empty()) break;
      std::string_view oid = cExtnIDs[Rest[0] % std::size(cExtnIDs)];
      Rest = Rest.subspan(1);
      TZqASN1Compiler c;
      c.Prepare(asn1_EXTENSIONS_DESC);
      c.GetRoot()->SetCount(1);
      c.GetRoot()->GetItem(0)->GetLexem("ExtnID")->SetAsOId(oid);
      c.GetRoot()->GetItem(0)->GetLexem("ExtnValue")->SetAsBytes(Rest);
      TZqASN1Compiler back;
      X509_FUZZ_CHECK(back.Parse(asn1_EXTENSIONS_DESC, c.Build()));
      TZqExtensions list;
      list.Load(back.GetRoot());
      X509_FUZZ_CHECK(list.GetCount() == 1);
      CheckExtension(*list.GetExtension(0));
      break;
    }
    case 4: {
      TZqPSSParams p;
      p.Decode(Rest);
      TBytes der;
      p.Encode(der);
      TZqPSSParams again;
      again.Decode(der);
      X509_FUZZ_CHECK(again.HashAlgorithm == p.HashAlgorithm &&
                      again.MGFHashAlgorithm == p.MGFHashAlgorithm &&
                      again.SaltLength == p.SaltLength && again.TrailerField == p.TrailerField);
      break;
    }
    case 5: {
      TZqOAEPParams p;
      p.Decode(Rest);
      TBytes der;
      p.Encode(der);
      break;
    }
    default: {
      TZqASN1Compiler c;
      if (!c.Parse(asn1_ATTRIBUTES_DESC, Rest)) break;
      TZqPKCS7Attributes list;
      list.Load(c.GetRoot());
      for (int32_t i = 0; i < list.GetCount(); ++i)
        for (int32_t j = 0; j < list.GetAttribute(i)->GetCount(); ++j)
          (void)list.GetAttribute(i)->GetValue(j)->GetValueText();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  try {
    Run(Data[0], std::span<const uint8_t>(Data + 1, Size - 1));
  } catch (const EZqError&) {
    // Hostile input is refused with the library's own error.
  }
  return 0;
}
