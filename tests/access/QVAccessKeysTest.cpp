// The record set's updating table, key-field and data-field sets.
#include <gtest/gtest.h>

#include "tests/access/GeneratorFixture.h"

namespace tvx::test {
namespace {

std::vector<std::string> Names(const TFieldDescArray& Fields) {
  std::vector<std::string> Result;
  for (const TFieldDesc* F : Fields) Result.push_back(F->Name);
  return Result;
}

Owned<TQVRecordSet> MakeRecordSet(std::vector<TGenColumn> Columns) {
  Owned<TQVRecordSet> Owner = TGenRecordSet::Create();
  auto& RS = static_cast<TGenRecordSet&>(*Owner);
  RS.Columns = std::move(Columns);
  RS.InitFields();
  return Owner;
}

TEST(QVAccessKeysTest, UpdatingTable) {
  Owned<TQVRecordSet> Owner = MakeRecordSet({{"A", fdtInt32}});
  TQVRecordSet& RS = *Owner;
  // Without tables of its own the named table is added.
  RS.SetProp(prUpdatingTable, Variant(std::string("X")));
  RS.ResolveUpdatingTable();
  ASSERT_EQ(RS.TablesInfo->Count(), 1);
  EXPECT_EQ(RS.TablesInfo->GetItem(0)->GetTableName(), "X");
  EXPECT_EQ(RS.UpdatingTableIndex, 0);
  EXPECT_TRUE(RS.UpdatingTableAdded);
  EXPECT_EQ(RS.GetUpdatingTableInfo(), RS.TablesInfo->GetItem(0));

  RS.TablesInfo->Clear();
  TQVTableInfo* T1 = RS.TablesInfo->Add();
  T1->SetTableName("t1");
  T1->SetTableAlias("a");
  TQVTableInfo* T2 = RS.TablesInfo->Add();
  T2->SetTableName("t2");
  T2->SetTableAlias("b");
  const std::pair<const char*, int32_t> Cases[] = {{"", 0}, {"t2", 1}, {"b", 1}, {"a", 0}};
  for (const auto& [Name, Index] : Cases) {
    SCOPED_TRACE(Name);
    RS.SetProp(prUpdatingTable, Variant(std::string(Name)));
    RS.ResolveUpdatingTable();
    EXPECT_EQ(RS.UpdatingTableIndex, Index);
    EXPECT_FALSE(RS.UpdatingTableAdded);
  }
  RS.SetProp(prUpdatingTable, Variant(std::string("X")));
  EXPECT_EQ(MessageOf([&] { RS.ResolveUpdatingTable(); }),
            "Wrong UpdatingTable value - table X is unknown");
  EXPECT_EQ(RS.GetUpdatingTableInfo(), nullptr);
}

TEST(QVAccessKeysTest, KeyFields) {
  Owned<TQVRecordSet> Owner = MakeRecordSet({{"a", fdtInt32}, {"b", fdtInt32}, {"c", fdtInt32}});
  auto& RS = static_cast<TGenRecordSet&>(*Owner);
  RS.TablesInfo->Add()->SetTableName("T");
  RS.ResolveUpdatingTable();
  TFieldDescArray Keys;

  RS.SetProp(prKeyFields, Variant(std::string("a; b;;")));
  RS.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), (std::vector<std::string>{"a", "b"}));
  // A new value drops the cached set.
  RS.SetProp(prKeyFields, Variant(std::string("c")));
  RS.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), std::vector<std::string>{"c"});
  RS.SetProp(prKeyFields, Variant(std::string("a;x")));
  EXPECT_EQ(MessageOf([&] { RS.GetKeyFieldDescs(Keys); }), "Field x not found");

  // No key fields: the identity field alone, else the owner's answer for the table.
  RS.SetProp(prKeyFields, Variant(std::string()));
  RS.SetIdentityField(RS.FieldByName("b"));
  RS.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), std::vector<std::string>{"b"});
  RS.SetProp(prUpdatingTable, Variant(std::string()));  // drops the caches and the identity
  RS.ResolveUpdatingTable();
  EXPECT_EQ(MessageOf([&] { RS.GetKeyFieldDescs(Keys); }).find("OnGetKeyFieldNames"), 0u);
  std::vector<std::string> Asked;
  RS.OnGetKeyFieldNames = [&](const std::string& Table, const std::string& Index) {
    Asked.push_back(Table + "/" + Index);
    return std::string("c;missing");
  };
  RS.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), std::vector<std::string>{"c"});
  EXPECT_EQ(Asked, std::vector<std::string>{"T/"});
  RS.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Asked.size(), 1u);  // cached
}

TEST(QVAccessKeysTest, DataFieldsAndIdentity) {
  Owned<TQVRecordSet> Owner =
      MakeRecordSet({{"ID", fdtInt32}, {"A", fdtInt32}, {"RO", fdtInt32}, {"OTHER", fdtInt32}});
  auto& RS = static_cast<TGenRecordSet&>(*Owner);
  TQVTableInfo* T = RS.TablesInfo->Add();
  T->SetTableName("T");
  TQVTableInfo* U = RS.TablesInfo->Add();
  U->SetTableName("U");
  RS.ResolveUpdatingTable();
  for (const char* Name : {"ID", "A", "RO"})
    static_cast<TQVFieldDesc*>(RS.FieldByName(Name))->TableInfo = T;
  static_cast<TQVFieldDesc*>(RS.FieldByName("OTHER"))->TableInfo = U;
  RS.FieldByName("RO")->ReadOnly = true;
  RS.FieldByName("ID")->IsAutoIncrement = true;
  // A structured field P with two children: it counts once, for itself.
  auto Parent = RS.CreateFieldDesc();
  Parent->Name = "P";
  static_cast<TQVFieldDesc*>(Parent.get())->TableInfo = T;
  TFieldDesc* P = Parent.get();
  RS.Fields->Add(std::move(Parent));
  for (const char* Name : {"P.X", "P.Y"}) {
    auto Child = RS.CreateFieldDesc();
    Child->Name = Name;
    Child->SetParentField(P);
    RS.Fields->Add(std::move(Child));
  }

  RS.DetectIdentityField();
  EXPECT_EQ(RS.IdentityField, RS.FieldByName("ID"));
  TFieldDescArray Data;
  RS.GetDataFieldDescs(Data, false);
  EXPECT_EQ(Names(Data), (std::vector<std::string>{"A", "P"}));
  RS.GetDataFieldDescs(Data, true);
  EXPECT_EQ(Names(Data), (std::vector<std::string>{"A", "OTHER", "P"}));
  RS.IdentityData = true;
  RS.SetProp(prUpdatingTable, Variant(std::string("T")));
  RS.ResolveUpdatingTable();
  RS.DetectIdentityField();
  RS.GetDataFieldDescs(Data, false);
  EXPECT_EQ(Names(Data), (std::vector<std::string>{"ID", "A", "P"}));
}

}  // namespace
}  // namespace tvx::test
