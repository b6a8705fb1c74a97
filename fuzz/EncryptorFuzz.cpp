// The encryptor over fuzzed stored values. Besides "no crash": decrypting any bytes in any
// field form fails only with the format's own errors, and a value encrypted from the input
// decrypts back to it in every field form and as a blob split into pieces.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/QVEncryption.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "EncryptorFuzz: %s\n", What);
  std::abort();
}

constexpr uint16_t cTypes[] = {fdtString, fdtWideString, fdtBytes, fdtMemo, fdtWideMemo, fdtBlob};

struct TBlobRef {
  TBlob* Obj = new TBlob();
  ~TBlobRef() { TSharedObject::Release(Obj); }
};

// Fills a blob with Bytes in pieces whose sizes come from Seed.
void FillPieces(TBlob& Blob, const uint8_t* Bytes, size_t Count, uint8_t Seed) {
  size_t pos = 0;
  while (pos < Count) {
    const size_t n = std::min<size_t>(Count - pos, 1 + (Seed = uint8_t(Seed * 37 + 11)) % 23);
    PPieceHeader p = TBlob::AllocPiece(static_cast<int32_t>(n));
    std::memcpy(TPieceHeader::Data(p), Bytes + pos, n);
    TPieceHeader::SetUsed(p, static_cast<int32_t>(n));
    Blob.AppendPiece(p);
    pos += n;
  }
}

bool IsFormatError(const Exception& E) {
  return E.Message == ResText(DAConsts::SInvalidEncDataSize) ||
         E.Message == ResText(DAConsts::SInvalidEncData) ||
         E.Message == ResText(DAConsts::SInvalidHash);
}

// Decrypts Bytes held in the form of Type; answers the plaintext when decrypted.
bool DecryptAs(TQVEncryptor& E, uint16_t Type, const uint8_t* Bytes, size_t Count, uint8_t Seed,
               std::vector<uint8_t>& Plain) {
  uint32_t size = static_cast<uint32_t>(Count);
  TQVDecryptedDataType status = ddtError;
  if (Type == fdtBlob) {
    TBlobRef blob;
    FillPieces(*blob.Obj, Bytes, Count, Seed);
    E.DecryptValue(blob.Obj, Type, size, status);
    Plain = blob.Obj->GetAsBytes();
    Check(Plain.size() == size, "a blob's size differs from the reported size");
  } else if (Type == fdtWideString || Type == fdtWideMemo) {
    // Each input byte becomes one UTF-16 unit; zero-terminated.
    std::vector<char16_t> text(Count + 1, u'\0');
    for (size_t i = 0; i < Count; ++i) text[i] = Bytes[i];
    E.DecryptValue(text.data(), Type, size, status);
    Check(size <= Count * 2, "a decrypted size beyond the input");
    Plain.assign(reinterpret_cast<uint8_t*>(text.data()),
                 reinterpret_cast<uint8_t*>(text.data()) + size);
  } else {
    std::vector<uint8_t> buf(Bytes, Bytes + Count);
    buf.push_back(0);
    E.DecryptValue(buf.data(), Type, size, status);
    Check(size <= Count, "a decrypted size beyond the input");
    Plain.assign(buf.begin(), buf.begin() + size);
  }
  return status == ddtDecrypted;
}

// The stored form of an encrypted value, as the field of Type holds it.
std::vector<uint8_t> StoredForm(const Variant& Value, uint16_t Type) {
  if (Type == fdtString) {
    const std::string s = Value.AsString();
    return {s.begin(), s.end()};
  }
  if (Type == fdtWideString) {
    const std::u16string w = Value.AsWideString();
    return {w.begin(), w.end()};  // one byte per unit: hex digits are ASCII
  }
  if (Type == fdtWideMemo) {
    const std::vector<uint8_t> b = Value.AsBytes();
    std::vector<uint8_t> units;
    for (size_t i = 0; i + 1 < b.size(); i += 2) units.push_back(b[i]);
    return units;
  }
  return Value.AsBytes();
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  if (Size < 2) return 0;
  static std::array<std::unique_ptr<TQVEncryptor>, 7> encryptors;
  const uint8_t mode = Data[0], seed = Data[1];
  const auto algorithm = static_cast<TQVEncryptionAlgorithm>(mode % 7);
  auto& e = encryptors[algorithm];
  if (!e) {
    e = std::make_unique<TQVEncryptor>();
    e->SetEncryptionAlgorithm(algorithm);
    e->SetPassword("fuzz");
  }
  e->SetHashAlgorithm(static_cast<TQVHashAlgorithm>((mode / 7) % 4));
  e->SetDataHeader(static_cast<TQVEncDataHeader>((mode / 28) % 3));
  e->SetInvalidHashAction(static_cast<TQVInvalidHashAction>(seed % 3));
  const uint16_t type = cTypes[(seed / 3) % 6];
  const uint8_t* body = Data + 2;
  const size_t count = Size - 2;

  // Outside bytes.
  std::vector<uint8_t> plain;
  try {
    DecryptAs(*e, type, body, count, seed, plain);
  } catch (const Exception& x) {
    Check(e->GetDataHeader() != ehNone, "the page form raised");
    Check(IsFormatError(x), "an error outside the format's own");
  }

  // Encrypt, then decrypt in the same field form.
  if (type == fdtBlob) {
    TBytes value;
    uint32_t size = static_cast<uint32_t>(count);
    e->EncryptBuffer(value, body, size);
    Check(DecryptAs(*e, type, value.data(), value.size(), seed, plain), "not decrypted");
  } else {
    Variant value;
    uint32_t size = static_cast<uint32_t>(count);
    e->EncryptValue(value, body, type, size);
    const std::vector<uint8_t> stored = StoredForm(value, type);
    Check(DecryptAs(*e, type, stored.data(), stored.size(), seed, plain), "not decrypted");
  }
  Check(plain.size() == count && std::memcmp(plain.data(), body, count) == 0,
        "encrypt then decrypt changed the value");
  return 0;
}
