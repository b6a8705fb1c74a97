/*
 * Pins down the byte-level behaviour of a growable memory stream and of static helpers that copy,
 * convert and compare raw memory. The stream cases drive one object through writes, seeks and
 * reads, so position, size and capacity carry over from step to step and the order of calls
 * matters. The helper cases work on small local buffers, and later expectations often build on
 * bytes left by earlier calls. A range that does not fit its array must raise
 * EArgumentOutOfRangeException; a plain pointer carries no length to check against.
 */
#include "core/CLRClassesMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/TestTools.h"
#include "core/CLRClassesStream.h"
#include "core/QVFunctionsMem.h"

namespace tvx {
namespace {

TEST(MemoryStreamTest, WriteByteGrowthAndToArray) {
  MemoryStream s(0);
  std::vector<int32_t> caps;
  for (uint8_t i = 0; i < 10; ++i) {
    s.WriteByte(uint8_t(i + 1));
    if (caps.empty() || caps.back() != s.Capacity()) caps.push_back(s.Capacity());
  }
  // Growth adds half of the old capacity, rounded down, but at least one byte: 1, 2, 3, 4, then
  // 4+2=6, 6+3=9 and 9+4=13. The tenth byte finds nine full and causes the last step.
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 3, 4, 6, 9, 13}));
  EXPECT_EQ(test::ToHex(s.ToArray()), "0102030405060708090a");
  EXPECT_EQ(s.Size(), 10);
  // The buffer spans the whole capacity, while ToArray stops at the ten bytes written.
  EXPECT_EQ(s.GetBuffer().size(), 13u);
}

TEST(MemoryStreamTest, SeekClampsToTheBuffer) {
  MemoryStream s(3);
  struct TCase {
    int32_t Offset, Origin, Expected;
  };
  // Origin 0 counts from the start, 1 from the current position and 2 backwards from the end, so
  // {1, 2} gives 3 - 1 = 2. Targets outside 0..3 are clamped, not rejected. One stream serves the
  // whole table, so row order matters: {-4, 1} starts at the 2 left by the row before, {2, 1} at
  // the resulting 0.
  const TCase cases[] = {{5, 2, 0}, {1, 2, 2}, {-4, 1, 0}, {2, 1, 2}, {9, 0, 3}, {-1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Offset);
    EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Expected);
  }
}

TEST(MemoryStreamTest, ReadsAndTheirLimits) {
  MemoryStream s(0);
  const uint8_t data[] = {1, 2, 3, 4, 5};
  s.Write(data, 1, 4);
  EXPECT_EQ(test::ToHex(s.ToArray()), "02030405");
  s.Seek(1, 0);
  uint8_t out[8] = {};
  EXPECT_EQ(s.Read(out, 2, 10), 3);  // capacity 4: three bytes remain
  EXPECT_EQ(test::ToHex(out, 5), "0000030405");
  EXPECT_EQ(s.Read(out, 0, 1), 0);
  // At the end a block read can report 0 bytes, but a single-byte read has no value to return and
  // throws.
  EXPECT_THROW(s.ReadByte(), EArgumentOutOfRangeException);
  s.Seek(0, 0);
  EXPECT_EQ(s.ReadByte(), 2);
  TBytes small(2);
  // 1 + 2 exceeds the two bytes of the array. The failed call must leave the position at 1, or the
  // next read would not deliver 03 04.
  EXPECT_THROW(s.Read(small, 1, 2), EArgumentOutOfRangeException);
  EXPECT_EQ(s.Read(small, 0, 2), 2);
  EXPECT_EQ(test::ToHex(small), "0304");
  EXPECT_THROW(s.Write(small, 1, 2), EArgumentOutOfRangeException);
  // The reads above left the position at 3; cutting the stream to one byte pulls it back to the
  // new end.
  s.SetLength(1);
  EXPECT_EQ(s.Position(), 1);
  EXPECT_EQ(test::ToHex(s.ToArray()), "02");
}

TEST(MemoryStreamTest, ClearThenWriteStaysInBounds) {
  MemoryStream s(0);
  std::vector<uint8_t> block(100, 0xAB);
  s.Write(block.data(), 0, 100);
  // Clear gives up the storage together with the contents, so the next write has to allocate again
  // from capacity 0.
  s.Clear();
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  s.Write(block.data(), 0, 10);  // out of bounds if the old size were kept
  s.WriteByte(0xCD);
  EXPECT_EQ(s.ToArray().size(), 11u);
  EXPECT_EQ(s.ToArray()[10], 0xCD);
  EXPECT_GE(s.Capacity(), 11);
}

TEST(MemoryStreamTest, WritesFromItsOwnBuffer) {
  MemoryStream s(0);
  const uint8_t data[] = {1, 2, 3, 4};
  s.Write(data, 0, 4);
  // Growing moves the buffer the bytes come from; overlapping ranges copy as through a
  // temporary.
  s.Write(s.GetBuffer().data(), 0, 4);
  EXPECT_EQ(test::ToHex(s.ToArray()), "0102030401020304");
  s.Seek(1, 0);
  // Source bytes 0 to 2 overlap target bytes 1 to 3. A simple forward byte loop would smear the
  // first byte into 01 01 01 01.
  s.Write(s.GetBuffer().data(), 0, 3);
  EXPECT_EQ(test::ToHex(TBytes(s.GetBuffer().begin(), s.GetBuffer().begin() + 8)),
            "0101020301020304");
}

TEST(MarshalTest, ReadsWritesAndCopies) {
  uint8_t buf[16] = {};
  Marshal::WriteInt32(buf, 4, int32_t(0x11223344));
  EXPECT_EQ(test::ToHex(buf, 8), "0000000044332211");
  buf[0] = 0xFF;
  EXPECT_EQ(Marshal::ReadByte(buf), 255);
  EXPECT_EQ(Marshal::ReadSByte(buf), -1);
  Marshal::WriteInt16(buf + 1, int16_t(-2));  // unaligned
  EXPECT_EQ(Marshal::ReadInt16(buf, 1), -2);
  EXPECT_EQ(Marshal::ReadUInt16(buf, 1), 0xFFFE);
  Marshal::WriteInt64(buf, 8, int64_t(-5));
  EXPECT_EQ(Marshal::ReadInt64(buf, 8), -5);
  Marshal::WriteDouble(buf, 3, 1.5);
  EXPECT_EQ(Marshal::ReadDouble(buf, 3), 1.5);

  TBytes src = {1, 2, 3, 4, 5};
  uint8_t dst[4] = {9, 9, 9, 9};
  // Arguments are source, start index, destination and length. Length 0 must leave the destination
  // alone.
  Marshal::CopyBytesToPointer(src, 2, dst, 0);
  EXPECT_EQ(test::ToHex(dst, 4), "09090909");
  Marshal::CopyBytesToPointer(src, 2, dst, 3);
  EXPECT_EQ(test::ToHex(dst, 4), "03040509");
  // Start 3 plus length 3 is 6, one more than the five source bytes.
  EXPECT_THROW(Marshal::CopyBytesToPointer(src, 3, dst, 3), EArgumentOutOfRangeException);
  TBytes back(3);
  Marshal::CopyPointerToBytes(dst, back, 1, 2);
  EXPECT_EQ(test::ToHex(back), "000304");
  EXPECT_THROW(Marshal::CopyPointerToBytes(dst, back, 2, 2), EArgumentOutOfRangeException);

  std::string empty;
  const char* p = Marshal::StringToHGlobalAnsi(empty);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, '\0');
  std::string text = "abc";
  // The result is the string's own storage, not a copy, so it stays valid only while that string
  // lives unchanged.
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(text), text.c_str());
  Marshal::FreeStringPointer(p);
  EXPECT_EQ(Marshal::PtrToStringAnsi("ab\0cd"), "ab");
  // With a count, that many characters are taken; without one, the text ends at the first
  // terminator.
  EXPECT_EQ(Marshal::PtrToStringAnsi("abcd", 3), "abc");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
  EXPECT_EQ(Marshal::PtrToStringUni(u"xy\0z"), u"xy");
  EXPECT_EQ(Marshal::PtrToStringUni(u"xyz", 2), u"xy");

  void* block = Marshal::AllocMem(8);
  Marshal::WriteInt64(block, 0, 42);
  // The block may move, so the returned pointer has to replace the old one; the first eight bytes
  // survive the resize.
  block = Marshal::ReallocMem(block, 64);
  EXPECT_EQ(Marshal::ReadInt64(block), 42);
  Marshal::FreeMem(block);
  Marshal::FreeMem(nullptr);
}

TEST(MarshalTest, ReferenceCountsOfCountedObjects) {
  // The object lives on the stack and Release only counts, so the test can read Refs after every
  // call. The count runs 1, 2, 3, 2, 1.
  struct TCounted {
    int Refs = 1;
    void AddRef() { ++Refs; }
    void Release() { --Refs; }
  } obj;
  EXPECT_EQ(Marshal::GetIUnknownForObject(&obj), &obj);
  EXPECT_EQ(obj.Refs, 2);
  Marshal::AddRef(&obj);
  Marshal::Release(&obj);
  Marshal::Release(&obj);
  EXPECT_EQ(obj.Refs, 1);
  EXPECT_EQ(Marshal::GetIUnknownForObject(static_cast<TCounted*>(nullptr)), nullptr);
  Marshal::Release(static_cast<TCounted*>(nullptr));
}

TEST(BufferTest, BlockCopyChecksArrayRangesAndHandlesOverlap) {
  TBytes a = {1, 2, 3, 4, 5, 6};
  Buffer::BlockCopy(a, 0, a, 2, 4);  // overlapping: as through a temporary
  EXPECT_EQ(test::ToHex(a), "010201020304");
  TBytes dst(3);
  struct TCase {
    int32_t SrcOffset, DstOffset, Count;
  };
  // In order: target too short, source end passed (5 + 2 > 6), negative source, target end passed
  // (3 + 1 > 3), negative target, source start behind the end.
  const TCase bad[] = {{0, 0, 4}, {5, 0, 2}, {-1, 0, 1}, {0, 3, 1}, {0, -1, 1}, {7, 0, 1}};
  for (const auto& c : bad) {
    SCOPED_TRACE(testing::Message() << c.SrcOffset << "," << c.DstOffset << "," << c.Count);
    EXPECT_THROW(Buffer::BlockCopy(a, c.SrcOffset, dst, c.DstOffset, c.Count),
                 EArgumentOutOfRangeException);
  }
  // The ranges are checked before any byte moves, so the failed copies leave the target untouched.
  EXPECT_EQ(test::ToHex(dst), "000000");
  EXPECT_THROW(Buffer::BlockCopyArrayToPointer(a, 3, dst.data(), 0, 4),
               EArgumentOutOfRangeException);
  EXPECT_EQ(test::ToHex(dst), "000000");
  Buffer::BlockCopy(a, 4, dst, 1, 2);
  // Count 0 returns before the range checks, so even offsets of 9 pass.
  Buffer::BlockCopy(a, 9, dst, 9, 0);  // nothing to copy
  EXPECT_EQ(test::ToHex(dst), "000304");
  uint8_t raw[4] = {};
  Buffer::BlockCopyBytesToPointer(a, 1, raw, 1, 3);
  EXPECT_EQ(test::ToHex(raw, 4), "00020102");
  EXPECT_THROW(Buffer::BlockCopyPointerToBytes(raw, 0, dst, 1, 3), EArgumentOutOfRangeException);
  Buffer::BlockCopyPointerToArray(raw, 2, dst, 0, 2);
  EXPECT_EQ(test::ToHex(dst), "010204");
  // Pointer copies must handle overlap too: 00 02 01 shifts up by one and gives 00 00 02 01.
  Buffer::BlockCopyPointer(raw, 0, raw, 1, 3);
  EXPECT_EQ(test::ToHex(raw, 4), "00000201");
  EXPECT_EQ(Buffer::GetByte(a, 5), 4);
  Buffer::SetByte(dst, 2, 7);
  EXPECT_EQ(dst[2], 7);
  EXPECT_THROW(Buffer::GetByte(a, 6), EArgumentOutOfRangeException);
  EXPECT_THROW(Buffer::SetByte(dst, -1, 0), EArgumentOutOfRangeException);
}

TEST(BitConverterTest, LittleEndianBytesAndBack) {
  EXPECT_TRUE(BitConverter::IsLittleEndian);
  EXPECT_EQ(test::ToHex(BitConverter::GetBytes(1)), "01000000");
  EXPECT_EQ(test::ToHex(BitConverter::GetBytes(uint16_t(0x1234))), "3412");
  EXPECT_EQ(test::ToHex(BitConverter::GetBytes(int64_t(-2))), "feffffffffffffff");
  EXPECT_EQ(test::ToHex(BitConverter::GetBytes(1.0)), "000000000000f03f");
  EXPECT_EQ(test::ToHex(BitConverter::GetBytes(1.0f)), "0000803f");
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), 0x3FF0000000000000);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x4000000000000000), 2.0);
  TBytes b = {0xFF, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0xF0, 0x3F};
  EXPECT_EQ(BitConverter::ToUInt16(b, 0), 0x01FF);
  EXPECT_EQ(BitConverter::ToInt16(b.data(), 0), 0x01FF);
  // Offset 1 is unaligned; bytes 01 00 00 80 are read lowest first, giving 80000001.
  EXPECT_EQ(BitConverter::ToInt32(b, 1), int32_t(0x80000001));
  EXPECT_EQ(BitConverter::ToUInt32(b.data(), 1), 0x80000001u);
  EXPECT_EQ(BitConverter::ToDouble(b, 1), BitConverter::Int64BitsToDouble(0x3FF0000080000001));
  EXPECT_THROW(BitConverter::ToInt64(b, 2), EArgumentOutOfRangeException);
  EXPECT_THROW(BitConverter::ToInt32(b, -1), EArgumentOutOfRangeException);
  EXPECT_EQ(QVBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(QVBitConverter::Int32BitsToSingle(0x40000000), 2.0f);
  // 1.0 as an 80-bit extended value: mantissa 8000000000000000, exponent 3FFF.
  EXPECT_EQ(test::ToHex(QVBitConverter::ExtendedToBytes(1.0L)), "0000000000000080ff3f");
  // 2.5 is 1.25 times 2 to the power 1: mantissa A000000000000000, exponent 4000, and the sign bit
  // turns that into C000. Only the ten value bytes appear, without the padding of long double.
  EXPECT_EQ(test::ToHex(QVBitConverter::ExtendedToBytes(-2.5L)), "00000000000000a000c0");
  EXPECT_EQ(QVBitConverter::BytesToExtended(QVBitConverter::ExtendedToBytes(-2.5L)), -2.5L);
  EXPECT_THROW(QVBitConverter::BytesToExtended(TBytes(9)), EArgumentOutOfRangeException);
}

TEST(PointerHelpers, ArithmeticAndComparison) {
  uint8_t buf[16];
  EXPECT_EQ(PtrOffset(buf, 5), buf + 5);
  EXPECT_EQ(PtrOffset(static_cast<void*>(buf + 5), -3), buf + 2);
  EXPECT_EQ(PtrSubtract(buf + 9, buf + 2), 7);
  EXPECT_EQ(PtrSubtract(buf, buf + 2), -2);
  EXPECT_EQ(PtrCompare(buf, buf + 1), -1);
  EXPECT_EQ(PtrCompare(buf + 1, buf), 1);
  EXPECT_EQ(PtrCompare(buf, buf), 0);
  // Both sides are base plus offset: buf + 4 against buf + 2 + 2.
  EXPECT_EQ(PtrCompareAt(buf, 4, buf + 2, 2), 0);
  EXPECT_EQ(PtrCompareAt(buf, 5, buf + 2, 2), 1);
  EXPECT_EQ(ReverseBytes32(0x11223344u), 0x44332211u);
  const uint8_t x[] = {1, 2, 3}, y[] = {1, 5, 0};
  EXPECT_EQ(MemCompare(x, y, 1), 0);
  // The result is the difference of the first unequal bytes, 2 - 5 = -3, not just a sign; the
  // third bytes no longer count.
  EXPECT_EQ(MemCompare(x, y, 3), -3);
  EXPECT_EQ(MemCompare(y, x, 3), 3);
  TBytes be = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(ReadInt64BE(be, 1), 0x0102030405060708);
  // Eight bytes from offset 2 would end at 10, but the array holds nine.
  EXPECT_THROW(ReadInt64BE(be, 2), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace tvx
