// Converters from byte values, each case run through the four source kinds (Bytes, VarBytes,
// ExtBytes, ExtVarBytes): raw images with the length rule, dates and timestamps checked,
// bytes as text, GUID text, copies, byte arrays and the unsigned length word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVTimeStamp.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

// Gives the bytes of V as they lie in memory, so expected values follow the machine's byte order.
// T must be a plain type that can be copied bytewise.
template <typename T>
std::string Image(T V) {
  return std::string(reinterpret_cast<const char*>(&V), sizeof V);
}

// A value held in the four source forms.
struct TByteForms {
  TStringHeap Heap;
  std::string Plain;
  std::vector<uint8_t> Var;
  void* ExtBlock;
  void* ExtVarBlock;
  // The var image is a two-byte length word followed by the bytes, hence the two extra bytes in
  // Var. The size is cut to 16 bits, which limits a test value to 65535 bytes.
  explicit TByteForms(const std::string& Bytes) : Plain(Bytes), Var(Bytes.size() + 2) {
    const auto n = static_cast<uint16_t>(Bytes.size());
    std::memcpy(Var.data(), &n, 2);
    std::memcpy(Var.data() + 2, Bytes.data(), Bytes.size());
    // One spare byte keeps the requested size above zero when the value is empty, as in the empty
    // Int32 case.
    ExtBlock = Heap.NewBuf(static_cast<int32_t>(Bytes.size() + 1));
    std::memcpy(ExtBlock, Bytes.data(), Bytes.size());
    ExtVarBlock = Heap.NewBuf(static_cast<int32_t>(Var.size()));
    std::memcpy(ExtVarBlock, Var.data(), Var.size());
  }
  // The source pointer of a form, with SourceLen for the fixed kinds.
  void Use(const char* Form, TConvertInfo& Info) {
    // Sets just Source and SourceLen; the other fields of Info keep what they held. The Ext forms
    // pass the address of the member holding the block pointer, so this object must outlive the
    // use of Info.
    const std::string f = Form;
    Info.SourceLen = static_cast<int32_t>(Plain.size());
    if (f == "Bytes") Info.Source = Plain.data();
    if (f == "VarBytes") Info.Source = Var.data();
    if (f == "ExtBytes") Info.Source = &ExtBlock;
    if (f == "ExtVarBytes") Info.Source = &ExtVarBlock;
    // A var kind has to take its length from the word in front of the data; a converter that used
    // this number instead would give wrong results.
    if (f == "VarBytes" || f == "ExtVarBytes") Info.SourceLen = 12345;  // not read
  }
};

// Looks a converter up by its table name, such as VarBytesToInt32, and returns nullptr when no
// entry has it.
TConvertProcedure Procedure(const std::string& Name) {
  for (const TConverterProcedureInfo& p : C::ProcedureTable())
    if (Name == p.Name) return p.Procedure;
  return nullptr;
}

// The names serve twice: TByteForms::Use picks the source by them, and the tests build converter
// names from them, as in "ExtBytes" + "To" + "Date".
constexpr const char* cForms[] = {"Bytes", "VarBytes", "ExtBytes", "ExtVarBytes"};

// Each row expects the same status with and without IgnoreConvertErrors; the flag decides just
// what lands in the destination.
TEST(ByteSources, FixedImages) {
  // 2023 is not a leap year, so this stamp has the right size but an impossible date, which
  // separates the value check from the length check.
  const TSQLTimeStamp feb29{2023, 2, 29, 0, 0, 0, 0};
  const std::string zeroStamp = test::ToHex(Image(DateTimeToSQLTimeStamp(0)));
  // clang-format off
  const struct {
    // Plain and Ignored are the destination's bytes in hex without and with IgnoreConvertErrors;
    // cc is a byte left at its fill. Three bytes into an Int32 give 010203cc when ignored: what is
    // there is copied and the fourth byte stays. An ignored Date of -5 becomes 5a950a00, which is
    // 693594, the same day the DateTime row expects in milliseconds.
    std::string Bytes; const char* Dest; TConvertStatus Status; std::string Plain, Ignored;
  } cases[] = {
    {Image<int32_t>(-7), "Int32", csSuccess, "f9ffffff", "f9ffffff"},
    {"\x01\x02\x03", "Int32", csInvalidBinaryValue, "cccccccc", "010203cc"},
    {"", "Int32", csInvalidBinaryValue, "cccccccc", "cccccccc"},
    {Image<double>(1.5), "Float", csSuccess, test::ToHex(Image(1.5)), test::ToHex(Image(1.5))},
    {std::string("\x01\x00", 2), "Boolean", csSuccess, "ffff", "ffff"},
    {"\x01", "Boolean", csInvalidBinaryValue, "0000", "ffff"},
    {Image<int32_t>(-5), "Date", csInvalidDateTimeValue, "fbffffff", "5a950a00"},
    {Image<int32_t>(-5), "Time", csInvalidDateTimeValue, "fbffffff", "00000000"},
    {Image<double>(-5.0), "DateTime", csInvalidDateTimeValue, test::ToHex(Image(-5.0)),
     test::ToHex(Image(693594 * 86400000.0))},
    {Image(feb29), "SQLTimeStamp", csInvalidSQLTimeStampValue, std::string(32, 'c'), zeroStamp},
    {Image(feb29).substr(0, 15), "SQLTimeStamp", csInvalidBinaryValue, std::string(32, 'c'),
     zeroStamp},
  };
  // clang-format on
  for (const auto& c : cases) {
    TByteForms forms(c.Bytes);
    for (const char* form : cForms) {
      const TConvertProcedure proc = Procedure(std::string(form) + "To" + c.Dest);
      ASSERT_NE(proc, nullptr) << form << c.Dest;
      for (const bool ignore : {false, true}) {
        SCOPED_TRACE(testing::Message() << C::ProcedureName(proc) << " " << test::ToHex(c.Bytes)
                                        << (ignore ? " ignored" : ""));
        uint8_t dest[40];
        std::memset(dest, 0xCC, sizeof dest);
        TConvertInfo info;
        forms.Use(form, info);
        info.Dest = dest;
        info.IgnoreConvertErrors = ignore;
        EXPECT_EQ(proc(info), c.Status);
        const std::string& want = ignore ? c.Ignored : c.Plain;
        EXPECT_EQ(test::ToHex(dest, want.size() / 2), want);
        // Two hex digits stand for one byte, so this is the first byte behind the expected image,
        // dest[4] for an Int32. It must still hold the fill.
        EXPECT_EQ(dest[want.size() / 2], 0xCC);
      }
    }
  }
}

// The fixed kinds drop trailing zeros, while the var kinds keep them because the length word
// counts them. Wide text pairs the bytes: A, 0, B gives two characters, the lone last byte being
// taken with a zero high byte.
TEST(ByteSources, Texts) {
  // clang-format off
  const struct {
    std::string Bytes; bool Wide; std::u16string Fixed, Var;  // text of the fixed / var kinds
  } cases[] = {
    {std::string("AB\0\0", 4), false, u"AB", std::u16string(u"AB\0\0", 4)},
    {std::string("\0\0", 2), false, u"", std::u16string(2, u'\0')},
    {std::string("A\0B", 3), true, u"AB", u"AB"},
    {std::string("A\0\0\0", 4), true, u"A", std::u16string(u"A\0", 2)},
    {std::string("\0\0", 2), true, u"", std::u16string(1, u'\0')},
  };
  // clang-format on
  for (const auto& c : cases) {
    TByteForms forms(c.Bytes);
    for (const char* form : cForms) {
      for (const char* dest : {"String", "ExtString"}) {
        const std::string destName = std::string(c.Wide ? "Wide" : "") + dest;
        // The table puts Ext before Wide, so "WideExtString" is turned into "ExtWideString";
        // substr(7) cuts off "WideExt".
        const std::string name =
            std::string(form) + "To" +
            (destName.starts_with("WideExt") ? "ExtWide" + destName.substr(7) : destName);
        const TConvertProcedure proc = Procedure(name);
        ASSERT_NE(proc, nullptr) << name;
        SCOPED_TRACE(name + " " + test::ToHex(c.Bytes));
        // Searching for "ToExt" rather than "Ext" keeps a source such as ExtBytesToString from
        // counting as a heap destination.
        const bool ext = name.find("ToExt") != std::string::npos;
        const std::string f = form;
        const std::u16string& want = f.find("Var") != std::string::npos ? c.Var : c.Fixed;
        char16_t out[16];
        std::memset(out, 0xCC, sizeof out);
        void* slot = nullptr;
        TConvertInfo info;
        forms.Use(form, info);
        info.StringHeap = &forms.Heap;
        info.Dest = ext ? static_cast<void*>(&slot) : out;
        info.DestLen = 16;
        ASSERT_EQ(proc(info), csSuccess);
        // SourceLen comes back in characters, not bytes: the three bytes A, 0, B end as 2 in the
        // wide case.
        EXPECT_EQ(info.SourceLen, static_cast<int32_t>(want.size()));
        const void* text = ext ? slot : out;
        // For an empty text a heap slot left null is accepted, as is a block holding just the
        // terminator.
        if (want.empty() && !text) continue;
        ASSERT_NE(text, nullptr);
        std::u16string got;
        // Runs one step past the text to take in the terminator, and goes by count because some
        // var rows hold zeros inside the text.
        for (size_t i = 0; i <= want.size(); ++i)
          got += c.Wide ? static_cast<const char16_t*>(text)[i]
                        : static_cast<char16_t>(static_cast<const char*>(text)[i]);
        EXPECT_EQ(got, want + u'\0');
      }
    }
  }
}

TEST(ByteSources, GuidCopiesAndVariants) {
  std::string sixteen;
  // Sixteen different bytes make the order visible: the GUID text lists them from 00 to 0F, with
  // no swapping in the first three groups.
  for (int i = 0; i < 16; ++i) sixteen += static_cast<char>(i);
  for (const bool full : {true, false}) {
    TByteForms forms(full ? sixteen : sixteen.substr(0, 15));
    for (const char* form : cForms) {
      for (const bool ignore : {false, true}) {
        SCOPED_TRACE(testing::Message() << form << (full ? " 16" : " 15") << ignore);
        char guid[39];
        std::memset(guid, 'x', sizeof guid);
        TConvertInfo info;
        forms.Use(form, info);
        info.Dest = guid;
        info.DestLen = 38;
        info.IgnoreConvertErrors = ignore;
        EXPECT_EQ(Procedure(std::string(form) + "ToGuid")(info),
                  full ? csSuccess : csInvalidGUIDValue);
        if (full)
          EXPECT_EQ(std::string(guid, 38), "{00010203-0405-0607-0809-0A0B0C0D0E0F}");
        else if (ignore)
          EXPECT_EQ(std::string(guid, 38), "{00000000-0000-0000-0000-000000000000}");
        else
          EXPECT_EQ(guid[0], 'x');
      }
    }
  }

  // Copies: 10 bytes into VarBytes with room 4.
  TByteForms ten("0123456789");
  for (const char* form : cForms) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message() << form << ignore);
      uint8_t dest[8];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      ten.Use(form, info);
      info.Dest = dest;
      info.DestLen = 4;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(Procedure(std::string(form) + "ToVarBytes")(info), csBinaryTruncated);
      // The room of 4 counts data without the length word, so the result is the word 0400 and then
      // "0123". Without the flag not even the word is written.
      EXPECT_EQ(test::ToHex(dest, 6), ignore ? "040030313233" : "cccccccccccc");
      // A SourceOffset past the value copies nothing.
      TConvertInfo past;
      ten.Use(form, past);
      past.SourceOffset = 20;
      past.Dest = dest;
      past.DestLen = 8;
      past.IgnoreConvertErrors = true;
      std::memset(dest, 0xCC, sizeof dest);
      Procedure(std::string(form) + "ToBytes")(past);
      EXPECT_EQ(dest[0], 0xCC);
      EXPECT_GE(past.DestLen, 0);
      // Variants: from the offset; at the end an empty array.
      TVariantObject* object = new TVariantObject();
      TConvertInfo var;
      ten.Use(form, var);
      var.Dest = &object;
      var.SourceOffset = 7;
      EXPECT_EQ(Procedure(std::string(form) + "ToVariant")(var), csSuccess);
      EXPECT_EQ(var.SourceLen, 3);
      EXPECT_EQ(std::memcmp(object->Value.ArrayData(), "789", 3), 0);
      for (const int32_t offset : {10, 11}) {
        // Use has to run again because the call before it has written its own count, 3 at first,
        // into SourceLen.
        ten.Use(form, var);
        var.SourceOffset = offset;
        EXPECT_EQ(Procedure(std::string(form) + "ToVariant")(var), csSuccess);
        EXPECT_EQ(object->Value.VarType(), varByteArray);
        EXPECT_EQ(var.SourceLen, 0);
      }
      object->Release();
    }
  }

  // A length word of 0x8000 counts 32768 bytes.
  std::vector<uint8_t> big(2 + 32768, 0x5A);
  // The word is stored low byte first. Read as a signed 16-bit number it would be -32768, so this
  // value tells the two readings apart.
  big[0] = 0x00;
  big[1] = 0x80;
  std::vector<uint8_t> out(32768);
  TConvertInfo info;
  info.Source = big.data();
  info.Dest = out.data();
  info.DestLen = 32768;
  EXPECT_EQ(C::VarBytesToBytes(info), csSuccess);
  EXPECT_EQ(info.SourceLen, 32768);
  EXPECT_EQ(info.DestLen, 32768);
  EXPECT_EQ(out.back(), 0x5A);

  // Into a blob: DestOffset 0 replaces the content, 5 writes over from byte 5.
  TBlob* blob = new TBlob(false);
  TConvertInfo b;
  ten.Use("Bytes", b);
  b.Dest = &blob;
  EXPECT_EQ(C::BytesToBlob(b), csSuccess);
  ten.Use("Bytes", b);
  b.DestOffset = 5;
  b.SourceOffset = 8;
  // Source offset 8 leaves "89", which goes over bytes 5 and 6 of "0123456789". A DestLen of 0
  // does not limit the write here.
  b.DestLen = 0;
  EXPECT_EQ(C::BytesToBlob(b), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "0123489789");  // written over, nothing cut
  blob->Release();
}

}  // namespace
}  // namespace tvx
