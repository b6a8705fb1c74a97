// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) in memory and between streams.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

using TBytes = std::vector<uint8_t>;

namespace QVBase64Consts {
inline constexpr TResString SInvalidInputArgs{"daconsts.sinvalidinputargs",
                                              "Invalid input arguments"};
inline constexpr TResString SBase64RangeOutOfBounds{
    "qvbase64.srangeoutofbounds", "Range out of bounds (offset %d, count %d, size %d)"};
}  // namespace QVBase64Consts

// A stream the stream operations accept: Read answers the bytes read (0 at the end).
template <typename S>
concept TBase64Stream = requires(S& AS, void* P, const void* Cp, int64_t N) {
  { AS.Read(P, N) } -> std::convertible_to<int64_t>;
  AS.Write(Cp, N);
  { AS.GetPosition() } -> std::convertible_to<int64_t>;
  AS.SetSize(N);
};

class TBase64 {
 public:
  static constexpr int32_t StreamChunkSize = 65535;  // a multiple of 3
  static constexpr int32_t StreamEncodedSize = 87380;

  static TBytes Encode(std::span<const uint8_t> Data);
  static TBytes EncodeRange(std::span<const uint8_t> Data, int32_t Offset, int32_t Count);
  // Writes the text of Data[Offset, Offset + Count) into Out from OutOffset; OutCount =
  // 4 x ceil(Count / 3). Raises EArgumentOutOfRangeException for a range outside Data or Out.
  static void EncodeBuffer(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                           std::span<uint8_t> Out, int32_t OutOffset, int32_t& OutCount);
  static void EncodeBlock(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                          std::span<uint8_t> Out, int32_t OutOffset, int32_t& Written) {
    EncodeBuffer(Data, Offset, Count, Out, OutOffset, Written);
  }

  static TBytes Decode(std::span<const uint8_t> Data);
  static TBytes DecodeRange(std::span<const uint8_t> Data, int32_t Offset, int32_t Count);
  // Decodes Data[Offset, Offset + Count) into Out from OutOffset, skipping characters outside
  // the alphabet and stopping at "=" (which sets Finished). OutCount counts the bytes of
  // complete groups, or of all groups when Finished is set; Rest is the number of input
  // bytes behind the last complete group. Raises EArgumentOutOfRangeException for a range
  // outside Data or output past the end of Out.
  static void DecodeBuffer(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                           std::span<uint8_t> Out, int32_t OutOffset, int32_t& OutCount,
                           int32_t& Rest, bool& Finished);
  // The same, answering the input bytes consumed up to the last complete group.
  static void DecodeBlock(std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                          std::span<uint8_t> Out, int32_t OutOffset, int32_t& Written,
                          int32_t& Consumed, bool& EndMark) {
    int32_t rest = 0;
    DecodeBuffer(Data, Offset, Count, Out, OutOffset, Written, rest, EndMark);
    Consumed = Count - rest;
  }

  // Encodes Source from its position to its end into Dest. Raises Exception "Invalid input
  // arguments" for a null or identical pair of streams.
  template <TBase64Stream S, TBase64Stream D>
  static void EncodeStream(S* Source, D* Dest) {
    CheckStreams(Source, Dest);
    EncodeStreamCore([Source](void* P, int64_t N) { return int64_t(Source->Read(P, N)); },
                     [Dest](const void* P, int64_t N) { Dest->Write(P, N); });
  }
  // Decodes Source from its position to its end (or its first "=") into Dest, then sets
  // Dest's size to its position. A group cut by a chunk edge is carried into the next
  // chunk. Raises as EncodeStream.
  template <TBase64Stream S, TBase64Stream D>
  static void DecodeStream(S* Source, D* Dest) {
    CheckStreams(Source, Dest);
    DecodeStreamCore([Source](void* P, int64_t N) { return int64_t(Source->Read(P, N)); },
                     [Dest](const void* P, int64_t N) { Dest->Write(P, N); });
    Dest->SetSize(int64_t(Dest->GetPosition()));
  }

  using TReadFn = std::function<int64_t(void*, int64_t)>;
  using TWriteFn = std::function<void(const void*, int64_t)>;
  static void EncodeStreamCore(const TReadFn& Read, const TWriteFn& Write);
  static void DecodeStreamCore(const TReadFn& Read, const TWriteFn& Write);

 private:
  static void CheckStreams(const void* Source, const void* Dest);
};

}  // namespace tvx
