// The string builders (8- and 16-bit) over a growable character buffer.
#include "core/CLRClassesBuilder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace tvx {

using namespace BuilderConsts;

namespace {

// Builds text in a vector whose size is the capacity, while FActualLength counts the characters in
// use. Writers make room first, then copy, then move the length; the longer append forms all hand
// over to Append. Text that may lie in the builder's own buffer is copied before growth can move
// that buffer.
[[noreturn]] void RaiseRange(int64_t Start, int64_t Count) {
  throw EArgumentOutOfRangeException(SBuilderRangeOutOfBounds, {int64_t(Start), int64_t(Count)});
}

}  // namespace

// A negative capacity becomes 0, which still works because growth adds the needed room to half the
// capacity.
template <typename C>
TStringBuilder<C>::TStringBuilder(int32_t Capacity) : FValue(size_t(std::max(Capacity, 0))) {}

template <typename C>
TStringBuilder<C>::TStringBuilder(TStringView Value, int32_t Capacity) : TStringBuilder(Capacity) {
  Append(Value);
}

template <typename C>
void TStringBuilder<C>::Reallocate(int64_t NewCapacity) {
  // Callers compute the capacity in 64 bits, so an oversized request arrives here unwrapped and
  // raises before the buffer changes.
  if (NewCapacity > std::numeric_limits<int32_t>::max())
    throw EOutOfMemory(SBuilderIndexOutOfRange, {NewCapacity});
  FValue.resize(size_t(NewCapacity), C(0));
}

template <typename C>
void TStringBuilder<C>::GrowFor(int32_t N) {
  int64_t cap = int64_t(FValue.size());
  // With capacity 16, length 10 and N = 10, only 6 places are free, so the new capacity is 10 + 10
  // + 8 = 28.
  if (cap - FActualLength < N) Reallocate(int64_t(FActualLength) + N + cap / 2);
}

template <typename C>
void TStringBuilder<C>::SetLength(int32_t NewLength) {
  if (NewLength < 0) throw EArgumentOutOfRangeException(SBuilderIndexOutOfRange, {NewLength});
  int64_t cap = int64_t(FValue.size());
  if (cap - FActualLength < NewLength) Reallocate(int64_t(NewLength) + FActualLength + cap / 2);
  FActualLength = NewLength;
}

template <typename C>
C TStringBuilder<C>::Chars(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FValue.size()) return C(0);
  return FValue[size_t(Index)];
}

template <typename C>
void TStringBuilder<C>::Append(TStringView Value) {
  if (Value.empty()) return;
  // The length is an int32_t, so longer text is refused before the narrowing cast; the error then
  // carries a count of -1.
  if (Value.size() > size_t(std::numeric_limits<int32_t>::max())) RaiseRange(0, -1);
  // std::less orders unrelated pointers reliably, which the built-in comparison does not promise.
  std::less<const C*> before;
  const C* first = FValue.data();
  if (!before(Value.data(), first) && before(Value.data(), first + FValue.size())) {
    TString copy(Value);  // Value points into this builder's buffer
    Append(copy);
    return;
  }
  int32_t n = int32_t(Value.size());
  GrowFor(n);
  std::memcpy(FValue.data() + FActualLength, Value.data(), Value.size() * sizeof(C));
  FActualLength += n;
}

template <typename C>
void TStringBuilder<C>::AppendChars(TStringView Value, int32_t StartIndex, int32_t Count) {
  if (Count == 0) return;
  // The sum is taken in 64 bits so that a large StartIndex plus Count cannot wrap past the check.
  if (StartIndex < 0 || Count < 0 || int64_t(StartIndex) + Count > int64_t(Value.size()))
    RaiseRange(StartIndex, Count);
  Append(Value.substr(size_t(StartIndex), size_t(Count)));
}

template <typename C>
void TStringBuilder<C>::AppendChar(C Value) {
  int64_t cap = int64_t(FValue.size());
  if (FActualLength >= cap) Reallocate(int64_t(FActualLength) + 1 + cap / 2);
  FValue[size_t(FActualLength++)] = Value;
}

template <typename C>
void TStringBuilder<C>::AppendCharRepeat(C Value, int32_t RepeatCount) {
  if (RepeatCount <= 0) return;
  Append(TString(size_t(RepeatCount), Value));
}

template <typename C>
void TStringBuilder<C>::AppendBuilder(const TStringBuilder* Other) {
  if (Other == nullptr || Other->FActualLength == 0) return;
  if (Other == this) {
    TString copy = ToString();
    Append(copy);
    return;
  }
  Append(TStringView(Other->FValue.data(), size_t(Other->FActualLength)));
}

template <typename C>
void TStringBuilder<C>::Insert(int32_t Index, TStringView Value) {
  if (Index < 0 || Index > FActualLength)
    throw EArgumentOutOfRangeException(SBuilderIndexOutOfRange, {Index});
  if (Value.empty()) return;
  if (Value.size() > size_t(std::numeric_limits<int32_t>::max())) RaiseRange(Index, -1);
  int32_t n = int32_t(Value.size());
  TString copy(Value);  // Value may point into this builder's buffer
  GrowFor(n);
  C* p = FValue.data();
  // The ranges may overlap, hence memmove. Inserting "XY" at 1 into "abcd" moves "bcd" to 3 and
  // gives "aXYbcd".
  std::memmove(p + Index + n, p + Index, size_t(FActualLength - Index) * sizeof(C));
  std::memcpy(p + Index, copy.data(), copy.size() * sizeof(C));
  FActualLength += n;
}

template <typename C>
int32_t TStringBuilder<C>::Find(TStringView Value, int32_t From) const {
  int32_t o = int32_t(Value.size());
  const C* p = FValue.data();
  // Value must not be empty, since its first character is read here; Replace returns early in that
  // case. When fewer than o characters remain, the loop does not run.
  for (int32_t i = From; i <= FActualLength - o; ++i) {
    if (p[i] != Value[0]) continue;
    if (std::equal(Value.begin() + 1, Value.end(), p + i + 1)) return i;
  }
  return -1;
}

template <typename C>
void TStringBuilder<C>::Replace(TStringView OldValue, TStringView NewValue) {
  if (OldValue.empty() || OldValue.size() > size_t(FActualLength)) return;
  TString oldCopy(OldValue), newCopy(NewValue);  // either may point into the buffer
  int32_t o = int32_t(oldCopy.size());
  if (newCopy.size() > size_t(std::numeric_limits<int32_t>::max())) RaiseRange(0, -1);
  int32_t n = int32_t(newCopy.size());
  int32_t p = Find(oldCopy, 0);
  while (p >= 0) {
    // Shorter text fits inside the old occurrence, so it is written first and the tail then closes
    // the gap.
    if (n < o) {
      C* b = FValue.data();
      std::memcpy(b + p, newCopy.data(), size_t(n) * sizeof(C));
      std::memmove(b + p + n, b + p + o, size_t(FActualLength - p - o) * sizeof(C));
    } else if (n > o) {
      GrowFor(n - o);
      // The pointer is taken after GrowFor, which may have moved the buffer. The tail must move
      // before the longer text is written, or its first characters would be overwritten.
      C* b = FValue.data();
      std::memmove(b + p + n, b + p + o, size_t(FActualLength - p - o) * sizeof(C));
      std::memcpy(b + p, newCopy.data(), size_t(n) * sizeof(C));
    } else {
      std::memcpy(FValue.data() + p, newCopy.data(), size_t(n) * sizeof(C));
    }
    FActualLength += n - o;
    p = Find(oldCopy, p + n);
  }
}

// The template bodies live in this file, so another character type would need its own
// instantiation here.
template class TStringBuilder<char>;
template class TStringBuilder<char16_t>;

}  // namespace tvx
