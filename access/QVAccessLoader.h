// The bulk loader: TQVLoader takes values cell by cell in strict row order for one table, and
// TQVSimpleLoader sends each row through one parameterised INSERT. Also TQVAlerter, the base of
// a database event alerter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessCommand.h"
#include "access/QVAccessTypes.h"
#include "core/QVTypes.h"
#include "core/Variant.h"
#include "memdata/MemDataFields.h"

namespace tvx {

class TQVConnection;
class TQVTransaction;
class TQVLoader;
class TSharedObject;

namespace QVLoaderConsts {
// clang-format off
inline constexpr TResString SInvalidColumnNumber{"qvaccess.sinvalidcolumnnumber", "Invalid column number"};
inline constexpr TResString SInvalidRowNumber{"qvaccess.sinvalidrownumber", "Invalid row number"};
inline constexpr TResString SPutColumnDataNotAllowed{"qvaccess.sputcolumndatanotallowed", "The PutColumnData method must be called from the OnPutData event only"};
inline constexpr TResString SInvalidColumnName{"qvaccess.sinvalidcolumnname", "Invalid column name"};
// clang-format on
}  // namespace QVLoaderConsts

// ---------------------------------------------------------------------------------------------
// Columns

// One column of the target table.
class TQVLoaderColumn {
 public:
  virtual ~TQVLoaderColumn() = default;
  virtual void SetDataType(uint16_t Value) { DataType = Value; }

  int32_t ActualFieldNo = -1;
  std::string Name;
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
};

struct TQVLoaderColumnClass {
  virtual ~TQVLoaderColumnClass() = default;
  virtual std::unique_ptr<TQVLoaderColumn> Create() const {
    return std::make_unique<TQVLoaderColumn>();
  }
  static const TQVLoaderColumnClass& Instance() {
    static const TQVLoaderColumnClass instance;
    return instance;
  }
};

// The owning column list, indexed from 0.
class TQVLoaderColumns : public TQVObjectList<TQVLoaderColumn> {
 public:
  TQVLoaderColumn* GetItem(int32_t Index) const { return Items(Index); }
  void SetItem(int32_t Index, std::unique_ptr<TQVLoaderColumn> Value) {
    Put(Index, std::move(Value));
  }
  // The first column whose name equals Name, both upper-cased locale-aware; -1 when none.
  int32_t IndexOfName(std::string_view Name) const;
  TQVLoaderColumn* FindColumn(std::string_view Name) const;
  // Raises "Invalid column name" when there is none.
  TQVLoaderColumn* ColumnByName(std::string_view Name) const;
};

// ---------------------------------------------------------------------------------------------
// Loaders

struct TQVLoaderClass {
  virtual ~TQVLoaderClass() = default;
  virtual Owned<TQVLoader> Create() const = 0;
};

template <typename T>
struct TQVLoaderClassOf final : TQVLoaderClass {
  Owned<TQVLoader> Create() const override { return T::Create(); }
  static const TQVLoaderClassOf& Instance() {
    static const TQVLoaderClassOf instance;
    return instance;
  }
};

// The caller's order: set connection, transaction, TableName and properties; define the
// columns (CreateColumnsFromTable or by hand); Prepare; PutColumnData for every value, row
// after row (rows from 1, columns from 0); Flush; Finish. A rejected call changes no counter.
class TQVLoader : public TQVObject {
 public:
  const char* ClassName() const noexcept override { return "TQVLoader"; }

  virtual void SetConnection(TQVConnection* Value) { Connection = Value; }
  virtual void SetTransaction(TQVTransaction* Value) { Transaction = Value; }
  // Name, type and size or precision and scale from a table field.
  virtual void FillColumn(TQVLoaderColumn& Column, const TFieldDesc& Field) const;
  virtual void DoPrepare() {}
  virtual void DoPutColumnData(int32_t Col, int32_t Row, const Variant& Value);
  virtual bool IsPutColumnDataAllowed() { return true; }
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  virtual const TQVLoaderColumnClass& GetColumnClass() const {
    return TQVLoaderColumnClass::Instance();
  }
  virtual void Prepare();
  virtual void Reprepare() { Prepare(); }
  virtual void Reset();
  virtual void Flush() {}
  virtual void Finish() {}
  virtual void PutColumnData(int32_t Col, int32_t Row, const Variant& Value);

  // Raises "TableName must be defined" for a name that is empty once trimmed.
  void CheckTableName() const;
  // The columns of the table's fields (read-only ones left out while SkipReadOnlyFields).
  void CreateColumnsFromTable();
  // Columns without a field number take the number of the table field of their name.
  void FillActualFieldNos();
  // The pending row, if any, is given up.
  void CancelPendingRow();

  // A row is pending while it has values that were not sent.
  bool RowPending() const noexcept { return LastRow >= LoadedRows; }

  TQVConnection* Connection = nullptr;
  TQVTransaction* Transaction = nullptr;
  std::string TableName;
  TQVLoaderColumns Columns;
  int32_t LastRow = -1;
  int32_t LoadedRows = 0;
  bool SkipReadOnlyFields = true;
  bool SharedObjectsHeld = false;
  bool QuoteNames = false;
  bool NullParamsAfterRow = true;

 protected:
  TQVLoader() = default;

  // The checks of PutColumnData, in its order.
  void CheckPutColumnData(int32_t Col, int32_t Row);
  // Runs Func over the open field list of "SELECT * FROM <table> WHERE 1=0" on a record set of
  // the connection's class, closed and freed afterwards in any case.
  template <typename TFunc>
  void WithTableFields(TFunc&& Func);
};

// Prepares one INSERT for all columns and executes it once per row. A provider supplies
// CreateCommand, which runs once the object is complete.
class TQVSimpleLoader : public TQVLoader {
 public:
  ~TQVSimpleLoader() override;
  const char* ClassName() const noexcept override { return "TQVSimpleLoader"; }

  void DoPrepare() override;
  void DoPutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;
  bool IsPutColumnDataAllowed() override;
  void Reset() override;
  void Flush() override;
  void Finish() override;
  void PutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;
  // Stores the provider's command as Command.
  virtual void CreateCommand() = 0;
  // Sends the pending row and cleans the parameters for the next one.
  virtual void ExecuteRow();

  TQVCommand* GetCommand() const noexcept { return Command.get(); }
  // "INSERT INTO table(col,...) VALUES (?,...)" for the current columns.
  std::string BuildInsertSQL();

  Owned<TQVCommand> Command;

 protected:
  TQVSimpleLoader() = default;
  // CreateCommand; the INSERT is then executed as written.
  void AfterConstruction() override;
  void BeforeDestruction() override { ReleaseHeldObjects(); }

 private:
  // A reference the loader took on a put object, and the parameter it went to.
  struct THeldObject {
    int32_t Col;
    TSharedObject* Object;
  };
  // Gives back every held reference once; a parameter still holding such an object is cleared.
  void ReleaseHeldObjects() noexcept;

  std::vector<THeldObject> FHeld;
};

// ---------------------------------------------------------------------------------------------
// Alerter

// A list of event names with a connection, a transaction and an active flag. A provider
// supplies registering (Start), stopping (Stop) and sending (SendEvent).
class TQVAlerter : public TQVObject {
 public:
  const char* ClassName() const noexcept override { return "TQVAlerter"; }

  virtual void SetConnection(TQVConnection* Value) { Connection = Value; }
  virtual void SetTransaction(TQVTransaction* Value) { Transaction = Value; }
  // Id 5 is accepted and changes nothing; others are programming errors.
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SendEvent(const std::string& EventName, const std::string& Message) = 0;
  virtual bool GetActive() const { return Active; }

  TQVConnection* Connection = nullptr;
  TQVTransaction* Transaction = nullptr;
  std::vector<std::string> EventNames;
  bool Active = false;

 protected:
  TQVAlerter() = default;
};

}  // namespace tvx
