// Base64 over fuzzed bytes and text: one-shot decoding and the stream decoder (reads of a few
// bytes) agree; encoded bytes decode back, also through the streams; bounded buffers raise
// instead of writing past their end.
//
// Input: a read size byte, an output-room byte, then the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/QVBase64.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

// A reader over Data answering at most Chunk bytes per call.
TBase64::TReadFn Reader(const TBytes& Data, size_t& Pos, int64_t Chunk) {
  return [&Data, &Pos, Chunk](void* P, int64_t N) -> int64_t {
    const size_t n =
        std::min<size_t>({static_cast<size_t>(N), static_cast<size_t>(Chunk), Data.size() - Pos});
    if (n) std::memcpy(P, Data.data() + Pos, n);
    Pos += n;
    return static_cast<int64_t>(n);
  };
}

TBytes Streamed(bool Encode, const TBytes& In, int64_t Chunk) {
  size_t pos = 0;
  TBytes out;
  auto write = [&out](const void* P, int64_t N) {
    out.insert(out.end(), static_cast<const uint8_t*>(P), static_cast<const uint8_t*>(P) + N);
  };
  if (Encode)
    TBase64::EncodeStreamCore(Reader(In, pos, Chunk), write);
  else
    TBase64::DecodeStreamCore(Reader(In, pos, Chunk), write);
  return out;
}

std::string Show(const TBytes& B) { return fuzz::Escaped(std::string(B.begin(), B.end())); }

void Check(fuzz::TFuzzInput& In) {
  static const int64_t chunks[] = {1, 2, 3, 4, 5, 7, 64, TBase64::StreamChunkSize};
  const int64_t chunk = In.Pick(chunks);
  const uint32_t room = In.Byte();
  const std::string rest = In.Rest();
  const TBytes data(rest.begin(), rest.end());

  // Any text: one-shot and streamed decoding agree.
  const TBytes decoded = TBase64::Decode(data);
  const TBytes streamed = Streamed(false, data, chunk);
  TVX_FUZZ_CHECK(streamed == decoded, "'" + Show(data) + "' decodes to '" + Show(decoded) +
                                          "', streamed in reads of " + std::to_string(chunk) +
                                          " to '" + Show(streamed) + "'");

  // Any bytes: encoded, they decode back, one-shot and streamed.
  const TBytes text = TBase64::Encode(data);
  TVX_FUZZ_CHECK(text.size() == (data.size() + 2) / 3 * 4, "encoded length");
  TVX_FUZZ_CHECK(Streamed(true, data, chunk) == text, "streamed encoding differs");
  TVX_FUZZ_CHECK(TBase64::Decode(text) == data, "'" + Show(text) + "' does not decode back");
  TVX_FUZZ_CHECK(Streamed(false, text, chunk) == data,
                 "streamed decoding of '" + Show(text) + "' differs");

  // Bounded output: either the range fits or EArgumentOutOfRangeException; the bytes after
  // the room given stay untouched.
  std::vector<uint8_t> out(room + 8, 0xA5);
  const std::span<uint8_t> bounded(out.data(), room);
  try {
    int32_t written = 0, restBytes = 0;
    bool finished = false;
    TBase64::DecodeBuffer(data, 0, static_cast<int32_t>(data.size()), bounded, 0, written,
                          restBytes, finished);
    TVX_FUZZ_CHECK(written >= 0 && static_cast<uint32_t>(written) <= room, "decoded count");
  } catch (const EArgumentOutOfRangeException&) {
  }
  try {
    int32_t written = 0;
    TBase64::EncodeBuffer(data, 0, static_cast<int32_t>(data.size()), bounded, 0, written);
    TVX_FUZZ_CHECK(written >= 0 && static_cast<uint32_t>(written) <= room, "encoded count");
  } catch (const EArgumentOutOfRangeException&) {
  }
  TVX_FUZZ_CHECK(std::all_of(out.begin() + room, out.end(), [](uint8_t b) { return b == 0xA5; }),
                 "a bounded buffer was written past its room of " + std::to_string(room));
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  tvx::Check(in);
  return 0;
}
