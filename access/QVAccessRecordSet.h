// The provider-neutral record set: a record store filled block by block from a command it owns.
// A provider derives from it, creates its command in CreateCommand, describes the fields and
// reads rows into the block's items in InternalFetchBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "access/QVAccessCommand.h"
#include "access/QVAccessTypes.h"
#include "memdata/MemDataList.h"

namespace tvx {

class TQVConnection;
class TQVTransaction;
class TQVRecordSet;

namespace QVRecordSetConsts {
// clang-format off
inline constexpr TResString SInvalidFetchRows{"qvaccess.sinvalidfetchrows", "FetchRows must be 1 or more: %d"};
// clang-format on
}  // namespace QVRecordSetConsts

using TBoolProc = std::function<void(bool)>;
using TBeforeFetchProc = std::function<void(bool& Cancel)>;
using TAfterFetchProc = std::function<void()>;
using TRecordSetEvent = std::function<void()>;

// Blocks hold at most this many items (the block header counts them in 16 bits).
inline constexpr int32_t cMaxBlockItems = 65535;

struct TQVRecordSetClass {
  virtual ~TQVRecordSetClass() = default;
  virtual Owned<TQVRecordSet> Create() const = 0;
};

// Built by a provider's static Create through MakeRecordSet<T>(): the store's construction, then
// AfterConstruction (CreateCommand). Freed through Owned<>: BeforeDestruction runs Destroy.
class TQVRecordSet : public TMemData, public TQVObject {
 public:
  explicit TQVRecordSet(TCreateKey Key);
  ~TQVRecordSet() override;

  const char* ClassName() const noexcept override { return "TQVRecordSet"; }

  // ---- overrides of the store ----
  void Destroy() override;
  void SetTrimFixedChar(bool Value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool KeepFields = false) override;
  void InternalClose() override;
  void Prepare() override;
  bool NeedFullReopen() override { return false; }
  void Reopen() override;
  void ClearFields() override;
  const TFieldDescClass& GetFieldDescClass() const override;
  void GetNextRecord(uint8_t* RecBuf) override;
  void GetPriorRecord(uint8_t* RecBuf) override;
  void DeleteRecord() override;
  void FilterUpdated() override;
  void CheckIndexFieldNames() override;
  bool FetchBlock(bool FetchBack) override;
  void SortItems() override;

  // ---- operations this class introduces ----
  virtual void CreateCommand() = 0;
  virtual void SetCommand(Owned<TQVCommand> Value) { Command = std::move(Value); }
  virtual bool CommandReturnsCursor() const;
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // The provider reads rows into the block's first items and reports how many.
  virtual void InternalFetchBlock(PBlockHeader Block, bool FetchBack, int32_t& ARowsFetched);
  virtual void AfterFetchBlock(PBlockHeader, bool) {}
  virtual void AfterEmptyFetch(bool) {}
  virtual bool IsFetchErrorHandled(const std::exception&) { return false; }
  virtual bool CanFetch(bool) { return true; }
  virtual bool Fetch(bool FetchBack);
  virtual void InitFetchedBlock(PBlockHeader Block);
  virtual bool UsesBackwardFetch() const { return false; }
  virtual void ProcessFetchedRows(PBlockHeader Block, int32_t Rows, bool FetchBack);
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFields() { return NeedReinitFields || !Fields || Fields->Count() == 0; }
  virtual bool FreeStatementWhenFetched() { return false; }
  virtual bool ReinitFieldsAfterExecute() { return false; }
  virtual void ResetPrepared();
  virtual void ExecuteCommand(int32_t Iters, int32_t Offset);
  virtual void ExecuteAndFetch(bool KeepFields);
  virtual void FetchAll();
  virtual void BreakFetch() { FetchCanceled = true; }
  virtual bool IsFetchFinished() const;
  virtual bool IsQuery() const { return CommandReturnsCursor(); }
  virtual void SetConnection(TQVConnection* Value);
  virtual void SetTransaction(TQVTransaction* Value);
  virtual void SetSQL(const std::string& Value);
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  TQVCommand* GetCommand() const noexcept { return Command.get(); }
  TQVConnection* GetConnection() const;
  const std::string& GetSQL() const;
  void FreeCommand() noexcept { Command.reset(); }
  void ReleaseCommandStatement();
  // Frees the blocks behind the cursor (blocks run newest first, so this is also "after").
  void FreeBlocksBeforeCurrent();
  void FreeBlocksAfterCurrent() { FreeBlocksBeforeCurrent(); }

  // Direct-buffer mode: while in force the provider writes a bound field's values to
  // GetExtDataAddress(Field, Row) and its lengths through StoreExtLength instead of the record.
  bool GetDirectBuffers() const noexcept { return FDirectBuffers; }
  void SetDirectBuffers(bool Value) noexcept { FDirectBuffers = Value; }
  // True while the mode holds: uni-directional, with blocks of exactly FetchRows items.
  bool DirectBuffersInForce() const noexcept {
    return FDirectBuffers && UniDirectional && FetchRows <= cMaxBlockItems;
  }
  void* GetExtDataAddress(const TFieldDesc* Field, int32_t Row) const noexcept;
  void StoreExtLength(const TFieldDesc* Field, int32_t Row, int64_t Length) const noexcept;

  // Items per block: FetchRows, capped at the block header's limit.
  uint16_t BlockItemCount() const noexcept {
    return static_cast<uint16_t>(FetchRows < cMaxBlockItems ? FetchRows : cMaxBlockItems);
  }

  Owned<TQVCommand> Command;
  // The record set's own data-type mapping rules (of the command class's rules class).
  std::unique_ptr<TQVMapRules> MapRules;
  bool UniDirectional = false;
  int32_t FetchRows = 25;
  bool FetchAllRows = false;  // prFetchAll
  bool FetchAllLocked = false;
  bool CursorEndReached = false;
  bool LongStrings = true;
  bool FlatBuffers = true;
  bool ExtFieldsInfo = false;
  bool DefaultValues = false;
  uint8_t AllTablesFieldsInfo = 0;
  bool RecordSetFlag30 = false;
  bool RecordSetFlag81 = false;
  bool FieldsReadOnlyByTable = false;
  std::string KeyFields;
  std::string UpdatingTable;
  std::string EncryptedFields;
  std::string SmartFetchKeyFields;
  bool SmartFetchReleaseRows = true;
  bool ExtraNullBits = false;
  void* FetchBuffer = nullptr;
  int32_t FetchBufferSize = 0;
  TBoolProc OnAfterExecFetch;
  TBeforeFetchProc OnBeforeFetch;
  TAfterFetchProc OnAfterFetch;
  TRecordSetEvent OnResync;
  TRecordSetEvent OnBeforeReopen;
  bool FetchCanceled = false;
  int32_t RowsFetched = 0;
  bool BlockRowsInPlace = false;
  bool NeedReinitFields = false;
  bool FetchingNow = false;

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override { Destroy(); }

  // Builds a record set of class T and completes it.
  template <typename T, typename... TArgs>
  static Owned<TQVRecordSet> MakeRecordSet(TArgs&&... Args) {
    TDataPtr<T> Data = TData::Create<T>(std::forward<TArgs>(Args)...);
    // From here the object is freed through TQVObject's owner, which runs Destroy.
    return Constructed<TQVRecordSet>(Data.release());
  }

  // Links the first Rows items of Block into the item list.
  void AddFetchedItems(PBlockHeader Block, int32_t Rows, bool FetchBack);
  void ReleaseBlockObjects(PBlockHeader Block, int32_t Rows);

 private:
  bool FDirectBuffers = false;
  bool FDestroyed = false;
};

// The class of record set T, which has a static Create().
template <typename T>
struct TQVRecordSetClassOf final : TQVRecordSetClass {
  Owned<TQVRecordSet> Create() const override { return T::Create(); }
  static const TQVRecordSetClassOf& Instance() {
    static const TQVRecordSetClassOf instance;
    return instance;
  }
};

}  // namespace tvx
