// Field and parameter descriptions: copies, read-only marks by table, quoted names, parameter
// values and value arrays, blob objects and encryption on assignment.
#include <gtest/gtest.h>

#include <string>

#include "access/QVAccessFields.h"
#include "access/QVEncryption.h"
#include "common/TestTools.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

// Builds field and parameter descriptions by hand, without a connection or a shared fixture, and
// reads their state back after each change. A field answers its type and length from its mapping
// while a converter is set, and from its own data otherwise. A parameter holds one value or an
// array of them, and setting a data type drops what was stored. Blob values are reference counted,
// so those tests follow RefCount through each store, replacement and destruction. With an
// encryptor set, a parameter encrypts values as they are assigned.
TEST(QVFieldDesc, AssignKeepsTheSourceColumnAndMapping) {
  TQVFieldDesc source(TDataClass::Default());
  source.Name = "a";
  source.SetDataType(fdtInt32);
  source.ActualFieldNo = 4;
  source.DBType = 601;
  source.DBLength = -1;
  source.MapScale = 2;
  TOnDemandConverter converter(fdtInt32, fdtString, nullptr, nullptr, nullptr, nullptr);
  source.MapConverter = &converter;
  source.MapLength = 12;
  source.ExtDataSize = 8;
  TQVFieldDesc copy(TDataClass::Default());
  copy.Assign(source);
  EXPECT_EQ(copy.ActualFieldNo, 4);
  EXPECT_EQ(copy.DBType, 601);
  EXPECT_EQ(copy.DBLength, -1);
  EXPECT_EQ(copy.MapScale, 2);
  EXPECT_EQ(copy.GetDataType(), fdtString);
  EXPECT_EQ(copy.GetLength(), 12);
  EXPECT_EQ(copy.ExtDataSize, 0) << "the bound buffer is not copied";
  copy.MapConverter = nullptr;
  EXPECT_EQ(copy.GetDataType(), fdtInt32);

  TQVFieldDesc fresh(TDataClass::Default());
  EXPECT_EQ(fresh.DBLength, 0);
  EXPECT_EQ(fresh.EncryptedBit, -1);
  EXPECT_EQ(fresh.MapLength, -1);
  EXPECT_TRUE(fresh.Nullable);

  TFieldDesc plain(TDataClass::Default());
  EXPECT_THROW(copy.Assign(plain), EAssertionFailed);
}

TEST(QVFieldDesc, ReadOnlyByTable) {
  Owned<TQVTablesInfo> tables = TQVTablesInfo::Create();
  TQVTableInfo* t1 = tables->Add();
  TQVTableInfo* t2 = tables->Add();
  // One call of SetReadOnlyByTable(ReadOnly, t1) on a field of FieldTable, and the marks expected
  // after it.
  struct TCase {
    TQVTableInfo* FieldTable;
    bool ReadOnly;
    bool ExpectReadOnly;
    bool ExpectRequired;
  };
  // With true, fields outside t1 become read-only and t1's own stay writable. With false, no field
  // is read-only, but those outside t1 lose Required. A field without a table is treated like one
  // of another table.
  const TCase cases[] = {{t1, true, false, true},     {t2, true, true, true},
                         {nullptr, true, true, true}, {t1, false, false, true},
                         {t2, false, false, false},   {nullptr, false, false, false}};
  for (const TCase& c : cases) {
    TQVFieldDesc f(TDataClass::Default());
    f.TableInfo = c.FieldTable;
    f.Required = true;
    // Starts from the opposite of the argument, so every row but the first passes only if the call
    // really writes the flag.
    f.ReadOnly = !c.ReadOnly;
    f.SetReadOnlyByTable(c.ReadOnly, t1);
    EXPECT_EQ(f.ReadOnly, c.ExpectReadOnly);
    EXPECT_EQ(f.Required, c.ExpectRequired);
  }
  TQVFieldDesc calc(TDataClass::Default());
  // A calculated field is left alone, although a plain field without a table would become
  // read-only here.
  calc.FieldDescKind = fdkCalculated;
  calc.SetReadOnlyByTable(true, t1);
  EXPECT_FALSE(calc.ReadOnly);
}

TEST(QVFieldDesc, ActualNameQuotedPerMode) {
  TQVFieldDesc f(TDataClass::Default());
  f.ActualName = "a b";
  std::string name;
  f.GetActualNameQuoted(name, DefaultSQLInfo(), false);
  EXPECT_EQ(name, "\"a b\"");
  f.ActualName = "ab";
  // The quoted name is kept once built, so it must be cleared after ActualName changes, or the old
  // "a b" would come back.
  f.QuotedActualName = {};
  f.GetActualNameQuoted(name, DefaultSQLInfo(), false);
  EXPECT_EQ(name, "ab");
  // With true the name is quoted even when it does not need it; with false only a name such as "a
  // b" is.
  f.GetActualNameQuoted(name, DefaultSQLInfo(), true);
  EXPECT_EQ(name, "\"ab\"");
}

TEST(QVParamDesc, ValuesArraysAndIndexes) {
  Owned<TParamDesc> p = TParamDesc::Create();
  EXPECT_TRUE(p->GetNull());
  p->SetItemValue(0, Variant(int32_t{5}));
  EXPECT_FALSE(p->GetNull());
  EXPECT_EQ(p->GetValue().AsInteger(), 5);
  // A parameter that is not an array has just index 0; both 1 and -1 are refused.
  EXPECT_EQ(test::MessageOf<Exception>([&] { p->SetItemValue(1, Variant(1)); }),
            "Array index out of range");
  EXPECT_THROW(p->SetItemValue(-1, Variant(1)), ERangeError);
  p->SetItemValue(0, Variant::Null());
  EXPECT_TRUE(p->GetNull());

  // Taking the null mark away leaves an empty value, which is not the same as Null: GetNull now
  // answers false.
  p->SetNull(false);
  EXPECT_TRUE(p->GetValue().IsEmpty());
  EXPECT_FALSE(p->GetNull());

  p->SetDataType(fdtInt32);
  p->SetArraySize(3);
  p->SetItemValue(2, Variant(int32_t{7}));
  EXPECT_FALSE(p->GetItemNull(2));
  // Changing the type empties the items, including the 7 at index 2, but keeps the array size of
  // 3.
  p->SetDataType(fdtString);
  EXPECT_EQ(p->GetArraySize(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(p->GetItemValue(i).IsEmpty()) << i;
  EXPECT_THROW(p->GetItemValue(3), ERangeError);

  Owned<TParamDesc> target = TParamDesc::Create();
  target->SetValue(Variant("mine"));
  p->SetName("id");
  // Name and type are taken over, while the target keeps its own value and its array size of 1.
  target->Assign(*p);
  EXPECT_EQ(target->GetName(), "id");
  EXPECT_EQ(target->GetDataType(), fdtString);
  EXPECT_EQ(target->GetValue().AsString(), "mine");
  EXPECT_EQ(target->GetArraySize(), 1);

  Variant array = VarArrayOf({Variant(1), Variant(2), Variant(3), Variant(4)});
  // A variant array sets the array size from its length: four elements, the last one at index 3.
  target->SetObject(array);
  EXPECT_EQ(target->GetArraySize(), 4);
  EXPECT_EQ(target->GetItemValue(3).AsInteger(), 4);
}

TEST(QVParamDesc, ListFindsNamesWithoutCase) {
  TParamDescs list;
  for (const char* n : {"a", "id", "b"}) {
    Owned<TParamDesc> p = TParamDesc::Create();
    p->SetName(n);
    list.Add(std::move(p));
  }
  EXPECT_EQ(list.IndexOfName("ID"), 1);
  EXPECT_EQ(list.FindParam("x"), nullptr);
  EXPECT_EQ(list.ParamByName("B"), list.GetItem(2));
  EXPECT_THROW(list.ParamByName("x"), EAssertionFailed);
}

TEST(QVParamDesc, BlobObjectsAreReleasedExactlyOnce) {
  // A new blob object starts with a count of 1, so with the reference added next it stands at 2.
  auto* shared = new TBlob();
  shared->AddRef();  // this test's own reference
  {
    Owned<TParamDesc> p = TParamDesc::Create();
    p->SetDataType(fdtBlob);
    p->SetArraySize(3);
    p->SetItemObject(0, shared);
    p->SetItemObject(0, shared);  // the same object adds no reference
    // Fills only the items that have no blob object yet: item 0 keeps the shared one, and the new
    // ones still count as null.
    p->CreateBlobObjects();
    EXPECT_EQ(p->GetItemObject(0), shared);
    ASSERT_NE(p->GetItemObject(1), nullptr);
    EXPECT_TRUE(p->GetItemNull(1));
    EXPECT_EQ(shared->RefCount(), 3);
    p->SetItemObject(0, nullptr);
    EXPECT_EQ(shared->RefCount(), 2);
    EXPECT_TRUE(p->GetItemNull(0));
    // Replaces the blob object made for item 2 and brings the count back to 3; freeing the
    // parameter then drops it to 2.
    p->SetItemObject(2, shared);
  }
  EXPECT_EQ(shared->RefCount(), 2);
  shared->Release();
  EXPECT_EQ(shared->RefCount(), 1);
  shared->Release();

  Owned<TParamDesc> single = TParamDesc::Create();
  single->SetDataType(fdtMemo);
  single->CreateBlobObjects();
  ASSERT_NE(single->GetBlobObject(), nullptr);
  EXPECT_EQ(single->GetObject(), single->GetBlobObject());
  single->SetDataType(fdtString);  // frees the blob once
  EXPECT_EQ(single->GetBlobObject(), nullptr);
}

// A single value owns the reference SetItemObject takes, and only that one: freeing the
// parameter lets it go, and letting the value go leaves the blob object to its own release.
TEST(QVParamDesc, ASingleValueReleasesOnlyTheReferenceItTook) {
  auto* a = new TBlob();
  auto* b = new TBlob();
  {
    Owned<TParamDesc> p = TParamDesc::Create();
    p->SetDataType(fdtBlob);
    p->SetItemObject(0, a);
    EXPECT_EQ(a->RefCount(), 2);
    p->SetItemObject(0, b);  // replacing releases the first
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(p->GetItemObject(0), b);
    EXPECT_EQ(b->RefCount(), 2);
  }
  EXPECT_EQ(b->RefCount(), 1);
  {
    Owned<TParamDesc> p = TParamDesc::Create();
    p->SetDataType(fdtBlob);
    Variant held;
    a->GetAsVariant(held);
    p->SetValue(held);  // stored without a count
    // The stored value took no reference, so clearing it must not release one. Doing so would
    // destroy the blob while this test still uses it.
    p->SetItemObject(0, nullptr);
    EXPECT_EQ(p->GetItemObject(0), nullptr);
    EXPECT_EQ(a->RefCount(), 1);
  }
  EXPECT_EQ(a->RefCount(), 1);
  {
    Owned<TParamDesc> p = TParamDesc::Create();
    p->SetDataType(fdtMemo);
    p->CreateBlobObjects();
    TBlob* own = p->GetBlobObject();
    ASSERT_NE(own, nullptr);
    // Keeps the blob object alive past the parameter, so that its count can still be read after
    // the reset.
    own->AddRef();
    p->SetItemObject(0, nullptr);  // the blob object stays the parameter's until it goes
    EXPECT_EQ(own->RefCount(), 2);
    p.reset();
    EXPECT_EQ(own->RefCount(), 1);
    own->Release();
  }
  a->Release();
  b->Release();
}

TEST(QVParamDesc, EncryptionOnAssignment) {
  TQVEncryptor e;
  e.SetPassword("pw");
  Owned<TParamDesc> p = TParamDesc::Create();
  p->SetDataType(fdtBytes);
  p->SetEncryptor(TQVEncryptorUtils::GetEncryptValueMethod(e));
  // Null is stored as it is, without being encrypted.
  p->SetValue(Variant::Null());
  EXPECT_TRUE(p->GetValue().IsNull());
  EXPECT_TRUE(p->GetNull());

  // A text with a zero byte is encrypted at its full length.
  p->SetDataType(fdtString);
  p->SetValue(Variant(std::string("a\0b", 3)));
  std::string hex = p->GetValue().AsString();
  TQVDecryptedDataType status;
  uint32_t size = 0;
  // Decrypts in place: the plain bytes overwrite the hex text and size receives 3. The result must
  // be read by that size, since it contains a zero byte.
  e.DecryptValue(hex.data(), fdtString, size, status);
  EXPECT_EQ(status, ddtDecrypted);
  EXPECT_EQ(std::string(hex.data(), size), std::string("a\0b", 3));

  // The encryptor stays set when the type changes, so an integer value is now refused with an
  // error.
  p->SetDataType(fdtInt32);
  EXPECT_EQ(test::MessageOf<Exception>([&] { p->SetValue(Variant(int32_t{1})); }),
            "Data type can't be encrypted: 9");

  // A blob parameter holds an encrypted copy.
  p->SetDataType(fdtBlob);
  auto* blob = new TBlob();
  blob->SetAsString("blob value");
  p->SetBlobObject(blob);
  auto* stored = dynamic_cast<TBlob*>(p->GetObject());
  ASSERT_NE(stored, nullptr);
  // The caller's blob object is not the one stored, so the test still has to release its own at
  // the end.
  EXPECT_NE(stored, blob);
  size = 0;
  e.DecryptValue(stored, fdtBlob, size, status);
  EXPECT_EQ(stored->GetAsString(), "blob value");
  blob->Release();
}

}  // namespace
}  // namespace tvx
