// The base of signed and enveloped data: the message's certificates and the transfer
// encodings. PEM is "-----BEGIN CMS-----" LF, Base64 lines of 64 characters each ended by LF,
// "-----END CMS-----" LF; S/MIME output is the Base64 lines alone, and S/MIME input is an
// entity starting with "MIME-Version" whose body follows the first blank line (LF LF).
// Writing groups input in 48-byte lines so that a message written in pieces gives the same
// text as one piece; reading decodes line by line through fixed buffers.
#include <algorithm>
#include <cstring>

#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

namespace {

constexpr std::string_view cPEMHeader = "-----BEGIN CMS-----";
constexpr std::string_view cPEMFooter = "-----END CMS-----";
constexpr std::string_view cMIMEVersion = "MIME-Version";
constexpr int32_t cMinMessage = 41;
constexpr int32_t cLineChars = 64;
constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes Count bytes into lines of 64 characters, the last one shorter when Count is no
// multiple of 48, each ended by LF; answers the bytes written.
size_t EncodeLines(const uint8_t* Data, size_t Count, uint8_t* Out) {
  uint8_t* o = Out;
  for (; Count >= 48; Count -= 48) {
    for (int g = 0; g < 16; ++g, Data += 3, o += 4) {
      const uint32_t v = (uint32_t{Data[0]} << 16) | (uint32_t{Data[1]} << 8) | Data[2];
      o[0] = static_cast<uint8_t>(cAlphabet[v >> 18]);
      o[1] = static_cast<uint8_t>(cAlphabet[(v >> 12) & 63]);
      o[2] = static_cast<uint8_t>(cAlphabet[(v >> 6) & 63]);
      o[3] = static_cast<uint8_t>(cAlphabet[v & 63]);
    }
    *o++ = '\n';
  }
  if (Count == 0) return static_cast<size_t>(o - Out);
  for (size_t i = 0; i < Count; i += 3) {
    const size_t n = std::min<size_t>(3, Count - i);
    const uint32_t v = (uint32_t{Data[i]} << 16) | (n > 1 ? uint32_t{Data[i + 1]} << 8 : 0) |
                       (n > 2 ? uint32_t{Data[i + 2]} : 0);
    *o++ = static_cast<uint8_t>(cAlphabet[(v >> 18) & 63]);
    *o++ = static_cast<uint8_t>(cAlphabet[(v >> 12) & 63]);
    *o++ = n > 1 ? static_cast<uint8_t>(cAlphabet[(v >> 6) & 63]) : '=';
    *o++ = n > 2 ? static_cast<uint8_t>(cAlphabet[v & 63]) : '=';
  }
  *o++ = '\n';
  return static_cast<size_t>(o - Out);
}

size_t EncodedSize(size_t Count) {
  return Count / 48 * 65 + (Count % 48 ? (Count % 48 + 2) / 3 * 4 + 1 : 0);
}

bool StartsWithText(std::span<const uint8_t> Data, std::string_view Text) {
  return Data.size() >= Text.size() &&
         CMSSameText(std::string_view(reinterpret_cast<const char*>(Data.data()), Text.size()),
                     Text);
}

TZqCMSEncoding Recognise(std::span<const uint8_t> Head) {
  if (StartsWithText(Head, cPEMHeader)) return TZqCMSEncoding::cePEM;
  if (StartsWithText(Head, cMIMEVersion)) return TZqCMSEncoding::ceSMIME;
  return TZqCMSEncoding::ceDER;
}

// Base64 decoding of a body fed in pieces: line ends and other characters outside the
// alphabet are skipped, "=" ends the data; with Pem a line beginning "-" is the footer,
// which must read "-----END CMS-----".
class TBodyDecoder {
 public:
  static constexpr size_t cOutSize = 49152;
  TBodyDecoder(bool Pem, TStream* Out, TBytes* OutBytes)
      : FPem(Pem), FStream(Out), FBytes(OutBytes) {
    FOut.resize(cOutSize);
  }

  // False once the footer line has ended: the rest is ignored.
  bool Feed(const uint8_t* Data, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
      const uint8_t c = Data[i];
      const bool eol = c == '\r' || c == '\n';
      if (FInFooter) {
        if (eol) {
          FFooterDone = true;
          return false;
        }
        if (FFooter.size() < 64) FFooter.push_back(static_cast<char>(c));
        continue;
      }
      if (eol) {
        FLineStart = true;
        continue;
      }
      if (FPem && FLineStart && c == '-') {
        FInFooter = true;
        FFooter = "-";
        continue;
      }
      FLineStart = false;
      if (FEnded) continue;
      if (c == '=') {
        FEnded = true;
        continue;
      }
      const int8_t v = Value(c);
      if (v < 0) continue;
      FQuad = (FQuad << 6) | static_cast<uint32_t>(v);
      if (++FQuadCount == 4) {
        Put(static_cast<uint8_t>(FQuad >> 16));
        Put(static_cast<uint8_t>(FQuad >> 8));
        Put(static_cast<uint8_t>(FQuad));
        FQuad = 0;
        FQuadCount = 0;
      }
    }
    return true;
  }

  void Finish() {
    if (FQuadCount == 2) {
      Put(static_cast<uint8_t>(FQuad >> 4));
    } else if (FQuadCount == 3) {
      Put(static_cast<uint8_t>(FQuad >> 10));
      Put(static_cast<uint8_t>(FQuad >> 2));
    }
    Flush();
    if (FPem && !CMSSameText(FFooter, cPEMFooter)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  }

 private:
  static int8_t Value(uint8_t C) {
    if (C >= 'A' && C <= 'Z') return static_cast<int8_t>(C - 'A');
    if (C >= 'a' && C <= 'z') return static_cast<int8_t>(C - 'a' + 26);
    if (C >= '0' && C <= '9') return static_cast<int8_t>(C - '0' + 52);
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
  }
  void Put(uint8_t B) {
    FOut[FFill++] = B;
    if (FFill == cOutSize) Flush();
  }
  void Flush() {
    if (!FFill) return;
    if (FStream)
      FStream->WriteBuffer(FOut.data(), static_cast<int64_t>(FFill));
    else
      FBytes->insert(FBytes->end(), FOut.begin(),
                     FOut.begin() + static_cast<std::ptrdiff_t>(FFill));
    FFill = 0;
  }

  bool FPem;
  TStream* FStream;
  TBytes* FBytes;
  TBytes FOut;
  size_t FFill = 0;
  uint32_t FQuad = 0;
  int32_t FQuadCount = 0;
  bool FLineStart = true;
  bool FEnded = false;
  bool FInFooter = false;
  bool FFooterDone = false;
  std::string FFooter;
};

// Where the body begins in a message of the given encoding, from its first bytes; PEM wants
// a line end right after the header, S/MIME a blank line (LF LF) within Head (-1: not yet
// found).
int64_t PemBodyStart(std::span<const uint8_t> Head) {
  const size_t h = cPEMHeader.size();
  if (Head.size() <= h || (Head[h] != '\r' && Head[h] != '\n'))
    throw EZqError(TZqErrorCode::seWrongDataFormat);
  return static_cast<int64_t>(h);
}

}  // namespace

TZqCMSData::TZqCMSData() : WorkBuffer(cWorkBufferSize) {}

TZqCMSData::~TZqCMSData() { ClearCertificates(); }

void TZqCMSData::ClearCertificates() {
  // Removing drops the list's reference: decoded certificates go with their last holder,
  // a caller's certificates are only detached.
  for (int32_t i = Certificates.GetCount() - 1; i >= 0; --i)
    Certificates.Remove(Certificates.GetItem(i).get());
}

void TZqCMSData::AddDecodedCertificate(TZqLexemInfo* Desc) {
  TZqLexemInfo* alt = Desc ? Desc->GetSelected() : nullptr;
  if (!alt || !CMSSameText(alt->GetName(), "Certificate"))
    throw EZqError(TZqErrorCode::seUnknownCertFormat);
  std::shared_ptr<TZqCertificate> cert = TZqCertificate::Create(&Certificates);
  cert->SetItemName(std::string(cZqCMSDecodedCertificatePrefix) +
                    std::to_string(Certificates.GetCount()));
  cert->SetRawData(alt->GetEncodedData());
}

void TZqCMSData::GetPEMHeader(TBytes& Bytes) const {
  Bytes.clear();
  if (CMSEncoding != TZqCMSEncoding::cePEM) return;
  Bytes.assign(cPEMHeader.begin(), cPEMHeader.end());
  Bytes.push_back('\n');
}

void TZqCMSData::GetPEMFooter(TBytes& Bytes) const {
  Bytes.clear();
  if (CMSEncoding != TZqCMSEncoding::cePEM) return;
  Bytes.assign(cPEMFooter.begin(), cPEMFooter.end());
  Bytes.push_back('\n');
}

void TZqCMSData::WritePEMHeader(TStream* Stream) const {
  TBytes b;
  GetPEMHeader(b);
  if (!b.empty()) Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TZqCMSData::WritePEMFooter(TStream* Stream) const {
  TBytes b;
  GetPEMFooter(b);
  if (!b.empty()) Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TZqCMSData::EncodeBody(TBytes& Body, std::span<const uint8_t> Data, int32_t Offset,
                            int32_t Count) const {
  if (Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (CMSEncoding == TZqCMSEncoding::ceDER) {
    Body.assign(Data.begin() + Offset, Data.begin() + Offset + Count);
    return;
  }
  Body.resize(EncodedSize(static_cast<size_t>(Count)));
  EncodeLines(Data.data() + Offset, static_cast<size_t>(Count), Body.data());
}

void TZqCMSData::WriteBody(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                           TStream* Stream, bool IsLast, int32_t& Remaining) {
  if (!Stream || Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Remaining = 0;
  if (CMSEncoding == TZqCMSEncoding::ceDER) {
    if (Count > 0) Stream->WriteBuffer(Data.data() + Offset, Count);
    return;
  }
  // Whole lines go through the work buffer, as many at a time as it holds.
  const int32_t bufferLines = static_cast<int32_t>(WorkBuffer.size() / 65);
  while (Count >= cLineBytes) {
    const int32_t lines = std::min(Count / cLineBytes, bufferLines);
    const size_t n = EncodeLines(Data.data() + Offset, static_cast<size_t>(lines) * cLineBytes,
                                 WorkBuffer.data());
    Stream->WriteBuffer(WorkBuffer.data(), static_cast<int64_t>(n));
    Offset += lines * cLineBytes;
    Count -= lines * cLineBytes;
  }
  if (!IsLast) {
    Remaining = Count;
    return;
  }
  if (Count > 0) {
    const size_t n =
        EncodeLines(Data.data() + Offset, static_cast<size_t>(Count), WorkBuffer.data());
    Stream->WriteBuffer(WorkBuffer.data(), static_cast<int64_t>(n));
  }
}

void TZqCMSData::DecodeBody(TBytes& Body, std::span<const uint8_t> Data, TZqCMSEncoding& Encoding) {
  if (Data.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Data.size() < static_cast<size_t>(cMinMessage))
    throw EZqError(TZqErrorCode::seWrongDataFormat);
  Encoding = Recognise(Data);
  if (Encoding == TZqCMSEncoding::ceDER) {
    Body.assign(Data.begin(), Data.end());
    return;
  }
  size_t start;
  if (Encoding == TZqCMSEncoding::cePEM) {
    start = static_cast<size_t>(PemBodyStart(Data));
  } else {
    start = cMIMEVersion.size();
    while (start + 1 < Data.size() && !(Data[start] == '\n' && Data[start + 1] == '\n')) ++start;
    if (start + 1 >= Data.size()) throw EZqError(TZqErrorCode::seWrongDataFormat);
    start += 2;
  }
  TBytes out;
  out.reserve(Data.size() * 3 / 4);
  TBodyDecoder decoder(Encoding == TZqCMSEncoding::cePEM, nullptr, &out);
  decoder.Feed(Data.data() + start, Data.size() - start);
  decoder.Finish();
  Body = std::move(out);
}

void TZqCMSData::DecodeBodyStream(TStream* InStream, TStream* OutStream, TZqCMSEncoding& Encoding) {
  if (!InStream || !OutStream || InStream == OutStream)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const int64_t start = InStream->GetPosition();
  const int64_t n = InStream->GetSize() - start;
  if (n < cMinMessage) throw EZqError(TZqErrorCode::seWrongDataFormat);
  constexpr size_t cBuffer = 65536;  // no read takes more
  TBytes buffer(cBuffer);
  const int64_t head = InStream->Read(buffer.data(), 21);
  Encoding = Recognise(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(head)));
  if (Encoding == TZqCMSEncoding::ceDER) {
    InStream->SetPosition(start);
    return;
  }
  const bool pem = Encoding == TZqCMSEncoding::cePEM;
  if (pem) {
    PemBodyStart(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(head)));
    InStream->SetPosition(start + static_cast<int64_t>(cPEMHeader.size()));
  } else {
    // Find the blank line, which may lie anywhere: scan piece by piece, keeping the last
    // byte of each piece for a pair across the boundary.
    InStream->SetPosition(start);
    bool previousLF = false;
    int64_t pos = start;
    int64_t body = -1;
    while (body < 0) {
      const int64_t got = InStream->Read(buffer.data(), static_cast<int64_t>(cBuffer));
      if (got <= 0) throw EZqError(TZqErrorCode::seWrongDataFormat);
      for (int64_t i = 0; i < got; ++i) {
        const bool lf = buffer[static_cast<size_t>(i)] == '\n';
        // The header name itself comes first: the pair is searched from byte 12 on.
        if (lf && previousLF && pos + i - 1 >= start + static_cast<int64_t>(cMIMEVersion.size())) {
          body = pos + i + 1;
          break;
        }
        previousLF = lf;
      }
      pos += got;
    }
    if (body >= InStream->GetSize()) throw EZqError(TZqErrorCode::seWrongDataFormat);
    InStream->SetPosition(body);
  }
  TBodyDecoder decoder(pem, OutStream, nullptr);
  for (;;) {
    const int64_t got = InStream->Read(buffer.data(), static_cast<int64_t>(cBuffer));
    if (got <= 0) break;
    if (!decoder.Feed(buffer.data(), static_cast<size_t>(got))) break;
  }
  decoder.Finish();
}

}  // namespace tvx
