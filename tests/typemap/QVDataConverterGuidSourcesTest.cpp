// Converters from the GUID text to text and byte destinations: bytes in text order, the
// truncation and invalid-text statuses with and without IgnoreConvertErrors, heap blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/TestTools.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

constexpr const char* cGuid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
const std::string cGuidHex = "00112233445566778899aabbccddeeff";

// Each case runs without and with IgnoreConvertErrors. Plain and Ignored give the hex of the whole
// 18-byte destination for the two runs, so a byte written outside the expected range fails the
// case as surely as a wrong value.
TEST(GuidSources, ToBytesAndVarBytes) {
  // cc16 is the hex of 16 bytes that still hold the 0xCC fill, and zero16 that of 16 cleared
  // bytes.
  const std::string cc16(32, 'c'), zero16(32, '0');
  // clang-format off
  const struct {
    const char* Text; int32_t SourceLen; TConvertProcedure Proc; int32_t DestLen;
    TConvertStatus Status; std::string Plain, Ignored; int32_t OutLen;
  } cases[] = {
    {cGuid, 38, C::GuidToBytes, 16, csSuccess, cGuidHex + "cccc", cGuidHex + "cccc", 16},
    {cGuid, -1, C::GuidToBytes, 16, csSuccess, cGuidHex + "cccc", cGuidHex + "cccc", 16},
    {"00112233-4455-6677-8899-aabbccddeeff", 36, C::GuidToBytes, 16, csSuccess,
     cGuidHex + "cccc", cGuidHex + "cccc", 16},
    {"", 0, C::GuidToBytes, 16, csSuccess, zero16 + "cccc", zero16 + "cccc", 16},
    // Room below 16: nothing, or DestLen zero bytes under Ignore.
    {cGuid, 38, C::GuidToBytes, 8, csBinaryTruncated, cc16 + "cccc",
     std::string(16, '0') + std::string(20, 'c'), 16},
    // A non-hex fifth character decodes two bytes only: no GUID.
    {"{0011x233-4455-6677-8899-AABBCCDDEEFF}", 38, C::GuidToBytes, 16, csInvalidGUIDValue,
     cc16 + "cccc", "0011" + std::string(28, '0') + "cccc", 16},
    {"{0011", 5, C::GuidToBytes, 16, csInvalidGUIDValue, cc16 + "cccc",
     "0011" + std::string(28, '0') + "cccc", 16},
    {cGuid, 38, C::GuidToVarBytes, 16, csSuccess, "1000" + cGuidHex, "1000" + cGuidHex, 16},
    // The count is 0 after every failure.
    {cGuid, 38, C::GuidToVarBytes, 8, csBinaryTruncated, "0000" + cc16,
     "0000" + std::string(16, '0') + std::string(16, 'c'), 0},
    {"{0011x233-4455-6677-8899-AABBCCDDEEFF}", 38, C::GuidToVarBytes, 16, csInvalidGUIDValue,
     "0000" + cc16, "00000011" + std::string(28, '0'), 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message() << C::ProcedureName(c.Proc) << " \"" << c.Text << "\" "
                                      << c.DestLen << (ignore ? " ignored" : ""));
      // Two bytes more than a GUID. For GuidToBytes they are a guard behind the data; for
      // GuidToVarBytes they take the leading count, stored low byte first, so 16 shows as "1000".
      uint8_t dest[18];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = c.Text;
      info.SourceLen = c.SourceLen;
      info.Dest = dest;
      info.DestLen = c.DestLen;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(c.Proc(info), c.Status);
      EXPECT_EQ(test::ToHex(dest, sizeof dest), ignore ? c.Ignored : c.Plain);
      EXPECT_EQ(info.DestLen, c.DestLen);
      // The converter answers the byte count in SourceLen and leaves DestLen alone. GuidToBytes
      // answers 16 even after a failure, whereas GuidToVarBytes answers 0, in step with its stored
      // count.
      EXPECT_EQ(info.SourceLen, c.OutLen);
    }
  }
}

TEST(GuidSources, ToHeapBytes) {
  TStringHeap heap;
  for (const bool var : {false, true}) {
    SCOPED_TRACE(var ? "ExtVarBytes" : "ExtBytes");
    const TConvertProcedure proc = var ? C::GuidToExtVarBytes : C::GuidToExtBytes;
    // The Var form has a two-byte count at the start of the block, so kept and new data both begin
    // two bytes later.
    const int32_t lead = var ? 2 : 0;
    // Two bytes kept from the old block at DestOffset 2.
    uint8_t* old = static_cast<uint8_t*>(heap.NewBuf(8));
    std::memcpy(old + lead, "\xAB\xCD", 2);
    void* slot = old;
    TConvertInfo info;
    info.StringHeap = &heap;
    info.Source = cGuid;
    info.SourceLen = -1;
    info.Dest = &slot;
    info.DestOffset = 2;
    info.DestLen = 100;
    ASSERT_EQ(proc(info), csSuccess);
    // The two kept bytes count here: 2 + 16 = 18. SourceLen reports the 16 new bytes alone.
    EXPECT_EQ(info.DestLen, 18);
    EXPECT_EQ(info.SourceLen, 16);
    const auto* block = static_cast<const uint8_t*>(slot);
    EXPECT_EQ(test::ToHex(block + lead, 18), "abcd" + cGuidHex);
    if (var) {
      // The stored count covers the kept bytes too: 18 is 0x12, low byte first.
      EXPECT_EQ(test::ToHex(block, 2), "1200");
    }

    // Too little room: nothing without Ignore, the bytes that fit with it.
    info.SourceLen = -1;  // the call above answered 16
    // Ten bytes are fewer than the 16 of a GUID. The pointer in slot is saved to show that a
    // failed call does not put another block in its place.
    info.DestLen = 10;
    void* before = slot;
    EXPECT_EQ(proc(info), csBinaryTruncated);
    EXPECT_EQ(slot, before);
    // An undecodable text: nothing without Ignore.
    info.Source = "{zz}";
    info.SourceLen = -1;
    info.DestLen = 100;
    EXPECT_EQ(proc(info), csInvalidGUIDValue);
    EXPECT_EQ(slot, before);
    info.IgnoreConvertErrors = true;
    info.SourceLen = -1;
    EXPECT_EQ(proc(info), csInvalidGUIDValue);
    EXPECT_EQ(info.DestLen, 18);
    // With errors ignored, the 16 bytes behind the kept ones are cleared, and the length is 18 as
    // after a success. The status still reports the invalid text.
    EXPECT_EQ(test::ToHex(static_cast<const uint8_t*>(slot) + lead + 2, 16), std::string(32, '0'));
  }
}

TEST(GuidSources, ToText) {
  TStringHeap heap;
  // clang-format off
  const struct {
    TConvertProcedure Proc; int32_t SourceLen, SourceOffset, DestLen; TConvertStatus Status;
    std::string Text;  // written, as 8-bit text
  } cases[] = {
    {C::GuidToString, 38, 0, 38, csSuccess, cGuid},
    {C::GuidToString, -1, 0, 38, csSuccess, cGuid},
    {C::GuidToString, 38, 1, 37, csSuccess, std::string(cGuid + 1, 37)},
    {C::GuidToExtString, -1, 0, 38, csSuccess, cGuid},
    {C::GuidToWideString, -1, 0, 38, csSuccess, cGuid},
    {C::GuidToWideString, 38, 5, 38, csSuccess, cGuid},  // no source offset for UTF-16
    {C::GuidToExtWideString, 38, 0, 38, csSuccess, cGuid},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << C::ProcedureName(c.Proc) << " " << c.SourceLen << " " << c.SourceOffset);
    // The buffer serves both widths: 48 UTF-16 units hold the 38 characters with their terminator,
    // and the narrow converters use the same memory as bytes.
    char16_t dest[48];
    void* slot = nullptr;
    // The procedure's name decides how the result is read: "Ext" means that Dest is the address of
    // a pointer to a heap block, "Wide" that the characters are 16 bits. A converter added to the
    // table needs a name that follows this pattern.
    const std::string name = C::ProcedureName(c.Proc);
    const bool ext = name.find("Ext") != std::string::npos;
    const bool wide = name.find("Wide") != std::string::npos;
    TConvertInfo info;
    info.StringHeap = &heap;
    info.Source = cGuid;
    info.SourceLen = c.SourceLen;
    // Offset 1 skips the opening brace, which leaves 37 characters for a DestLen of 37.
    info.SourceOffset = c.SourceOffset;
    info.Dest = ext ? static_cast<void*>(&slot) : dest;
    info.DestLen = c.DestLen;
    ASSERT_EQ(c.Proc(info), c.Status);
    const void* out = ext ? slot : dest;
    ASSERT_NE(out, nullptr);
    std::string got;
    // One character beyond the text is read as well, so the terminator is part of the comparison.
    for (size_t i = 0; i < c.Text.size() + 1; ++i)
      got += wide ? static_cast<char>(static_cast<const char16_t*>(out)[i])
                  : static_cast<const char*>(out)[i];
    EXPECT_EQ(got, c.Text + std::string(1, '\0'));
  }
  // Too short a destination.
  char dest[48];
  TConvertInfo info;
  info.Source = cGuid;
  info.SourceLen = 38;
  info.Dest = dest;
  // Two characters short of the 38 that the braced text needs. SourceLen is set again before the
  // second call, so both calls start from the same input.
  info.DestLen = 36;
  EXPECT_EQ(C::GuidToString(info), csStringTruncated);
  info.SourceLen = 38;
  EXPECT_EQ(C::GuidToWideString(info), csStringTruncated);
}

TEST(GuidSources, Implemented) {
  for (TConvertProcedure p :
       {C::GuidToString, C::GuidToExtString, C::GuidToWideString, C::GuidToExtWideString,
        C::GuidToBytes, C::GuidToVarBytes, C::GuidToExtBytes, C::GuidToExtVarBytes})
    EXPECT_TRUE(C::IsImplemented(p)) << C::ProcedureName(p);
}

}  // namespace
}  // namespace tvx
