// Converters from the four text types to text, blob and memo, byte, variant and GUID
// destinations. Same-width copies read the source in place; a width change converts the whole
// source first (into a stack buffer, or a heap text when it is longer), and offsets then
// count units of the converted text.
#include "core/QVFunctionsEncoding.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

constexpr bool IsWide(uint16_t S) noexcept { return S == fdtWideString || S == fdtExtWideString; }

// The source's units in place: a negative SourceLen measures to the zero unit; a heap slot
// without a block is the empty text.
template <uint16_t S>
auto SourceUnits(const TConvertInfo& Info) noexcept {
  using U = std::conditional_t<IsWide(S), char16_t, char>;
  const void* p = Info.Source;
  if constexpr (S == fdtExtString || S == fdtExtWideString) p = LoadPtrAt<const void>(p, 0);
  if (!p) return std::basic_string_view<U>();
  const U* text = static_cast<const U*>(p);
  size_t len = 0;
  if (Info.SourceLen < 0)
    while (text[len] != 0) ++len;
  else
    len = static_cast<size_t>(Info.SourceLen);
  return std::basic_string_view<U>(text, len);
}

// The other width of a text: UTF-8 <-> UTF-16, "?" for what cannot be converted.
struct TWidened {
  char16_t Buffer[512];
  std::u16string Heap;
  std::u16string_view Text;
  explicit TWidened(std::string_view Source) {
    const auto n = static_cast<uint32_t>(Source.size());
    const uint32_t units = Utf8ToUnicodeSafe(nullptr, 0, Source.data(), n);
    char16_t* dest = Buffer;
    if (units > std::size(Buffer)) {
      Heap.resize(units);
      dest = Heap.data();
    }
    Text = {dest, Utf8ToUnicodeSafe(dest, units, Source.data(), n)};
  }
};
struct TNarrowed {
  char Buffer[1024];
  std::string Heap;
  std::string_view Text;
  explicit TNarrowed(std::u16string_view Source) {
    const auto n = static_cast<uint32_t>(Source.size());
    const uint32_t bytes = UnicodeToUtf8Safe(nullptr, 0, Source.data(), n);
    char* dest = Buffer;
    if (bytes > sizeof Buffer) {
      Heap.resize(bytes);
      dest = Heap.data();
    }
    Text = {dest, UnicodeToUtf8Safe(dest, bytes, Source.data(), n)};
  }
};

// A text cut to the room (under IgnoreErrors) ends on a whole character: a UTF-8 sequence or a
// UTF-16 surrogate pair is dropped whole rather than split.
template <uint16_t D, typename U>
TConvertStatus CopyWholeCharacters(TConvertInfo& Info, std::basic_string_view<U> Text) {
  const int64_t from = Info.SourceOffset;
  const int64_t end = from + (static_cast<int64_t>(Info.DestLen) - Info.DestOffset);
  if (!Info.IgnoreConvertErrors || from < 0 || end < from ||
      end >= static_cast<int64_t>(Text.size()))
    return CopyText<D>(Info, Text);
  auto cut = static_cast<size_t>(end);
  if constexpr (sizeof(U) == 1) {
    while (cut > static_cast<size_t>(from) && (static_cast<uint8_t>(Text[cut]) & 0xC0) == 0x80)
      --cut;
  } else {
    if (cut > static_cast<size_t>(from) && Text[cut] >= 0xDC00 && Text[cut] <= 0xDFFF) --cut;
  }
  const TConvertStatus s = CopyText<D>(Info, Text.substr(0, cut));
  Info.SourceLen = static_cast<int32_t>(Text.size() - static_cast<size_t>(from));
  return s == csSuccess ? csStringTruncated : s;
}

// Byte destinations: the text's bytes unconverted, counts in bytes.
template <uint16_t D>
TConvertStatus CopyBytes(TConvertInfo& Info, const void* Bytes, int32_t Count) {
  const bool ignore = Info.IgnoreConvertErrors;
  int32_t len = Count;
  TConvertStatus s;
  if constexpr (D == fdtBytes)
    s = C::CopyToBytes(Bytes, Info.SourceOffset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                       ignore);
  else if constexpr (D == fdtVarBytes)
    s = C::CopyToVarBytes(Bytes, Info.SourceOffset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                          ignore);
  else if constexpr (D == fdtExtBytes)
    s = C::CopyToExtBytes(Info.StringHeap, Bytes, Info.SourceOffset, len, Info.Dest,
                          Info.DestOffset, Info.DestLen, ignore);
  else
    s = C::CopyToExtVarBytes(Info.StringHeap, Bytes, Info.SourceOffset, len, Info.Dest,
                             Info.DestOffset, Info.DestLen, ignore);
  Info.SourceLen = len;
  return s;
}

template <uint16_t S>
struct TTextCopySource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const auto text = SourceUnits<S>(Info);
    constexpr bool wide = IsWide(S);
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsTextKind(D)) {
      constexpr bool wideDest = D == fdtWideString || D == fdtExtWideString;
      if constexpr (wide == wideDest && !wide) {
        return CopyText<D>(Info, text);
      } else if constexpr (wide == wideDest) {
        return CopyWholeCharacters<D>(Info, text);
      } else if constexpr (wide) {
        const TNarrowed narrow(text);
        return CopyWholeCharacters<D>(Info, narrow.Text);
      } else {
        const TWidened widened(text);
        return CopyWholeCharacters<D>(Info, widened.Text);
      }
    } else if constexpr (D == fdtBlob || D == fdtMemo || D == fdtWideMemo) {
      int32_t len = 0;
      TConvertStatus s;
      if constexpr (!wide && D != fdtWideMemo) {
        s = C::WriteAnsiTextToBlob(text, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore);
      } else if constexpr (!wide) {
        const TWidened widened(text);
        s = C::WriteWideTextToBlob(widened.Text, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore, true);
      } else if constexpr (D == fdtMemo) {
        const TNarrowed narrow(text);
        s = C::WriteAnsiTextToBlob(narrow.Text, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore);
      } else {
        // Into a blob the units go as bytes, its kind neither set nor checked.
        s = C::WriteWideTextToBlob(text, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore, D == fdtWideMemo);
      }
      Info.SourceLen = len;
      return s;
    } else if constexpr (D >= fdtBytes && D <= fdtExtVarBytes) {
      return CopyBytes<D>(Info, text.data(), static_cast<int32_t>(text.size() * sizeof(text[0])));
    } else if constexpr (D == fdtVariant) {
      TVariantObject* object = LoadPtrAt<TVariantObject>(Info.Dest, 0);
      if constexpr (wide)
        object->Value = Variant::FromUString(text);
      else
        object->Value = Variant(text);
      return csSuccess;
    } else {
      static_assert(D == fdtGuid);
      if constexpr (wide) {
        const TNarrowed narrow(text);
        Info.SourceLen = static_cast<int32_t>(narrow.Text.size());
        return C::WriteGuidText(narrow.Text, Info.SourceLen, Info.Dest, Info.DestLen, ignore);
      } else {
        Info.SourceLen = static_cast<int32_t>(text.size());
        return C::WriteGuidText(text, Info.SourceLen, Info.Dest, Info.DestLen, ignore);
      }
    }
  }
};

}  // namespace

// clang-format off
#define TVX_TEXT_COPIES(S)                                                                         \
  TVX_BIND(S, TTextCopySource<fdt##S>, String)                                                     \
  TVX_BIND(S, TTextCopySource<fdt##S>, ExtString) TVX_BIND(S, TTextCopySource<fdt##S>, WideString) \
      TVX_BIND(S, TTextCopySource<fdt##S>, ExtWideString)                                          \
          TVX_BIND(S, TTextCopySource<fdt##S>, WideMemo)                                           \
              TVX_BIND(S, TTextCopySource<fdt##S>, Bytes)                                          \
                  TVX_BIND(S, TTextCopySource<fdt##S>, VarBytes)                                   \
                      TVX_BIND(S, TTextCopySource<fdt##S>, ExtBytes)                               \
                          TVX_BIND(S, TTextCopySource<fdt##S>, ExtVarBytes)                        \
                              TVX_BIND(S, TTextCopySource<fdt##S>, Variant)                        \
                                  TVX_BIND(S, TTextCopySource<fdt##S>, Guid)
// clang-format on

// clang-format off
TVX_TEXT_COPIES(String)
TVX_TEXT_COPIES(ExtString)
TVX_TEXT_COPIES(WideString)
TVX_TEXT_COPIES(ExtWideString)
// One converter serves Blob and Memo for the 8-bit texts; the UTF-16 texts have both.
TVX_BIND(String, TTextCopySource<fdtString>, Blob)
TVX_BIND(ExtString, TTextCopySource<fdtExtString>, Blob)
TVX_BIND(WideString, TTextCopySource<fdtWideString>, Blob)
TVX_BIND(ExtWideString, TTextCopySource<fdtExtWideString>, Blob)
TVX_BIND(WideString, TTextCopySource<fdtWideString>, Memo)
TVX_BIND(ExtWideString, TTextCopySource<fdtExtWideString>, Memo)
// clang-format on

}  // namespace tvx
