// Descriptor records, the descriptor handle, the type maps and the work of the descriptor
// exports, through the odbc library's own functions.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "access/QVAccessFields.h"
#include "access/QVAccessTables.h"
#include "core/Rtl.h"
#include "memdata/MemDataTypes.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"

namespace {

using namespace tvx;

// Only exceptions derived from std::exception are turned into text; anything else thrown passes on
// to the test framework. The fixed fallback text makes a missing exception show up as a readable
// mismatch in the comparison.
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "(nothing raised)";
}

// Each test gets its own started driver, environment and connection. The references Env and Conn
// are members, so they are released when the fixture object is destroyed, which comes after
// TearDown has stopped the driver.
class ODBCDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartDriver());
    SQLHANDLE H = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, nullptr, &H), SQL_SUCCESS);
    Env = ValidateHandle<TODBCEnvironment>(H, false);
    // ODBC wants the version declared on the environment before a connection is allocated from it,
    // so this line must stay above the next allocation.
    Env->SetODBCVersion(SQL_OV_ODBC3);
    // H serves as parent and as result. The parent is passed by value and Env already holds the
    // environment, so overwriting H loses nothing.
    ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, H, &H), SQL_SUCCESS);
    Conn = ValidateHandle<TODBCConnection>(H, false);
  }
  void TearDown() override { StopDriver(); }

  // A registered descriptor of the connection.
  TODBCRef<TODBCDescriptors> NewDescriptor(TODBCDescriptorType Kind) {
    // Descriptors built through the class object are registered by hand here. Those from
    // Conn->CreateDescriptor() are passed to the exports by the tests without this step.
    TODBCRef<TODBCDescriptors> Desc = TODBCDescriptorsClass::Instance().Create(*Conn, Kind);
    Desc->Register();
    return Desc;
  }

  // "<state>|<message>" of the first record, or "" when there is none.
  static std::string Rec(TODBCObject& Obj) {
    // A state is five characters plus the terminating null, hence six bytes.
    SQLCHAR State[6], Message[256];
    SQLSMALLINT Length = 0;
    // The record is read through the driver's own diagnostic call, with the handle type taken from
    // the object, so one helper serves every kind of handle. The native error code is not asked
    // for.
    if (GetDiagRec(Obj.GetHandleType(), &Obj, 1, State, nullptr, Message, sizeof Message,
                   &Length) != SQL_SUCCESS)
      return {};
    return std::string(reinterpret_cast<char*>(State)) + "|" + reinterpret_cast<char*>(Message);
  }
  // With no record, Rec gives an empty string, and substr(0, 5) of that is again empty rather than
  // an exception, so a test can compare with "" as well as with a state.
  static std::string State(TODBCObject& Obj) { return Rec(Obj).substr(0, 5); }

  // The descriptor field calls take integers and addresses through the same pointer argument; this
  // packs a number into it.
  static SQLPOINTER Int(intptr_t V) { return reinterpret_cast<SQLPOINTER>(V); }

  TODBCRef<TODBCEnvironment> Env;
  TODBCRef<TODBCConnection> Conn;
};

// ---- records ----------------------------------------------------------------------------------

TEST_F(ODBCDescriptors, TypeSettersKeepTheCoupledFieldsConsistent) {
  auto Desc = NewDescriptor(dtIPD);
  Desc->SetCount(1);
  auto& R = static_cast<TODBCDescriptor&>(Desc->GetRecord(1));

  // Setting a concise type splits it: 93 is stored as the verbose type 9 with code 3, and a
  // default precision of 6 is filled in. The getter puts 9 and 3 together again and answers 93.
  R.SetConciseType(SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(R.Type, SQL_DATETIME);
  EXPECT_EQ(R.IntervalCode, 3);
  EXPECT_EQ(R.Precision, 6);
  EXPECT_EQ(R.GetConciseType(), SQL_TYPE_TIMESTAMP);

  // Intervals split the same way: 110 becomes the verbose type 10 with code 10. The interval's
  // leading precision gets a default of 2.
  R.SetConciseType(SQL_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(R.GetType(), SQL_INTERVAL);
  EXPECT_EQ(R.GetDateTimeIntervalCode(), SQL_CODE_DAY_TO_SECOND);
  EXPECT_EQ(R.GetDateTimeIntervalPrecision(), 2);
  EXPECT_EQ(R.GetConciseType(), SQL_INTERVAL_DAY_TO_SECOND);

  // Moving to a type that is neither datetime nor interval must clear the code left by the
  // interval above, or the concise type would be rebuilt from stale parts. Numeric also brings its
  // own defaults, precision 38 and scale 0.
  R.SetType(SQL_NUMERIC);
  EXPECT_EQ(R.Precision, 38);
  EXPECT_EQ(R.Scale, 0);
  EXPECT_EQ(R.IntervalCode, 0);
  EXPECT_EQ(R.GetNumPrecRadix(), 10);
  EXPECT_TRUE(R.IsConsistent());
  // The setters store what they are given; the limits are applied when IsConsistent is asked.
  R.SetPrecision(70);
  EXPECT_FALSE(R.IsConsistent());  // above the limit of 64
  // Precision goes back to the highest value allowed, so that the scale of 33 is the sole reason
  // for the next refusal.
  R.SetPrecision(64);
  R.SetScale(33);
  EXPECT_FALSE(R.IsConsistent());  // above the limit of 32

  // For wide characters the octet length counts two bytes each and includes the terminator: (10 +
  // 1) * 2 = 22, and back, 22 / 2 - 1 = 10. The narrow type below has one byte each: 11 - 1 = 10.
  R.SetType(SQL_WCHAR);
  R.SetLength(10);
  EXPECT_EQ(R.GetOctetLength(), 22);
  R.SetOctetLength(22);
  EXPECT_EQ(R.GetLength(), 10);
  R.SetType(SQL_VARCHAR);
  R.SetOctetLength(11);
  EXPECT_EQ(R.GetLength(), 10);

  // What a getter answers depends on the type: an integer reports scale 0 even after 4 was set,
  // yet does report its precision, while a character type reports precision 0.
  R.SetType(SQL_INTEGER);
  R.SetScale(4);
  EXPECT_EQ(R.GetScale(), 0);
  R.SetPrecision(10);
  EXPECT_EQ(R.GetPrecision(), 10);
  R.SetType(SQL_VARCHAR);
  R.SetPrecision(10);
  EXPECT_EQ(R.GetPrecision(), 0);
  // Verbose codes that are concise kinds are never consistent.
  R.Type = SQL_TYPE_DATE;
  // The field was written directly, past SetType, so Type now holds the concise 91 where a verbose
  // kind belongs. The check has to catch this itself.
  EXPECT_FALSE(R.IsConsistent());
}

TEST_F(ODBCDescriptors, ApplicationRecordBindingAndFixedSizes) {
  auto Desc = NewDescriptor(dtCustom);
  Desc->SetCount(1);
  auto& R = static_cast<TAppDesc&>(Desc->GetRecord(1));
  int32_t Buffer[4] = {};

  // For a fixed-size C type the octet length given by the caller does not count: 100 is set, but
  // the getter answers 4, the size of the type.
  R.SetConciseType(SQL_C_LONG);
  R.SetOctetLength(100);
  EXPECT_EQ(R.GetOctetLength(), 4);
  // Given a buffer, IsConsistent does more than check. When the record passes, it stores the data
  // pointer and works out the internal data type and value size that the following lines read.
  ASSERT_TRUE(R.IsConsistent(Buffer));
  EXPECT_EQ(R.DataPointer, Buffer);
  EXPECT_EQ(R.GetDataType(), fdtInt32);
  EXPECT_EQ(R.ValueSize, 4);
  // A type change drops the binding.
  R.SetConciseType(SQL_C_CHAR);
  EXPECT_EQ(R.DataPointer, nullptr);
  // Setting an equal value keeps it.
  ASSERT_TRUE(R.IsConsistent(Buffer));
  R.SetConciseType(SQL_C_CHAR);
  EXPECT_EQ(R.DataPointer, Buffer);

  // An inconsistent record leaves the pointer as it was.
  R.SetConciseType(SQL_C_NUMERIC);
  R.SetPrecision(70);
  EXPECT_FALSE(R.IsConsistent(Buffer));
  // The pointer is null because the change to numeric had already dropped the binding; the refused
  // call left that as it was.
  EXPECT_EQ(R.DataPointer, nullptr);
  // With the precision back within the limit of 64, the same call succeeds. The 19 bytes are the
  // size of the ODBC numeric structure.
  R.SetPrecision(10);
  EXPECT_TRUE(R.IsConsistent(Buffer));
  EXPECT_EQ(R.GetOctetLength(), 19);

  // Unbinding an explicit descriptor's record needs no check.
  R.DataPointer = nullptr;
  // A precision of 70 would be refused together with a real buffer, as seen above, so a true
  // answer here shows that a null pointer skips the check.
  R.Precision = 70;
  EXPECT_TRUE(R.IsConsistent(nullptr));
}

TEST_F(ODBCDescriptors, BufferAddressesPerRow) {
  auto Desc = NewDescriptor(dtARD);
  Desc->SetCount(2);
  auto& Text = static_cast<TAppDesc&>(Desc->GetRecord(1));
  auto& Long = static_cast<TAppDesc&>(Desc->GetRecord(2));
  // The pointers set below lie 1000 bytes apart, so a wrong result shows which of them it came
  // from. The largest offset in the table, 3148, is still inside the area.
  alignas(8) static uint8_t Area[4096];
  uint8_t* Base = Area;
  Text.SetConciseType(SQL_C_CHAR);
  Text.SetOctetLength(10);
  Text.DataPointer = Base;
  Text.IndicatorPointer = Base + 1000;
  Text.OctetLengthPointer = Base + 2000;
  // A fixed-size C type whose octet length was never given steps by its size.
  Long.SetConciseType(SQL_C_LONG);
  Long.DataPointer = Base + 3000;

  // The last four members are distances from Base, so the expectations do not depend on where the
  // area lies in memory.
  struct TCase {
    int32_t BindType;
    SQLLEN Offset;
    uint64_t Row;
    ptrdiff_t Data, Indicator, Length, LongData;
  };
  // With bind type 0 each array steps by its own element size: row 2 gives data 2 * 10 = 20,
  // indicator 1000 + 2 * 8 = 1016 and long 3000 + 2 * 4 = 3008. Any other bind type is the size of
  // a whole row and steps all arrays alike: 24 with offset 100 gives 100 + 2 * 24 = 148. The
  // offset is added in both modes: row 3 with offset 8 gives 8 + 30 = 38.
  const TCase cCases[] = {
      {0, 0, 0, 0, 1000, 2000, 3000},      {0, 0, 2, 20, 1016, 2016, 3008},
      {24, 100, 2, 148, 1148, 2148, 3148}, {24, 0, 1, 24, 1024, 2024, 3024},
      {0, 8, 3, 38, 1032, 2032, 3020},
  };
  // The descriptor is given the address of this variable, not its value, so the variable has to
  // live outside the loop body.
  SQLLEN Offset = 0;
  for (const TCase& C : cCases) {
    SCOPED_TRACE(testing::Message() << C.BindType << "/" << C.Offset << "/" << C.Row);
    Desc->SetBindType(C.BindType);
    Offset = C.Offset;
    Desc->SetBindOffsetPointer(C.Offset ? &Offset : nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(Text.GetDataAddress(C.Row)) - Base, C.Data);
    EXPECT_EQ(static_cast<uint8_t*>(Text.GetIndicatorAddress(C.Row)) - Base, C.Indicator);
    EXPECT_EQ(static_cast<uint8_t*>(Text.GetOctetLengthAddress(C.Row)) - Base, C.Length);
    EXPECT_EQ(static_cast<uint8_t*>(Long.GetDataAddress(C.Row)) - Base, C.LongData);
  }
  // No buffer: no address, whatever the offset.
  EXPECT_EQ(Long.GetIndicatorAddress(5), nullptr);
  // Far rows are computed in 64 bits.
  Desc->SetBindType(0);
  // Up to here the offset of 8 from the last case was still in force, so the missing indicator
  // above stayed null in spite of it. It is removed now to leave a plain product.
  Desc->SetBindOffsetPointer(nullptr);
  Text.SetOctetLength(int64_t{1} << 20);
  Text.DataPointer = Base;
  // 2^20 bytes per element times row 2^13 is 2^33, which does not fit in 32 bits. The difference
  // is taken between integers because the address lies far outside Area, where subtracting
  // pointers is undefined.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Text.GetDataAddress(uint64_t{1} << 13)) -
                reinterpret_cast<uintptr_t>(Base),
            uint64_t{1} << 33);
}

// A catalog object with answers of its own, to see that row records ask it.
struct TFakeMetaData : TODBCMetaData {
  // The result encodes its inputs, so an expected number shows that type, length and sign all
  // arrived: type 4 with length 10, signed, gives 4010.
  int32_t GetColumnSize(int16_t SQLType, int32_t Length, int32_t, bool Unsigned) const override {
    return SQLType * 1000 + Length + (Unsigned ? 1 : 0);
  }
  // Adding 7 sets this answer apart from the length itself; a length of 10 comes back as 17, which
  // the tests expect as display size.
  int32_t GetBufferLength(int16_t, int32_t Length, int32_t, bool) const override {
    return Length + 7;
  }
  // Doubling marks this source: a length of 10 comes back as 20, which the tests expect as octet
  // length.
  void GetTypeColumnSize(Variant& Value, int16_t, int32_t Length) const override {
    Value = int32_t{Length * 2};
  }
  // Integer is the one type with an entry here. Index 0 leads to empty answers below, which is how
  // the tests cover a type the catalog does not describe.
  int32_t FindTypeInfoIndex(int32_t SQLType, int16_t, int64_t) const override {
    return SQLType == SQL_INTEGER ? 3 : 0;
  }
  TODBCTypeInfoAnswers GetTypeInfoAnswers(int32_t Index) const override {
    if (Index != 3) return {};
    return {"INTEGER", "INTEGER", "", "", SQL_FALSE, SQL_PRED_BASIC};
  }
};

TEST_F(ODBCDescriptors, RowRecordsAnswerFromTheFieldAndTheCatalog) {
  TFakeMetaData MetaData;
  auto Desc = NewDescriptor(dtIRD);
  TODBCStatementLink Link;
  Link.MetaData = &MetaData;
  // Number's table name carries no schema part, so the schema name expected further down can come
  // only from this callback.
  Link.CurrentSchema = [] { return std::string("public"); };
  int Determined = 0;
  // The counter shows that reading attributes reached the statement's callback at all; the test
  // asks for more than zero calls, not for an exact number.
  Link.DetermineUpdatingTable = [&] { ++Determined; };
  Desc->SetStatement(nullptr, std::move(Link));
  Desc->SetCount(3);

  Owned<TQVTableInfo> Table = TQVTableInfo::Create(nullptr);
  // The name is stored in one piece. The record has to split it at the dot and strip the brackets,
  // giving catalog "main" and table "order".
  Table->SetTableName("main.[order]");
  TQVFieldDesc Number(TDataClass::Default()), Code(TDataClass::Default()),
      Stamp(TDataClass::Default());
  Number.SetDataType(fdtInt32);
  Number.Length = 10;
  // Two different names tell the label, which is the name in the result, from the base column
  // name.
  Number.Name = "n";
  Number.ActualName = "id";
  Number.TableInfo = Table.get();
  Number.Nullable = false;
  Number.IsAutoIncrement = true;
  Code.SetDataType(fdtString);
  // This subtype marks a fixed-length string; without it the field would be described as
  // SQL_VARCHAR instead of SQL_CHAR.
  Code.SetSubDataType(fdtReserved5);
  Code.Length = 4;
  Code.ReadOnly = true;
  Stamp.SetDataType(fdtSQLTimeStamp);
  Stamp.Scale = 3;
  auto& N = static_cast<TIRDesc&>(Desc->GetRecord(1));
  auto& C = static_cast<TIRDesc&>(Desc->GetRecord(2));
  auto& S = static_cast<TIRDesc&>(Desc->GetRecord(3));
  // A record points at the field and does not own it. Its answers are worked out from the field
  // when a getter is called, so the field must outlive the calls below.
  N.Field = &Number;
  C.Field = &Code;
  S.Field = &Stamp;

  EXPECT_EQ(N.GetConciseType(), SQL_INTEGER);
  EXPECT_EQ(N.GetPrecision(), 10);
  EXPECT_TRUE(N.IsSigned());
  EXPECT_EQ(N.GetOctetLength(), 20);
  // 4 * 1000 + 10 + 0: SQL_INTEGER is 4, the length is 10 and the field is signed.
  EXPECT_EQ(N.GetColumnSize(), 4010);
  EXPECT_EQ(N.GetDisplaySize(), 17);
  EXPECT_EQ(N.GetNumericAttribute(SQL_DESC_NULLABLE), SQL_NO_NULLS);
  EXPECT_EQ(N.GetNumericAttribute(SQL_DESC_AUTO_UNIQUE_VALUE), SQL_TRUE);
  EXPECT_EQ(N.GetNumericAttribute(SQL_DESC_UPDATABLE), SQL_ATTR_WRITE);
  EXPECT_EQ(N.GetNumericAttribute(SQL_DESC_SEARCHABLE), SQL_PRED_BASIC);
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_TYPE_NAME), "INTEGER");
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_LABEL), "n");
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_BASE_COLUMN_NAME), "id");
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_TABLE_NAME), "order");
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_CATALOG_NAME), "main");
  EXPECT_EQ(N.GetTextAttribute(SQL_DESC_SCHEMA_NAME), "public");
  EXPECT_GT(Determined, 0);

  EXPECT_EQ(C.GetConciseType(), SQL_CHAR);
  EXPECT_FALSE(C.IsSigned());
  // 1 * 1000 + 4 + 1: SQL_CHAR is 1, the length is 4, and a character column is passed on as
  // unsigned, which adds the last 1.
  EXPECT_EQ(C.GetColumnSize(), 1005);  // unsigned
  EXPECT_EQ(C.GetNumericAttribute(SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);
  EXPECT_EQ(C.GetNumericAttribute(SQL_DESC_UNNAMED), SQL_UNNAMED);
  // This field has no table information, so its table name is empty instead of an error. The type
  // name is empty too, because the catalog returned index 0 for SQL_CHAR.
  EXPECT_EQ(C.GetTextAttribute(SQL_DESC_TABLE_NAME), "");
  EXPECT_EQ(C.GetTextAttribute(SQL_DESC_TYPE_NAME), "");

  EXPECT_EQ(S.GetConciseType(), SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(S.GetType(), SQL_DATETIME);
  EXPECT_EQ(S.GetDateTimeIntervalCode(), SQL_CODE_TIMESTAMP);
  EXPECT_EQ(S.GetScale(), 3);
  // The version is looked up at each call, so the same record changes its answer at once, from 93
  // to the ODBC 2 code 11.
  Env->SetODBCVersion(SQL_OV_ODBC2);
  EXPECT_EQ(S.GetConciseType(), SQL_TIMESTAMP);

  // Without a field: zeros and empty texts; without a catalog object: the base size rules.
  auto Plain = NewDescriptor(dtIRD);
  Plain->SetCount(1);
  auto& P = static_cast<TIRDesc&>(Plain->GetRecord(1));
  EXPECT_EQ(P.GetConciseType(), SQL_UNKNOWN_TYPE);
  EXPECT_EQ(P.GetTextAttribute(SQL_DESC_NAME), "");
  P.Field = &Number;
  // With no catalog object the octet length is the 4 bytes of a 32-bit integer and the column size
  // is the field's own length, 10. Compare 20 and 4010 above for the same field.
  EXPECT_EQ(P.GetOctetLength(), 4);
  EXPECT_EQ(P.GetColumnSize(), 10);
  EXPECT_EQ(P.GetTextAttribute(SQL_DESC_TYPE_NAME), "");

  // The bookmark record has no field behind it; it describes itself as eight bytes of binary data.
  auto& Bookmark = Desc->GetBookmarkRecord();
  EXPECT_EQ(Bookmark.GetConciseType(), SQL_BINARY);
  EXPECT_EQ(Bookmark.GetLength(), 8);
  EXPECT_EQ(Bookmark.GetOctetLength(), 8);
  EXPECT_EQ(static_cast<TIRDesc&>(Bookmark).GetDisplaySize(), 8);
  EXPECT_EQ(static_cast<TIRDesc&>(Bookmark).GetNumericAttribute(SQL_DESC_UNNAMED), SQL_UNNAMED);
}

TEST_F(ODBCDescriptors, ParameterRecordsDetermineTheirDataType) {
  auto Desc = NewDescriptor(dtIPD);
  Desc->SetCount(1);
  auto& R = static_cast<TIPDesc&>(Desc->GetRecord(1));
  // A new parameter record has no type and its data type is still open. IsConsistent works it out
  // from the SQL type, and for type 0 it settles on 0, which counts as consistent.
  EXPECT_EQ(R.Type, 0);
  EXPECT_EQ(R.DataType, TIPDesc::cUndetermined);
  EXPECT_TRUE(R.IsConsistent());
  EXPECT_EQ(R.DataType, 0);
  R.SetType(SQL_CHAR);
  R.SetLength(20);
  // Any of these setters puts the data type back to undetermined, so the answer of an earlier
  // check is not carried over to a new type.
  EXPECT_EQ(R.DataType, TIPDesc::cUndetermined);
  ASSERT_TRUE(R.IsConsistent());
  EXPECT_EQ(R.DataType, fdtString);
  EXPECT_EQ(R.SubType, fdtReserved5);
  // Twenty characters reserve 80 bytes, four for each.
  EXPECT_EQ(R.ValueSize, 80);
  // Changing the direction also reopens the data type, so IsConsistent has to run again before
  // DataType can be used.
  R.SetParameterType(SQL_PARAM_OUTPUT);
  EXPECT_EQ(R.DataType, TIPDesc::cUndetermined);
  R.Type = 999;
  EXPECT_FALSE(R.IsConsistent());
}

// ---- the descriptor ---------------------------------------------------------------------------

TEST_F(ODBCDescriptors, RecordCountAndKinds) {
  auto Desc = NewDescriptor(dtCustom);
  EXPECT_EQ(Desc->GetCount(), 0);
  EXPECT_NO_THROW(Desc->GetRecord(0));
  Desc->SetCount(3);
  EXPECT_EQ(Desc->GetCount(), 3);
  // The address is kept to show that shrinking the count leaves the remaining records in place;
  // references to them stay good.
  TODBCBaseDescriptor* First = &Desc->GetRecord(1);
  Desc->SetCount(1);
  EXPECT_EQ(Desc->GetCount(), 1);
  EXPECT_EQ(&Desc->GetRecord(1), First);
  // The count is now 1, so record 2, which existed a moment ago, is refused. The largest valid
  // index follows the current count.
  EXPECT_EQ(MessageOf([&] { Desc->GetRecord(Desc->GetCount() + 1); }),
            "Internal error: invalid Descriptor index");
  EXPECT_EQ(MessageOf([&] { Desc->GetRecord(-1); }), "Internal error: invalid Descriptor index");
  EXPECT_EQ(MessageOf([&] { Desc->GetBookmarkRecord(); }), "TODBCDescriptors: Internal error");
  // 9 is no value of the enumeration; the constructor raises instead of building a descriptor with
  // no known kind.
  EXPECT_EQ(MessageOf([&] { TODBCDescriptors Bad(*Conn, static_cast<TODBCDescriptorType>(9)); }),
            "Internal error: invalid Descriptor type");

  // The kind decides two things: who allocated the descriptor, and which class its records have.
  // The casts to TAppDesc, TIRDesc and TIPDesc in the other tests rely on this pairing.
  struct TCase {
    TODBCDescriptorType Kind;
    int16_t AllocType;
    TODBCRecordKind Records;
  };
  const TCase cCases[] = {{dtCustom, SQL_DESC_ALLOC_USER, rkApplication},
                          {dtARD, SQL_DESC_ALLOC_AUTO, rkApplication},
                          {dtAPD, SQL_DESC_ALLOC_AUTO, rkApplication},
                          {dtIRD, SQL_DESC_ALLOC_AUTO, rkRow},
                          {dtIPD, SQL_DESC_ALLOC_AUTO, rkParameter}};
  for (const TCase& C : cCases) {
    auto D = NewDescriptor(C.Kind);
    D->SetCount(2);
    EXPECT_EQ(D->GetAllocType(), C.AllocType);
    EXPECT_EQ(D->GetRecord(2).GetRecordKind(), C.Records);
    EXPECT_EQ(D->GetArraySize(), 1u);
  }
  EXPECT_EQ(NewDescriptor(dtARD)->GetBookmarkRecord().GetRecordKind(), rkApplication);
  EXPECT_EQ(NewDescriptor(dtIRD)->GetBookmarkRecord().GetConciseType(), SQL_BINARY);
}

TEST_F(ODBCDescriptors, CopyFromCopiesHeaderAndRecordsAndStopsAtAnInconsistentOne) {
  auto Source = NewDescriptor(dtARD);
  auto Target = NewDescriptor(dtCustom);
  int32_t Status[2], Rows, Data[4];
  SQLLEN Offset = 0, Indicator = 0;
  // Every header field gets a value other than its default, so a field left out of the copy would
  // show.
  Source->SetArraySize(5);
  Source->ArrayStatusPointer = Status;
  Source->SetBindOffsetPointer(&Offset);
  Source->SetBindType(24);
  Source->RowsProcessedPointer = &Rows;
  Source->SetCount(2);
  auto& S1 = static_cast<TAppDesc&>(Source->GetRecord(1));
  S1.SetConciseType(SQL_C_NUMERIC);
  S1.SetPrecision(10);
  S1.SetScale(2);
  S1.IndicatorPointer = &Indicator;
  ASSERT_TRUE(S1.IsConsistent(Data));
  auto& S2 = static_cast<TAppDesc&>(Source->GetRecord(2));
  S2.SetConciseType(SQL_C_CHAR);
  S2.SetOctetLength(21);
  ASSERT_TRUE(S2.IsConsistent(Data + 1));

  // The data and indicator pointers are copied as addresses: afterwards both descriptors refer to
  // the same application buffers, which neither of them owns.
  ASSERT_TRUE(Target->CopyFrom(Source.Get()));
  EXPECT_EQ(Target->GetArraySize(), 5u);
  EXPECT_EQ(Target->ArrayStatusPointer, Status);
  EXPECT_EQ(Target->GetBindOffsetPointer(), &Offset);
  EXPECT_EQ(Target->GetBindType(), 24);
  EXPECT_EQ(Target->RowsProcessedPointer, &Rows);
  ASSERT_EQ(Target->GetCount(), 2);
  auto& T1 = static_cast<TAppDesc&>(Target->GetRecord(1));
  EXPECT_EQ(T1.GetConciseType(), SQL_C_NUMERIC);
  EXPECT_EQ(T1.GetPrecision(), 10);
  EXPECT_EQ(T1.GetScale(), 2);
  EXPECT_EQ(T1.DataPointer, Data);
  EXPECT_EQ(T1.IndicatorPointer, &Indicator);
  auto& T2 = static_cast<TAppDesc&>(Target->GetRecord(2));
  EXPECT_EQ(T2.GetOctetLength(), 21);
  EXPECT_EQ(T2.DataPointer, Data + 1);

  // A descriptor copied onto itself keeps its records; a null source changes nothing.
  EXPECT_TRUE(Target->CopyFrom(Target.Get()));
  EXPECT_TRUE(Target->CopyFrom(nullptr));
  EXPECT_EQ(Target->GetCount(), 2);
  EXPECT_EQ(static_cast<TAppDesc&>(Target->GetRecord(2)).DataPointer, Data + 1);

  // Record 1 made inconsistent behind the setters: the copy stops there.
  S1.Precision = 70;
  // Writing Precision directly kept the source bound, so the fault is met while record 1 is
  // copied: its pointer is not set in the target. Record 2 already exists there, since the count
  // comes first, but keeps its default type because the copy went no further.
  auto Other = NewDescriptor(dtAPD);
  EXPECT_FALSE(Other->CopyFrom(Source.Get()));
  EXPECT_EQ(static_cast<TAppDesc&>(Other->GetRecord(1)).DataPointer, nullptr);
  EXPECT_EQ(static_cast<TAppDesc&>(Other->GetRecord(2)).Type, SQL_C_DEFAULT);
}

TEST_F(ODBCDescriptors, ArraySizeIsStoredAndRowStatesGrowWithUse) {
  auto Desc = NewDescriptor(dtAPD);
  Desc->SetCount(3);
  auto& R = static_cast<TAppDesc&>(Desc->GetRecord(1));
  int32_t Value = 0;
  R.SetConciseType(SQL_C_LONG);
  ASSERT_TRUE(R.IsConsistent(&Value));
  // Row states are created on request. The pointer returned must not be kept past SetArraySize,
  // after which the record reports no states.
  uint8_t* States = R.UseRowStates(1);
  States[0] = 7;
  // An array size of 2^31 is only stored. Were states reserved for each row at once, this line
  // alone would ask for two gigabytes per record.
  Desc->SetArraySize(uint64_t{1} << 31);
  EXPECT_EQ(Desc->GetArraySize(), uint64_t{1} << 31);
  for (int32_t I = 1; I <= 3; ++I)
    EXPECT_EQ(static_cast<TAppDesc&>(Desc->GetRecord(I)).RowStateCount(), 0u);
  // The binding stays; the fixed size is the octet length.
  EXPECT_EQ(R.DataPointer, &Value);
  EXPECT_EQ(R.GetOctetLength(), 4);
  R.UseRowStates(100);
  EXPECT_EQ(R.RowStateCount(), 100u);
  // A smaller request leaves the count at 100; the states grow but do not shrink through this
  // call.
  R.UseRowStates(10);
  EXPECT_EQ(R.RowStateCount(), 100u);
  Desc->SetArraySize(4);
  // The array size caps the request: 100 are asked for, 4 are given. Callers must not index by the
  // number they asked for.
  R.UseRowStates(100);
  EXPECT_EQ(R.RowStateCount(), 4u);
  // All four states are filled with 9 first, so the zero read from the last one afterwards proves
  // that clearing covers the whole block.
  std::memset(R.UseRowStates(4), 9, 4);
  R.ClearRowStates();
  EXPECT_EQ(R.UseRowStates(4)[3], 0);
}

// ---- type maps --------------------------------------------------------------------------------

TEST(ODBCTypeMaps, Table) {
  EXPECT_EQ(DataTypeToSQLType(fdtString, 5, 3), SQL_CHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtString, 0, 3), SQL_VARCHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtWideString, 6, 3), SQL_WCHAR);
  // The third argument is the ODBC version. Dates and timestamps depend on it: 91 for version 3, 9
  // for version 2. The value 380 takes the same branch as 3.
  EXPECT_EQ(DataTypeToSQLType(fdtDate, 0, 3), 91);
  EXPECT_EQ(DataTypeToSQLType(fdtDate, 0, 2), 9);
  EXPECT_EQ(DataTypeToSQLType(fdtSQLTimeStampOffset, 0, 380), 93);
  EXPECT_EQ(DataTypeToSQLType(fdtFloat, fdtSingle, 3), SQL_REAL);
  EXPECT_EQ(DataTypeToSQLType(fdtFloat, 0, 3), SQL_DOUBLE);
  EXPECT_EQ(DataTypeToSQLType(fdtVarBytes, fdtBytes, 3), SQL_BINARY);
  EXPECT_EQ(DataTypeToSQLType(fdtVarBytes, 0, 3), SQL_VARBINARY);
  // A memo holding a string column of unknown length describes as a variable-length string.
  EXPECT_EQ(DataTypeToSQLType(fdtMemo, fdtExtString, 3), SQL_VARCHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtWideMemo, fdtExtWideString, 3), SQL_WVARCHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtMemo, fdtExtWideString, 3), SQL_VARCHAR);  // a key field
  EXPECT_EQ(DataTypeToSQLType(fdtMemo, fdtString, 3), SQL_LONGVARCHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtWideMemo, 0, 3), SQL_WLONGVARCHAR);
  EXPECT_EQ(DataTypeToSQLType(fdtUInt64, 0, 3), SQL_BIGINT);
  EXPECT_EQ(DataTypeToSQLType(fdtODBCNumeric, 0, 3), SQL_NUMERIC);
  EXPECT_EQ(DataTypeToSQLType(fdtFMTBCD, 0, 3), SQL_DECIMAL);
  // Internal interval types run parallel to the ODBC codes, 59 higher: 162 stands for 103, and in
  // the cases below 160 for 101 and 172 for 113.
  EXPECT_EQ(DataTypeToSQLType(162, 0, 3), SQL_INTERVAL_DAY);
  // Types with no SQL counterpart raise an exception instead of returning some default, so a
  // caller cannot describe a column wrongly without noticing.
  for (uint16_t Bad : {fdtExtBytes, fdtVariant, fdtObject, fdtUnknown})
    EXPECT_EQ(MessageOf([&] { DataTypeToSQLType(Bad, 0, 3); }),
              "Internal error: invalid internal data type")
        << Bad;

  struct TCType {
    int16_t CType, DataType;
  };
  // Two answers are special: 0 for the default C type 99, where no type is fixed yet, and -1 for a
  // number that is no C type, such as 3.
  const TCType cCTypes[] = {
      {99, 0},    {3, -1},        {-25, fdtInt64},     {-5, fdtInt64},        {101, 160},
      {113, 172}, {1, fdtString}, {-8, fdtWideString}, {93, fdtSQLTimeStamp}, {-7, fdtODBCBit},
      {0, -1},    {-28, fdtUInt8}};
  for (const TCType& C : cCTypes) EXPECT_EQ(CTypeToDataType(C.CType), C.DataType) << C.CType;

  EXPECT_EQ(DataTypeToCType(fdtMemo, 0), SQL_C_CHAR);
  EXPECT_EQ(DataTypeToCType(fdtCurrency, 0), SQL_C_DOUBLE);
  EXPECT_EQ(DataTypeToCType(fdtDateTime, 0), SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(DataTypeToCType(172, 0), SQL_C_INTERVAL_MINUTE_TO_SECOND);
  // This direction raises on an unmapped type, whereas CTypeToDataType reports one with -1.
  EXPECT_THROW(DataTypeToCType(fdtExtBytes, 0), Exception);

  // The start value is neither of the expected ones, so the checks show that the subtype is
  // written on each call, including the 0 that replaces the 5 left by SQL_CHAR.
  int16_t Sub = -1;
  EXPECT_EQ(SQLTypeToDataType(SQL_CHAR, Sub), fdtString);
  EXPECT_EQ(Sub, 5);
  EXPECT_EQ(SQLTypeToDataType(SQL_DECIMAL, Sub), fdtFMTBCD);
  EXPECT_EQ(Sub, 0);
  EXPECT_EQ(SQLTypeToDataType(SQL_UNKNOWN_TYPE, Sub), 0);
  EXPECT_EQ(SQLTypeToDataType(SQL_INTERVAL_YEAR_TO_MONTH, Sub), 166);
  EXPECT_EQ(SQLTypeToDataType(-150, Sub), -1);

  struct TVerbose {
    int16_t Concise, Verbose;
    int Code;  // -1: Null
  };
  // 9 occurs in two roles: as a concise type it is the old date code and yields code 1, as a
  // verbose type it stands for all datetimes. Types that have no code, such as 4 and 12, are their
  // own verbose type and leave the code Null.
  const TVerbose cVerbose[] = {{93, 9, 3},   {9, 9, 1},  {92, 9, 2},  {110, 10, 10},
                               {101, 10, 1}, {4, 4, -1}, {12, 12, -1}};
  for (const TVerbose& C : cVerbose) {
    int16_t Verbose = 0;
    Variant Code;
    ConciseTypeToVerboseType(C.Concise, Verbose, Code);
    EXPECT_EQ(Verbose, C.Verbose) << C.Concise;
    if (C.Code < 0)
      EXPECT_TRUE(Code.IsNull()) << C.Concise;
    else
      EXPECT_EQ(Code.AsInt64(), C.Code) << C.Concise;
  }

  struct TSize {
    int16_t CType, Size;
  };
  // Zero means that the type has no fixed size, as with character and binary data, so the caller's
  // octet length has to be used.
  const TSize cSizes[] = {{SQL_C_CHAR, 0},
                          {SQL_C_INTERVAL_DAY, 28},
                          {SQL_C_NUMERIC, 19},
                          {SQL_C_TYPE_TIMESTAMP, 16},
                          {SQL_C_BINARY, 0},
                          {SQL_C_DEFAULT, 0},
                          {SQL_C_GUID, 16},
                          {SQL_C_UBIGINT, 8},
                          {SQL_C_TYPE_DATE, 6},
                          {SQL_C_BIT, 1},
                          {SQL_C_USHORT, 2},
                          {SQL_C_FLOAT, 4},
                          {SQL_C_INTERVAL_MINUTE_TO_SECOND, 28}};
  for (const TSize& C : cSizes) EXPECT_EQ(GetCTypeSize(C.CType), C.Size) << C.CType;
  EXPECT_EQ(GetCTypeSize(SQL_C_INTERVAL_YEAR), static_cast<int16_t>(sizeof(SQL_INTERVAL_STRUCT)));

  // Datetime codes are translated in both directions, 91 to 9 for version 2 and 11 to 93 for
  // version 3. Types without a version-dependent code, like 4, pass through unchanged.
  EXPECT_EQ(MapDateTimeTypeToVersion(91, 2), 9);
  EXPECT_EQ(MapDateTimeTypeToVersion(11, 3), 93);
  EXPECT_EQ(MapDateTimeTypeToVersion(91, 3), 91);
  EXPECT_EQ(MapDateTimeTypeToVersion(4, 2), 4);
}

// ---- the exports ------------------------------------------------------------------------------

TEST_F(ODBCDescriptors, SetAndGetDescFieldOnAnExplicitDescriptor) {
  auto D = Conn->CreateDescriptor();
  SQLHDESC H = D.Get();
  // Setting the count creates the records at once, so records 1 to 3 can be read below though
  // nothing was set in them.
  EXPECT_EQ(SetDescField(H, 0, SQL_DESC_COUNT, Int(3), 0), SQL_SUCCESS);
  SQLSMALLINT Count = 0;
  EXPECT_EQ(GetDescField(H, 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Count, 3);
  for (SQLSMALLINT R = 1; R <= 3; ++R) {
    // The variable starts as a non-null value, so reading null proves that the call wrote it.
    SQLPOINTER P = Int(1);
    EXPECT_EQ(GetDescField(H, R, SQL_DESC_DATA_PTR, &P, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(P, nullptr);
  }
  EXPECT_EQ(SetDescField(H, 0, SQL_DESC_COUNT, Int(-1), 0), SQL_ERROR);
  EXPECT_EQ(State(*D), "07009");

  struct TFailure {
    SQLSMALLINT Field;
    intptr_t Value;
    const char* State;
  };
  // HY021 stands for a value that does not fit: 3 is no C type, and 93 is concise while
  // SQL_DESC_TYPE wants a verbose type. HY091 stands for a field that is unknown, read-only or not
  // part of an application descriptor, whatever its value.
  const TFailure cFailures[] = {
      {SQL_DESC_CONCISE_TYPE, 3, "HY021"},
      {SQL_DESC_TYPE, 93, "HY021"},
      {SQL_DESC_TYPE, 3, "HY021"},
      {SQL_DESC_ALLOC_TYPE, 1, "HY091"},
      {SQL_DESC_DISPLAY_SIZE, 1, "HY091"},
      {9999, 1, "HY091"},
      {SQL_DESC_ROWS_PROCESSED_PTR, 0, "HY091"},
      {SQL_DESC_PARAMETER_TYPE, 1, "HY091"},
      {SQL_DESC_NAME, 0, "HY091"},
  };
  for (const TFailure& F : cFailures) {
    SCOPED_TRACE(F.Field);
    EXPECT_EQ(SetDescField(H, 1, F.Field, Int(F.Value), 0), SQL_ERROR);
    EXPECT_EQ(State(*D), F.State);
  }
  // A refused field adds no record.
  EXPECT_EQ(SetDescField(H, 7, SQL_DESC_UNSIGNED, Int(1), 0), SQL_ERROR);
  EXPECT_EQ(D->GetCount(), 3);

  SQLSMALLINT Alloc = 0;
  EXPECT_EQ(GetDescField(H, 0, SQL_DESC_ALLOC_TYPE, &Alloc, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Alloc, SQL_DESC_ALLOC_USER);
  EXPECT_EQ(GetDescField(H, 1, 9999, &Alloc, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(*D), "HY091");
  // A record past the count is not an error but SQL_NO_DATA, so an application can loop until it
  // meets the end. A negative number is an error, and so is record 0 here, since an explicit
  // descriptor has no bookmark record.
  EXPECT_EQ(GetDescField(H, 4, SQL_DESC_TYPE, &Alloc, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(GetDescField(H, -1, SQL_DESC_TYPE, &Alloc, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(*D), "07009");
  EXPECT_EQ(GetDescField(H, 0, SQL_DESC_TYPE, &Alloc, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(*D), "07009");

  // Fields set, read back in their widths; a setter extends the record count.
  int64_t Buffer[4] = {};
  SQLLEN Indicator = 0;
  ASSERT_EQ(SetDescField(H, 5, SQL_DESC_CONCISE_TYPE, Int(SQL_C_TYPE_TIMESTAMP), 0), SQL_SUCCESS);
  EXPECT_EQ(D->GetCount(), 5);
  ASSERT_EQ(SetDescField(H, 5, SQL_DESC_INDICATOR_PTR, &Indicator, 0), SQL_SUCCESS);
  // The data pointer comes last: setting a type after it would drop the binding again.
  ASSERT_EQ(SetDescField(H, 5, SQL_DESC_DATA_PTR, Buffer, 0), SQL_SUCCESS);
  SQLSMALLINT Type = 0, Code = 0, Precision = 0;
  SQLLEN Octets = 0;
  SQLPOINTER Pointer = nullptr;
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_TYPE, &Type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_DATETIME_INTERVAL_CODE, &Code, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_PRECISION, &Precision, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_INDICATOR_PTR, &Pointer, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_DATETIME);
  EXPECT_EQ(Code, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(Precision, 6);
  EXPECT_EQ(Pointer, &Indicator);
  // The 100 is accepted but has no effect: a timestamp structure is 16 bytes, and that is what is
  // read back.
  ASSERT_EQ(SetDescField(H, 5, SQL_DESC_OCTET_LENGTH, Int(100), 0), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_OCTET_LENGTH, &Octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Octets, 16);
  // Record fields of other kinds write nothing and succeed.
  SQLSMALLINT Untouched = 77;
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_NULLABLE, &Untouched, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Untouched, 77);
  SQLCHAR Name[8] = "x";
  // An impossible length as start value shows that the call left the length alone, not merely the
  // text.
  SQLINTEGER NameLength = -5;
  EXPECT_EQ(GetDescField(H, 5, SQL_DESC_TABLE_NAME, Name, sizeof Name, &NameLength), SQL_SUCCESS);
  EXPECT_EQ(NameLength, -5);

  // Header fields in their widths.
  SQLULEN Size = 0;
  // 2^31 does not fit in a signed 32-bit number, so this fails if the value is narrowed on its way
  // in or out. The loop after it checks that no row states were reserved for it.
  ASSERT_EQ(SetDescField(H, 0, SQL_DESC_ARRAY_SIZE, Int(SQLLEN{1} << 31), 0), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(H, 0, SQL_DESC_ARRAY_SIZE, &Size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Size, SQLULEN{1} << 31);
  for (SQLSMALLINT R = 1; R <= D->GetCount(); ++R)
    EXPECT_EQ(static_cast<TAppDesc&>(D->GetRecord(R)).RowStateCount(), 0u);
  ASSERT_EQ(SetDescField(H, 0, SQL_DESC_BIND_TYPE, Int(24), 0), SQL_SUCCESS);
  SQLINTEGER BindType = 0;
  EXPECT_EQ(GetDescField(H, 0, SQL_DESC_BIND_TYPE, &BindType, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BindType, 24);
}

TEST_F(ODBCDescriptors, DescRecordsWholeAndCopies) {
  auto D = Conn->CreateDescriptor();
  SQLHDESC H = D.Get();
  uint8_t Numeric[19] = {};
  SQLLEN Length = 0, Indicator = 0;
  ASSERT_EQ(SetDescRec(H, 1, SQL_NUMERIC, 0, 19, 10, 2, Numeric, &Length, &Indicator), SQL_SUCCESS);
  // The buffer starts with text in it, so the empty name read back must have been written by the
  // call.
  SQLCHAR Name[16] = "junk";
  SQLSMALLINT NameLength = -1, Type = 0, Sub = -1, Precision = 0, Scale = 0, Nullable = -1;
  SQLLEN Octets = 0;
  ASSERT_EQ(GetDescRec(H, 1, Name, sizeof Name, &NameLength, &Type, &Sub, &Octets, &Precision,
                       &Scale, &Nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "");
  EXPECT_EQ(NameLength, 0);
  EXPECT_EQ(Type, SQL_NUMERIC);
  EXPECT_EQ(Sub, 0);
  EXPECT_EQ(Octets, 19);
  EXPECT_EQ(Precision, 10);
  EXPECT_EQ(Scale, 2);
  EXPECT_EQ(Nullable, 0);
  SQLPOINTER Data = nullptr;
  EXPECT_EQ(GetDescField(H, 1, SQL_DESC_DATA_PTR, &Data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Data, Numeric);
  EXPECT_EQ(GetDescField(H, 1, SQL_DESC_OCTET_LENGTH_PTR, &Data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Data, &Length);

  EXPECT_EQ(GetDescRec(H, 2, Name, sizeof Name, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(GetDescRec(H, -1, Name, sizeof Name, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(State(*D), "07009");
  // A negative buffer length is refused with its own state, even though record 1 exists.
  EXPECT_EQ(
      GetDescRec(H, 1, Name, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      SQL_ERROR);
  EXPECT_EQ(State(*D), "HY090");
  // An inconsistent record keeps its data pointer unset.
  EXPECT_EQ(SetDescRec(H, 2, SQL_NUMERIC, 0, 19, 70, 0, Numeric, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(State(*D), "HY021");
  // The record can be fetched although the call failed: it was added before the check ran. This
  // differs from a refused field identifier, which adds nothing.
  EXPECT_EQ(static_cast<TAppDesc&>(D->GetRecord(2)).DataPointer, nullptr);

  auto T = Conn->CreateDescriptor();
  ASSERT_EQ(SetDescField(H, 0, SQL_DESC_ARRAY_SIZE, Int(5), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(H, 0, SQL_DESC_BIND_TYPE, Int(24), 0), SQL_SUCCESS);
  // Record 2 is given a valid type again before the copy, because CopyDesc stops at an
  // inconsistent record.
  ASSERT_EQ(SetDescRec(H, 2, SQL_C_CHAR, 0, 31, 0, 0, Name, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(CopyDesc(H, T.Get()), SQL_SUCCESS);
  SQLULEN Size = 0;
  SQLINTEGER BindType = 0;
  SQLSMALLINT Count = 0;
  EXPECT_EQ(GetDescField(T.Get(), 0, SQL_DESC_ARRAY_SIZE, &Size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(T.Get(), 0, SQL_DESC_BIND_TYPE, &BindType, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(T.Get(), 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(BindType, 24);
  EXPECT_EQ(Count, 2);
  // Output arguments that are null are skipped, so a caller can ask for just the parts it needs.
  ASSERT_EQ(GetDescRec(T.Get(), 1, nullptr, 0, nullptr, &Type, nullptr, &Octets, &Precision, &Scale,
                       nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_NUMERIC);
  EXPECT_EQ(Octets, 19);
  EXPECT_EQ(Precision, 10);
  EXPECT_EQ(Scale, 2);
  EXPECT_EQ(GetDescField(T.Get(), 2, SQL_DESC_OCTET_LENGTH, &Octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Octets, 31);
  EXPECT_EQ(GetDescField(T.Get(), 2, SQL_DESC_DATA_PTR, &Data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Data, Name);
  // Copying into itself, and from or to something that is not a descriptor.
  EXPECT_EQ(CopyDesc(T.Get(), T.Get()), SQL_SUCCESS);
  EXPECT_EQ(T->GetCount(), 2);
  // The connection is a live handle, but of the wrong kind; the answer is the same as for a null
  // one.
  EXPECT_EQ(CopyDesc(Conn.Get(), T.Get()), SQL_INVALID_HANDLE);
  EXPECT_EQ(CopyDesc(H, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(ODBCDescriptors, ImplementationAndParameterDescriptorFields) {
  auto Ird = NewDescriptor(dtIRD);
  auto Ipd = NewDescriptor(dtIPD);
  auto Apd = NewDescriptor(dtAPD);
  int Status = 0;
  // An IRD takes only its two pointer fields.
  EXPECT_EQ(SetDescField(Ird.Get(), 1, SQL_DESC_CONCISE_TYPE, Int(SQL_INTEGER), 0), SQL_ERROR);
  EXPECT_EQ(State(*Ird), "HY016");
  EXPECT_EQ(SetDescField(Ird.Get(), 0, SQL_DESC_ARRAY_STATUS_PTR, &Status, 0), SQL_SUCCESS);
  EXPECT_EQ(SetDescRec(Ird.Get(), 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(State(*Ird), "HY016");
  // The diagnostic record belongs to the target, which refused the change. The source is left
  // without one, as the check on Apd shows.
  EXPECT_EQ(CopyDesc(Apd.Get(), Ird.Get()), SQL_ERROR);
  EXPECT_EQ(State(*Ird), "HY016");
  EXPECT_EQ(Rec(*Apd), "");
  // The start value 9 shows that the call really writes 0 for an IRD.
  SQLULEN Size = 9;
  EXPECT_EQ(GetDescField(Ird.Get(), 0, SQL_DESC_ARRAY_SIZE, &Size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(SetDescField(Ipd.Get(), 0, SQL_DESC_ARRAY_SIZE, Int(4), 0), SQL_ERROR);
  EXPECT_EQ(State(*Ipd), "HY091");

  // The statement's reading step of an IRD ends the call when it refuses.
  TODBCStatementLink Link;
  // The callback posts the state itself and returns false. The export then ends with SQL_ERROR
  // before it writes any output, which is why Count keeps its -1 below.
  Link.PrepareRowDescriptor = [](TODBCDescriptors& D) {
    D.PostState(ssHY007);
    return false;
  };
  Ird->SetStatement(nullptr, std::move(Link));
  SQLSMALLINT Count = -1;
  EXPECT_EQ(GetDescField(Ird.Get(), 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(*Ird), "HY007");
  EXPECT_EQ(Count, -1);
  // Reading an IRD as the source of a copy goes through the same step, so this time the state is
  // found on the source.
  EXPECT_EQ(CopyDesc(Ird.Get(), Apd.Get()), SQL_ERROR);
  EXPECT_EQ(State(*Ird), "HY007");

  // Parameter records: direction, name and the null data pointer; record 0 does not exist.
  SQLHDESC P = Ipd.Get();
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_PARAMETER_TYPE, Int(SQL_PARAM_OUTPUT), 0), SQL_SUCCESS);
  // 8 is not among the directions accepted here. The output direction set just before survives the
  // refusal, as the later read shows.
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_PARAMETER_TYPE, Int(8), 0), SQL_ERROR);
  EXPECT_EQ(State(*Ipd), "HY105");
  char Text[] = "amount";
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_NAME, Text, SQL_NTS), SQL_SUCCESS);
  // A text length must be zero or more, or SQL_NTS; any other negative number gives HY090.
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_NAME, Text, -7), SQL_ERROR);
  EXPECT_EQ(State(*Ipd), "HY090");
  // Four bytes hold three characters and the null, so "amount" arrives as "amo" with a truncation
  // warning. The length reported is that of the full name, 6, which tells the caller how much room
  // to provide.
  SQLCHAR Name[4] = {};
  SQLINTEGER NameLength = 0;
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_NAME, Name, sizeof Name, &NameLength),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(*Ipd), "01004");
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "amo");
  EXPECT_EQ(NameLength, 6);
  SQLSMALLINT Value = 0;
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_UNNAMED, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_NAMED);
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_UNNAMED, Int(SQL_UNNAMED), 0), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_UNNAMED, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_UNNAMED);
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_PARAMETER_TYPE, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_PARAM_OUTPUT);
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_NULLABLE, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_NULLABLE);
  SQLPOINTER Data = Int(1);
  EXPECT_EQ(GetDescField(P, 1, SQL_DESC_DATA_PTR, &Data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Data, nullptr);
  // A parameter record has no data buffer. Reading the pointer gives null, and setting a real
  // address is refused.
  EXPECT_EQ(SetDescField(P, 1, SQL_DESC_DATA_PTR, Text, 0), SQL_ERROR);
  EXPECT_EQ(State(*Ipd), "HY091");
  // Parameters have no bookmark, so record 0 of an APD is an error, unlike that of the ARD below.
  EXPECT_EQ(GetDescRec(Apd.Get(), 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(State(*Apd), "07009");
  // An ARD's bookmark record is set through record 0.
  auto Ard = NewDescriptor(dtARD);
  EXPECT_EQ(SetDescField(Ard.Get(), 0, SQL_DESC_CONCISE_TYPE, Int(SQL_C_VARBOOKMARK), 0),
            SQL_SUCCESS);
  EXPECT_EQ(GetDescField(Ard.Get(), 0, SQL_DESC_CONCISE_TYPE, &Value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, SQL_C_VARBOOKMARK);
}

TEST_F(ODBCDescriptors, RowDescriptorFieldsThroughTheExports) {
  TFakeMetaData MetaData;
  auto Ird = NewDescriptor(dtIRD);
  TODBCStatementLink Link;
  Link.MetaData = &MetaData;
  Ird->SetStatement(nullptr, std::move(Link));
  Ird->SetCount(1);
  TQVFieldDesc Number(TDataClass::Default());
  Number.SetDataType(fdtInt32);
  Number.Length = 10;
  Number.Name = "quantity";
  Number.Nullable = false;
  static_cast<TIRDesc&>(Ird->GetRecord(1)).Field = &Number;
  SQLHDESC H = Ird.Get();

  SQLCHAR Text[32] = {};
  SQLINTEGER TextLength = 0;
  EXPECT_EQ(GetDescField(H, 1, SQL_DESC_NAME, Text, sizeof Text, &TextLength), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(Text), "quantity");
  EXPECT_EQ(TextLength, 8);
  EXPECT_EQ(GetDescField(H, 1, SQL_DESC_TYPE_NAME, Text, sizeof Text, &TextLength), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(Text), "INTEGER");
  struct TNumber {
    SQLSMALLINT Field;
    int Width;
    int64_t Value;
  };
  // Width is the number of bits the call may write for the field. The sizes 4010, 20 and 17 come
  // from the catalog object above: 4 * 1000 + 10, 10 * 2 and 10 + 7.
  const TNumber cNumbers[] = {
      {SQL_DESC_CONCISE_TYPE, 16, SQL_INTEGER},  {SQL_DESC_LENGTH, 64, 4010},
      {SQL_DESC_OCTET_LENGTH, 64, 20},           {SQL_DESC_DISPLAY_SIZE, 64, 17},
      {SQL_DESC_NULLABLE, 16, SQL_NO_NULLS},     {SQL_DESC_UNSIGNED, 16, SQL_FALSE},
      {SQL_DESC_SEARCHABLE, 16, SQL_PRED_BASIC}, {SQL_DESC_PRECISION, 16, 10},
      {SQL_DESC_UNNAMED, 16, SQL_NAMED},         {SQL_DESC_AUTO_UNIQUE_VALUE, 32, SQL_FALSE},
  };
  for (const TNumber& N : cNumbers) {
    SCOPED_TRACE(N.Field);
    // All bits start as ones, so bytes the call leaves alone can be told from bytes it set to
    // zero.
    int64_t Value = -1;
    EXPECT_EQ(GetDescField(H, 1, N.Field, &Value, 0, nullptr), SQL_SUCCESS);
    // The 64-bit case is kept apart because shifting by the full width is undefined. For 16 bits
    // the mask is 65535.
    int64_t Mask = N.Width == 64 ? -1 : (int64_t{1} << N.Width) - 1;
    EXPECT_EQ(Value & Mask, N.Value & Mask);
    // Only the signature's width is written.
    if (N.Width < 64) {
      // After the written part is shifted out, untouched ones leave exactly -1.
      EXPECT_EQ(Value >> N.Width, -1);
    }
  }
  SQLSMALLINT NameLength = 0, Nullable = -1;
  SQLLEN Octets = 0;
  EXPECT_EQ(GetDescRec(H, 1, Text, sizeof Text, &NameLength, nullptr, nullptr, &Octets, nullptr,
                       nullptr, &Nullable),
            SQL_SUCCESS);
  EXPECT_EQ(NameLength, 8);
  EXPECT_EQ(Octets, 20);
  EXPECT_EQ(Nullable, SQL_NO_NULLS);
  // An IRD copies into an explicit descriptor through the records' getters.
  auto Target = Conn->CreateDescriptor();
  EXPECT_EQ(CopyDesc(H, Target.Get()), SQL_SUCCESS);
  // SQL_INTEGER and the C type for long share the number 4, so the type taken from the row record
  // is also valid in an application record.
  EXPECT_EQ(Target->GetRecord(1).GetConciseType(), SQL_INTEGER);
}

// A statement that notes which descriptors it was told to give back.
class TNotingStatement : public TODBCStatement {
 public:
  using TODBCStatement::TODBCStatement;
  // Only the address is noted. The test compares it and does not follow it, so it does no harm
  // that the descriptor has been freed by then.
  void ReleaseDescriptor(const TODBCDescriptors& Desc) noexcept override { Released = &Desc; }
  const TODBCDescriptors* Released = nullptr;
};

TEST_F(ODBCDescriptors, FreeingDescriptorsAndTheirConnection) {
  auto Stmt = TODBCRef<TNotingStatement>::Adopt(new TNotingStatement(*Conn));
  // The statement has to be registered with the connection before the descriptor is freed, since
  // it is through the connection that it learns of the release.
  Stmt->Register();
  auto D = Conn->CreateDescriptor();
  TODBCDescriptors* Raw = D.Get();
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Raw), SQL_SUCCESS);
  EXPECT_EQ(Stmt->Released, Raw);
  SQLSMALLINT Count = 0;
  // D still refers to the object, yet its handle no longer counts: a freed handle is refused, and
  // so is freeing it a second time.
  EXPECT_EQ(GetDescField(Raw, 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Raw), SQL_INVALID_HANDLE);

  auto Implicit = NewDescriptor(dtARD);
  // Descriptors that the driver allocates itself cannot be freed by the application.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Implicit.Get()), SQL_ERROR);
  EXPECT_EQ(Rec(*Implicit),
            "HY017|[Torvex][ODBC]Invalid use of an automatically allocated descriptor handle");

  auto Kept = Conn->CreateDescriptor();
  // Freeing the connection takes its descriptors along, so the handle of Kept stops working
  // without having been freed itself.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, Conn.Get()), SQL_SUCCESS);
  EXPECT_EQ(SetDescField(Kept.Get(), 0, SQL_DESC_COUNT, Int(1), 0), SQL_INVALID_HANDLE);
}

// ---- threads ----------------------------------------------------------------------------------

using ODBCDescriptorThreads = ODBCDescriptors;

// One thread sets and reads the fields of an explicit descriptor while others create, fill,
// copy into and free other descriptors of the same connection; the call lock serialises them.
TEST_F(ODBCDescriptorThreads, FieldsSetWhileOtherDescriptorsComeAndGo) {
  auto Shared = Conn->CreateDescriptor();
  SQLHDESC H = Shared.Get();
  // The threads count failures in an atomic instead of using the test macros; the total is checked
  // once, after all have finished.
  std::atomic<int> Failures{0};
  auto Check = [&](bool Ok) {
    if (!Ok) Failures.fetch_add(1);
  };
  std::vector<std::thread> Threads;
  Threads.emplace_back([&] {
    static int32_t Buffer[64];
    for (int I = 0; I < 2000; ++I) {
      // Records run from 1 to 8, so Buffer + Rec stays well inside the 64 elements, and each
      // record has an address of its own.
      auto Rec = static_cast<SQLSMALLINT>(1 + I % 8);
      Check(SetDescRec(H, Rec, SQL_C_LONG, 0, 4, 0, 0, Buffer + Rec, nullptr, nullptr) ==
            SQL_SUCCESS);
      Check(SetDescField(H, 0, SQL_DESC_ARRAY_SIZE, Int(1 + I % 5), 0) == SQL_SUCCESS);
      SQLPOINTER Data = nullptr;
      Check(GetDescField(H, Rec, SQL_DESC_DATA_PTR, &Data, 0, nullptr) == SQL_SUCCESS);
      // No other thread changes this descriptor, they only copy from it. What was just set must
      // therefore be read back, however the calls interleave.
      Check(Data == Buffer + Rec);
      SQLSMALLINT Type = 0;
      SQLLEN Octets = 0;
      Check(GetDescRec(H, Rec, nullptr, 0, nullptr, &Type, nullptr, &Octets, nullptr, nullptr,
                       nullptr) == SQL_SUCCESS);
      Check(Type == SQL_C_LONG && Octets == 4);
      // Every hundredth round drops all records. The next round has to build them up from nothing,
      // and the copying threads may meet an empty source.
      if (I % 100 == 99) Check(SetDescField(H, 0, SQL_DESC_COUNT, Int(0), 0) == SQL_SUCCESS);
    }
  });
  for (int T = 0; T < 3; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 300; ++I) {
        // Declared outside the try block so that the reference is still there for the calls after
        // it.
        TODBCRef<TODBCDescriptors> Own;
        try {
          Own = Conn->CreateDescriptor();
        } catch (...) {
          // An exception leaving a thread's function would end the whole program, so it is counted
          // as a failure and the round is skipped.
          Check(false);
          continue;
        }
        // Setting record 3 first gives the target contents of its own, which the copy then has to
        // replace.
        Check(SetDescField(Own.Get(), 3, SQL_DESC_CONCISE_TYPE, Int(SQL_C_DOUBLE), 0) ==
              SQL_SUCCESS);
        Check(CopyDesc(H, Own.Get()) == SQL_SUCCESS);
        SQLSMALLINT Count = -1;
        Check(GetDescField(Own.Get(), 0, SQL_DESC_COUNT, &Count, 0, nullptr) == SQL_SUCCESS);
        // The count depends on the moment of the copy, from 0 just after a reset up to 8. Anything
        // else would mean that the source was read halfway through a change.
        Check(Count >= 0 && Count <= 8);
        Check(FreeHandle(SQL_HANDLE_DESC, Own.Get()) == SQL_SUCCESS);
        // Other threads are creating descriptors all the while, so this also checks that the freed
        // handle is not mistaken for one of theirs.
        Check(GetDescField(Own.Get(), 0, SQL_DESC_COUNT, &Count, 0, nullptr) == SQL_INVALID_HANDLE);
      }
    });
  }
  // The threads use local variables of this test by reference, so they must all have ended before
  // those go away.
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures.load(), 0);
  // The 900 short-lived descriptors are gone from the connection; Shared is the one child left.
  EXPECT_EQ(Conn->ChildCount(), 1u);
}

}  // namespace
