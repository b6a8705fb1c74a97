// Converters from blob slots (Blob, Memo, WideMemo): the reference handed to another blob slot,
// fixed-size images read from a Blob, raw bytes, byte arrays, text, and memo text read as a
// number, Boolean, date or timestamp exactly as the String and WideString sources read it.
// Memo and WideMemo text goes by the blob's real kind, so a Memo handed to a WideMemo slot
// still reads as text.
#include <string>

#include "core/QVTimeStamp.h"
#include "typemap/QVDataConverterTemplates.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

constexpr int64_t cDateDelta = 693594;  // 1899-12-30

TBlob& SourceBlob(const TConvertInfo& Info) {
  auto* blob = Info.Source ? LoadAt<TBlob*>(Info.Source, 0) : nullptr;
  if (!blob) throw EAssertionFailed(QVDataTypeMapUnit, "Assertion failed: no blob object");
  return *blob;
}

void* SourceSlot(const TConvertInfo& Info) { return const_cast<void*>(Info.Source); }

// Text destinations through the copy routines; Offset is where the copy starts in Text.
template <uint16_t D, typename U>
TConvertStatus CopyTextTo(TConvertInfo& Info, const std::basic_string<U>& Text, int32_t Offset,
                          TConvertStatus ReadStatus) {
  int32_t len = static_cast<int32_t>(Text.size());
  const bool ignore = Info.IgnoreConvertErrors;
  TConvertStatus s;
  if constexpr (D == fdtString)
    s = C::CopyToString(Text.data(), Offset, len, Info.Dest, Info.DestOffset, Info.DestLen, ignore);
  else if constexpr (D == fdtExtString)
    s = C::CopyToExtString(Info.StringHeap, Text.data(), Offset, len, Info.Dest, Info.DestOffset,
                           Info.DestLen, ignore);
  else if constexpr (D == fdtWideString)
    s = C::CopyToWideString(Text.data(), Offset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                            ignore);
  else
    s = C::CopyToExtWideString(Info.StringHeap, Text.data(), Offset, len, Info.Dest,
                               Info.DestOffset, Info.DestLen, ignore);
  Info.SourceLen = len;
  return ReadStatus != csSuccess ? ReadStatus : s;
}

// Text of a blob slot. Wide: UTF-16 is wanted. Counted text of the wanted width is read from
// SourceOffset up to the room; text of the other width is converted whole.
template <uint16_t S, uint16_t D>
TConvertStatus BlobText(TConvertInfo& Info) {
  constexpr bool wide = D == fdtWideString || D == fdtExtWideString;
  TBlob& blob = SourceBlob(Info);
  int32_t offset = Info.SourceOffset, len = 0;
  if constexpr (wide) {
    std::u16string text;
    if (S == fdtBlob || (S == fdtWideMemo && blob.IsUnicode())) {
      const TConvertStatus r = C::ReadBlobWideText(SourceSlot(Info), offset, len, Info.DestOffset,
                                                   Info.DestLen, text, false);
      return CopyTextTo<D>(Info, text, 0, r);
    }
    C::GetBlobWideText(SourceSlot(Info), offset, len, Info.DestOffset, Info.DestLen, text, true);
    return CopyTextTo<D>(Info, text, Info.SourceOffset, csSuccess);
  } else {
    std::string text;
    if (!blob.IsUnicode() && S != fdtWideMemo) {
      const TConvertStatus r =
          C::ReadBlobText(SourceSlot(Info), offset, len, Info.DestOffset, Info.DestLen, text);
      return CopyTextTo<D>(Info, text, 0, r);
    }
    C::GetBlobText(SourceSlot(Info), offset, len, Info.DestOffset, Info.DestLen, text, true);
    return CopyTextTo<D>(Info, text, Info.SourceOffset, csSuccess);
  }
}

// Memo text read as the String (Memo) or WideString (WideMemo) source reads it.
template <uint16_t S, uint16_t D>
TConvertStatus MemoValue(TConvertInfo& Info) {
  TBlob& blob = SourceBlob(Info);
  TConvertInfo text = Info;
  text.SourceOffset = 0;
  int32_t offset = Info.SourceOffset, len = 0;
  TConvertStatus s;
  if constexpr (S == fdtWideMemo) {
    std::u16string units;
    if (blob.IsUnicode()) {
      C::ReadBlobWideText(SourceSlot(Info), offset, len, 0, -1, units, true);
    } else {
      C::GetBlobWideText(SourceSlot(Info), offset, len, 0, -1, units, true);
      units.erase(0, std::min<size_t>(units.size(), Info.SourceOffset > 0 ? Info.SourceOffset : 0));
    }
    text.Source = units.c_str();
    text.SourceLen = static_cast<int32_t>(units.size());
    s = TextProcedure<true, D>()(text);
  } else {
    std::string bytes;
    if (!blob.IsUnicode()) {
      C::ReadBlobText(SourceSlot(Info), offset, len, 0, -1, bytes);
    } else {
      C::GetBlobText(SourceSlot(Info), offset, len, 0, -1, bytes, true);
      bytes.erase(0, std::min<size_t>(bytes.size(), Info.SourceOffset > 0 ? Info.SourceOffset : 0));
    }
    text.Source = bytes.c_str();
    text.SourceLen = static_cast<int32_t>(bytes.size());
    s = TextProcedure<false, D>()(text);
  }
  Info.DestLen = text.DestLen;
  return s;
}

// Date, Time, DateTime images from a Blob; the bytes read stay when the value check fails.
template <uint16_t D>
TConvertStatus BlobDayForm(TConvertInfo& Info) {
  const bool ignore = Info.IgnoreConvertErrors;
  TConvertStatus s = C::BlobToFixedBytes(SourceSlot(Info), Info.Dest,
                                         static_cast<int32_t>(ImageSize<D>()), ignore);
  if (s == csInvalidBlobValue && !ignore) return s;
  if constexpr (D == fdtDate || D == fdtTime) {
    if (LoadAt<int32_t>(Info.Dest, 0) < 0) {
      s = csInvalidDateTimeValue;
      if (ignore)
        StoreAt<int32_t>(Info.Dest, 0, D == fdtDate ? static_cast<int32_t>(cDateDelta) : 0);
    }
  } else {
    if (s == csSuccess) {
      // NaN, infinities and 2^31 days or more have no (day, milliseconds) pair.
      const double v = std::trunc(LoadAt<double>(Info.Dest, 0));
      if (!(v >= 0 && v < 2147483648.0 * 86400000.0)) s = csInvalidDateTimeValue;
    }
    if (s != csSuccess && ignore) StoreAt<double>(Info.Dest, 0, cDateDelta * 86400000.0);
  }
  return s;
}

template <uint16_t D>
TConvertStatus BlobStamp(TConvertInfo& Info) {
  const bool ignore = Info.IgnoreConvertErrors;
  TSQLTimeStampOffset work{};
  const TConvertStatus s =
      C::BlobToFixedBytes(SourceSlot(Info), &work, static_cast<int32_t>(ImageSize<D>()), ignore);
  if (s == csInvalidBlobValue && !ignore) return s;
  TConvertStatus check;
  if constexpr (D == fdtSQLTimeStamp) {
    TSQLTimeStamp first;
    std::memcpy(&first, &work, sizeof first);
    check = C::ValidateSQLTimeStamp(first);
    std::memcpy(&work, &first, sizeof first);
  } else {
    check = C::ValidateSQLTimeStampOffset(work);
  }
  if (check == csSuccess || ignore)
    std::memcpy(Info.Dest, &work, static_cast<int32_t>(ImageSize<D>()));
  return s == csInvalidBlobValue ? s : check;
}

template <uint16_t S>
struct TBlobSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (D == fdtBlob || D == fdtMemo || D == fdtWideMemo) {
      // The reference itself; the content keeps its kind.
      std::memcpy(Info.Dest, Info.Source, sizeof(void*));
      return csSuccess;
    } else if constexpr (IsTextKind(D)) {
      return BlobText<S, D>(Info);
    } else if constexpr (D >= fdtBytes && D <= fdtExtVarBytes) {
      SourceBlob(Info);
      if constexpr (D == fdtBytes)
        return C::ReadBlobToBytes(SourceSlot(Info), Info.SourceOffset, Info.SourceLen, Info.Dest,
                                  Info.DestOffset, Info.DestLen, ignore);
      else if constexpr (D == fdtVarBytes)
        return C::ReadBlobToVarBytes(SourceSlot(Info), Info.SourceOffset, Info.SourceLen, Info.Dest,
                                     Info.DestOffset, Info.DestLen, ignore);
      else if constexpr (D == fdtExtBytes)
        return C::ReadBlobToExtBytes(Info.StringHeap, SourceSlot(Info), Info.SourceOffset,
                                     Info.SourceLen, Info.Dest, Info.DestOffset, Info.DestLen,
                                     ignore);
      else
        return C::ReadBlobToExtVarBytes(Info.StringHeap, SourceSlot(Info), Info.SourceOffset,
                                        Info.SourceLen, Info.Dest, Info.DestOffset, Info.DestLen,
                                        ignore);
    } else if constexpr (D == fdtVariant) {
      TBlob& blob = SourceBlob(Info);
      const int64_t size = blob.GetSize();
      const int64_t from = Info.SourceOffset > 0 ? Info.SourceOffset : 0;
      const int32_t count = static_cast<int32_t>(size > from ? size - from : 0);
      TVariantObject* object = LoadPtrAt<TVariantObject>(Info.Dest, 0);
      if (count == 0) {
        object->Value = Variant::FromBytes({});
      } else {
        Variant v;
        const int32_t bounds[2] = {0, count - 1};
        CreateVarArray(v, bounds, varByte);
        blob.Read(static_cast<uint32_t>(from), static_cast<uint32_t>(count), v.ArrayDataForWrite());
        object->Value = std::move(v);
      }
      Info.SourceLen = count;
      return csSuccess;
    } else if constexpr (S != fdtBlob) {
      return MemoValue<S, D>(Info);
    } else if constexpr (D == fdtBoolean) {
      uint16_t word = 0;
      const TConvertStatus s = C::BlobToFixedBytes(SourceSlot(Info), &word, 2, ignore);
      WriteBoolean(Info, word != 0);
      return s;
    } else if constexpr (D == fdtDate || D == fdtTime || D == fdtDateTime) {
      return BlobDayForm<D>(Info);
    } else if constexpr (D == fdtSQLTimeStamp || D == fdtSQLTimeStampOffset) {
      return BlobStamp<D>(Info);
    } else {
      return C::BlobToFixedBytes(SourceSlot(Info), Info.Dest, static_cast<int32_t>(ImageSize<D>()),
                                 ignore);
    }
  }
};

}  // namespace

// clang-format off
#define TVX_MEMO_VALUES(S, R) \
  TVX_BIND(S, R, Int8) TVX_BIND(S, R, UInt8) TVX_BIND(S, R, Int16) TVX_BIND(S, R, UInt16) \
  TVX_BIND(S, R, Int32) TVX_BIND(S, R, UInt32) TVX_BIND(S, R, Int64) TVX_BIND(S, R, UInt64) \
  TVX_BIND(S, R, Single) TVX_BIND(S, R, Float) TVX_BIND(S, R, Extended) TVX_BIND(S, R, BCD) \
  TVX_BIND(S, R, FMTBCD) TVX_BIND(S, R, Boolean) TVX_BIND(S, R, Date) TVX_BIND(S, R, Time) \
  TVX_BIND(S, R, DateTime) TVX_BIND(S, R, SQLTimeStamp) TVX_BIND(S, R, SQLTimeStampOffset)

TVX_MEMO_VALUES(Blob, TBlobSource<fdtBlob>)
TVX_BIND(Blob, TBlobSource<fdtBlob>, Blob)
TVX_BIND(Blob, TBlobSource<fdtBlob>, String)
TVX_BIND(Blob, TBlobSource<fdtBlob>, ExtString)
TVX_BIND(Blob, TBlobSource<fdtBlob>, WideString)
TVX_BIND(Blob, TBlobSource<fdtBlob>, ExtWideString)
TVX_BIND(Blob, TBlobSource<fdtBlob>, Bytes)
TVX_BIND(Blob, TBlobSource<fdtBlob>, VarBytes)
TVX_BIND(Blob, TBlobSource<fdtBlob>, ExtBytes)
TVX_BIND(Blob, TBlobSource<fdtBlob>, ExtVarBytes)
TVX_BIND(Blob, TBlobSource<fdtBlob>, Variant)
TVX_MEMO_VALUES(Memo, TBlobSource<fdtMemo>)
TVX_BIND(Memo, TBlobSource<fdtMemo>, WideString)
TVX_BIND(Memo, TBlobSource<fdtMemo>, ExtWideString)
TVX_MEMO_VALUES(WideMemo, TBlobSource<fdtWideMemo>)
TVX_BIND(WideMemo, TBlobSource<fdtWideMemo>, String)
TVX_BIND(WideMemo, TBlobSource<fdtWideMemo>, ExtString)
TVX_BIND(WideMemo, TBlobSource<fdtWideMemo>, WideString)
TVX_BIND(WideMemo, TBlobSource<fdtWideMemo>, ExtWideString)
// clang-format on

}  // namespace tvx
