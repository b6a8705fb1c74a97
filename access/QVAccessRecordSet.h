// The provider-neutral record set: a record store filled block by block from a command it owns.
// A provider derives from it, creates its command in CreateCommand, describes the fields and
// reads rows into the block's items in InternalFetchBlock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/QVAccessCommand.h"
#include "access/QVAccessSQLGenerator.h"
#include "access/QVAccessTables.h"
#include "access/QVAccessTypes.h"
#include "access/QVEncryption.h"
#include "memdata/MemDataConvert.h"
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
// The ';'-separated key fields of a table (and index).
using TGetDBKeyListProc =
    std::function<std::string(const std::string& TableName, const std::string& IndexName)>;
using TGetSQLProc = std::function<std::string()>;
using TFetchByKeysProc = std::function<void(PItemHeader FirstItem, int32_t Count)>;

// One entry of the smart-fetch row-slot table. Count is 100 plus the references held, so 101
// is one reference; it is kept in 32 bits so that many buffers on one row cannot wrap it.
struct TRowSlot {
  uint8_t InUse = 0;
  uint32_t Count = 0;
};
inline constexpr uint32_t cRowSlotOneRef = 101;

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
  void UnPrepare() override;
  bool NeedFullReopen() override { return SmartFetchState != sfNone; }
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
  void FreeData() override;
  void CalcRecordSize() override;
  void FetchRecordData(uint8_t* RecBuf, TFieldDesc* Field) override;
  bool GetNull(TFieldDesc* Field, uint8_t* RecBuf) override;
  void InitRecord(uint8_t* RecBuf) override;
  void PutRecord(uint8_t* RecBuf) override;
  void AddRefRecord(uint8_t* RecBuf) override;
  void ReleaseRecord(uint8_t* RecBuf, bool KeepItem = false, bool WithBlobs = true) override;
  void InitItem(PItemHeader Item) override;
  void DeleteItem(PItemHeader Item) override;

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
  // A uni-directional block about to take the next rows in place: a provider that refills
  // the objects of its records may keep them and clear the rest; false leaves it to the
  // release and InitFetchedBlock.
  virtual bool RecycleFetchedBlock(PBlockHeader) { return false; }
  // RefetchBlock's provider half: the block's records take the next rows, read by the readers
  // of the last block; false, with nothing touched, when the provider cannot.
  virtual bool RefillFetchedBlock(PBlockHeader, int32_t&) { return false; }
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

  // ---- updating table and key fields (QVAccessKeys.cpp) ----
  virtual bool HasSeparateUpdateKeys() const { return false; }
  virtual bool IdentityIsDataField() const { return false; }
  virtual void DetectKeyFieldDescs(TFieldDescArray& AFields, bool Kind);
  virtual void DetectDataFieldDescs(TFieldDescArray& AFields, bool ForUpdate);
  virtual int32_t DefaultUpdatingTableIndex(const std::string& /*Name*/) { return -1; }
  virtual void DetectIdentityField();
  virtual void DetectKeyFields();
  virtual bool IsCaseSensitive() const { return true; }
  void ResolveUpdatingTable();
  // The table at UpdatingTableIndex, nil when there is none.
  TQVTableInfo* GetUpdatingTableInfo() const;
  void CheckUpdatingTable();
  void GetKeyFieldDescs(TFieldDescArray& AFields, bool ForUpdate = false);
  void GetDataFieldDescs(TFieldDescArray& AFields, bool ForUpdate = false);
  void GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForUpdate);
  void ParseKeyFieldNames(TFieldDescArray& AFields, const std::string& Names, bool RaiseIfMissing);
  void ClearKeyFieldsCache();
  void ClearUpdatingTableCache();
  void SetIdentityField(TFieldDesc* Field) { IdentityField = Field; }
  TSQLInfo& GetSQLInfo() const;

  // ---- smart fetch (QVAccessSmartFetch.cpp) ----
  virtual void CheckFieldsCorrespond(TFieldDescs& Received, TFieldDescs& ASource);
  virtual void CheckKeyFieldsCorrespond(TFieldDescs& Received, TFieldDescs& ASource);
  void OpenSmartFetchQuery(PItemHeader FirstItem, int32_t Count);
  void InitSmartFetchFields();
  // Loads the window around Item; Item may move on when its row vanished. Follow, when given,
  // names an item that moves on to the next one when its row vanishes (never back, unlike
  // Item), so that afterwards it names the first item at its place or behind it, or none.
  void LoadWindow(PItemHeader& Item, bool& Changed, PItemHeader* Follow = nullptr);
  void FetchDataByKeys(PItemHeader FirstItem, int32_t Count);
  void MatchFetchedRowsToItems(PItemHeader FirstItem, int32_t Count);
  void RemoveSmartFetchParams();
  int32_t AllocRowSlot();
  void FreeRowSlot(int32_t Index);
  // The object a field holds, after loading the record's row in smart fetch.
  TSharedObject* GetFieldObject(TFieldDesc* Field, uint8_t* RecBuf);
  // Record areas of smart fetch; only in layouts built while smart fetch is on.
  uint8_t GetSmartState(const uint8_t* RecBuf) const;
  void SetSmartState(uint8_t* RecBuf, uint8_t Value) const;
  int32_t GetRowSlot(const uint8_t* RecBuf) const;
  void SetRowSlot(uint8_t* RecBuf, int32_t Value) const;
  PItemHeader GetItemRef(const uint8_t* RecBuf) const;
  void SetItemRef(uint8_t* RecBuf, PItemHeader Value) const;

  // ---- fields, record layout, value mapping and encryption (QVAccessMapping.cpp) ----
  void InternalInitFields() override;
  // Plain fields of an unmapped, unencrypted layout skip the per-value hooks.
  void GetField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen, bool NeedConvert,
                bool& IsBlank) override;
  void PutField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr, uint16_t ValueLen,
                bool Flag = false, bool NoRound = false) override;
  void GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest,
                    bool NeedConvert) override;
  void* GetMappedDataBuf(TFieldDesc* Field, void* DataBuf, uint16_t& DataLen, uint16_t& DataType,
                         bool& HasParent, bool& IsFixed, bool& NoFree) override;
  void PutFieldData(TFieldDesc* Field, uint8_t* Dest, uint8_t* LenAddr, const void* ValueAddr,
                    uint16_t ValueLen, bool Flag = false, bool NoRound = false) override;
  bool GetNullBit(TFieldDesc* Field, uint8_t* RecBuf) override;
  void SetNullBit(TFieldDesc* Field, uint8_t* RecBuf, bool Value) override;
  void SetNull(TFieldDesc* Field, uint8_t* RecBuf, bool Value) override;
  // A mapped field's stored value, in its stored type.
  void GetFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                         bool UseRollback = false) override;
  void PutFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, const Variant& Value,
                         bool NoRound = false) override;
  void CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field) override;
  void FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field) override;
  // The store's blob field access, without this class's null hooks while they only pass
  // through (the store's versions, reached through a TData, behave the same).
  uint32_t ReadBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                         void* Dest, bool FromRollback = false, bool AsUnicode = false);
  void WriteBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                      const void* ASource, bool AsUnicode = false);
  // True while no value of the layout needs this class's per-value hooks: no field mapped or
  // encrypted, no extra null bits, no smart-fetch areas. Made again after a layout or field
  // set-up and once any descriptor changed; rows loaded on demand are checked per value.
  bool PlainLayout() {
    if (FPlainGeneration != TFieldDesc::Generation()) UpdatePlainLayout();
    return FPlainLayout;
  }
  void CopyComplexField(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, TFieldDesc* Field) override;
  virtual TOnDemandConverter* GetFieldMapping(TQVFieldDesc& Field, TQVMapRule*& Rule);
  // The converter that presents a column in its rule's type, or nil; Rule is the rule found,
  // nil when none applies or the column already is what the rule asks.
  virtual TOnDemandConverter* DetectFieldType(std::string_view Name, uint16_t DataType,
                                              uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                              TQVMapRule*& Rule);
  // Own rules by name, the connection's by name, own by type, the connection's by type.
  TQVMapRule* FindMapRule(std::string_view Name, uint16_t DBType, int32_t DBLength,
                          int32_t DBScale) const;
  const TFetchConverter* FindFetchConverter(std::string_view Name, uint16_t DBType,
                                            int32_t DBLength, int32_t DBScale) const;
  bool IsEncryptedFieldName(std::string_view Name) const;
  virtual bool CanEncryptDataType(uint16_t DataType) const;
  virtual uint16_t GetInternalType(uint16_t DataType) const { return DataType; }
  bool IsFieldValueEncrypted(const TFieldDesc* Field, const uint8_t* RecBuf) const;
  // Date and time values in their exchange form in Temp (read from Source when Convert);
  // other types answer Source itself.
  void* GetDateTimeBuf(void* Source, uint16_t DataType, bool HasParent, bool Convert,
                       uint64_t& Temp) const;
  void PutDateTimeBuf(const void* Temp, void* Dest, uint16_t DataType, bool HasParent) const;
  // Decrypts the encrypted fields of the first Rows items of a fetched block.
  void DecryptFetchedRows(PBlockHeader Block, int32_t Rows);
  // A block whose read failed goes; the rows held before it stay unless they were in it.
  // False when the error is handled, else the error is raised again.
  bool DropFailedBlock(PBlockHeader Block, bool Reused, PItemHeader SavedFirst,
                       PItemHeader SavedLast, const std::exception& E);
  void DecryptRecord(uint8_t* RecBuf);
  // Column origins from the select list when the provider does not report them.
  virtual bool ProvidesColumnOrigins() const { return false; }
  // The provider's table, key and default information of the select list; the base does nothing.
  virtual void FillExtFieldsInfo(TQVTablesInfo& Tables, TQVColumnsInfo& Columns);
  virtual void RequestFieldsInfo();
  virtual void MatchFieldsToColumns(TQVColumnsInfo& Columns, bool MultiTable,
                                    int32_t FirstTableIndex, int32_t ColumnCount);
  int32_t GetExtraNullBitsOffset() const noexcept { return ExtraNullBitsOffset; }
  int32_t GetEncryptBitsOffset() const noexcept { return EncryptBitsOffset; }

  TQVCommand* GetCommand() const noexcept { return Command.get(); }
  TQVConnection* GetConnection() const;
  const std::string& GetSQL() const;
  void FreeCommand() noexcept { Command.reset(); }
  void ReleaseCommandStatement();
  // Frees the blocks behind the cursor (blocks run newest first, so this is also "after").
  void FreeBlocksBeforeCurrent();
  void FreeBlocksAfterCurrent() { FreeBlocksBeforeCurrent(); }
  // FetchBlock's short way for a uni-directional cursor that reads block after block into its
  // one block: the next rows go into that block in place, without the block bookkeeping. Only
  // for a caller that changed no field's direct buffers since the last block was read. Answers
  // the rows read, or -1 when the short way does not apply (nothing done: FetchBlock must run).
  int32_t RefetchBlock();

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

  // Set by the owner; smart fetch clones it. Not owned.
  TSQLGenerator* SQLGenerator = nullptr;
  Owned<TQVTablesInfo> TablesInfo;
  bool UpdatingTableAdded = false;
  int32_t UpdatingTableIndex = -1;
  TFieldDesc* IdentityField = nullptr;
  TFieldDesc* FirstKeyField = nullptr;
  TGetDBKeyListProc OnGetKeyFieldNames;
  bool UpdatingTableChecked = false;
  std::array<TFieldDescArray, 2> KeyFieldsCache;
  std::array<bool, 2> KeyFieldsCached{};
  std::array<TFieldDescArray, 2> DataFieldsCache;
  std::array<bool, 2> DataFieldsCached{};

  TSmartFetchState SmartFetchState = sfNone;
  std::string SavedSQL;
  int32_t SavedParamCount = 0;
  TGetSQLProc OnGetKeyOnlySQL;
  bool KeyFieldsChecked = false;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  bool FetchingByKeys = false;
  PBlockHeader StandaloneBlock = nullptr;
  std::vector<TRowSlot> RowSlots;
  int32_t NextFreeRowSlot = 0;
  PItemHeader WindowStart = nullptr;
  TRecordSetEvent OnAfterInitFields;
  TFetchByKeysProc OnBeforeFetchByKeys;
  TFetchByKeysProc OnAfterFetchByKeys;
  TFieldDescs SmartFetchFields;
  // Starts of the extra areas behind the indicators (-1: the area is absent).
  int32_t ExtraNullBitsOffset = -1;
  int32_t EncryptBitsOffset = -1;
  int32_t EncryptedFieldCount = 0;
  // Reused for every mapped read and write.
  TConvertInfo ConvertInfo;
  // Encryptor of the fields named in prEncryptedFields; not owned.
  TQVEncryptor* Encryptor = nullptr;
  int32_t SmartStateOffset = -1;
  int32_t RowSlotOffset = -1;
  int32_t ItemRefOffset = -1;

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override { Destroy(); }

  // Builds a record set of class T and completes it.
  template <typename T, typename... TArgs>
  static Owned<TQVRecordSet> MakeRecordSet(TArgs&&... Args) {
    TDataPtr<T> Data = TData::Create<T>(std::forward<TArgs>(Args)...);
    static_cast<TQVRecordSet*>(Data.get())->FHooksBelow = ValueHooksBelow<T, TQVRecordSet>();
    // From here the object is freed through TQVObject's owner, which runs Destroy.
    return Constructed<TQVRecordSet>(Data.release());
  }

  // Links the first Rows items of Block into the item list.
  void AddFetchedItems(PBlockHeader Block, int32_t Rows, bool FetchBack);
  // Releases the objects of a block's records in use. Filled marks every slot of [From, To)
  // as written (a block being fetched, whose rows are not linked in yet).
  void ReleaseBlockObjects(PBlockHeader Block, int32_t Rows);
  void ReleaseItemObjects(PBlockHeader Block, int32_t From, int32_t To, bool Filled = false);
  // Smart fetch: a failed stage gives the command its SQL back.
  void OpenSmartFetch();
  // Fetch in sfDataByKey: the rows go to the unlinked standalone block.
  bool FetchStandalone(bool FetchBack);
  void FreeStandaloneBlock() noexcept;
  // Frees the per-record objects of the fields that the key query does not deliver.
  void FreeRowObjects(uint8_t* RecBuf, bool WithBlobs, bool KeepKeyFields);
  void ReleaseRowSlotOf(uint8_t* RecBuf);

 private:
  // Fills the fields of ConvertInfo that stay the same for one field and direction.
  void PrepareConvertInfo(const TQVFieldDesc& Field, bool Write);
  [[noreturn]] void RaiseMappingError(const TQVFieldDesc& Field, TConvertStatus Status,
                                      const void* Value, uint16_t ValueLen, uint16_t ValueType);
  // The converting halves of GetFieldData and PutFieldData, apart so that an unmapped value's
  // call stays a plain forward.
  [[gnu::noinline]] void GetConvertedFieldData(TQVFieldDesc& F, uint8_t* Src, uint16_t& Len,
                                               void* Dest, bool NeedConvert);
  [[gnu::noinline]] void PutHookedField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                                        uint16_t ValueLen, bool Flag, bool NoRound);
  // The blob of a top-level blob field read from its slot, nil when the store's own path is
  // to raise.
  TBlob* PlainBlob(TFieldDesc* Field, uint8_t* RecBuf);
  void UpdatePlainLayout() noexcept;
  [[gnu::noinline]] void PutConvertedFieldData(TQVFieldDesc& F, uint8_t* Dest, uint8_t* LenAddr,
                                               const void* ValueAddr, uint16_t ValueLen);

  // The value hooks that a class derived from this one overrides again (every hook until
  // MakeRecordSet has looked at the class).
  uint32_t FHooksBelow = ~0u;
  // PlainLayout's answer and the descriptor generation it was made at.
  bool FPlainLayout = false;
  uint32_t FPlainGeneration = 0;
  const TQVFieldDesc* FConvertField = nullptr;
  bool FConvertForWrite = false;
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
