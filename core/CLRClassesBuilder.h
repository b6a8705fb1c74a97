// String builders: text built by appending to a growable character buffer. The capacity
// grows by half of itself on top of what is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

namespace BuilderConsts {
inline constexpr TResString SBuilderIndexOutOfRange{"clrclasses.sbuilderindexoutofrange",
                                                    "Index out of range (%d)"};
inline constexpr TResString SBuilderRangeOutOfBounds{"clrclasses.sbuilderrangeoutofbounds",
                                                     "Range out of bounds (start %d, count %d)"};
}  // namespace BuilderConsts

// The common design of AnsiStringBuilder (8-bit) and WideStringBuilder (UTF-16). Indexes
// count from 0.
template <typename C>
class TStringBuilder {
 public:
  using TString = std::basic_string<C>;
  using TStringView = std::basic_string_view<C>;

  explicit TStringBuilder(int32_t Capacity = 16);
  TStringBuilder(TStringView Value, int32_t Capacity);

  int32_t Length() const { return FActualLength; }
  int32_t Capacity() const { return int32_t(FValue.size()); }
  // Grows the buffer when needed, then sets the length; a longer length exposes what the
  // buffer holds there (zero for never-used capacity). Raises for a negative length.
  void SetLength(int32_t NewLength);
  // The buffer character at Index; zero outside the capacity.
  C Chars(int32_t Index) const;

  void Append(TStringView Value);
  void Append(C Value) { AppendChar(Value); }
  // Count characters of Value from StartIndex; raises for a range outside Value.
  void AppendChars(TStringView Value, int32_t StartIndex, int32_t Count);
  void AppendChar(C Value);
  void AppendCharRepeat(C Value, int32_t RepeatCount);
  void AppendBuilder(const TStringBuilder* Other);
  // Raises EArgumentOutOfRangeException unless 0 <= Index <= Length.
  void Insert(int32_t Index, TStringView Value);
  // Replaces every occurrence of OldValue, left to right; replaced text is not searched
  // again. An empty OldValue changes nothing.
  void Replace(TStringView OldValue, TStringView NewValue);
  TString ToString() const { return TString(FValue.data(), size_t(FActualLength)); }

 protected:
  // Makes room for N more characters (appending or inserting).
  void GrowFor(int32_t N);
  void Reallocate(int64_t NewCapacity);
  int32_t Find(TStringView Value, int32_t From) const;

  std::vector<C> FValue;
  int32_t FActualLength = 0;
};

extern template class TStringBuilder<char>;
extern template class TStringBuilder<char16_t>;

class AnsiStringBuilder : public TStringBuilder<char> {
 public:
  using TStringBuilder<char>::TStringBuilder;
  // Count characters of an array from StartIndex; raises for a range outside it.
  void AppendArray(std::span<const char> Value, int32_t StartIndex, int32_t Count) {
    AppendChars(std::string_view(Value.data(), Value.size()), StartIndex, Count);
  }
};

class WideStringBuilder : public TStringBuilder<char16_t> {
 public:
  using TStringBuilder<char16_t>::TStringBuilder;
};

}  // namespace tvx
