/*
 * Drives a collection and its items through a small rule item and a collection subclass that logs
 * what its hooks receive. Adding, deleting and clearing reach the log through Notify, finished
 * changes through Update, so a test can compare the exact order of events. Copying runs from the
 * collection's Assign into each item's AssignTo, which can be made to throw. Tests clear the log
 * after their setup so that only the events of interest remain.
 */
#include "core/RtlClasses.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace tvx {
namespace {

class TRule : public TCollectionItem {
 public:
  explicit TRule(TCollection* Collection) : TCollectionItem(Collection) {}
  const char* ClassName() const noexcept override { return "TRule"; }
  // Copies name and size when the target is also a TRule and leaves other targets to the base
  // class, which raises the conversion error. The source name "fails" throws before the target is
  // touched, which gives the tests an item whose copy breaks off midway through a collection.
  void AssignTo(TPersistent& Dest) const override {
    if (auto* d = dynamic_cast<TRule*>(&Dest)) {
      if (Name == "fails") throw EConvertError("rule fails");
      d->Name = Name;
      d->Size = Size;
      return;
    }
    TCollectionItem::AssignTo(Dest);
  }
  // Changed(false) reports a change to this one item, so the collection's Update gets the item and
  // not null.
  void Rename(std::string n) {
    Name = std::move(n);
    Changed(false);
  }
  std::string Name;
  int Size = -1;
};

class TRules : public TCollection {
 public:
  TRules() : TCollection(TCollectionItemClassOf<TRule>::Instance()) {}
  TRule* Rule(int32_t i) const { return static_cast<TRule*>(GetItem(i)); }
  TRule* AddRule(std::string name, int size) {
    auto* r = static_cast<TRule*>(Add());
    r->Name = std::move(name);
    r->Size = size;
    return r;
  }
  std::vector<std::string> Log;

 protected:
  // Logs the name the item has at this moment. Add notifies before AddRule sets the name, so an
  // added rule shows as a bare "+", while a removed one shows its name, as in "-x".
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    Log.push_back((Action == cnAdded ? "+" : "-") + static_cast<TRule*>(Item)->Name);
  }
  void Update(TCollectionItem* Item) override {
    Log.push_back(Item ? "update " + static_cast<TRule*>(Item)->Name : "update all");
  }
};

std::vector<std::string> Names(const TRules& rules) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < rules.Count(); ++i) r.push_back(rules.Rule(i)->Name);
  return r;
}

TEST(RtlCollection, ItemsIndexesAndIds) {
  TRules rules;
  TRule* a = rules.AddRule("a", 1);
  TRule* b = rules.AddRule("b", 2);
  auto* c = static_cast<TRule*>(rules.Insert(0));
  c->Name = "c";
  EXPECT_EQ(Names(rules), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(a->GetCollection(), &rules);
  EXPECT_EQ(a->GetID(), 0);
  EXPECT_EQ(b->GetID(), 1);
  EXPECT_EQ(c->GetID(), 2);
  EXPECT_EQ(rules.FindItemID(1), b);
  EXPECT_EQ(rules.FindItemID(7), nullptr);
  EXPECT_EQ(b->GetIndex(), 2);
  // Moving b from index 2 to 0 shifts c and a one place up, so c, a, b becomes b, c, a. The IDs
  // stay with their items.
  b->SetIndex(0);
  EXPECT_EQ(Names(rules), (std::vector<std::string>{"b", "c", "a"}));
  rules.Delete(1);
  EXPECT_EQ(Names(rules), (std::vector<std::string>{"b", "a"}));
  TRule* d = rules.AddRule("d", 4);
  EXPECT_EQ(d->GetID(), 3);  // IDs are never reused

  // An item without a collection serves as a plain value to copy from, and its index is -1.
  TRule value(nullptr);
  value.Name = "z";
  value.Size = 26;
  rules.SetItem(0, value);
  EXPECT_EQ(rules.Rule(0)->Name, "z");
  EXPECT_EQ(rules.Rule(0)->Size, 26);
  EXPECT_EQ(value.GetIndex(), -1);

  // The collection now holds b's slot, a and d, so valid indexes are 0 to 2 and 3 is the first one
  // past the end.
  for (int32_t bad : {-1, 3}) {
    SCOPED_TRACE(bad);
    try {
      rules.GetItem(bad);
      ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message, Format("List index (%d) out of bounds", {bad}));
    }
  }
  EXPECT_THROW(rules.Insert(4), EListError);
  EXPECT_THROW(rules.Delete(3), EListError);
}

TEST(RtlCollection, NotificationsAndUpdates) {
  TRules rules;
  rules.AddRule("a", 1);
  EXPECT_EQ(rules.Log, (std::vector<std::string>{"+", "update all"}));  // named after Add
  rules.Log.clear();
  rules.Rule(0)->Rename("x");
  EXPECT_EQ(rules.Log, (std::vector<std::string>{"update x"}));
  rules.Log.clear();
  // Inside the update block the rename of y leaves no entry of its own, while adding and deleting
  // still notify at once. EndUpdate then reports a single "update all" for the three changes.
  rules.BeginUpdate();
  rules.AddRule("b", 2);
  rules.Rule(1)->Rename("y");
  rules.Delete(0);
  rules.EndUpdate();
  EXPECT_EQ(rules.Log, (std::vector<std::string>{"+", "-x", "update all"}));
  rules.Log.clear();
  rules.AddRule("c", 3);
  // Clear removes from the last item to the first, hence "-c" before "-y", and reports one update
  // for the whole removal.
  rules.Clear();
  EXPECT_EQ(rules.Count(), 0);
  EXPECT_EQ(rules.Log, (std::vector<std::string>{"+", "update all", "-c", "-y", "update all"}));
}

TEST(RtlCollection, AssignCopiesItemsThroughTheirOwnAssign) {
  TRules source;
  source.AddRule("a", 1);
  source.AddRule("b", 2);
  TRules dest;
  dest.AddRule("old", 0);
  dest.Log.clear();
  dest.Assign(source);
  EXPECT_EQ(Names(dest), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dest.Rule(1)->Size, 2);
  // The copied rules are new objects owned by dest, not pointers shared with source.
  EXPECT_NE(dest.Rule(0), source.Rule(0));
  EXPECT_EQ(dest.Log.back(), "update all");
  EXPECT_EQ(std::count(dest.Log.begin(), dest.Log.end(), "update all"), 1);
  // Assigning a collection to itself must not empty it before reading from it.
  dest.Assign(dest);
  EXPECT_EQ(dest.Count(), 2);

  TRule single(nullptr);
  try {
    dest.Assign(single);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TRule to a TCollection");
  }
  try {
    single.Assign(dest);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TCollection to a TRule");
  }
}

// An item that fails to copy ends the update all the same: the count is back to 0 and the
// collection reports the change once.
TEST(RtlCollection, FailedAssignEndsTheUpdate) {
  TRules source;
  source.AddRule("a", 1);
  // The second item throws, so the failure comes when the copy is already under way.
  source.AddRule("fails", 2);
  TRules dest;
  dest.AddRule("old", 0);
  dest.Log.clear();
  EXPECT_THROW(dest.Assign(source), EConvertError);
  EXPECT_EQ(dest.GetUpdateCount(), 0);
  EXPECT_EQ(std::count(dest.Log.begin(), dest.Log.end(), "update all"), 1);
  EXPECT_EQ(dest.Log.back(), "update all");
}

}  // namespace
}  // namespace tvx
