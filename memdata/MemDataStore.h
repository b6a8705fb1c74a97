// TData: the abstract record store. It owns the field list and its record layout, the string
// heap of its records and the hooks a concrete store keeps records through; it reads, writes
// and compares field values in their record-buffer forms and brackets record edits.
//
// Lifecycle: a store is built by TData::Create<T>(...), which runs CreateDataStructures once
// the object exists, and ends through TDataPtr's deleter, which runs Destroy (Close,
// ClearFields, FreeDataStructures) before the C++ destructor, so derived overrides run in both.
// A clone (Source set) shares its source's Fields and StringHeap.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Rtl.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataBlock.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataTypes.h"

namespace tvx {

inline constexpr TResString SNeedBlobType{"daconsts.sneedblobtype", "Field is not BLOB"};
inline constexpr TResString SCannotConvertType{"daconsts.scannotconverttype",
                                               "Cannot convert type"};
inline constexpr TResString SInvalidBoolean{"rtl.sinvalidboolean",
                                            "'%s' is not a valid boolean value"};
inline constexpr TResString SInvalidFloat{"rtl.sinvalidfloat",
                                          "'%s' is not a valid floating point value"};
inline constexpr TResString SObjectForFieldNil{"memdata.sobjectforfieldnil",
                                               "Object for field %s (%d) = nil"};
inline constexpr TResString SInvalidVType{"memdata.sinvalidvtype", "Invalid VType"};
inline constexpr TResString SInvalidDataSize{"memdata.sinvaliddatasize", "Invalid data size"};
inline constexpr TResString SInvalidDataLen{"memdata.sinvaliddatalen", "Invalid Len"};
inline constexpr TResString SInvalidV1Type{"memdata.sinvalidv1type", "Invalid v1.VType"};
inline constexpr TResString SInvalidV2Type{"memdata.sinvalidv2type", "Invalid v2.VType"};
inline constexpr TResString SNoCompareForType{"memdata.snocomparefortype",
                                              "No comparison for data type %d"};
inline constexpr TResString SAbstractCall{"memdata.sabstractcall", "Abstract call: %s"};

// Compare options: a bit set.
using TCompareOptions = uint8_t;
enum TCompareOption : uint8_t {
  coCaseInsensitive = 1,
  coPartialKey = 2,
  coPartialCompare = 4,
  coOrdinalCompare = 8,
  coInvertNullOrder = 16,
};

enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// One column of a store's sort order.
class TSortColumn {
 public:
  virtual ~TSortColumn() = default;
  TFieldDesc* Field = nullptr;
  bool Descending = false;
  TSortType SortType = stCaseSensitive;
};

enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
// A set of TUpdateRecKind: bit 1 << kind (all kinds 7).
using TUpdateRecKinds = uint8_t;
// A set of TItemStatus: bit 1 << status.
using TItemTypes = uint8_t;
inline constexpr TItemTypes ItemTypeBit(uint8_t Status) noexcept {
  return static_cast<TItemTypes>(1u << Status);
}

struct TRecBookmark {
  int32_t RefreshNumber = 0;
  uint8_t* Item = nullptr;
  int32_t RecNo = -1;
};

class TData;
class TFilter;
class TConstraint;
class TExpressionNode;

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord =
    std::function<void(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(uint8_t* Buffer, uint8_t* Source)>;
using TRecordFilter = std::function<bool(uint8_t* RecBuf)>;
using TNotifyEvent = std::function<void()>;

// Frees a value buffer a provider handed out, unless its NoFree flag says the provider keeps it.
class TValueBufRelease {
 public:
  TValueBufRelease(void* Buf, bool NoFree) noexcept : FBuf(NoFree ? nullptr : Buf) {}
  ~TValueBufRelease() { std::free(FBuf); }
  TValueBufRelease(const TValueBufRelease&) = delete;
  TValueBufRelease& operator=(const TValueBufRelease&) = delete;

 private:
  void* FBuf;
};

// A field's value as the provider maps it (GetMappedFieldBuf); frees a buffer the provider
// handed out when the value goes.
struct TMappedValue {
  void* Buf = nullptr;
  uint16_t DataLen = 0;
  uint16_t DataType = 0;
  bool HasParent = false;
  bool IsFixed = false;
  bool IsBlank = false;
  bool NoFree = true;
  TMappedValue() = default;
  ~TMappedValue() {
    if (!NoFree) std::free(Buf);
  }
  TMappedValue(const TMappedValue&) = delete;
  TMappedValue& operator=(const TMappedValue&) = delete;
};

// The per-value hooks that a plain field's read or write may skip while the store's class keeps
// the base's versions (a bit set).
enum TValueHook : uint32_t {
  vhGetNull = 1,
  vhSetNull = 2,
  vhSetNullBit = 4,
  vhGetFieldData = 8,
  vhPutFieldData = 16,
  vhNeedConvertEOL = 32,
};
inline constexpr uint32_t cReadHooks = vhGetNull | vhGetFieldData | vhNeedConvertEOL;
inline constexpr uint32_t cWriteHooks = vhSetNull | vhSetNullBit | vhPutFieldData;

namespace detail {
// The class that declares a member function (the final overrider's class, for a virtual).
template <typename C, typename R, typename... A>
C* DeclaringClass(R (C::*)(A...));
template <typename C, typename R, typename... A>
C* DeclaringClass(R (C::*)(A...) const);

template <typename Base, typename F>
constexpr bool DeclaredBelow(F Member) {
  using C = std::remove_pointer_t<decltype(DeclaringClass(Member))>;
  return std::is_base_of_v<Base, C> && !std::is_same_v<Base, C>;
}
}  // namespace detail

// The value hooks that a class derived from Base overrides again in T: its values must go
// through them.
template <typename T, typename Base>
constexpr uint32_t ValueHooksBelow() {
  using detail::DeclaredBelow;
  uint32_t Hooks = 0;
  if (DeclaredBelow<Base>(&T::GetNull)) Hooks |= vhGetNull;
  if (DeclaredBelow<Base>(&T::SetNull)) Hooks |= vhSetNull;
  if (DeclaredBelow<Base>(&T::SetNullBit)) Hooks |= vhSetNullBit;
  if (DeclaredBelow<Base>(&T::GetFieldData)) Hooks |= vhGetFieldData;
  if (DeclaredBelow<Base>(&T::PutFieldData)) Hooks |= vhPutFieldData;
  if (DeclaredBelow<Base>(&T::NeedConvertEOL)) Hooks |= vhNeedConvertEOL;
  return Hooks;
}

// Runs Destroy, then deletes: the owner of every store.
struct TDataDeleter {
  void operator()(TData* Data) const noexcept;
};
template <typename T>
using TDataPtr = std::unique_ptr<T, TDataDeleter>;

class TData {
 protected:
  // Only TData::Create makes a key, so stores are built through Create.
  class TCreateKey {
    friend class TData;
    TCreateKey() = default;
  };

 public:
  explicit TData(TCreateKey Key);
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // Builds a store of class T and runs its CreateDataStructures.
  template <typename T, typename... TArgs>
  static TDataPtr<T> Create(TArgs&&... Args) {
    TDataPtr<T> Result(new T(TCreateKey(), std::forward<TArgs>(Args)...));
    static_cast<TData*>(Result.get())->FValueHooks = ValueHooksBelow<T, TData>();
    Result->CreateDataStructures();
    static_cast<TData*>(Result.get())->AfterCreate();
    return Result;
  }
  // Close, ClearFields, FreeDataStructures and the clone list; TDataDeleter calls it once.
  virtual void Destroy();

  // The class functions of this store's class.
  virtual const TDataClass& DataClass() const noexcept { return TDataClass::Default(); }
  int32_t GetBufferSize(uint16_t DataType, int32_t Length) const {
    return DataClass().GetBufferSize(DataType, Length);
  }
  bool IsBlobDataType(uint16_t DataType) const { return DataClass().IsBlobDataType(DataType); }
  bool IsComplexDataType(uint16_t DataType) const {
    return DataClass().IsComplexDataType(DataType);
  }
  bool IsBlobFieldType(uint16_t DataType) const { return DataClass().IsBlobFieldType(DataType); }
  bool IsSharedObjectDataType(uint16_t DataType) const {
    return DataClass().IsSharedObjectDataType(DataType);
  }
  bool HasValueLen(uint16_t DataType) const { return DataClass().HasValueLen(DataType); }
  void GetDateFromBuf(const void* Buf, void* Date, bool HasParent, TDateFormat Format) const {
    DataClass().GetDateFromBuf(Buf, Date, HasParent, Format);
  }
  void PutDateToBuf(void* Buf, const void* Date, bool HasParent, TDateFormat Format) const {
    DataClass().PutDateToBuf(Buf, Date, HasParent, Format);
  }

  // ---- virtual operations, in slot order ----
  virtual void SetTrimFixedChar(bool Value) { TrimFixedChar = Value; }
  virtual void SetTrimVarChar(bool Value) { TrimVarChar = Value; }
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool KeepFields = false);
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateDataStructures();
  virtual void FreeDataStructures();
  virtual void FetchRecordData(uint8_t* RecBuf, TFieldDesc* Field);
  virtual void SyncWithSource();
  virtual void Resync() { SyncWithSource(); }
  virtual void CalcRecordSize();
  virtual void InternalInitFieldDescs() {}
  virtual std::string GetArrayFieldName(TObjectType* ObjectType, int32_t Index);
  virtual int32_t CompareFieldValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                                    const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                                    bool HasParent, bool IsFixed, TCompareOptions Options);
  virtual int32_t GetIndicatorItemSize() const { return TRecordLayout::GetIndicatorItemSize(); }
  virtual int32_t GetIndicatorSize() const;
  virtual void GetChildFieldValue(TFieldDesc* Field, uint8_t* RecBuf, void*& ValueAddr,
                                  uint16_t& ValueLen, bool& IsBlank, bool& NoFree);
  virtual bool GetChildFieldIsNull(TFieldDesc* Field, uint8_t* RecBuf);
  virtual bool GetEof() const { return Eof; }
  virtual bool GetBof() const { return Bof; }
  virtual int32_t GetRecordCount() const { return RecordCount; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}
  virtual void DoInsertRecord();
  virtual void DoDeleteRecord();
  virtual void DoUpdateRecord();
  // The filter language comes with the store filter; until then the text is kept only.
  virtual void SetFilterText(std::string_view Text);
  virtual void DoRevertRecord();
  virtual void DoAfterApplyUpdates();
  virtual void DoBeforeCancelUpdates();
  virtual bool GetUpdatesPending() { return false; }
  virtual void SetFilterItemTypes(TItemTypes Value) { FilterItemTypes = Value; }
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool NeedFullReopen() { return true; }
  virtual void Reopen();
  virtual bool NeedConvertEOL() { return false; }
  virtual void AttachToSource(TData* ASource);
  virtual void DetachFromSource();
  virtual const TFieldDescClass& GetFieldDescClass() const { return TFieldDescClass::Default(); }
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  virtual void ClearFields();
  virtual void InternalInitFields();
  virtual void GetField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                        bool NeedConvert, bool& IsBlank);
  virtual void GetFieldData(TFieldDesc* Field, uint8_t* Src, uint16_t& Len, void* Dest,
                            bool NeedConvert);
  virtual void* GetMappedDataBuf(TFieldDesc* Field, void* DataBuf, uint16_t& DataLen,
                                 uint16_t& DataType, bool& HasParent, bool& IsFixed, bool& NoFree);
  virtual void PutField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                        uint16_t ValueLen, bool Flag = false, bool NoRound = false);
  virtual void PutFieldData(TFieldDesc* Field, uint8_t* Dest, uint8_t* LenAddr,
                            const void* ValueAddr, uint16_t ValueLen, bool Flag = false,
                            bool NoRound = false);
  virtual bool GetNull(TFieldDesc* Field, uint8_t* RecBuf);
  virtual void SetNull(TFieldDesc* Field, uint8_t* RecBuf, bool Value);
  virtual bool GetNullBit(TFieldDesc*, uint8_t*) { return false; }
  virtual void SetNullBit(TFieldDesc*, uint8_t*, bool) {}
  virtual void GetFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                                 bool UseRollback = false);
  virtual void GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType,
                                uint16_t SubDataType, bool HasParent, bool IsFixed, Variant& Value,
                                bool UseRollback);
  virtual void GetMappedFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, Variant& Value,
                                       bool UseRollback = false, bool InlineForm = false);
  virtual void GetMappedDataAsVariant(TFieldDesc* Field, void* DataBuf, uint16_t DataLen,
                                      Variant& Value, bool UseRollback = false,
                                      bool InlineForm = false);
  virtual void PutFieldAsVariant(TFieldDesc* Field, uint8_t* RecBuf, const Variant& Value,
                                 bool NoRound = false);
  virtual void PutDataAsVariant(uint8_t* DataBuf, uint8_t* LenAddr, uint16_t DataType, uint16_t Len,
                                uint16_t Scale, bool HasParent, const Variant& Value, bool NoRound);
  virtual bool ReservedQueryA() { return false; }
  virtual void InitRecord(uint8_t* RecBuf);
  virtual void GetRecord(uint8_t* RecBuf) = 0;
  virtual void GetNextRecord(uint8_t* RecBuf) = 0;
  virtual void GetPriorRecord(uint8_t* RecBuf) = 0;
  virtual void PutRecord(uint8_t* RecBuf) = 0;
  virtual void AppendRecord(uint8_t* RecBuf) = 0;
  virtual void InsertRecord(uint8_t* RecBuf) = 0;
  virtual void UpdateRecord(uint8_t* RecBuf) = 0;
  virtual void DeleteRecord() = 0;
  virtual void EditRecord(uint8_t* RecBuf);
  virtual void PostRecord(uint8_t* RecBuf);
  virtual void CancelRecord(uint8_t* RecBuf);
  virtual void CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field);
  virtual void AddRefComplexFields(uint8_t* RecBuf, bool CreateMissing = false);
  virtual void FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field);
  virtual void CopyComplexField(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, TFieldDesc* Field);
  virtual void AddRefRecord(uint8_t*) {}
  virtual void ReleaseRecord(uint8_t*, bool /*KeepItem*/ = false, bool /*WithBlobs*/ = true) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* Bookmark);
  virtual void SetToBookmark(TRecBookmark* Bookmark);
  virtual bool BookmarkValid(TRecBookmark* Bookmark);
  virtual int32_t CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2);
  virtual bool ReservedQueryB() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool GetCachedChangesPending() { return false; }
  virtual void SetCacheRecBuf(uint8_t* ANewBuf, uint8_t* AOldBuf);
  virtual void ApplyUpdates(TUpdateRecKinds) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  virtual void GetOldRecord(uint8_t*) {}
  virtual void FilterUpdated() {}
  virtual TCompareOptions GetSortCompareOptions(const TSortColumn& SortColumn);
  virtual void SetFilterRecBuf(uint8_t*) {}

  // ---- lifecycle ----
  virtual void Open();
  virtual void Close();

  // ---- fields and buffers ----
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const {
    return GetFieldDescClass().Create(DataClass());
  }
  TFieldDesc* FindField(std::string_view Name) const { return Fields->FindField(Name); }
  TFieldDesc* FieldByName(std::string_view Name) const { return Fields->FieldByName(Name); }
  bool HasFields(const TFieldTypeSet& FieldTypes) const {
    return tvx::HasFields(*Fields, FieldTypes);
  }
  void AllocRecBuf(uint8_t*& RecBuf) const { RecBuf = Layout.AllocRecBuf(); }
  uint8_t* AllocRecBuf() const { return Layout.AllocRecBuf(); }
  static void FreeRecBuf(uint8_t* RecBuf) noexcept { TRecordLayout::FreeRecBuf(RecBuf); }
  void InitObjectFields(TObjectType* ObjectType, TFieldDesc* Parent);

  // ---- clones ----
  bool HasSource() const noexcept { return Source != nullptr; }
  void AddClone(TData* Clone);
  void RemoveClone(TData* Clone);
  void SyncClones();
  void ResyncClones();
  void CloseClones();
  void TransferDataStructures(TData* Target);

  void AppendBlankRecord();

  // ---- per-record objects ----
  void CreateComplexFields(uint8_t* RecBuf, bool WithBlobs);
  void FreeComplexFields(uint8_t* RecBuf, bool WithBlobs);
  void CopyComplexFields(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, bool WithBlobs);
  TSharedObject* GetFieldObject(TFieldDesc* Field, uint8_t* RecBuf);
  static TSharedObject* GetObjectFromBuf(const void* Address) noexcept;
  static void SetObjectToBuf(void* Address, TSharedObject* Object) noexcept;

  void SetCachedUpdates(bool Value);
  void SetFilterNoCache() noexcept { FilterNoCache = true; }
  void ClearFilterNoCache() noexcept { FilterNoCache = false; }
  std::string GetFilterText() const;
  // The root of the parsed filter, nil without one.
  TExpressionNode* GetFilterExpression() const;
  uint8_t* GetFilterRecBuf() const noexcept { return FilterRecBuf; }
  void DoAfterApplyRecords();

  // ---- typed access helpers ----
  void SetChildFieldValue(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr,
                          uint16_t ValueLen);
  // The top-level parent of a child field and the attribute path to it.
  TFieldDesc* GetChildFieldPath(TFieldDesc* Field, std::string& Path) const;
  uint8_t* GetFieldBuf(uint8_t* RecBuf, TFieldDesc* Field, uint8_t*& LenAddr) const;
  void* GetFieldValueAddress(uint8_t* RecBuf, TFieldDesc* Field, uint16_t& Len, bool& IsBlank,
                             bool& NoFree);
  void* GetMappedFieldBuf(TFieldDesc* Field, uint8_t* RecBuf, uint16_t& DataLen, uint16_t& DataType,
                          bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NoFree);
  void GetMappedValue(TFieldDesc* Field, uint8_t* RecBuf, TMappedValue& Value) {
    Value.Buf = GetMappedFieldBuf(Field, RecBuf, Value.DataLen, Value.DataType, Value.HasParent,
                                  Value.IsFixed, Value.IsBlank, Value.NoFree);
  }
  bool IsSameFieldType(const TFieldDesc* Field1, const TFieldDesc* Field2) const;
  static double RoundToScale(int32_t Scale, double Value);

  // ---- blobs ----
  TBlob* GetBlob(TFieldDesc* Field, uint8_t* RecBuf);
  void SetBlob(TFieldDesc* Field, uint8_t* RecBuf, TBlob* Blob);
  uint32_t ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest,
                    bool FromRollback = false, bool AsUnicode = false);
  uint32_t ReadBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                         void* Dest, bool FromRollback = false, bool AsUnicode = false);
  void WriteBlob(TBlob* Blob, uint32_t Position, uint32_t Count, const void* ASource,
                 bool AsUnicode = false);
  void WriteBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position, uint32_t Count,
                      const void* ASource, bool AsUnicode = false);
  uint32_t TruncateBlob(TBlob* Blob, uint32_t Size, bool AsUnicode = false);
  uint32_t TruncateBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Size,
                             bool AsUnicode = false);
  uint32_t GetBlobSizeOf(TBlob* Blob, bool FromRollback = false, bool AsUnicode = false);
  uint32_t GetBlobSize(TFieldDesc* Field, uint8_t* RecBuf, bool FromRollback = false,
                       bool AsUnicode = false);
  void SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback = false,
                   bool AsUnicode = false);
  void SetBlobSizeField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t NewSize,
                        bool FromRollback = false, bool AsUnicode = false);
  static void GetBlobAsVariant(TBlob* Blob, Variant& Value);

  // ---- expressions ----
  Variant EvaluateExpression(TExpressionNode* Node, bool& UsesCalc);
  Variant EvaluateExpression(TExpressionNode* Node);
  // Raises the constraint's message unless it holds; Value (Length) stands for Field's value.
  void CheckConstraint(TFieldDesc* Field, uint8_t* RecBuf, const void* Value, uint16_t Length,
                       TConstraint* Constraint);
  void CheckConstraints(uint8_t* RecBuf, const std::vector<TConstraint*>* List);
  static bool IsTrue(const Variant& Value);

  // ---- comparison ----
  int32_t CompareFields(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                        TFieldDesc* Field, uint8_t* RecBuf, TCompareOptions Options,
                        bool Mapped = false);
  int32_t CompareFieldToValue(const void* ValueAddr, int32_t ValueLen, bool ValueIsNull,
                              uint16_t ValueType, uint8_t* RecBuf, TFieldDesc* Field,
                              TCompareOptions Options, bool Mapped = false);
  int32_t CompareRecordFields(uint8_t* RecBuf1, uint8_t* RecBuf2, TFieldDesc* Field,
                              TCompareOptions Options, bool Mapped = false);

  // ---- state ----
  bool Active = false;
  bool Prepared = false;
  bool CachedUpdates = false;
  bool LocalUpdate = false;
  bool InApplyUpdates = false;
  uint8_t* NewCacheRecBuf = nullptr;
  uint8_t* OldCacheRecBuf = nullptr;
  TNotifyEvent OnSourceClose;
  TOnModifyRecord OnInsertRecord;
  TOnModifyRecord OnDeleteRecord;
  TOnModifyRecord OnUpdateRecord;
  TOnApplyRecord OnApplyRecord;
  TNotifyEvent OnRevertRecord;
  TNotifyEvent OnAfterApplyUpdates;
  TNotifyEvent OnBeforeCancelUpdates;
  TNotifyEvent OnAfterApplyRecords;
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  TOnFieldsChanged OnFieldsChanged;
  TRecordFilter OnFilter;
  TRecordFilter FilterFunc;
  TRecordFilter FilterRecordFunc;
  bool FilterCaseInsensitive = false;
  bool FilterNoPartialCompare = false;
  TItemTypes FilterItemTypes = 0;
  bool InPost = false;
  bool FilterNoCache = false;
  TFilter* Filter = nullptr;  // owned through FFilterRef, shared with clones
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  bool SingleArrayElement = false;
  TOnGetCachedFields OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;
  TRecordLayout Layout;  // DataSize, RecordSize, CalcDataSize, CalcAreaSize
  uint8_t* FilterRecBuf = nullptr;
  TStringHeap* StringHeap = nullptr;  // owned through FStringHeapRef, shared with clones
  int32_t RecNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;
  bool Eof = true;
  TFieldDescs* Fields = nullptr;  // owned through FFieldsRef, shared with clones
  TData* Source = nullptr;
  std::unique_ptr<std::vector<TData*>> Clones;
  std::unique_ptr<std::mutex> ClonesLock;

 protected:
  // Runs once the data structures exist: a derived store's further construction.
  virtual void AfterCreate() {}
  // Marks the fields whose values plain reads and writes may handle (GetPlainKind); run once
  // the record is laid out.
  void PlanFields();
  // A planned field's value read and written without the per-value hooks, as GetField and
  // PutField would through the base versions. PutPlainField takes a non-nil value of a field
  // without a constraint.
  void GetPlainField(const TFieldDesc& Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                     bool& IsBlank);
  void PutPlainField(TFieldDesc& Field, uint8_t* RecBuf, const void* ValueAddr, uint16_t ValueLen,
                     bool NoRound);
  // The hooks of this store's class that its values must go through (ValueHooksBelow).
  uint32_t GetValueHooks() const noexcept { return FValueHooks; }
  // Text bytes of a value cut to at most Length characters' room, never inside a UTF-8
  // sequence.
  static int32_t CutUtf8(const char* Text, int32_t Len, int32_t Limit) noexcept;
  static int32_t CutUtf16(const char16_t* Text, int32_t Len, int32_t Limit) noexcept;

 private:
  // A value that stands in for a field's stored one while a constraint is checked.
  struct TStandIn {
    TFieldDesc* Field = nullptr;
    const void* Value = nullptr;
    uint16_t Len = 0;
  };
  // GetField and PutField through the per-value hooks.
  void GetHookedField(TFieldDesc* Field, uint8_t* RecBuf, void* Dest, uint16_t& DestLen,
                      bool NeedConvert, bool& IsBlank);
  void PutHookedField(TFieldDesc* Field, uint8_t* RecBuf, const void* ValueAddr, uint16_t ValueLen,
                      bool Flag, bool NoRound);
  // The text halves of the plain reads and writes, apart so that the fixed sizes save no
  // registers.
  uint16_t GetPlainText(const TFieldDesc& Field, const uint8_t* RecBuf, char* Out) const;
  static void PutPlainText(const TFieldDesc& Field, uint8_t* RecBuf, const char* Text,
                           uint16_t ValueLen);
  Variant ReadFilterField(TFieldDesc* Field);
  Variant OperandValue(TExpressionNode* Op, bool& UsesCalc, bool& NullCalc);
  TStandIn FStandIn;
  std::shared_ptr<TFilter> FFilterRef;

  void MakeFieldNamesUnique();
  void DropFilterTree() noexcept;
  int32_t CompareTextValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                           const void* DataBuf, int32_t DataLen, uint16_t FieldType, bool HasParent,
                           bool IsFixed, TCompareOptions Options);
  int32_t CompareWideTextValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                               const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                               bool HasParent, bool IsFixed, TCompareOptions Options);
  std::string StoredAsText(const void* DataBuf, int32_t DataLen, uint16_t FieldType, bool HasParent,
                           bool Trim, bool& Starred);

  // What InitRecord and the per-record object loops need of the fields, in field order: the
  // field numbers a new record marks null, and the fields whose slots hold an object. Made on
  // first use after a layout, and again once the list or any descriptor changed.
  struct TRecordPlan {
    const TFieldDescs* List = nullptr;
    int32_t Count = -1;
    uint32_t Generation = 0;
    std::vector<uint16_t> NullFieldNos;
    std::vector<TFieldDesc*> Objects;
  };
  const TRecordPlan& RecordPlan() {
    if (FRecordPlan.List != Fields || FRecordPlan.Count != Fields->Count() ||
        FRecordPlan.Generation != TFieldDesc::Generation())
      MakeRecordPlan();
    return FRecordPlan;
  }
  void MakeRecordPlan();
  TRecordPlan FRecordPlan;

  std::shared_ptr<TFieldDescs> FFieldsRef;
  std::shared_ptr<TStringHeap> FStringHeapRef;
  bool FDestroyed = false;
  // Every hook until Create has looked at the class.
  uint32_t FValueHooks = ~0u;
  // The run the blobs of this store's records are carved from.
  TBlobRunHolder FBlobRun;

  friend struct TDataDeleter;
};

// ---- text and byte comparison routines (results -1, 0 or 1) ----
int32_t CompareStrPtrs(const char* S1, const char* S2, TCompareOptions Options);
int32_t CompareStrs(std::string_view S1, std::string_view S2, TCompareOptions Options);
int32_t CompareStrsEx(std::string_view V, std::string_view D, TCompareOptions Options);
int32_t CompareWideStrPtrs(const char16_t* S1, const char16_t* S2, TCompareOptions Options);
int32_t CompareWideStrs(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options);
int32_t CompareWideStrsEx(std::u16string_view V, std::u16string_view D, TCompareOptions Options);
int32_t CompareWidePrefix(std::u16string_view K, std::u16string_view S, TCompareOptions Options);
int32_t CompareBinary(const void* V, int32_t VLen, const void* D, int32_t DLen,
                      TCompareOptions Options);
int32_t CompareBytes(const void* A, const void* B, int32_t Count) noexcept;
int32_t CompareUInt32(uint32_t A, uint32_t B) noexcept;
void CopyBcd(void* Dest, const void* ASource) noexcept;

// Line-break expansion: LF becomes CR LF within DestCount units; answers the units written
// (a zero unit is written at the cut).
int32_t AddCRString(const char* ASource, int32_t SourceCount, char* Dest, int32_t DestCount);
int32_t AddCRUnicode(const char16_t* ASource, int32_t SourceCount, char16_t* Dest,
                     int32_t DestCount);

}  // namespace tvx
