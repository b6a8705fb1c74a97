/*
 * These tests cover field descriptors, the list that looks them up, and object types whose
 * attributes are reached by paths such as "A[2].B". A descriptor derives its blob, sharing and
 * length flags from its data type by asking the data class it was created with. AddField fills a
 * list that owns its descriptors, and MakeType builds a nested type for the path tests. Object
 * types are reference counted, so the code that creates one has to release its own reference,
 * while the links of an attribute chain are deleted together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Rtl.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataObjects.h"
#include "memdata/MemDataTypes.h"

namespace tvx {
namespace {

// The list takes ownership and the returned pointer is for use while the list holds the field. A
// child gets its parent's path as a prefix, so "id" under "OBJ" has the ActualName "OBJ.id".
TFieldDesc* AddField(TFieldDescs& list, const std::string& name, uint16_t dataType = fdtInt32,
                     TFieldDesc* parent = nullptr) {
  auto f = std::make_unique<TFieldDesc>(TDataClass::Default());
  f->Name = name;
  f->ActualName = parent ? parent->ActualName + "." + name : name;
  f->SetDataType(dataType);
  f->SetParentField(parent);
  // Numbers start at 1: the count is read before the field is added.
  f->FieldNo = static_cast<uint16_t>(list.Count() + 1);
  // Taken before the move, because the unique_ptr is empty afterwards.
  TFieldDesc* raw = f.get();
  list.Add(std::move(f));
  return raw;
}

// A store class whose predicates call everything a blob.
struct TAllBlobClass : TDataClass {
  bool IsBlobDataType(uint16_t) const override { return true; }
  bool HasValueLen(uint16_t) const override { return true; }
};

TEST(FieldDescTest, CreateDefaultsAndDerivedFlags) {
  TFieldDesc f(TDataClass::Default());
  EXPECT_TRUE(f.Updatable);
  EXPECT_EQ(f.ActualFieldNo, -1);
  EXPECT_EQ(f.GetDataType(), 0);
  EXPECT_FALSE(f.HasParent());
  struct TCase {
    uint16_t Code;
    bool Blob, BlobOrComplex, Shared, ValueLen;
  };
  // One descriptor goes through the whole table, so a flag left over from the previous type would
  // show: after fdtMemo the blob flag has to go off again for fdtExtString.
  const TCase cases[] = {
      {fdtMemo, true, true, true, false},     {fdtExtString, false, false, true, true},
      {fdtString, false, false, false, true}, {fdtVariant, false, false, true, false},
      {fdtInt32, false, false, false, false}, {fdtExtVarBytes, false, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    f.SetDataType(c.Code);
    EXPECT_EQ(f.GetDataType(), c.Code);
    EXPECT_EQ(f.IsBlob(), c.Blob);
    EXPECT_FALSE(f.IsComplex());
    EXPECT_EQ(f.HasBlobOrComplex(), c.BlobOrComplex);
    EXPECT_EQ(f.HasSharedObject(), c.Shared);
    EXPECT_EQ(f.HasValueLen(), c.ValueLen);
  }
  // The flags follow the descriptor's own data class.
  TAllBlobClass allBlob;
  // The descriptor is given the data class by reference, so allBlob is declared first and outlives
  // it. The same fdtInt32 had all four flags off under the default class.
  TFieldDesc g(allBlob);
  g.SetDataType(fdtInt32);
  EXPECT_TRUE(g.IsBlob());
  EXPECT_TRUE(g.HasSharedObject());
  EXPECT_TRUE(g.HasValueLen());
}

TEST(FieldDescTest, FindFieldPrecedence) {
  TFieldDescs list;
  TFieldDesc* obj = AddField(list, "OBJ", fdtObject);
  TFieldDesc* childId = AddField(list, "id", fdtInt32, obj);
  TFieldDesc* topId = AddField(list, "ID");
  TFieldDesc* a = AddField(list, "A");
  TFieldDesc* b = AddField(list, "B");
  b->ActualName = "A";
  list.Add(std::unique_ptr<TFieldDesc>());  // nil entries are skipped
  // The child named "id" comes earlier in the list, yet the top-level field wins. Letter case does
  // not matter.
  EXPECT_EQ(list.FindField("Id"), topId);
  EXPECT_EQ(list.FindField("A"), a);
  EXPECT_EQ(list.FindField("obj.ID"), childId);  // by ActualName
  // Both names have to change, since the old ActualName alone would still match "a".
  a->Name = "Other";
  a->ActualName = "Other";
  EXPECT_EQ(list.FindField("a"), b);  // through B's ActualName
  topId->Name = "X";
  topId->ActualName = "X";
  EXPECT_EQ(list.FindField("ID"), childId);  // now the child's name
  EXPECT_EQ(list.FindField("nothing"), nullptr);
  EXPECT_EQ(list.FieldByName("b"), b);
  try {
    list.FieldByName("Missing");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field Missing not found");
  }
  // The fields start with ActualFieldNo -1, so a search for -1 matches several of them and returns
  // the first in the list.
  EXPECT_EQ(list.FieldByActualFieldNo(-1), obj);
  b->ActualFieldNo = 7;
  EXPECT_EQ(list.FieldByActualFieldNo(7), b);
  EXPECT_EQ(list.FieldByActualFieldNo(8), nullptr);
  // Valid indexes run from 0 to Count - 1, so Count itself is already out of range.
  EXPECT_THROW(list.Items(list.Count()), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  try {
    list.Items(99);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message, "List index (99) out of bounds");
  }
}

TEST(FieldDescTest, CompareByName) {
  TFieldDescs list;
  TFieldDesc* x1 = AddField(list, "x");
  // Takes FieldNo 2, so that "x" has 1 and "X" has 3. The results 2 and -2 below are then clearly
  // the difference of the field numbers and not just a sign.
  AddField(list, "pad");
  TFieldDesc* x3 = AddField(list, "X");
  TFieldDesc* y = AddField(list, "y");
  // A field compared with itself is equal and must not be marked as a duplicate.
  EXPECT_EQ(TFieldDescs::CompareByName(x3, x3), 0);
  EXPECT_FALSE(x3->HasDuplicateName);
  EXPECT_LT(TFieldDescs::CompareByName(x1, y), 0);
  EXPECT_GT(TFieldDescs::CompareByName(y, x1), 0);
  EXPECT_FALSE(y->HasDuplicateName);
  // Names that differ only in case count as equal. FieldNo then decides, 3 - 1 = 2, and the
  // comparison marks both fields as duplicates as a side effect.
  EXPECT_EQ(TFieldDescs::CompareByName(x3, x1), 2);
  EXPECT_TRUE(x1->HasDuplicateName);
  EXPECT_TRUE(x3->HasDuplicateName);
  EXPECT_EQ(TFieldDescs::CompareByName(x1, x3), -2);
}

TEST(FieldDescTest, AssignCopiesTheSourceFlags) {
  TFieldDesc src(TDataClass::Default());
  src.Name = "Memo";
  src.ActualName = "T.Memo";
  src.SetDataType(fdtMemo);
  src.SetSubDataType(5);
  src.Length = 3;
  src.Scale = 2;
  src.Size = 8;
  src.Offset = 10;
  src.DataOffset = 10;
  src.Required = true;
  src.FieldNo = 4;
  src.ActualFieldNo = 9;
  src.IsKey = true;
  src.ReadOnly = true;
  src.FieldDescKind = fdkCached;

  // With this class a memo would not be derived as a blob, so the blob flags expected below can
  // only come from the source.
  struct TNoBlobClass : TDataClass {
    bool IsBlobDataType(uint16_t) const override { return false; }
  } noBlob;
  TFieldDesc dst(noBlob);
  // Differs from the source's kind, so a copied value would be noticed.
  dst.FieldDescKind = fdkCalculated;
  dst.Assign(src);
  EXPECT_EQ(dst.Name, "Memo");
  EXPECT_EQ(dst.ActualName, "T.Memo");
  EXPECT_EQ(dst.GetDataType(), fdtMemo);
  EXPECT_EQ(dst.GetSubDataType(), 5);
  EXPECT_EQ(dst.Length, 3);
  EXPECT_EQ(dst.Scale, 2);
  EXPECT_EQ(dst.Size, 8);
  EXPECT_EQ(dst.Offset, 10);
  EXPECT_EQ(dst.DataOffset, 10);
  EXPECT_TRUE(dst.Required);
  EXPECT_EQ(dst.FieldNo, 4);
  // The source's derived flags win over what the target's class derives.
  EXPECT_TRUE(dst.IsBlob());
  EXPECT_TRUE(dst.HasBlobOrComplex());
  EXPECT_TRUE(dst.HasSharedObject());
  // Not copied.
  EXPECT_EQ(dst.ActualFieldNo, -1);
  EXPECT_FALSE(dst.IsKey);
  EXPECT_FALSE(dst.ReadOnly);
  EXPECT_EQ(dst.FieldDescKind, fdkCalculated);
}

// Builds: A (array of 5) whose ELEMENT is an object with B (Int32) and C (String); D (Int32).
TObjectType* MakeType() {
  auto* elem = new TObjectType();
  elem->DataType = fdtObject;
  auto b = std::make_unique<TAttribute>();
  b->Name = "B";
  b->DataType = fdtInt32;
  elem->AddAttribute(std::move(b));
  auto c = std::make_unique<TAttribute>();
  // The mixed spelling here and the lower-case "d" below let the path tests show that letter case
  // is ignored and that Name keeps its own spelling.
  c->Name = "Address";
  c->DataType = fdtString;
  elem->AddAttribute(std::move(c));

  auto* arr = new TObjectType();
  arr->DataType = fdtArray;
  arr->Size = 5;
  auto element = std::make_unique<TAttribute>();
  element->Name = "ELEMENT";
  element->DataType = fdtObject;
  element->SetObjectType(elem);
  arr->AddAttribute(std::move(element));
  // The attribute took its own reference in SetObjectType. Releasing the creator's reference
  // leaves the attribute as the holder; the same is done for arr further down.
  elem->Release();

  auto* top = new TObjectType();
  top->DataType = fdtObject;
  auto a = std::make_unique<TAttribute>();
  a->Name = "A";
  a->DataType = fdtArray;
  a->SetObjectType(arr);
  top->AddAttribute(std::move(a));
  arr->Release();
  auto d = std::make_unique<TAttribute>();
  d->Name = "d";
  d->DataType = fdtInt32;
  top->AddAttribute(std::move(d));
  return top;
}

TEST(ObjectTypeTest, AttributePaths) {
  TObjectType* top = MakeType();
  {
    // The path becomes three links: A without an index (-1), ELEMENT with index 2, and B. The last
    // one is returned, and owning it means owning the whole chain.
    std::unique_ptr<TAttributeChain> last = top->GetAttributeChain("a[2].b");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Attribute->Name, "B");
    TAttributeChain* first = last->First();
    EXPECT_EQ(first->Attribute->Name, "A");
    EXPECT_EQ(first->Index, -1);
    ASSERT_NE(first->NextLink, nullptr);
    EXPECT_EQ(first->NextLink->Attribute->Name, "ELEMENT");
    EXPECT_EQ(first->NextLink->Index, 2);
    EXPECT_EQ(first->NextLink->NextLink, last.get());
    EXPECT_EQ(first->Last(), last.get());
    // The text starts at the link asked and runs to the end. The element link appears as its index
    // and not by name, which gives "A[2].B" from the first link and "B" from the last.
    EXPECT_EQ(first->AsString(), "A[2].B");
    EXPECT_EQ(last->AsString(), "B");
  }
  struct TCase {
    const char* Path;
    const char* Found;  // nullptr: does not resolve
  };
  // Leading blanks are skipped, and a path may stop at an array ("A") or at its element ("A[0]").
  // The paths that fail cover a step into an unstructured attribute, a malformed index and unknown
  // names.
  const TCase cases[] = {
      {"D", "d"},
      {"  d", "d"},
      {"A[2].ADDRESS", "Address"},
      {"a[3].address", "Address"},
      {"A[0]", "ELEMENT"},
      {"A", "A"},
      {"D.B", nullptr},     // D is not structured
      {"A[x].B", nullptr},  // no integer index
      {"A[2", nullptr},     // no closing bracket
      {"A[2].Z", nullptr},
      {"Z", nullptr},
      {"", nullptr},
      {"D[1]", nullptr},  // D has no type to index
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TAttribute* attr = top->FindAttribute(c.Path);
    if (c.Found) {
      ASSERT_NE(attr, nullptr);
      EXPECT_EQ(attr->Name, c.Found);
      EXPECT_EQ(top->AttributeByName(c.Path), attr);
    } else {
      // The same failed path is reported in three ways: FindAttribute returns null,
      // AttributeByName raises with the path as written, and AttributeChainByName raises too.
      EXPECT_EQ(attr, nullptr);
      try {
        top->AttributeByName(c.Path);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, std::string("Attribute ") + c.Path + " not found");
      }
      EXPECT_THROW(top->AttributeChainByName(c.Path), Exception);
    }
  }
  // Unlike GetAttributeChain, this call returns the first link, so AsString gives the full path at
  // once.
  std::unique_ptr<TAttributeChain> first = top->AttributeChainByName("A[4].B");
  EXPECT_EQ(first->PrevLink, nullptr);
  EXPECT_EQ(first->AsString(), "A[4].B");
  EXPECT_EQ(top->GetAttributeCount(), 2);
  EXPECT_THROW(top->GetAttribute(2), EListError);
  top->Release();
}

TEST(ObjectTypeTest, FreeingAnyLinkFreesTheChainOnce) {
  // Counts the links destroyed.
  struct TCountedLink : TAttributeChain {
    TCountedLink(TAttribute* a, TAttributeChain* prev, int32_t index, int* count)
        : TAttributeChain(a, prev, index), Count(count) {}
    // The links are deleted through base class pointers, so the count depends on the base
    // destructor being virtual.
    ~TCountedLink() override { ++*Count; }
    int* Count;
  };
  // Attributes on the stack: the links just point at them and must not delete them.
  TAttribute a, b, c;
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    int freed = 0;
    auto* l1 = new TCountedLink(&a, nullptr, -1, &freed);
    // Passing the previous link also sets that link's NextLink, so the chain is joined in both
    // directions by construction alone.
    auto* l2 = new TCountedLink(&b, l1, 3, &freed);
    auto* l3 = new TCountedLink(&c, l2, -1, &freed);
    EXPECT_EQ(l1->NextLink, l2);
    EXPECT_EQ(l3->PrevLink, l2);
    TAttributeChain* links[] = {l1, l2, l3};
    // Deletes the first, middle or last link in turn. The other two go with it, so no pointer in
    // links may be used afterwards.
    delete links[which];
    EXPECT_EQ(freed, 3);
  }
}

TEST(ObjectTypeTest, CountedReferences) {
  auto* type = new TObjectType();
  {
    TFieldDesc f(TDataClass::Default());
    f.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
    // Setting the type that is already set must neither add nor lose a reference.
    f.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
    TAttribute attr;
    attr.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 3);
    attr.SetObjectType(nullptr);
    EXPECT_EQ(type->RefCount(), 2);
  }
  // The descriptor went out of scope and gave back its reference; the creator's remains.
  EXPECT_EQ(type->RefCount(), 1);
  // Just the setter is supplied, so the reads below run the base class versions, which report
  // null.
  struct TObj : TDBObject {
    void SetAttributeValue(std::string_view, const void*, int32_t) override {}
  };
  auto* obj = new TObj();
  obj->SetObjectType(type);
  EXPECT_EQ(type->RefCount(), 2);
  // Starts as a non-null pointer, with both flags false, so that the values written by the call
  // can be told from the initial ones.
  void* buf = &buf;
  bool blank = false, native = false;
  obj->GetAttributeValue("x", buf, blank, native);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);
  EXPECT_TRUE(obj->GetAttrIsNull("x"));
  obj->Release();
  EXPECT_EQ(type->RefCount(), 1);
  type->Release();
}

}  // namespace
}  // namespace tvx
