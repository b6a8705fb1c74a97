// Every standard registration, forward and reverse, on a sample of its source in a prepared
// slot: nothing raises (and, under the sanitizers, nothing is read or written out of bounds);
// the sample 1 (the text "1", true) crosses the numeric, Boolean and text types and comes
// back; dates, timestamps,
// GUIDs and bytes round-trip through their text or other form.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

constexpr const char* cGuid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

bool IsText(uint16_t T) { return T >= fdtString && T <= fdtExtWideString; }
bool IsWide(uint16_t T) { return T == fdtWideString || T == fdtExtWideString; }
bool IsHeapBlock(uint16_t T) {
  return T == fdtExtString || T == fdtExtWideString || T == fdtExtBytes || T == fdtExtVarBytes;
}
bool IsBlobSlot(uint16_t T) { return T == fdtBlob || T == fdtMemo || T == fdtWideMemo; }

// Bytes of an inline exchange form (0: not inline).
int32_t InlineSize(uint16_t T) {
  switch (T) {
    case 7:
    case 11:
      return 1;
    case 8:
    case 12:
    case 26:
      return 2;
    case 9:
    case 13:
    case 15:
    case 21:
    case 22:
      return 4;
    case 10:
    case 14:
    case 16:
    case 18:
    case 19:
    case 23:
      return 8;
    case 17:
      return 10;
    case 20:
      return static_cast<int32_t>(sizeof(TBcd));
    case 24:
      return 16;
    case 25:
      return 20;
    default:
      return 0;
  }
}

// One field slot of a type: inline storage, or the pointer a heap block, blob or variant
// object lives in.
struct TSlot {
  uint16_t Type;
  TStringHeap& Heap;
  alignas(16) uint8_t Inline[256];
  void* Ptr = nullptr;
  TSharedObject* Owned = nullptr;  // the blob or variant object this slot created
  int32_t Len = 0;                 // the sample's SourceLen

  TSlot(uint16_t T, TStringHeap& H) : Type(T), Heap(H) {
    std::memset(Inline, 0, sizeof Inline);
    if (IsBlobSlot(T)) Ptr = Owned = new TBlob(T == fdtWideMemo);
    if (T == fdtVariant) Ptr = Owned = new TVariantObject();
  }
  // Conversions among the blob kinds copy the reference itself, without a count of its own.
  ~TSlot() {
    if (Owned) Owned->Release();
  }
  TSlot(const TSlot&) = delete;
  TSlot& operator=(const TSlot&) = delete;

  void* Address() {
    if (IsHeapBlock(Type) || IsBlobSlot(Type) || Type == fdtVariant) return &Ptr;
    return Inline;
  }

  template <typename T>
  void Put(T V) {
    std::memcpy(Inline, &V, sizeof V);
  }

  // The sample: 1, true, "1", the byte '1', or a fixed date, time, timestamp and GUID.
  void FillSample() {
    const std::u16string one = u"1";
    switch (Type) {
      case fdtString:
        std::strcpy(reinterpret_cast<char*>(Inline), "1");
        Len = 1;
        break;
      case fdtWideString:
        std::memcpy(Inline, one.c_str(), 4);
        Len = 1;
        break;
      case fdtExtString:
        Ptr = Heap.AllocStr("1", 1);
        Len = 1;
        break;
      case fdtExtWideString:
        Ptr = Heap.NewBuf(4);
        std::memcpy(Ptr, one.c_str(), 4);
        Len = 1;
        break;
      case 7:
      case 11:
        Put<int8_t>(1);
        break;
      case 8:
      case 12:
        Put<int16_t>(1);
        break;
      case 9:
      case 13:
        Put<int32_t>(1);
        break;
      case 10:
      case 14:
        Put<int64_t>(1);
        break;
      case fdtSingle:
        Put<float>(1);
        break;
      case fdtFloat:
      case fdtCurrency:
        Put<double>(1);
        break;
      case fdtExtended:
        Put<long double>(1);
        break;
      case fdtBCD:
        Put<int64_t>(10000);
        break;  // ten-thousandths
      case fdtFMTBCD:
        Put(StrToBcd("1"));
        break;
      case fdtDate:
        Put<int32_t>(737425);
        break;  // 2020-01-01
      case fdtTime:
        Put<int32_t>(47107005);
        break;  // 13:05:07.005
      case fdtDateTime:
        Put<double>(737425.0 * 86400000 + 47107005);
        break;
      case fdtSQLTimeStamp:
        Put(TSQLTimeStamp{2020, 1, 2, 3, 4, 5, 123456789});
        break;
      case fdtSQLTimeStampOffset:
        Put(TSQLTimeStampOffset{2020, 1, 2, 3, 4, 5, 123456789, 1, 30});
        break;
      case fdtBoolean:
        Put<int16_t>(-1);
        break;
      case fdtBytes:
        Inline[0] = '1';
        Len = 1;
        break;
      case fdtVarBytes:
        Put<uint16_t>(1);
        Inline[2] = '1';
        Len = 1;
        break;
      case fdtExtBytes:
        Ptr = Heap.NewBuf(2);
        static_cast<char*>(Ptr)[0] = '1';
        Len = 1;
        break;
      case fdtExtVarBytes: {
        auto* p = static_cast<uint8_t*>(Heap.NewBuf(3));
        p[0] = 1;
        p[1] = 0;
        p[2] = '1';
        Ptr = p;
        Len = 1;
        break;
      }
      case fdtBlob:
      case fdtMemo:
        static_cast<TBlob*>(Ptr)->SetAsString("1");
        Len = 1;
        break;
      case fdtWideMemo:
        static_cast<TBlob*>(Ptr)->SetAsWideString(one);
        Len = 1;
        break;
      case fdtVariant:
        static_cast<TVariantObject*>(Ptr)->Value = Variant(int32_t{1});
        break;
      case fdtGuid:
        std::strcpy(reinterpret_cast<char*>(Inline), cGuid);
        Len = 38;
        break;
      default:
        ADD_FAILURE() << "no sample for type " << Type;
    }
  }

  // The value as comparable text: texts as UTF-8, everything else as hex of its image.
  std::string Show() {
    const void* p = IsHeapBlock(Type) ? Ptr : Inline;
    if (!p) return "<none>";
    if (IsText(Type) && IsWide(Type)) return EncodeUtf8(static_cast<const char16_t*>(p));
    if (IsText(Type) || Type == fdtGuid) return static_cast<const char*>(p);
    if (Type == fdtVarBytes || Type == fdtExtVarBytes) {
      uint16_t n;
      std::memcpy(&n, p, 2);
      return test::ToHex(p, 2u + n);
    }
    if (Type == fdtFMTBCD) {  // by value: 1 and 1.0000 are one number
      TBcd bcd;
      std::memcpy(&bcd, p, sizeof bcd);
      return BcdToStr(bcd);
    }
    if (const int32_t n = InlineSize(Type)) return test::ToHex(p, static_cast<size_t>(n));
    return "<not compared>";
  }
};

// Room for a destination: texts and bytes get 64 units, the rest needs none.
int32_t DestRoom(uint16_t T) {
  return IsText(T) || (T >= fdtBytes && T <= fdtExtVarBytes) ? 64 : 0;
}

int32_t ScaleOf(uint16_t T) {
  if (T == fdtSQLTimeStamp || T == fdtSQLTimeStampOffset) return 9;
  return T == fdtDateTime ? 3 : 0;
}

struct TRun {
  TConvertStatus Status;
  bool Raised;
};

TRun Convert(TConvertProcedure Proc, TSlot& Source, TSlot& Dest, int32_t SourceLen) {
  TConvertInfo info;
  info.StringHeap = &Source.Heap;
  info.Source = Source.Address();
  info.SourceLen = SourceLen;
  info.SourceScale = ScaleOf(Source.Type);
  info.Dest = Dest.Address();
  info.DestLen = DestRoom(Dest.Type);
  try {
    return {Proc(info), false};
  } catch (const std::exception& e) {
    ADD_FAILURE() << TDataConverters::ProcedureName(Proc) << " raised: " << e.what();
    return {csSuccess, true};
  }
}

// The produced value's SourceLen when it is read back: to the zero for texts, the count for
// the fixed byte kinds.
int32_t ProducedLen(TSlot& S) {
  if (IsText(S.Type) || S.Type == fdtGuid) return -1;
  if (S.Type == fdtBytes) return 1;
  return 0;
}

TEST(ConverterSweep, EveryRegistrationOnASample) {
  TConverterManager manager;
  const std::set<uint16_t> crossing = {1,  2,  3,  4,  7,  8,  9,  10, 11, 12,
                                       13, 14, 15, 16, 17, 18, 19, 20, 26};
  const std::set<std::pair<uint16_t, uint16_t>> roundTrips = {
      {fdtDate, fdtString},   {fdtDateTime, fdtString}, {fdtSQLTimeStamp, fdtString},
      {fdtGuid, fdtString},   {fdtBytes, fdtVarBytes},  {fdtDate, fdtWideString},
      {fdtGuid, fdtExtString}};
  int registrations = 0, crossed = 0, tripped = 0;
  for (uint16_t s = 0; s <= 40; ++s) {
    for (uint16_t d = 0; d <= 40; ++d) {
      const TOnDemandConverter* c = manager.GetOnDemandConverter(s, d);
      if (!c) continue;
      ++registrations;
      SCOPED_TRACE(testing::Message() << s << " -> " << d);
      TStringHeap heap;
      // Forward on the source's sample, reverse on the destination's.
      TSlot source(s, heap), dest(d, heap);
      source.FillSample();
      const TRun forward = Convert(c->Converter, source, dest, source.Len);
      TSlot back(d, heap), again(s, heap);
      back.FillSample();
      Convert(c->ReverseConverter, back, again, back.Len);

      const bool cross = crossing.count(s) && crossing.count(d);
      const bool trip = roundTrips.count({s, d}) > 0;
      if ((!cross && !trip) || forward.Raised) continue;
      EXPECT_EQ(int(forward.Status), int(csSuccess)) << dest.Show();
      // The produced value read back into the source's type gives the sample.
      TSlot returned(s, heap);
      const TRun home = Convert(c->ReverseConverter, dest, returned, ProducedLen(dest));
      EXPECT_EQ(int(home.Status), int(csSuccess));
      TSlot sample(s, heap);
      sample.FillSample();
      EXPECT_EQ(returned.Show(), sample.Show()) << "via " << dest.Show();
      (cross ? crossed : tripped) += 1;
    }
  }
  EXPECT_EQ(registrations, 748);
  // Every ordered pair of two of the 19 types, and the four texts and two BCD kinds to
  // themselves.
  EXPECT_EQ(crossed, 19 * 18 + 6);
  EXPECT_EQ(tripped, 7);
}

}  // namespace
}  // namespace tvx
