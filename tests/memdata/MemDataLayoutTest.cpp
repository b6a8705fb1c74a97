/*
 * Checks the arithmetic that places fields in a record buffer: the bytes a type code and length
 * need, the offsets of stored and calculated fields, and the total sizes. Build turns short specs
 * into field descriptors whose Size comes from the default TDataClass, so the layout tests also
 * rest on the size table. CalcRecordSize runs first and LayoutCalcFields second, because
 * calculated fields are placed behind the finished RecordSize.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Rtl.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

struct TFieldSpec {
  uint16_t DataType;
  uint16_t Length;
  TFieldDescKind Kind = fdkData;
};

// Appends to the list and does not clear it, so a second call extends an existing record.
// Numbering goes on from Count: after two fields the next one gets FieldNo 3.
void Build(TFieldDescs& fields, const std::vector<TFieldSpec>& specs) {
  const TDataClass& dc = TDataClass::Default();
  for (const TFieldSpec& s : specs) {
    auto f = std::make_unique<TFieldDesc>(dc);
    f->SetDataType(s.DataType);
    f->Length = s.Length;
    f->Size = dc.GetBufferSize(s.DataType, s.Length);
    f->FieldDescKind = s.Kind;
    f->FieldNo = static_cast<uint16_t>(fields.Count() + 1);
    fields.Add(std::move(f));
  }
}

TEST(RecordLayoutTest, BufferSizeOfEveryCode) {
  const TDataClass& dc = TDataClass::Default();
  struct TCase {
    uint16_t Code;
    int32_t Length;
    int32_t Size;
  };
  // A string needs Length + 3 bytes, a 2-byte length in front and a terminator behind: 10 gives
  // 13. A wide string needs 2 + 2 * (Length + 1): 10 gives 24. Codes without an entry of their
  // own, such as 40 or 601, give 8 whatever the length. The 65535 rows exceed 16 bits, so sizes
  // have to be computed in 32 bits.
  const TCase cases[] = {
      {fdtString, 10, 13},
      {fdtString, 0, 3},
      {fdtExtString, 10, 10},
      {fdtWideString, 10, 24},
      {fdtWideString, 0, 4},
      {fdtExtWideString, 5, 10},
      {fdtReserved5, 3, 8},
      {fdtReserved6, 3, 8},
      {fdtInt8, 0, 2},
      {fdtInt16, 0, 2},
      {fdtInt32, 0, 4},
      {fdtInt64, 0, 8},
      {fdtUInt8, 0, 2},
      {fdtUInt16, 0, 2},
      {fdtUInt32, 0, 4},
      {fdtUInt64, 0, 8},
      {fdtSingle, 0, 4},
      {fdtFloat, 0, 8},
      {fdtExtended, 0, 10},
      {fdtCurrency, 0, 8},
      {fdtBCD, 0, 8},
      {fdtFMTBCD, 0, 34},
      {fdtDate, 0, 8},
      {fdtTime, 0, 8},
      {fdtDateTime, 0, 8},
      {fdtSQLTimeStamp, 0, 16},
      {fdtSQLTimeStampOffset, 0, 20},
      {fdtBoolean, 0, 2},
      {fdtBytes, 7, 9},
      {fdtVarBytes, 7, 9},
      {fdtExtBytes, 7, 8},
      {fdtExtVarBytes, 7, 10},
      {fdtBlob, 0, 8},
      {fdtMemo, 0, 8},
      {fdtWideMemo, 0, 8},
      {fdtVariant, 0, 8},
      {fdtObject, 0, 8},
      {fdtObjectRef, 0, 8},
      {fdtArray, 0, 8},
      {fdtObjectTable, 0, 8},
      {fdtGuid, 38, 41},
      {fdtODBCDate, 0, 6},
      {fdtODBCTime, 0, 6},
      {fdtODBCNumeric, 0, 19},
      {fdtODBCDecimal, 0, 19},
      {fdtODBCGuid, 0, 16},
      {fdtODBCBit, 0, 1},
      {0, 100, 8},
      {40, 100, 8},
      {150, 3, 8},
      {157, 1000, 8},
      {601, 5, 8},
      {fdtString, 65535, 65538},
      {fdtWideString, 65535, 131074},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code << " length " << c.Length);
    EXPECT_EQ(dc.GetBufferSize(c.Code, c.Length), c.Size);
  }
}

TEST(RecordLayoutTest, TypePredicates) {
  const TDataClass& dc = TDataClass::Default();
  // Raw numbers are used here instead of the fdt constants, so the loop also covers codes that
  // have no name and notices a predicate whose set of codes shifts.
  for (uint16_t code = 0; code < 160; ++code) {
    SCOPED_TRACE(code);
    const bool blob = code >= 31 && code <= 33;
    EXPECT_EQ(dc.IsBlobDataType(code), blob);
    EXPECT_FALSE(dc.IsComplexDataType(code));
    EXPECT_EQ(dc.IsBlobFieldType(code), blob);
    EXPECT_EQ(dc.IsSharedObjectDataType(code),
              blob || code == 2 || code == 4 || code == 30 || code == 34);
    EXPECT_EQ(dc.HasValueLen(code),
              (code >= 1 && code <= 6) || code == 27 || code == 28 || code == 30 || code == 39);
  }
}

TEST(RecordLayoutTest, OffsetsAndSizes) {
  struct TCase {
    const char* Name;
    std::vector<TFieldSpec> Fields;
    std::vector<int32_t> Offsets;
    std::vector<int32_t> DataOffsets;
    int32_t DataSize;
    int32_t RecordSize;
  };
  // RecordSize is DataSize plus one indicator byte per field, rounded up to an even number. In the
  // last case the sizes 4, 4 and 8 make 16, three indicators make 19, and the result is 20. A wide
  // string starts at an even offset: String(2) ends at 5, so the next field moves to 6. DataOffset
  // skips the 2-byte length.
  const std::vector<TCase> cases = {
      {"empty", {}, {}, {}, 0, 0},
      {"Int8 then WideString(10)", {{fdtInt8, 0}, {fdtWideString, 10}}, {0, 2}, {0, 4}, 26, 28},
      {"String(2) then WideString(1)",
       {{fdtString, 2}, {fdtWideString, 1}},
       {0, 6},
       {2, 8},
       12,
       14},
      {"single ODBC bit", {{fdtODBCBit, 0}}, {0}, {0}, 1, 2},
      {"ExtWideString is not aligned",
       {{fdtODBCBit, 0}, {fdtExtWideString, 0}},
       {0, 1},
       {0, 3},
       11,
       14},
      {"Int32, String(1), Int64",
       {{fdtInt32, 0}, {fdtString, 1}, {fdtInt64, 0}},
       {0, 4, 8},
       {0, 6, 8},
       16,
       20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDescs fields;
    Build(fields, c.Fields);
    TRecordLayout layout;
    layout.CalcRecordSize(fields);
    layout.LayoutCalcFields(fields);
    for (int32_t i = 0; i < fields.Count(); ++i) {
      EXPECT_EQ(fields[i]->Offset, c.Offsets[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(fields[i]->DataOffset, c.DataOffsets[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(layout.DataSize, c.DataSize);
    EXPECT_EQ(layout.RecordSize, c.RecordSize);
    EXPECT_EQ(layout.CalcDataSize, 0);
    EXPECT_EQ(layout.CalcAreaSize, 0);
  }
}

TEST(RecordLayoutTest, CalculatedAndChildFieldsTakeNoDataBytes) {
  TFieldDescs fields;
  Build(fields, {{fdtInt8, 0}, {fdtWideString, 10}});
  TRecordLayout plain;
  plain.CalcRecordSize(fields);

  // These go behind the two stored fields, at indexes 2 to 4, and the child added below gets index
  // 5.
  Build(fields, {{fdtInt8, 0, fdkCalculated}, {fdtWideString, 2, fdkCalculated}, {fdtObject, 0}});
  // A child of the object field takes no bytes but has an indicator.
  auto child = std::make_unique<TFieldDesc>(TDataClass::Default());
  child->SetDataType(fdtInt32);
  child->Size = 4;
  child->SetParentField(fields[4]);
  child->FieldNo = 6;
  fields.Add(std::move(child));

  TRecordLayout layout;
  layout.CalcRecordSize(fields);
  layout.LayoutCalcFields(fields);
  EXPECT_EQ(fields[4]->Offset, 26);  // the object slot follows the wide string
  EXPECT_EQ(layout.DataSize, plain.DataSize + 8);
  EXPECT_EQ(layout.RecordSize, 34 + 6);  // 6 indicators
  // Calculated fields lie behind RecordSize: Int8 at 40 (2 bytes), WideString(2) at 42.
  EXPECT_EQ(fields[2]->Offset, 40);
  // ActualFieldNo counts the calculated fields on their own from 1, although this field's FieldNo
  // is 3.
  EXPECT_EQ(fields[2]->ActualFieldNo, 1);
  EXPECT_EQ(fields[3]->Offset, 42);
  EXPECT_EQ(fields[3]->DataOffset, 44);
  EXPECT_EQ(fields[3]->ActualFieldNo, 2);
  EXPECT_EQ(layout.CalcDataSize, 2 + 8);
  EXPECT_EQ(layout.CalcAreaSize, 12);  // 10 + 2 indicators
  // Odd calculated areas are rounded up.
  TFieldDescs odd;
  Build(odd, {{fdtInt8, 0}, {fdtODBCBit, 0, fdkCalculated}});
  TRecordLayout oddLayout;
  oddLayout.CalcRecordSize(odd);
  oddLayout.LayoutCalcFields(odd);
  // The Int8 takes 2 bytes and both fields have an indicator in the record, which gives 4.
  EXPECT_EQ(oddLayout.RecordSize, 4);
  EXPECT_EQ(odd[1]->Offset, 4);
  EXPECT_EQ(oddLayout.CalcAreaSize, 2);
  // A calculated wide string after an odd calculated field is aligned from the buffer start.
  TFieldDescs aligned;
  Build(aligned, {{fdtInt8, 0}, {fdtODBCBit, 0, fdkCalculated}, {fdtWideString, 1, fdkCalculated}});
  TRecordLayout al;
  al.CalcRecordSize(aligned);
  al.LayoutCalcFields(aligned);
  EXPECT_EQ(al.RecordSize, 6);
  EXPECT_EQ(aligned[1]->Offset, 6);
  EXPECT_EQ(aligned[2]->Offset, 8);
  // One byte for the bit, one byte of padding from 7 to 8, then 2 + 2 * 2 bytes for the wide
  // string.
  EXPECT_EQ(al.CalcDataSize, 1 + 1 + 6);
  EXPECT_EQ(al.CalcAreaSize, 10);

  uint8_t* buf = layout.AllocRecBuf();
  buf[layout.RecordSize - 1] = 0;
  TRecordLayout::FreeRecBuf(buf);
}

TEST(RecordLayoutTest, HasFields) {
  TFieldDescs fields;
  Build(fields, {{fdtInt32, 0}, {fdtMemo, 0}});
  // One matching type is enough: the memo field satisfies the set although no blob field exists.
  // An empty set matches nothing.
  EXPECT_TRUE(HasFields(fields, MakeFieldTypeSet({fdtBlob, fdtMemo})));
  EXPECT_FALSE(HasFields(fields, MakeFieldTypeSet({fdtBlob, fdtWideMemo})));
  EXPECT_FALSE(HasFields(fields, TFieldTypeSet()));
}

}  // namespace
}  // namespace tvx
