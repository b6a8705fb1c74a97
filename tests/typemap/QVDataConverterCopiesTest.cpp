// Buffer, blob and GUID copies of the converter helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

using C = TDataConverters;

// A record slot holding a heap block, released with the heap.
struct THeapSlot {
  TStringHeap Heap;
  void* Block = nullptr;
  // The copy helpers take the address of the pointer, not the block itself, so that they can put
  // another block in its place.
  void* Slot() { return &Block; }
  std::string Text(size_t Len) const { return std::string(static_cast<const char*>(Block), Len); }
  // The body runs before the members are destroyed, so Heap still exists when the block is given
  // back.
  ~THeapSlot() {
    if (Block) Heap.DisposeBuf(Block);
  }
};

// A record slot holding a blob.
struct TBlobSlot {
  TBlob* Blob;
  explicit TBlobSlot(bool Unicode = false) : Blob(new TBlob(Unicode)) {}
  // Pairs with the new in the constructor: a blob is let go through Release, not delete.
  ~TBlobSlot() { Blob->Release(); }
  void* Slot() { return &Blob; }
  std::string Content() { return Blob->GetAsString(); }
};

// Lengths go in and come back changed. The source length returned is the given or measured length
// less the offset, even when that makes no sense as a count: 6 - 8 gives -2 and 6 - (-3) gives 9.
TEST(TextCopies, CopyToString) {
  struct Case {
    int32_t SourceOffset, SourceLen, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    // OutDestLen is the end of the text in the buffer, offset included: four characters written at
    // offset 1 give 5. In the truncated rows it stays at the room passed in.
    int32_t OutSourceLen, OutDestLen;
    // Each literal spells out eight characters, since the comparison also covers what lies behind
    // the terminator. In "abcd\0###" the room of 4 is filled with text and the terminator comes on
    // top of it.
    const char* Dest;  // the buffer's first 8 characters afterwards
  };
  const Case cases[] = {
      {0, 6, 0, 4, false, csStringTruncated, 6, 4, "########"},
      {0, 6, 0, 4, true, csStringTruncated, 6, 4, "abcd\0###"},
      {0, -1, 0, 10, false, csSuccess, 6, 6, "abcdef\0#"},  // measured to the zero byte
      {2, 6, 1, 10, false, csSuccess, 4, 5, "#cdef\0##"},
      {8, 6, 0, 10, true, csSuccess, -2, 0, "########"},           // offset beyond the source
      {0, 6, 12, 10, true, csStringTruncated, 6, 10, "########"},  // beyond the room
      {-3, 6, 0, 10, true, csSuccess, 9, 0, "########"},           // negative offset: nothing read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.SourceOffset << " " << c.SourceLen << " " << c.DestOffset
                                    << " " << c.DestLen << " " << c.Ignore);
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    int32_t sourceLen = c.SourceLen, destLen = c.DestLen;
    EXPECT_EQ(
        C::CopyToString("abcdef", c.SourceOffset, sourceLen, dest, c.DestOffset, destLen, c.Ignore),
        c.Status);
    EXPECT_EQ(sourceLen, c.OutSourceLen);
    EXPECT_EQ(destLen, c.OutDestLen);
    EXPECT_EQ(std::string(dest, 8), std::string(c.Dest, 8));
  }
  char16_t wide[8];
  // A room of 7 leaves the eighth element of wide for the terminator, which is not counted in the
  // room.
  int32_t sourceLen = -1, destLen = 7;
  EXPECT_EQ(C::CopyToWideString(u"h\u00e9llo", 0, sourceLen, wide, 0, destLen, false), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"h\u00e9llo");
  EXPECT_EQ(destLen, 5);
}

// A destination offset keeps that many characters of the old block and puts the new text behind
// them: offset 3 keeps "xyz", and three new characters make destLen 6.
TEST(TextCopies, HeapTextKeepsThePrefix) {
  THeapSlot s;
  s.Block = s.Heap.AllocStr("xyzOLD");
  int32_t sourceLen = 3, destLen = 20;
  EXPECT_EQ(C::CopyToExtString(&s.Heap, "abc", 0, sourceLen, s.Slot(), 3, destLen, false),
            csSuccess);
  EXPECT_EQ(destLen, 6);
  EXPECT_STREQ(static_cast<const char*>(s.Block), "xyzabc");
  // Truncated without IgnoreErrors: the block stays as it was.
  void* before = s.Block;
  sourceLen = 10;
  destLen = 4;
  EXPECT_EQ(C::CopyToExtString(&s.Heap, "0123456789", 0, sourceLen, s.Slot(), 0, destLen, false),
            csStringTruncated);
  // The same address shows that the failed copy did not swap the block for a new one.
  EXPECT_EQ(s.Block, before);
  // A prefix longer than the old block is zero-filled, not read past it.
  THeapSlot t;
  t.Block = t.Heap.AllocStr("ab");
  // One character goes to offset 40 of a text that is two long, so the positions from the end of
  // "ab" up to 39 have to be filled with zeros.
  sourceLen = 1;
  destLen = 100;
  EXPECT_EQ(C::CopyToExtString(&t.Heap, "Z", 0, sourceLen, t.Slot(), 40, destLen, false),
            csSuccess);
  EXPECT_EQ(t.Text(2), "ab");
  EXPECT_EQ(static_cast<const char*>(t.Block)[40], 'Z');
  EXPECT_EQ(static_cast<const char*>(t.Block)[39], 0);
  // UTF-16 on the heap.
  THeapSlot w;
  sourceLen = -1;
  destLen = 10;
  EXPECT_EQ(C::CopyToExtWideString(&w.Heap, u"abc", 0, sourceLen, w.Slot(), 0, destLen, false),
            csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(w.Block)), u"abc");
}

TEST(ByteCopies, Forms) {
  const uint8_t src[5] = {1, 2, 3, 4, 5};
  uint8_t var[16] = {};
  int32_t sourceLen = 5, destLen = 10;
  EXPECT_EQ(C::CopyToVarBytes(src, 0, sourceLen, var, 0, destLen, false), csSuccess);
  EXPECT_EQ(LoadAt<uint16_t>(var, 0), 5);
  // destLen counts data bytes and leaves out the two-byte length word, which is why the fifth byte
  // is found at 2 + 4.
  EXPECT_EQ(destLen, 5);
  EXPECT_EQ(var[2 + 4], 5);
  // With errors ignored, three of the five bytes are kept and the length word says 3, not 5. The
  // check after the next call depends on that 3.
  EXPECT_EQ(C::CopyToVarBytes(src, 5, var, 3, true), csBinaryTruncated);
  EXPECT_EQ(LoadAt<uint16_t>(var, 0), 3);
  // An offset beyond the source never makes the length word negative.
  sourceLen = 5;
  destLen = 10;
  EXPECT_EQ(C::CopyToVarBytes(src, 9, sourceLen, var, 2, destLen, true), csSuccess);
  // Nothing is added, so destLen is just the destination offset, 2. It is not stored as the length
  // word.
  EXPECT_EQ(destLen, 2);
  EXPECT_EQ(LoadAt<uint16_t>(var, 0), 3);  // untouched

  THeapSlot h;
  destLen = 8;
  EXPECT_EQ(C::CopyToExtBytes(&h.Heap, src, 5, h.Slot(), destLen, false), csSuccess);
  EXPECT_EQ(destLen, 5);
  EXPECT_EQ(test::ToHex(h.Block, 5), "0102030405");
  THeapSlot hv;
  EXPECT_EQ(C::CopyToExtVarBytes(&hv.Heap, src, 5, hv.Slot(), 8, false), csSuccess);
  EXPECT_EQ(LoadAt<uint16_t>(hv.Block, 0), 5);
  EXPECT_EQ(test::ToHex(static_cast<uint8_t*>(hv.Block) + 2, 5), "0102030405");
  // Writes 4 and 5 at data offset 3 of the value from the call before. The word becomes 3 + 2 = 5,
  // and bytes 1 to 3 must survive for the image to come out the same.
  sourceLen = 2;
  destLen = 8;
  EXPECT_EQ(C::CopyToExtVarBytes(&hv.Heap, src + 3, 0, sourceLen, hv.Slot(), 3, destLen, false),
            csSuccess);
  EXPECT_EQ(LoadAt<uint16_t>(hv.Block, 0), 5);
  EXPECT_EQ(test::ToHex(static_cast<uint8_t*>(hv.Block) + 2, 5), "0102030405");

  uint8_t fixed[4] = {9, 9, 9, 9};
  EXPECT_EQ(C::CopyFixedBytes(src, 5, fixed, 4, false), csInvalidBinaryValue);
  EXPECT_EQ(fixed[0], 9);
  // A size that does not match is reported even when errors are ignored, but then the first four
  // bytes are copied.
  EXPECT_EQ(C::CopyFixedBytes(src, 5, fixed, 4, true), csInvalidBinaryValue);
  EXPECT_EQ(test::ToHex(fixed, 4), "01020304");
  uint8_t vb[6] = {2, 0, 7, 8};
  EXPECT_EQ(C::VarBytesToFixedBytes(vb, fixed, 2, false), csSuccess);
  // Two bytes are replaced and the last two still come from the copy before, so the fixed size
  // limits what is written.
  EXPECT_EQ(test::ToHex(fixed, 4), "07080304");
  EXPECT_THROW(C::CopyToExtBytes(nullptr, src, 5, h.Slot(), destLen, false), EAssertionFailed);
}

TEST(BlobCopies, WriteAndRead) {
  TBlobSlot b;
  // A destLen of 0 sets no limit for a blob write; it comes back as the end of the written data.
  int32_t sourceLen = 6, destLen = 0;
  EXPECT_EQ(C::WriteBytesToBlob("abcdef", 0, sourceLen, b.Slot(), 0, destLen, false), csSuccess);
  EXPECT_EQ(destLen, 6);
  EXPECT_EQ(b.Content(), "abcdef");
  sourceLen = 2;
  destLen = 0;
  C::WriteBytesToBlob("XY", 0, sourceLen, b.Slot(), 0, destLen, false);  // offset 0 clears
  EXPECT_EQ(b.Content(), "XY");
  EXPECT_EQ(C::WriteBytesToBlob("0123456789AB", 12, b.Slot(), 0, false), csSuccess);
  sourceLen = 2;
  destLen = 0;
  // At offset 10 the first ten bytes stay and "AB" is overwritten, so destLen comes back as 10 + 2
  // = 12.
  C::WriteBytesToBlob("ZW", 0, sourceLen, b.Slot(), 10, destLen, false);  // no clear
  EXPECT_EQ(b.Content(), "0123456789ZW");
  EXPECT_EQ(destLen, 12);
  // Six bytes do not fit the room of 3. Without the flag the blob keeps its 12 bytes, so the room
  // has to be checked before offset 0 clears the content.
  sourceLen = 6;
  destLen = 3;
  EXPECT_EQ(C::WriteBytesToBlob("abcdef", 0, sourceLen, b.Slot(), 0, destLen, false),
            csBinaryTruncated);
  EXPECT_EQ(b.Blob->GetSize(), 12u);
  EXPECT_EQ(C::WriteBytesToBlob("abcdef", 6, b.Slot(), 3, true), csBinaryTruncated);
  EXPECT_EQ(b.Content(), "abc");
  sourceLen = 3;
  destLen = 0;
  EXPECT_EQ(C::WriteBytesToBlob("abc", 5, sourceLen, b.Slot(), 0, destLen, true), csSuccess);
  EXPECT_EQ(b.Content(), "abc");  // offset beyond the source: nothing written

  // Readers.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  sourceLen = 0;
  destLen = 8;
  // Reading from byte 1 of "abc" leaves two bytes, reported in sourceLen though it went in as 0.
  // They land at offset 2, so destLen becomes 4.
  EXPECT_EQ(C::ReadBlobToBytes(b.Slot(), 1, sourceLen, buf, 2, destLen, false), csSuccess);
  EXPECT_EQ(sourceLen, 2);
  EXPECT_EQ(destLen, 4);
  EXPECT_EQ(std::string(buf, 5), "##bc#");
  uint8_t vb[8] = {};
  // sourceLen still holds 2 from the read before, yet three bytes are found and cut to two, so the
  // value passed in does not limit the read.
  destLen = 2;
  EXPECT_EQ(C::ReadBlobToVarBytes(b.Slot(), 0, sourceLen, vb, 0, destLen, true), csBinaryTruncated);
  EXPECT_EQ(LoadAt<uint16_t>(vb, 0), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vb) + 2, 2), "ab");
  THeapSlot h;
  destLen = 10;
  EXPECT_EQ(C::ReadBlobToExtVarBytes(&h.Heap, b.Slot(), 0, sourceLen, h.Slot(), 0, destLen, false),
            csSuccess);
  EXPECT_EQ(LoadAt<uint16_t>(h.Block, 0), 3);
  EXPECT_EQ(std::string(static_cast<char*>(h.Block) + 2, 3), "abc");
  uint8_t fixed[4] = {9, 9, 9, 9};
  // The blob has three bytes, so a field of four is refused and left untouched, while the field of
  // three below matches exactly.
  EXPECT_EQ(C::BlobToFixedBytes(b.Slot(), fixed, 4, false), csInvalidBlobValue);
  EXPECT_EQ(fixed[0], 9);
  EXPECT_EQ(C::BlobToFixedBytes(b.Slot(), fixed, 3, false), csSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed), 3), "abc");
  EXPECT_EQ(C::BlobToFixedBytes(b.Slot(), fixed, -5, true), csInvalidBlobValue);  // no room

  std::string text;
  // The offset is passed by reference and comes back as 0, since the text already begins at the
  // byte asked for. The reads that follow rely on this and start at the front.
  int32_t sourceOffset = 1;
  EXPECT_EQ(C::ReadBlobText(b.Slot(), sourceOffset, sourceLen, 0, -1, text), csSuccess);
  EXPECT_EQ(text, "bc");
  EXPECT_EQ(sourceOffset, 0);
  EXPECT_EQ(C::ReadBlobAnsiText(b.Slot(), sourceOffset, sourceLen, 0, 2, text), csStringTruncated);
  EXPECT_EQ(text, "ab");
  // A room of 0 does not cut the text here: all three characters come back with success.
  EXPECT_EQ(C::GetBlobText(b.Slot(), sourceOffset, sourceLen, 0, 0, text, true), csSuccess);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(sourceLen, 3);
  std::u16string wide;
  // This blob was created as non-Unicode, and asking it for wide text in this way throws instead
  // of converting.
  EXPECT_THROW(C::ReadBlobWideText(b.Slot(), sourceOffset, sourceLen, 0, -1, wide, true),
               EAssertionFailed);

  // Text writers keep the blob's form.
  TBlobSlot w;
  sourceLen = 0;
  destLen = 0;
  // The slot starts out non-Unicode; this write into the empty blob makes it Unicode. destLen
  // counts characters, 2, and not the four bytes they take up.
  EXPECT_EQ(C::WriteWideTextToBlob(u"h\u00e9", 0, sourceLen, w.Slot(), 0, destLen, false, true),
            csSuccess);
  EXPECT_TRUE(w.Blob->IsUnicode());
  EXPECT_EQ(destLen, 2);
  EXPECT_THROW(C::WriteAnsiTextToBlob("x", 0, sourceLen, w.Slot(), 0, destLen, false),
               EAssertionFailed);
  EXPECT_EQ(C::ReadBlobWideText(w.Slot(), sourceOffset, sourceLen, 0, -1, wide, true), csSuccess);
  EXPECT_EQ(wide, u"h\u00e9");
  EXPECT_EQ(C::GetBlobWideText(w.Slot(), sourceOffset, sourceLen, 0, 0, wide, true), csSuccess);
  EXPECT_EQ(wide, u"h\u00e9");
  TBlob* none = nullptr;
  EXPECT_THROW(C::BlobToFixedBytes(&none, fixed, 4, false), EAssertionFailed);
}

TEST(Builders, BytesAndText) {
  struct Case {
    std::vector<uint8_t> Bytes;
    std::u16string Text;
  };
  // An odd last byte becomes a character of its own, so 0x43 gives C, and zeros at the end are
  // dropped. The length goes in as bytes and comes back as characters: 5 becomes 3.
  for (const Case& c : {Case{{0x41, 0, 0x42, 0, 0x43}, u"ABC"}, Case{{0x41, 0, 0, 0}, u"A"},
                        Case{{0x41, 0, 0}, u"A"}, Case{{}, u""}}) {
    SCOPED_TRACE(c.Bytes.size());
    int32_t len = static_cast<int32_t>(c.Bytes.size());
    // The old content shows that the text is replaced, also by an empty result.
    std::u16string text = u"old";
    C::BytesToWideText(c.Bytes.data(), len, text);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(len, static_cast<int32_t>(c.Text.size()));
  }
  const uint8_t raw[] = {'a', 'b', 0, 0};
  int32_t len = 4;
  std::string a;
  C::BytesToAnsiText(raw, len, a);
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(len, 2);
  // The length word says 3, so the zero in the middle is kept. As wide text the same bytes pair up
  // to x, and y is left over as a second character.
  const uint8_t var[] = {3, 0, 'x', 0, 'y'};
  C::VarBytesToAnsiText(var, a, len);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(a, std::string("x\0y", 3));
  std::u16string w;
  C::VarBytesToWideText(var, w, len);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(w, std::u16string(u"x") + char16_t('y'));
  // The word 0xFFFF is taken as no data at all. The array ends right behind it, so a read of even
  // one byte would leave its bounds.
  const uint8_t negative[] = {0xFF, 0xFF};
  C::VarBytesToAnsiText(negative, a, len);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(a, "");
  C::CopyAnsiText(a, "hello", 3);
  EXPECT_EQ(a, "hel");
  C::SetWideText(w, u"hello", 2);
  EXPECT_EQ(w, u"he");
}

TEST(GuidCopies, TextAndBytes) {
  struct Case {
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    const char* Stored;  // nullptr: untouched
  };
  // Blanks around the text are removed and missing braces added, while the case of the letters is
  // kept. Bad text with errors ignored is stored as the zero GUID, but the status still reports
  // it.
  const Case cases[] = {
      {" 12345678-1234-1234-1234-123456789abc ", false, csSuccess,
       "{12345678-1234-1234-1234-123456789abc}"},
      {"{12345678-1234-1234-1234-123456789ABC}", false, csSuccess,
       "{12345678-1234-1234-1234-123456789ABC}"},
      {"xyz", false, csInvalidGUIDValue, nullptr},
      {"xyz", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    char dest[40] = "untouched";
    // Both lengths go in as 0 and the valid rows still succeed, so neither acts as a limit.
    int32_t sourceLen = 0, destLen = 0;
    EXPECT_EQ(C::WriteGuidText(c.Text, sourceLen, dest, destLen, c.Ignore), c.Status);
    EXPECT_STREQ(dest, c.Stored ? c.Stored : "untouched");
  }
  const char* text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  uint8_t bytes[16] = {};
  EXPECT_EQ(C::GuidTextToBytes(text, 38, bytes, 16, false), csSuccess);
  EXPECT_EQ(test::ToHex(bytes, 16), "00112233445566778899aabbccddeeff");
  uint8_t small[8];
  std::memset(small, 0xAA, sizeof small);
  EXPECT_EQ(C::GUIDTextToBytes(text, 38, small, 8, false), csBinaryTruncated);
  EXPECT_EQ(small[0], 0xAA);
  // With errors ignored a room that is too small is filled with zeros; the first eight bytes of
  // the GUID are not kept.
  EXPECT_EQ(C::GUIDTextToBytes(text, 38, small, 8, true), csBinaryTruncated);
  EXPECT_EQ(test::ToHex(small, 8), "0000000000000000");
  // Left without a start value on purpose of the check: reading stops at the first character that
  // is no hex digit, so "0011zz" gives 00 and 11, and the other 14 bytes must be written as zeros.
  uint8_t partial[16];
  EXPECT_EQ(C::GUIDTextToBytes("0011zz", 6, partial, 16, false), csSuccess);
  EXPECT_EQ(test::ToHex(partial, 16), "00110000000000000000000000000000");

  char dest[40];
  int32_t sourceLen = 16, destLen = 0;
  EXPECT_EQ(C::BytesToGUIDText(bytes, sourceLen, dest, destLen, false), csSuccess);
  EXPECT_STREQ(dest, text);
  sourceLen = 8;
  EXPECT_EQ(C::BytesToGUIDText(bytes, sourceLen, dest, destLen, false), csInvalidGUIDValue);
  EXPECT_STREQ(dest, text);
  // Set again because the length is passed by reference. Eight bytes are half a GUID: the call
  // before left the old text alone, this one stores the zero GUID.
  sourceLen = 8;
  EXPECT_EQ(C::BytesToGUIDText(bytes, sourceLen, dest, destLen, true), csInvalidGUIDValue);
  EXPECT_STREQ(dest, "{00000000-0000-0000-0000-000000000000}");
}

TEST(VariantData, Sizes) {
  struct Case {
    Variant Value;
    // Text sizes include the terminator: "abc" takes 3 + 1 bytes, and five UTF-16 characters take
    // (5 + 1) * 2 = 12.
    int32_t Size;
    bool HasData;
  };
  // Lower and upper bound, both included, so the byte array has five elements.
  const int32_t bounds[] = {1, 5};
  const Case cases[] = {
      {Variant("abc"), 4, true},
      {Variant(u"\u00e9"), 4, true},
      {Variant(u"h\u00e9llo"), 12, true},
      {Variant::FromUString(u"ab"), 6, true},
      {Variant(int16_t{1}), 2, true},
      {Variant(int32_t{1}), 4, true},
      {Variant(1.5), 8, true},
      {Variant(true), 1, true},
      {Variant(uint8_t{1}), 1, true},
      {Variant(), 0, false},
      {Variant::Null(), 0, false},
      {VarArrayCreate(bounds, varByte), 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value.VarType());
    const void* data = nullptr;
    // Starting at -1 shows that the size is set to 0 for empty and Null values too.
    int32_t size = -1;
    EXPECT_EQ(C::GetVariantBytes(c.Value, data, size), csSuccess);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(data != nullptr, c.HasData);
  }
  const void* data = nullptr;
  int32_t size = 0;
  const Variant seven(int32_t{7});
  EXPECT_EQ(C::GetVariantData(seven, data, size), csSuccess);
  EXPECT_EQ(LoadAt<int32_t>(data, 0), 7);
  Variant s("abc");
  EXPECT_EQ(C::GetVariantData(s, data, size), csSuccess);
  EXPECT_STREQ(static_cast<const char*>(data), "abc");

  uint32_t a = 0x11223344, b = 0;
  TConvertInfo ci;
  ci.Source = &a;
  ci.Dest = &b;
  EXPECT_EQ(C::Copy2Bytes(ci), csSuccess);
  // On a little-endian machine the first two bytes are the low half, 0x3344; the upper half of b
  // keeps its zero.
  EXPECT_EQ(b, 0x3344u);
  EXPECT_EQ(C::Copy4Bytes(ci), csSuccess);
  EXPECT_EQ(b, a);
}

}  // namespace
}  // namespace tvx
