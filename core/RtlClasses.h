// Base classes of the run-time: the assignable object (the Assign / AssignTo copy protocol)
// and the collection that owns items of a given item class.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

inline constexpr TResString SAssignError{"rtl.sassignerror", "Cannot assign a %s to a %s"};

// An object that can copy another into itself. Assign asks Source to copy itself through
// AssignTo; a class that knows its sources overrides Assign, one that knows its destinations
// overrides AssignTo. When neither knows the pair, EConvertError
// "Cannot assign a <source class> to a <destination class>".
class TPersistent {
 public:
  TPersistent() = default;
  virtual ~TPersistent() = default;

  virtual const char* ClassName() const noexcept { return "TPersistent"; }
  virtual void Assign(const TPersistent& Source);
  virtual void AssignTo(TPersistent& Dest) const;
  // The assign error for Source (null names "nil") into this object.
  [[noreturn]] void RaiseAssignError(const TPersistent* Source) const;

 protected:
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
};

// Dest.Assign(Source); a null Source raises the assign error.
void AssignPersistent(const TPersistent* Source, TPersistent& Dest);

class TCollection;
class TCollectionItem;

// The class of the items a collection makes: one static instance per item class.
struct TCollectionItemClass {
  virtual ~TCollectionItemClass() = default;
  virtual std::unique_ptr<TCollectionItem> Create(TCollection* Collection) const = 0;
};

// The item class of T, which is constructible from a TCollection*.
template <typename T>
struct TCollectionItemClassOf final : TCollectionItemClass {
  std::unique_ptr<TCollectionItem> Create(TCollection* Collection) const override {
    return std::make_unique<T>(Collection);
  }
  static const TCollectionItemClassOf& Instance() {
    static const TCollectionItemClassOf instance;
    return instance;
  }
};

// An item owned by a collection; it knows its collection, its index and a unique ID.
class TCollectionItem : public TPersistent {
 public:
  // The item is not yet in the collection: TCollection::Add and Insert store it.
  explicit TCollectionItem(TCollection* Collection) : FCollection(Collection) {}
  const char* ClassName() const noexcept override { return "TCollectionItem"; }

  TCollection* GetCollection() const { return FCollection; }
  int32_t GetID() const { return FID; }
  // The position in the collection, -1 when in none.
  int32_t GetIndex() const;
  // Moves the item within its collection.
  void SetIndex(int32_t Value);

 protected:
  // Reports a change of this item to the collection (TCollection::Update).
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection;
  int32_t FID = 0;
};

// Owns items of one item class. Indexes count from 0; a bad index raises EListError
// "List index (N) out of bounds".
class TCollection : public TPersistent {
 public:
  explicit TCollection(const TCollectionItemClass& ItemClass) : FItemClass(&ItemClass) {}
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  ~TCollection() override;
  const char* ClassName() const noexcept override { return "TCollection"; }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TCollectionItemClass& GetItemClass() const { return *FItemClass; }
  // A new item of the item class, appended.
  TCollectionItem* Add();
  // A new item of the item class, inserted at Index (0 .. Count).
  TCollectionItem* Insert(int32_t Index);
  TCollectionItem* GetItem(int32_t Index) const;
  // Assigns Value's contents to the item at Index.
  void SetItem(int32_t Index, const TCollectionItem& Value);
  void Delete(int32_t Index);
  void Clear();
  // The item with that ID, or null.
  TCollectionItem* FindItemID(int32_t ID) const;
  int32_t IndexOf(const TCollectionItem* Item) const;
  void Move(int32_t CurIndex, int32_t NewIndex);

  void BeginUpdate() { ++FUpdateCount; }
  // Ends one BeginUpdate; the last one reports Update(nullptr).
  void EndUpdate();
  int32_t GetUpdateCount() const { return FUpdateCount; }

  // From another collection: Clear, then for every item of Source a new item assigned from
  // it, inside BeginUpdate / EndUpdate. Other sources go through the inherited protocol.
  void Assign(const TPersistent& Source) override;

 protected:
  enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };
  // Called after an item was added and before one is removed.
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  // Called when items changed (Item null: several or all), unless an update is running.
  virtual void Update(TCollectionItem* Item);
  void Changed();
  size_t Check(int32_t Index) const;

 private:
  friend class TCollectionItem;
  TCollectionItem* InsertItem(size_t Index, std::unique_ptr<TCollectionItem> Item);

  const TCollectionItemClass* FItemClass;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int32_t FNextID = 0;
  int32_t FUpdateCount = 0;
};

}  // namespace tvx
