// Base64 encoding and decoding of buffers and streams.
#include "core/QVBase64.h"

#include <array>
#include <cstring>

namespace tvx {

using namespace QVBase64Consts;

namespace {

constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time. A value of -1 marks characters outside it, '=' included,
// and the 128 entries mean that callers must rule out larger bytes before indexing.
constexpr std::array<int8_t, 128> MakeDecodeTable() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[size_t(uint8_t(cAlphabet[i]))] = int8_t(i);
  return t;
}

constexpr std::array<int8_t, 128> DecodeTable = MakeDecodeTable();

// The sum is formed in 64 bits, so two large int32 arguments cannot wrap around. An empty range at
// the very end passes.
void CheckRange(int64_t Offset, int64_t Count, size_t Size) {
  if (Offset < 0 || Count < 0 || Offset + Count > int64_t(Size))
    throw EArgumentOutOfRangeException(SBase64RangeOutOfBounds, {Offset, Count, uint64_t(Size)});
}

// Rounds up to whole groups: 3 bytes give 4 characters, 4 bytes give 8 and 0 bytes give 0.
inline int64_t EncodedSize(int64_t Count) { return (Count + 2) / 3 * 4; }

// Encodes n bytes at s into d (room for EncodedSize(n)).
void EncodeRaw(const uint8_t* S, size_t N, uint8_t* D) {
  size_t i = 0;
  for (; i + 3 <= N; i += 3, D += 4) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" becomes "TWFu".
    uint32_t v = (uint32_t(S[i]) << 16) | (uint32_t(S[i + 1]) << 8) | S[i + 2];
    D[0] = uint8_t(cAlphabet[v >> 18]);
    D[1] = uint8_t(cAlphabet[(v >> 12) & 63]);
    D[2] = uint8_t(cAlphabet[(v >> 6) & 63]);
    D[3] = uint8_t(cAlphabet[v & 63]);
  }
  // A single byte leaves 2 bits for the second character, padded with zero bits: "M" (77) gives
  // indexes 19 and 16, so "TQ==".
  if (N - i == 1) {
    D[0] = uint8_t(cAlphabet[S[i] >> 2]);
    D[1] = uint8_t(cAlphabet[(S[i] & 3) << 4]);
    D[2] = '=';
    D[3] = '=';
  } else if (N - i == 2) {
    D[0] = uint8_t(cAlphabet[S[i] >> 2]);
    D[1] = uint8_t(cAlphabet[((S[i] & 3) << 4) | (S[i + 1] >> 4)]);
    D[2] = uint8_t(cAlphabet[(S[i + 1] & 15) << 2]);
    D[3] = '=';
  }
}

// Reads until Count bytes are there or the source ends; returns the bytes read.
int64_t ReadFull(const TBase64::TReadFn& Read, uint8_t* P, int64_t Count) {
  // A source may return fewer bytes than asked for before its end. Filling the whole chunk lets
  // the stream loops take a short count as the end of the data.
  int64_t got = 0;
  while (got < Count) {
    int64_t n = Read(P + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

TBytes TBase64::Encode(std::span<const uint8_t> Data) {
  return EncodeRange(Data, 0, int32_t(Data.size()));
}

TBytes TBase64::EncodeRange(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) {
  CheckRange(Offset, Count, Data.size());
  TBytes r(size_t(EncodedSize(Count)));
  EncodeRaw(Data.data() + Offset, size_t(Count), r.data());
  return r;
}

void TBase64::EncodeBuffer(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                           std::span<uint8_t> Out, int32_t OutOffset, int32_t& OutCount) {
  CheckRange(Offset, Count, Data.size());
  int64_t n = EncodedSize(Count);
  CheckRange(OutOffset, n, Out.size());
  EncodeRaw(Data.data() + Offset, size_t(Count), Out.data() + OutOffset);
  OutCount = int32_t(n);
}

TBytes TBase64::Decode(std::span<const uint8_t> Data) {
  return DecodeRange(Data, 0, int32_t(Data.size()));
}

TBytes TBase64::DecodeRange(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) {
  CheckRange(Offset, Count, Data.size());
  // Rounding down is enough: 4 characters give 3 bytes, 3 give 2 and 2 give 1. Skipped characters
  // only make the result shorter, which the resize below corrects.
  TBytes r(size_t(int64_t(Count) * 3 / 4));
  int32_t outCount = 0, rest = 0;
  // Set beforehand so that an unpadded tail counts: "TWE" returns 2 bytes instead of none.
  bool finished = true;
  DecodeBuffer(Data, Offset, Count, r, 0, outCount, rest, finished);
  r.resize(size_t(outCount));
  return r;
}

void TBase64::DecodeBuffer(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                           std::span<uint8_t> Out, int32_t OutOffset, int32_t& OutCount,
                           int32_t& Rest, bool& Finished) {
  CheckRange(Offset, Count, Data.size());
  // Rejects a negative or too large OutOffset before it is converted to size_t below.
  CheckRange(OutOffset, 0, Out.size());
  const uint8_t* s = Data.data();
  uint32_t acc = 0;
  int bits = 0;
  size_t idx = size_t(OutOffset);
  // idx follows every byte written, groupEnd only those of complete groups. "TWFuTQ" writes 4
  // bytes, but without Finished OutCount is 3 and Rest is 2, so the caller can present "TQ" again
  // with more input.
  size_t groupEnd = idx;
  int32_t last = Offset;
  int32_t end = Offset + Count;
  for (int32_t i = Offset; i < end; ++i) {
    uint8_t c = s[i];
    if (c > 127) continue;
    int v = DecodeTable[c];
    if (v < 0) {
      if (c == '=') {
        Finished = true;
        break;
      }
      continue;
    }
    acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (idx >= Out.size()) CheckRange(int64_t(idx), 1, Out.size());
      // The cast drops the bits already written. After "TW" acc is 1238 with 4 bits pending, and
      // 1238 >> 4 gives 77, the "M".
      Out[idx++] = uint8_t(acc >> bits);
    }
    if (bits == 0) {
      groupEnd = idx;
      last = i + 1;
    }
  }
  // Finished is also an input: this function never clears it, and a caller that passes true gets
  // the partial group counted. Rest still includes that group.
  if (Finished) groupEnd = idx;
  OutCount = int32_t(groupEnd - size_t(OutOffset));
  Rest = Count - (last - Offset);
}

void TBase64::CheckStreams(const void* Source, const void* Dest) {
  if (Source == nullptr || Dest == nullptr || Source == Dest) throw Exception(SInvalidInputArgs);
}

void TBase64::EncodeStreamCore(const TReadFn& Read, const TWriteFn& Write) {
  std::vector<uint8_t> in(StreamChunkSize), out(StreamEncodedSize);
  while (true) {
    // The chunk size is a multiple of 3, so padding can appear only in the last chunk. A short
    // chunk in the middle would put "=" inside the text.
    int64_t n = ReadFull(Read, in.data(), StreamChunkSize);
    if (n <= 0) break;
    EncodeRaw(in.data(), size_t(n), out.data());
    Write(out.data(), EncodedSize(n));
    if (n < StreamChunkSize) break;
  }
}

void TBase64::DecodeStreamCore(const TReadFn& Read, const TWriteFn& Write) {
  // The chunk buffer holds up to three characters carried from the previous chunk (an
  // incomplete group) in front of the bytes read.
  constexpr int32_t carryRoom = 3;
  std::vector<uint8_t> in(size_t(StreamChunkSize) + carryRoom);
  // Room for the full chunk plus the carried characters, so the bounds check in DecodeBuffer does
  // not fire here.
  std::vector<uint8_t> out(size_t(StreamChunkSize + carryRoom) * 3 / 4 + 3);
  int32_t carry = 0;
  bool finished = false;
  while (!finished) {
    int64_t n = ReadFull(Read, in.data() + carry, StreamChunkSize);
    // Set before decoding, so that the last chunk's incomplete group is written and not held back.
    if (n < StreamChunkSize) finished = true;
    int32_t count = carry + int32_t(n);
    // Reached with zero only when nothing was carried either; a carried group still has to be
    // decoded when the last read returns nothing.
    if (count == 0) break;
    int32_t outCount = 0, rest = 0;
    DecodeBuffer(in, 0, count, out, 0, outCount, rest, finished);
    if (outCount > 0) Write(out.data(), outCount);
    if (finished) break;
    // Keep only the alphabet characters behind the last complete group (at most three).
    carry = 0;
    // Compacts in place: the write index never passes i. Rest can exceed three when line breaks
    // follow the last group, but those are dropped here. In plain text the first 65535 characters
    // leave 3 to carry.
    for (int32_t i = count - rest; i < count; ++i) {
      uint8_t c = in[size_t(i)];
      if (c < 128 && DecodeTable[c] >= 0) in[size_t(carry++)] = c;
    }
  }
}

}  // namespace tvx
