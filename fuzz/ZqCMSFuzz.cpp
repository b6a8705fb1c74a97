// Fuzz target: the CMS readers. The first byte chooses: 0 the transfer-encoding readers
// (DecodeBody and DecodeBodyStream, which must agree), 1 signed data, 2 enveloped data, each
// decoded from bytes and from a stream. Readers raise only EZqError; a decoded message must
// answer its fields and re-encode its records without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/cms/ZqCMS.h"

namespace {

using namespace tvx;

template <typename F>
void Tolerate(F&& Run) {
  try {
    Run();
  } catch (const EZqError&) {
  }
}

void Bodies(std::span<const uint8_t> Data) {
  TBytes body;
  TZqCMSEncoding encoding = TZqCMSEncoding::ceDER;
  bool memoryOk = false;
  Tolerate([&] {
    TZqCMSData::DecodeBody(body, Data, encoding);
    memoryOk = true;
  });
  TZqMemoryStream in(Data), out;
  TZqCMSEncoding streamEncoding = TZqCMSEncoding::ceDER;
  bool streamOk = false;
  Tolerate([&] {
    TZqCMSData::DecodeBodyStream(&in, &out, streamEncoding);
    streamOk = true;
  });
  if (memoryOk != streamOk) abort();
  if (memoryOk &&
      (encoding != streamEncoding || (encoding != TZqCMSEncoding::ceDER && out.Bytes() != body)))
    abort();
}

void Signed(std::span<const uint8_t> Data) {
  for (int fromStream = 0; fromStream < 2; ++fromStream) {
    TZqCMSSignedData sd;
    TZqMemoryStream in(Data);
    Tolerate([&] {
      if (fromStream)
        sd.DecodeFromStream(&in);
      else
        sd.Decode(Data);
      TBytes content;
      sd.ContentInfo.GetContent(content);
      for (int32_t i = 0; i < sd.Signatures.GetCount(); ++i) {
        const TZqCMSSignature* s = sd.Signatures.GetSignature(i);
        (void)s->GetSigningTime();
        (void)s->GetContentTypeAttribute();
        TBytes der;
        Tolerate([&] { s->Encode(der); });
        if (s->Certificate) Tolerate([&] { s->Verify(); });
      }
      TBytes again;
      Tolerate([&] { sd.Encode(again, true); });
    });
  }
}

void Enveloped(std::span<const uint8_t> Data) {
  for (int fromStream = 0; fromStream < 2; ++fromStream) {
    TZqCMSEnvelopedData ed;
    TZqMemoryStream in(Data);
    Tolerate([&] {
      if (fromStream)
        ed.DecodeFromStream(&in);
      else
        ed.Decode(Data);
      for (int32_t i = 0; i < ed.RecipientInfos.GetCount(); ++i) {
        TBytes der;
        Tolerate([&] { ed.RecipientInfos.GetRecipientInfo(i)->Encode(der); });
      }
      Tolerate([&] { (void)ed.GetEncryptedSize(); });
      for (int32_t i = 0; i < ed.Certificates.GetCount(); ++i)
        if (auto cert = ed.Certificates.GetCertificate(i)) {
          // A public certificate cannot unwrap: the reader must fail cleanly.
          TBytes plain;
          Tolerate([&] { ed.Decrypt(plain, cert.get()); });
        }
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::span<const uint8_t> rest(Data + 1, Size - 1);
  try {
    switch (Data[0] % 3) {
      case 0:
        Bodies(rest);
        break;
      case 1:
        Signed(rest);
        break;
      default:
        Enveloped(rest);
        break;
    }
  } catch (const EZqError&) {
  }
  return 0;
}
