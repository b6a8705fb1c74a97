// Fuzz target: DER against the ASN.1 engine's templates (the generic one, the certificate and
// the other test templates), from memory or from a stream. Parsing raises only seWrongDataFormat; a
// parsed tree reads every value without crashing, gives back the input as its encoded data, and
// builds to a DER that parses again to the same bytes; input that was minimal DER builds back to
// itself.
//
// Input: one byte choosing the template (bits 0 to 2, the description's value modulo their
// count) and the source (bit 3 set: a stream), then the DER.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/asn1/ZqASN1.h"

namespace {

using namespace tvx;

[[noreturn]] void Broken(const char* What) {
  std::fprintf(stderr, "ASN1Fuzz: property broken: %s\n", What);
  std::fflush(stderr);
  std::abort();
}

#define ASN1_FUZZ_CHECK(Condition)        \
  do {                                    \
    if (!(Condition)) Broken(#Condition); \
  } while (false)

// A read-only stream over the input.
class TInputStream final : public TStream {
 public:
  TInputStream(const uint8_t* Data, size_t Size) : FData(Data), FSize(static_cast<int64_t>(Size)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t n = std::max<int64_t>(0, std::min(Count, FSize - FPos));
    if (n) std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize) + Offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

 private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

// True when the elements from Pos to End use minimal definite lengths throughout.
bool IsMinimal(const uint8_t* Data, size_t Pos, size_t End, int Depth) {
  while (Pos < End) {
    if (Depth > cZqASN1MaxDepth || End - Pos < 2) return false;
    bool constructed = (Data[Pos] & 0x20) != 0;
    size_t i = Pos + 1;
    if ((Data[Pos] & 0x1F) == 0x1F) {
      // High tag numbers: skip the continuation octets and the last one.
      i = Pos + 1;
      while (i < End && (Data[i] & 0x80)) ++i;
      ++i;
    }
    if (i >= End) return false;
    size_t length = Data[i++];
    if (length & 0x80) {
      size_t n = length & 0x7F;
      if (n == 0 || n > 4 || i + n > End || Data[i] == 0) return false;
      length = 0;
      for (size_t k = 0; k < n; ++k) length = length << 8 | Data[i++];
      if (length < 0x80) return false;
    }
    if (length > End - i) return false;
    if (constructed && !IsMinimal(Data, i, i + length, Depth + 1)) return false;
    Pos = i + length;
  }
  return true;
}

// Reads every value of the tree; conversions may refuse, nothing else may go wrong.
void Walk(TZqLexemInfo& L, int Depth) {
  ASN1_FUZZ_CHECK(Depth <= 2 * cZqASN1MaxDepth);
  if (L.GetIsNull()) return;
  try {
    (void)L.GetAsString();
  } catch (const EZqError& E) {
    ASN1_FUZZ_CHECK(E.Code == TZqErrorCode::seCannotConvert ||
                    E.Code == TZqErrorCode::seWrongDataFormat);
  }
  (void)L.GetAsBytes();
  (void)L.GetEncodedData();
  if (L.GetIsArray()) {
    for (int32_t i = 0; i < L.GetCount(); ++i) Walk(*L.GetItem(i), Depth + 1);
  } else if (TZqLexemInfo* s = L.GetSelected(); s && s != &L) {
    Walk(*s, Depth + 1);
  }
}

void Check(TZqASN1Description Description, bool FromStream, const uint8_t* Data, size_t Size) {
  TZqASN1Compiler compiler;
  TInputStream stream(Data, Size);
  bool parsed = false;
  try {
    parsed = FromStream ? compiler.Compile(Description, &stream)
                        : compiler.Parse(Description, std::span<const uint8_t>(Data, Size));
  } catch (const EZqError& E) {
    ASN1_FUZZ_CHECK(E.Code == TZqErrorCode::seWrongDataFormat);
    return;
  }
  if (!parsed) return;
  TZqLexemInfo& root = *compiler.GetRoot();
  Walk(root, 0);
  const std::vector<uint8_t> input(Data, Data + Size);
  ASN1_FUZZ_CHECK(root.GetEncodedData() == input);
  TBytes built = compiler.Build();
  if (IsMinimal(Data, 0, Size, 1)) ASN1_FUZZ_CHECK(built == input);
  TZqASN1Compiler again;
  ASN1_FUZZ_CHECK(again.Parse(Description, built));
  ASN1_FUZZ_CHECK(again.Build() == built);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  auto description = static_cast<TZqASN1Description>((Data[0] & 7) % cZqASN1DescriptionCount);
  Check(description, (Data[0] & 8) != 0, Data + 1, Size - 1);
  return 0;
}
