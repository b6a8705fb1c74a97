// Tables and columns of a statement: TQVTableInfo items in a TQVTablesInfo list with sorted name
// and alias indexes, and the parsed select-list columns TQVColumnInfo in TQVColumnsInfo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/QVAccessTypes.h"

namespace tvx {

class TQVTablesInfo;
class TQVTableInfo;

// The class of the items a TQVTablesInfo makes; one static instance per item class.
struct TQVTableInfoClass {
  virtual ~TQVTableInfoClass() = default;
  virtual Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) const;
  // The class of TQVTableInfo itself.
  static const TQVTableInfoClass& Instance();
};

// The item class of T, which has a static Create(TQVTablesInfo*).
template <typename T>
struct TQVTableInfoClassOf final : TQVTableInfoClass {
  Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) const override { return T::Create(Owner); }
  static const TQVTableInfoClassOf& Instance() {
    static const TQVTableInfoClassOf instance;
    return instance;
  }
};

// One table of a statement: its name and alias as written (normalised by the caller).
class TQVTableInfo : public TQVObject {
 public:
  static Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) {
    return Constructed(new TQVTableInfo(Owner));
  }
  const char* ClassName() const noexcept override { return "TQVTableInfo"; }

  // The name with whatever prefix a provider adds; the base answers TableName.
  virtual void GetTableNameFull(std::string& Name) const;
  // The inverse of GetTableNameFull; the base does nothing.
  virtual void SetTableNameFull(std::string_view Name);

  TQVTablesInfo* GetOwner() const { return FOwner; }
  int32_t GetIndex() const { return FIndex; }
  const std::string& GetTableName() const { return FTableName; }
  const std::string& GetTableAlias() const { return FTableAlias; }
  // Store the text, then rebuild the owner's name or alias index.
  void SetTableName(std::string_view Value);
  void SetTableAlias(std::string_view Value);

 protected:
  explicit TQVTableInfo(TQVTablesInfo* Owner) : FOwner(Owner) {}

 private:
  friend class TQVTablesInfo;
  TQVTablesInfo* FOwner;
  int32_t FIndex = -1;
  std::string FTableName;
  std::string FTableAlias;
};

// The tables of a statement in statement order, owned, with two sorted indexes (by name and by
// alias). While UpdateCount is above 0 the indexes are not rebuilt and lookups scan the list.
class TQVTablesInfo : public TQVObject {
 public:
  static Owned<TQVTablesInfo> Create(
      const TQVTableInfoClass& TableInfoClass = TQVTableInfoClass::Instance()) {
    return Constructed(new TQVTablesInfo(TableInfoClass));
  }
  ~TQVTablesInfo() override;
  const char* ClassName() const noexcept override { return "TQVTablesInfo"; }

  virtual void BeginUpdate();
  // Decrements UpdateCount, then rebuilds both indexes (nothing while still above 0).
  virtual void EndUpdate();
  int32_t GetUpdateCount() const { return FUpdateCount; }

  // A new item of the item class, appended; no index is rebuilt (set its name afterwards).
  TQVTableInfo* Add();
  // Appends Item and stores its position; no index is rebuilt.
  TQVTableInfo* AddItem(Owned<TQVTableInfo> Item);
  // Frees every item and rebuilds the indexes.
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t Count() const { return GetCount(); }
  // EListError "List index (N) out of bounds" outside 0 .. Count-1.
  TQVTableInfo* GetItem(int32_t Index) const;
  TQVTableInfo* Items(int32_t Index) const { return GetItem(Index); }
  // Replaces the item at Index (EListError outside 0 .. Count-1) and hands the old one back,
  // detached from the list; the indexes are rebuilt (unless an update runs). Item already at
  // Index changes nothing and answers null.
  Owned<TQVTableInfo> SetItem(int32_t Index, Owned<TQVTableInfo> Item);
  int32_t IndexOf(const TQVTableInfo* Item) const;

  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  const TQVTableInfoClass& GetTableInfoClass() const { return *FTableInfoClass; }

  // Position of the table with that name or alias, -1 when absent. Of several with one name
  // the index answers any.
  int32_t IndexByName(std::string_view Name) const;
  int32_t IndexByAlias(std::string_view Alias) const;
  TQVTableInfo* FindByName(std::string_view Name) const;
  // The first item in list order with that name and alias; unless StrictAlias, an item with
  // that name and no alias matches too. Null when none.
  TQVTableInfo* FindByNameAndAlias(std::string_view Name, std::string_view Alias,
                                   bool StrictAlias) const;

  void RebuildIndexes();
  void RebuildNameIndex();
  void RebuildAliasIndex();

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  explicit TQVTablesInfo(const TQVTableInfoClass& TableInfoClass)
      : FTableInfoClass(&TableInfoClass) {}

 private:
  using TIndex = std::vector<std::pair<std::string, TQVTableInfo*>>;
  bool SameName(std::string_view A, std::string_view B) const;
  void RebuildIndex(TIndex& Index, const std::string TQVTableInfo::*Key);
  int32_t Lookup(const TIndex& Index, const std::string TQVTableInfo::*Key,
                 std::string_view Text) const;

  const TQVTableInfoClass* FTableInfoClass;
  std::vector<Owned<TQVTableInfo>> FItems;
  bool FCaseSensitive = false;
  int32_t FUpdateCount = 0;
  TIndex FNameIndex;
  TIndex FAliasIndex;
};

// One column of a parsed select list: a plain reference (Name, with the table prefix in Table)
// or an expression (Expression), and its alias.
class TQVColumnInfo : public TQVObject {
 public:
  static Owned<TQVColumnInfo> Create() { return Constructed(new TQVColumnInfo()); }
  const char* ClassName() const noexcept override { return "TQVColumnInfo"; }

  std::string Name;
  std::string Table;  // the qualifier written before the name
  int32_t TableIndex = -1;
  std::string Expression;
  std::string Alias;
  std::string DefaultValue;
  bool Used = false;

 protected:
  TQVColumnInfo() = default;
};

// The owning list of a select list's columns. Indexes count from 0; a bad index raises
// EListError "List index (N) out of bounds".
class TQVColumnsInfo : public TQVObject {
 public:
  static Owned<TQVColumnsInfo> Create() { return Constructed(new TQVColumnsInfo()); }
  const char* ClassName() const noexcept override { return "TQVColumnsInfo"; }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TQVColumnInfo* GetItem(int32_t Index) const;
  TQVColumnInfo* Items(int32_t Index) const { return GetItem(Index); }
  TQVColumnInfo* Add(Owned<TQVColumnInfo> Item);
  // Inserts at Index (0 .. Count).
  TQVColumnInfo* Insert(int32_t Index, Owned<TQVColumnInfo> Item);
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  TQVColumnsInfo() = default;

 private:
  size_t Check(int32_t Index) const;
  std::vector<Owned<TQVColumnInfo>> FItems;
};

}  // namespace tvx
