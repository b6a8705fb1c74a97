// Converters from Blob, Memo and WideMemo slots: fixed-size images with the size rule, dates
// and timestamps checked after reading, raw bytes, byte arrays, text by the blob's real kind,
// memo text read as numbers, and the reference handed between blob slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/TestTools.h"
#include "core/QVTimeStamp.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

// A blob owned by the test, its slot and a hex helper.
struct TBlobSlot {
  TBlob* Blob;
  explicit TBlobSlot(std::string_view Bytes, bool Unicode = false) : Blob(new TBlob(Unicode)) {
    if (!Bytes.empty()) Blob->Write(0, static_cast<uint32_t>(Bytes.size()), Bytes.data());
  }
  ~TBlobSlot() { Blob->Release(); }
};

template <typename T>
std::string Bytes(T V) {
  return std::string(reinterpret_cast<const char*>(&V), sizeof V);
}

TEST(BlobSources, FixedImages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string cc(80, 'c');
  // clang-format off
  const struct {
    std::string Content; TConvertProcedure Proc; TConvertStatus Status;
    std::string Plain, Ignored;  // hex of the first bytes of the slot (canary cc)
    size_t Shown;
  } cases[] = {
    {"", C::BlobToInt32, csSuccess, "00000000", "00000000", 4},
    {Bytes<int32_t>(7), C::BlobToInt32, csSuccess, "07000000", "07000000", 4},
    {"\x01\x02\x03", C::BlobToInt32, csInvalidBlobValue, "cccccccc", "010203cc", 4},
    {Bytes<int64_t>(1), C::BlobToInt32, csInvalidBlobValue, "cccccccc", "01000000", 4},
    {Bytes<double>(2.5), C::BlobToFloat, csSuccess, test::ToHex(Bytes<double>(2.5)),
     test::ToHex(Bytes<double>(2.5)), 8},
    {std::string(10, '\x11'), C::BlobToExtended, csSuccess, std::string(20, '1'),
     std::string(20, '1'), 10},
    // The Boolean is written in every case: 0 when nothing was read.
    {"\x01", C::BlobToBoolean, csInvalidBlobValue, "0000", "ffff", 2},
    {"", C::BlobToBoolean, csSuccess, "0000", "0000", 2},
    {std::string("\0\1", 2), C::BlobToBoolean, csSuccess, "ffff", "ffff", 2},
    // A negative date or time stays as read without Ignore.
    {Bytes<int32_t>(-5), C::BlobToDate, csInvalidDateTimeValue, "fbffffff", "5a950a00", 4},
    {Bytes<int32_t>(-5), C::BlobToTime, csInvalidDateTimeValue, "fbffffff", "00000000", 4},
    {Bytes<int32_t>(737425), C::BlobToDate, csSuccess, "91400b00", "91400b00", 4},
    {"\x01\x02\x03\x04\x05", C::BlobToDate, csInvalidBlobValue, "cccccccc", "01020304", 4},
    {Bytes<double>(nan), C::BlobToDateTime, csInvalidDateTimeValue, test::ToHex(Bytes(nan)),
     test::ToHex(Bytes<double>(693594 * 86400000.0)), 8},
    {Bytes<double>(1e300), C::BlobToDateTime, csInvalidDateTimeValue,
     test::ToHex(Bytes<double>(1e300)), test::ToHex(Bytes<double>(693594 * 86400000.0)), 8},
    {Bytes<double>(-1.0), C::BlobToDateTime, csInvalidDateTimeValue,
     test::ToHex(Bytes<double>(-1.0)), test::ToHex(Bytes<double>(693594 * 86400000.0)), 8},
    {Bytes<double>(-0.5), C::BlobToDateTime, csSuccess, test::ToHex(Bytes<double>(-0.5)),
     test::ToHex(Bytes<double>(-0.5)), 8},
    {"\x01", C::BlobToDateTime, csInvalidBlobValue, std::string(16, 'c'),
     test::ToHex(Bytes<double>(693594 * 86400000.0)), 8},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message() << C::ProcedureName(c.Proc) << " " << test::ToHex(c.Content)
                                      << (ignore ? " ignored" : ""));
      TBlobSlot slot(c.Content);
      uint8_t dest[40];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = &slot.Blob;
      info.Dest = dest;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(c.Proc(info), c.Status);
      EXPECT_EQ(test::ToHex(dest, c.Shown), ignore ? c.Ignored : c.Plain);
      EXPECT_EQ(test::ToHex(dest + c.Shown, 40 - c.Shown), cc.substr(0, 2 * (40 - c.Shown)));
    }
  }
}

TEST(BlobSources, TimeStamps) {
  const TSQLTimeStamp good{2020, 2, 29, 10, 0, 0, 5};
  const TSQLTimeStamp bad{2020, 13, 1, 0, 0, 0, 0};
  const TSQLTimeStamp zero = DateTimeToSQLTimeStamp(0);
  TSQLTimeStampOffset badZone{2020, 2, 29, 10, 0, 0, 5, 1, 75};
  for (const bool ignore : {false, true}) {
    TSQLTimeStampOffset dest;
    TConvertInfo info;
    info.Dest = &dest;
    info.IgnoreConvertErrors = ignore;
    {
      TBlobSlot slot(Bytes(good));
      info.Source = &slot.Blob;
      std::memset(&dest, 0xCC, sizeof dest);
      EXPECT_EQ(C::BlobToSQLTimeStamp(info), csSuccess);
      EXPECT_EQ(std::memcmp(&dest, &good, 16), 0);
    }
    {
      TBlobSlot slot(Bytes(bad));
      info.Source = &slot.Blob;
      std::memset(&dest, 0xCC, sizeof dest);
      EXPECT_EQ(C::BlobToSQLTimeStamp(info), csInvalidSQLTimeStampValue);
      if (ignore)
        EXPECT_EQ(std::memcmp(&dest, &zero, 16), 0);
      else
        EXPECT_EQ(dest.Year, 0xCCCC);
    }
    {
      TBlobSlot slot(Bytes(badZone));
      info.Source = &slot.Blob;
      std::memset(&dest, 0xCC, sizeof dest);
      EXPECT_EQ(C::BlobToSQLTimeStampOffset(info), csInvalidSQLTimeStampValue);
      EXPECT_EQ(dest.TimeZoneMinute, ignore ? 0 : static_cast<int16_t>(0xCCCC));
    }
    {
      // A wrong size is reported before the check.
      TBlobSlot slot(Bytes(good).substr(0, 6));
      info.Source = &slot.Blob;
      std::memset(&dest, 0xCC, sizeof dest);
      EXPECT_EQ(C::BlobToSQLTimeStamp(info), csInvalidBlobValue);
      EXPECT_EQ(dest.Year, ignore ? 2020 : 0xCCCC);
    }
  }
}

TEST(BlobSources, BytesAndVariants) {
  TStringHeap heap;
  TBlobSlot slot("0123456789");
  for (const bool ignore : {false, true}) {
    uint8_t dest[16];
    std::memset(dest, 0xCC, sizeof dest);
    TConvertInfo info;
    info.Source = &slot.Blob;
    info.Dest = dest;
    info.DestLen = 4;
    info.IgnoreConvertErrors = ignore;
    EXPECT_EQ(C::BlobToVarBytes(info), csBinaryTruncated);
    EXPECT_EQ(info.SourceLen, 10);
    if (ignore) {
      EXPECT_EQ(test::ToHex(dest, 7), "040030313233cc");
      EXPECT_EQ(info.DestLen, 4);
    } else {
      EXPECT_EQ(test::ToHex(dest, 6), "cccccccccccc");
    }
  }
  // ExtBytes at DestOffset 3 keeps the old block's first three bytes.
  char* old = static_cast<char*>(heap.NewBuf(4));
  std::memcpy(old, "abc", 4);
  void* block = old;
  TConvertInfo ext;
  ext.StringHeap = &heap;
  ext.Source = &slot.Blob;
  ext.SourceOffset = 8;
  ext.Dest = &block;
  ext.DestOffset = 3;
  ext.DestLen = 100;
  EXPECT_EQ(C::BlobToExtBytes(ext), csSuccess);
  EXPECT_EQ(std::string(static_cast<const char*>(block), 5), "abc89");
  EXPECT_EQ(ext.DestLen, 5);
  // An offset past the content copies nothing.
  uint8_t dest[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  TConvertInfo past;
  past.Source = &slot.Blob;
  past.SourceOffset = 12;
  past.Dest = dest;
  past.DestLen = 4;
  past.IgnoreConvertErrors = true;
  C::BlobToBytes(past);
  EXPECT_EQ(test::ToHex(dest, 4), "cccccccc");
  EXPECT_GE(past.DestLen, 0);

  TVariantObject* object = new TVariantObject();
  TConvertInfo var;
  var.Source = &slot.Blob;
  var.Dest = &object;
  var.SourceOffset = 7;
  EXPECT_EQ(C::BlobToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), varByteArray);
  EXPECT_EQ(var.SourceLen, 3);
  EXPECT_EQ(std::memcmp(object->Value.ArrayData(), "789", 3), 0);
  for (const int32_t offset : {10, 11}) {
    var.SourceOffset = offset;
    EXPECT_EQ(C::BlobToVariant(var), csSuccess);
    EXPECT_EQ(object->Value.VarType(), varByteArray);
    EXPECT_EQ(object->Value.ArrayHighBound(1) - object->Value.ArrayLowBound(1) + 1, 0);
    EXPECT_EQ(var.SourceLen, 0);
  }
  object->Release();
}

TEST(BlobSources, TextAndMemoValues) {
  TStringHeap heap;
  // A UTF-8 memo of two characters, one of two bytes.
  TBlobSlot memo(
      "\xc3\xa9"
      "a");
  char16_t wide[8] = {};
  char narrow[8] = {};
  TConvertInfo info;
  info.Source = &memo.Blob;
  info.Dest = wide;
  info.DestLen = 8;
  EXPECT_EQ(C::MemoToWideString(info), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"\u00e9a");
  info.Dest = narrow;
  info.DestLen = 8;
  EXPECT_EQ(C::BlobToString(info), csSuccess);  // serves Memo too
  EXPECT_EQ(std::string(narrow),
            "\xc3\xa9"
            "a");

  // A 5-byte blob as UTF-16: two characters, the odd byte ignored.
  TBlobSlot five(std::string_view("a\0b\0c", 5));
  std::memset(wide, 0, sizeof wide);
  info.Source = &five.Blob;
  info.Dest = wide;
  info.DestLen = 8;
  EXPECT_EQ(C::BlobToWideString(info), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"ab");

  // Memo text read as the String source reads it.
  TBlobSlot number(" 42 ");
  int16_t i16 = 0;
  int64_t bcd = 0;
  TConvertInfo n;
  n.Source = &number.Blob;
  n.Dest = &i16;
  EXPECT_EQ(C::MemoToInt16(n), csSuccess);
  EXPECT_EQ(i16, 42);
  n.Dest = &bcd;
  EXPECT_EQ(C::MemoToBCD(n), csSuccess);
  EXPECT_EQ(bcd, 420000);
  n.SourceOffset = 2;  // "2 "
  EXPECT_EQ(C::MemoToBCD(n), csSuccess);
  EXPECT_EQ(bcd, 20000);

  // Memo -> WideMemo -> Memo: the same reference; the WideMemo slot still reads as text and
  // numbers by the blob's real (8-bit) kind.
  TBlob* wideSlot = nullptr;
  TBlob* back = nullptr;
  TConvertInfo ref;
  ref.Source = &number.Blob;
  ref.Dest = &wideSlot;
  EXPECT_EQ(C::BlobToBlob(ref), csSuccess);
  ref.Source = &wideSlot;
  ref.Dest = &back;
  EXPECT_EQ(C::BlobToBlob(ref), csSuccess);
  EXPECT_EQ(back, number.Blob);
  TConvertInfo asWide;
  asWide.Source = &wideSlot;
  asWide.Dest = wide;
  asWide.DestLen = 8;
  EXPECT_EQ(C::WideMemoToWideString(asWide), csSuccess);
  EXPECT_EQ(std::u16string(wide), u" 42 ");
  int32_t i32 = 0;
  TConvertInfo asNumber;
  asNumber.Source = &wideSlot;
  asNumber.Dest = &i32;
  EXPECT_EQ(C::WideMemoToInt32(asNumber), csSuccess);
  EXPECT_EQ(i32, 42);

  // A WideMemo to 8-bit text, from the converted text's offset.
  const std::u16string units = u"\u00fcber";
  TBlobSlot wm(std::string_view(reinterpret_cast<const char*>(units.data()), 8), true);
  std::memset(narrow, 0, sizeof narrow);
  TConvertInfo t;
  t.Source = &wm.Blob;
  t.SourceOffset = 2;
  t.Dest = narrow;
  t.DestLen = 8;
  EXPECT_EQ(C::WideMemoToString(t), csSuccess);
  EXPECT_EQ(std::string(narrow), "ber");
  EXPECT_EQ(t.SourceLen, 3);

  // No blob in the slot is a programming error.
  TBlob* none = nullptr;
  TConvertInfo missing;
  missing.Source = &none;
  missing.Dest = &i32;
  EXPECT_THROW(C::BlobToInt32(missing), EAssertionFailed);
  EXPECT_THROW(C::MemoToInt32(missing), EAssertionFailed);
}

}  // namespace
}  // namespace tvx
