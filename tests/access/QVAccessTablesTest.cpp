// Tables and columns information: the item list, its name and alias indexes during and outside
// bulk updates, replacement of items, and the columns list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "access/QVAccessTables.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

using test::MessageOf;

// A list of (name, alias) items, each set through its setters.
Owned<TQVTablesInfo> Tables(const std::vector<std::pair<std::string, std::string>>& Items) {
  // The names are set outside a bulk update, so the lookup indexes are already current when the
  // list is returned. The list owns its items, and the pointers that Add returns are only
  // borrowed.
  auto tables = TQVTablesInfo::Create();
  for (const auto& [name, alias] : Items) {
    TQVTableInfo* t = tables->Add();
    t->SetTableName(name);
    t->SetTableAlias(alias);
  }
  return tables;
}

TEST(QVAccessTablesTest, ItemsKnowTheirPositionAndBadIndexesRaise) {
  auto tables = Tables({{"t1", ""}, {"t2", "b"}});
  EXPECT_EQ(tables->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tables->GetItem(i)->GetIndex(), i);
    EXPECT_EQ(tables->GetItem(i)->GetOwner(), tables.get());
    EXPECT_EQ(tables->IndexOf(tables->GetItem(i)), i);
  }
  EXPECT_EQ(MessageOf<EListError>([&] { tables->GetItem(2); }), "List index (2) out of bounds");
  EXPECT_EQ(MessageOf<EListError>([&] { tables->GetItem(-1); }), "List index (-1) out of bounds");
  // Searching for an item that is not in the list is no error, unlike reading at a bad index.
  EXPECT_EQ(tables->IndexOf(nullptr), -1);
}

TEST(QVAccessTablesTest, LookupsByNameAndAliasFollowCaseSensitivity) {
  auto tables = Tables({{"t1", "a"}, {"Orders", "o1"}, {"Orders", "o2"}, {"zeta", ""}});
  struct TCase {
    bool CaseSensitive;
    const char* Name;
    int32_t ByName;  // -2: one of the two "Orders" items
    const char* Alias;
    int32_t ByAlias;
  };
  // Two items share the name Orders, and the sorted index does not promise which one it finds, so
  // -2 accepts either. Their aliases differ and give exact positions. The empty alias finds item
  // 3, the only one without an alias.
  const TCase cases[] = {
      {false, "T1", 0, "A", 0},       {true, "T1", -1, "A", -1},     {true, "t1", 0, "a", 0},
      {false, "orders", -2, "O2", 2}, {true, "Orders", -2, "o1", 1}, {false, "ZETA", 3, "", 3},
      {false, "none", -1, "zz", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.CaseSensitive ? " exact" : " loose"));
    // The flag changes on a filled list, so the existing index has to follow it: T1 is found at 0
    // while case is ignored and not at all once it counts.
    tables->SetCaseSensitive(c.CaseSensitive);
    // Outside and inside a bulk update (the sorted index, then the list scan).
    for (const bool updating : {false, true}) {
      if (updating) tables->BeginUpdate();
      const int32_t byName = tables->IndexByName(c.Name);
      if (c.ByName == -2)
        EXPECT_TRUE(byName == 1 || byName == 2) << byName;
      else
        EXPECT_EQ(byName, c.ByName);
      EXPECT_EQ(tables->IndexByAlias(c.Alias), c.ByAlias);
      EXPECT_EQ(tables->FindByName(c.Name) != nullptr, c.ByName != -1);
      if (updating) tables->EndUpdate();
    }
  }
}

TEST(QVAccessTablesTest, FindByNameAndAliasPrefersTheFirstMatchInListOrder) {
  // "t" without alias before "t" with alias "x".
  auto tables = Tables({{"t", ""}, {"t", "x"}, {"u", "y"}});
  // With false as the last argument, an item without an alias matches too, so item 0 wins by
  // coming first. With true the alias itself must match, which leaves item 1.
  EXPECT_EQ(tables->FindByNameAndAlias("t", "x", false), tables->GetItem(0));
  EXPECT_EQ(tables->FindByNameAndAlias("t", "x", true), tables->GetItem(1));
  EXPECT_EQ(tables->FindByNameAndAlias("T", "X", true), tables->GetItem(1));
  // The item u has the alias y. That is neither z nor empty, so even the loose search finds
  // nothing, and asking for an empty alias does not match just any alias.
  EXPECT_EQ(tables->FindByNameAndAlias("u", "z", false), nullptr);
  EXPECT_EQ(tables->FindByNameAndAlias("u", "", false), nullptr);

  auto aliased = Tables({{"t", "x"}, {"t", ""}});
  // Item 0 fails because its alias is x and not z; item 1 has no alias and is accepted.
  EXPECT_EQ(aliased->FindByNameAndAlias("t", "z", false), aliased->GetItem(1));
  EXPECT_EQ(aliased->FindByNameAndAlias("t", "z", true), nullptr);
  aliased->SetCaseSensitive(true);
  EXPECT_EQ(aliased->FindByNameAndAlias("T", "x", false), nullptr);
}

TEST(QVAccessTablesTest, IndexesFollowNamesSetDuringAndAfterBulkUpdates) {
  auto tables = TQVTablesInfo::Create();
  TQVTableInfo* t = tables->Add();  // no name yet: in neither index by "t"
  EXPECT_EQ(tables->IndexByName("t"), -1);
  t->SetTableName("t");
  EXPECT_EQ(tables->IndexByName("t"), 0);

  tables->BeginUpdate();
  tables->Add()->SetTableName("u");
  tables->GetItem(1)->SetTableAlias("a");
  EXPECT_EQ(tables->IndexByName("u"), 1);  // scan while the update runs
  tables->EndUpdate();
  EXPECT_EQ(tables->IndexByName("u"), 1);
  EXPECT_EQ(tables->IndexByAlias("a"), 1);

  // Renaming rebuilds the index: the old name is gone.
  t->SetTableName("w");
  EXPECT_EQ(tables->IndexByName("t"), -1);
  EXPECT_EQ(tables->IndexByName("w"), 0);
  // The items belong to the list, so t must not be used after this call.
  tables->Clear();
  EXPECT_EQ(tables->GetCount(), 0);
  EXPECT_EQ(tables->IndexByName("w"), -1);
}

TEST(QVAccessTablesTest, SetItemRebuildsTheIndexesAndHandsBackTheOldItem) {
  auto tables = Tables({{"t1", "a"}, {"t2", "b"}});
  Owned<TQVTableInfo> fresh = TQVTableInfo::Create(nullptr);
  fresh->SetTableName("n");
  fresh->SetTableAlias("c");
  // The pointer is taken before the move, since fresh no longer holds the item afterwards.
  TQVTableInfo* const freshPtr = fresh.get();

  // SetItem hands ownership of the replaced item to the caller, with its owner and position
  // cleared. Without that, a later rename of the old item would still reach this list.
  Owned<TQVTableInfo> old = tables->SetItem(0, std::move(fresh));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->GetTableName(), "t1");
  EXPECT_EQ(old->GetOwner(), nullptr);
  EXPECT_EQ(old->GetIndex(), -1);
  EXPECT_EQ(tables->GetItem(0), freshPtr);
  EXPECT_EQ(freshPtr->GetIndex(), 0);
  EXPECT_EQ(freshPtr->GetOwner(), tables.get());
  // No index points at the replaced item any more.
  EXPECT_EQ(tables->IndexByName("t1"), -1);
  EXPECT_EQ(tables->IndexByAlias("a"), -1);
  EXPECT_EQ(tables->IndexByName("n"), 0);
  EXPECT_EQ(tables->IndexByAlias("c"), 0);
  old->SetTableName("detached");  // must not touch the list
  EXPECT_EQ(tables->IndexByName("detached"), -1);

  // During a bulk update the rebuild waits for EndUpdate.
  tables->BeginUpdate();
  Owned<TQVTableInfo> other = TQVTableInfo::Create(nullptr);
  other->SetTableName("m");
  // The assignment also lets go of the first replaced item, which nothing uses any more.
  old = tables->SetItem(1, std::move(other));
  EXPECT_EQ(old->GetTableName(), "t2");
  tables->EndUpdate();
  EXPECT_EQ(tables->IndexByName("m"), 1);
  EXPECT_EQ(tables->IndexByName("t2"), -1);

  // An index equal to the count is already out of range here, and the failed call leaves the list
  // as it was.
  EXPECT_THROW(tables->SetItem(2, TQVTableInfo::Create(nullptr)), EListError);
  EXPECT_EQ(tables->GetCount(), 2);
}

TEST(QVAccessTablesTest, ColumnsListInsertsAndChecksIndexes) {
  auto columns = TQVColumnsInfo::Create();
  for (const char* name : {"a", "c"}) columns->Add(TQVColumnInfo::Create())->Name = name;
  columns->Insert(1, TQVColumnInfo::Create())->Name = "b";
  // Insert accepts an index equal to the count and then appends: three items are present, so 3 is
  // valid. With four items 5 is refused.
  columns->Insert(3, TQVColumnInfo::Create())->Name = "d";
  std::vector<std::string> names;
  for (const auto& c : *columns) names.push_back(c->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(columns->GetItem(0)->TableIndex, -1);
  EXPECT_EQ(MessageOf<EListError>([&] { columns->Insert(5, TQVColumnInfo::Create()); }),
            "List index (5) out of bounds");
  EXPECT_EQ(MessageOf<EListError>([&] { columns->GetItem(4); }), "List index (4) out of bounds");
  columns->Delete(0);
  EXPECT_EQ(columns->GetItem(0)->Name, "b");
  // Three items are left after the deletion, so the last valid index is 2. Delete refuses the 3
  // that Insert would accept.
  EXPECT_THROW(columns->Delete(3), EListError);
}

}  // namespace
}  // namespace tvx
