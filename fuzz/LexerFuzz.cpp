// The lexer over fuzzed text, in string mode and in stream mode (reads of a few bytes, UTF-16
// and multi-byte code pages, the text placed at a block edge): both modes give the same
// tokens, and with blanks and comments kept the tokens cover the text without gap or overlap.
//
// Input: flags, encoding, read size, block-edge offset, then the text (UTF-8, or the bytes in
// the code page).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/CLRClassesEncoding.h"
#include "core/RtlStreams.h"
#include "fuzz/FuzzTools.h"
#include "memdata/QVParser.h"

namespace tvx {
namespace {

// A stream in memory whose Read answers at most Chunk bytes at a time, as a pipe may.
class TShortReadStream : public TStream {
 public:
  TShortReadStream(const std::string& Data, int64_t Chunk) : FData(Data), FChunk(Chunk) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::min({Count, FChunk, static_cast<int64_t>(FData.size()) - FPos});
    if (n <= 0) return 0;
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = Origin == soBeginning ? Offset
           : Origin == soCurrent ? FPos + Offset
                                 : static_cast<int64_t>(FData.size()) + Offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

 private:
  const std::string& FData;
  int64_t FChunk;
  int64_t FPos = 0;
};

// Line numbers are not compared: in string mode a line break inside a quoted string is not
// counted, in stream mode it is.
struct TToken {
  int32_t Code;
  std::string Lexem;
  int64_t Start, End;
  bool operator==(const TToken&) const = default;
};

// Raised texts end the list as a token of code 1 << 30 with the message.
constexpr int32_t cRaised = 1 << 30;

struct TOptions {
  bool Sql, OmitBlank, OmitComment, Uppercase, QuotedString;
};

std::vector<TToken> Tokens(TParser& P, size_t Limit) {
  std::vector<TToken> out;
  try {
    for (size_t i = 0; i <= Limit; ++i) {
      std::string lexem;
      const int32_t code = P.GetNext(lexem);
      out.push_back({code, lexem, P.GetPrevPos(), P.GetCurrPos()});
      if (code == lcEnd) return out;
    }
  } catch (const Exception& e) {
    out.push_back({cRaised, e.Message, 0, 0});
    return out;
  }
  fuzz::Fail(__FILE__, __LINE__, "the lexer reaches the end",
             "no end after " + std::to_string(Limit) + " tokens");
}

void Setup(TParser& P, const TOptions& O) {
  P.OmitBlank = O.OmitBlank;
  P.OmitComment = O.OmitComment;
  P.Uppercase = O.Uppercase;
  P.QuotedString = O.QuotedString;
}

template <typename T>
std::vector<TToken> ScanText(const std::string& Text, const TOptions& O) {
  auto p = TParser::Create<T>(Text);
  Setup(*p, O);
  return Tokens(*p, Text.size() + 2);
}

template <typename T>
std::vector<TToken> ScanStream(const std::string& Bytes, int64_t Chunk, const Encoding* Enc,
                               const TOptions& O, size_t Limit) {
  TShortReadStream s(Bytes, Chunk);
  auto p = TParser::CreateFromStream<T>(s, -1, Enc);
  Setup(*p, O);
  return Tokens(*p, Limit);
}

std::string Describe(const std::vector<TToken>& Tokens) {
  std::string s;
  for (const auto& t : Tokens)
    s += std::to_string(t.Code) + "[" + std::to_string(t.Start) + "," + std::to_string(t.End) +
         "]'" + fuzz::Escaped(t.Lexem) + "' ";
  return s;
}

void Check(fuzz::TFuzzInput& In) {
  const uint8_t flags = In.Byte();
  const TOptions o{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0,
                   (flags & 16) != 0};
  // 0: the stream is the text's bytes as they are (UTF-8); others: the text converted.
  static const int32_t codePages[] = {0, CP_UTF16LE, CP_UTF16BE, 932, 936, 949, 950, 1251};
  const int32_t codePage = In.Pick(codePages);
  static const int64_t chunks[] = {1, 2, 3, 5, 64, 4095, TParser::StreamBlockSize};
  const int64_t chunk = In.Pick(chunks);
  // 1 to 24: the text starts that many bytes before the first block's end; else the text
  // alone (most inputs: a block of padding makes a run about a hundred times slower).
  const uint8_t edgeByte = In.Byte();
  const uint32_t edge = edgeByte <= 24 ? edgeByte : 0;
  const std::string source = In.Rest();

  const Encoding* enc = nullptr;
  if (codePage != 0) {
    try {
      enc = Encoding::GetEncoding(codePage);
    } catch (const EEncodingError&) {
      return;  // the C library has no converter for it
    }
  }
  const bool wide = enc == Encoding::Unicode() || enc == Encoding::BigEndianUnicode();
  std::string pad;
  if (edge != 0) pad.assign((TParser::StreamBlockSize - edge) / (wide ? 2 : 1), ' ');
  // UTF-16 streams hold the text converted; other streams take the bytes as they are, so that
  // any byte may be a lead byte of a multi-byte code page.
  std::string bytes, text;
  if (wide) {
    const TBytes b = enc->GetBytes(pad + source);
    bytes.assign(b.begin(), b.end());
  } else {
    bytes = pad + source;
  }
  if (!enc) {
    text = bytes;
  } else {
    const TBytes b(bytes.begin(), bytes.end());
    text = enc->GetString(b);
  }

  const auto expected = o.Sql ? ScanText<TSQLParser>(text, o) : ScanText<TParser>(text, o);
  if (!o.OmitBlank && !o.OmitComment && expected.back().Code == lcEnd) {
    int64_t at = 0;
    for (const auto& t : expected) {
      TVX_FUZZ_CHECK(t.Start == at,
                     "gap or overlap at " + std::to_string(at) + ": " + Describe(expected));
      at = t.End;
    }
    TVX_FUZZ_CHECK(
        at == static_cast<int64_t>(text.size()),
        "the tokens end at " + std::to_string(at) + " of " + std::to_string(text.size()));
  }
  const size_t limit = expected.size() + 1;
  const auto got = o.Sql ? ScanStream<TSQLParser>(bytes, chunk, enc, o, limit)
                         : ScanStream<TParser>(bytes, chunk, enc, o, limit);
  TVX_FUZZ_CHECK(got == expected, "stream mode (code page " + std::to_string(codePage) +
                                      ", reads of " + std::to_string(chunk) + "): " +
                                      Describe(got) + "\n  string mode: " + Describe(expected));
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  tvx::Check(in);
  return 0;
}
