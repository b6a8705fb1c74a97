// Smart fetch: the record set reads the key values of every row first and loads full rows on
// demand, a window of FetchRows rows at a time, with a query that selects rows by key.
//
// In smart fetch every record carries three areas behind its null indicators: a state byte
// (0 keys only, 1 full row, 2 full row whose values another buffer still references), a row
// slot number (int32, -1 none) and the item the record belongs to. A row slot counts the
// buffers sharing one loaded row: 100 plus the references, so 101 is one reference.
#include <algorithm>
#include <cstring>

#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataShared.h"

namespace tvx {

namespace {

using H = TItemHeader;
using B = TBlockHeader;

// Slots are added in steps of this size, so loading a window does not resize the vector for each
// row.
constexpr int32_t cRowSlotGrowth = 64;

// Restores the command's AutoCreateParams when the step ends, also on failure.
class TAutoCreateParamsOff {
 public:
  explicit TAutoCreateParamsOff(TQVCommand& Command)
      : FCommand(Command), FSaved(Command.AutoCreateParams) {
    // While this is off, new command text does not rebuild the parameter list, so the user's
    // parameters and their values outlast the generated statements.
    Command.AutoCreateParams = false;
  }
  ~TAutoCreateParamsOff() { FCommand.AutoCreateParams = FSaved; }
  TAutoCreateParamsOff(const TAutoCreateParamsOff&) = delete;
  TAutoCreateParamsOff& operator=(const TAutoCreateParamsOff&) = delete;

 private:
  TQVCommand& FCommand;
  bool FSaved;
};

bool IsPrefetched(const TFieldDesc* Field) {
  // The cast gives null for a null field or one of another class, and both count as not
  // prefetched.
  const auto* Desc = dynamic_cast<const TQVFieldDesc*>(Field);
  return Desc && Desc->PrefetchedValue;
}

bool IsKeyQueryField(const TFieldDesc* Field) {
  const auto* Desc = dynamic_cast<const TQVFieldDesc*>(Field);
  return Desc && Desc->KeyQueryField;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record areas

// CalcRecordSize (QVAccessMapping.cpp) places these areas.

uint8_t TQVRecordSet::GetSmartState(const uint8_t* RecBuf) const {
  // A layout without smart fetch areas reports state 1, a full row, so the loading code finds
  // nothing to do. The other accessors follow the same rule: without their area a read gives -1 or
  // null and a write does nothing.
  return SmartStateOffset < 0 ? 1 : RecBuf[SmartStateOffset];
}
void TQVRecordSet::SetSmartState(uint8_t* RecBuf, uint8_t Value) const {
  if (SmartStateOffset >= 0) RecBuf[SmartStateOffset] = Value;
}
int32_t TQVRecordSet::GetRowSlot(const uint8_t* RecBuf) const {
  return RowSlotOffset < 0 ? -1 : LoadAt<int32_t>(RecBuf, static_cast<size_t>(RowSlotOffset));
}
void TQVRecordSet::SetRowSlot(uint8_t* RecBuf, int32_t Value) const {
  if (RowSlotOffset >= 0) StoreAt(RecBuf, static_cast<size_t>(RowSlotOffset), Value);
}
PItemHeader TQVRecordSet::GetItemRef(const uint8_t* RecBuf) const {
  return ItemRefOffset < 0 ? nullptr : LoadPtrAt(RecBuf, static_cast<size_t>(ItemRefOffset));
}
void TQVRecordSet::SetItemRef(uint8_t* RecBuf, PItemHeader Value) const {
  if (ItemRefOffset >= 0) StorePtrAt(RecBuf, static_cast<size_t>(ItemRefOffset), Value);
}

void TQVRecordSet::InitRecord(uint8_t* RecBuf) {
  TMemData::InitRecord(RecBuf);
  if (PlainLayout()) return;
  // One bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2.
  if (ExtraNullBitsOffset >= 0)
    std::memset(RecBuf + ExtraNullBitsOffset, 0,
                static_cast<size_t>((Fields->Count() - 1) / 8 + 1));
  if (EncryptBitsOffset >= 0)
    std::memset(RecBuf + EncryptBitsOffset, 0,
                static_cast<size_t>((EncryptedFieldCount - 1) / 8 + 1));
  // A fresh buffer counts as a full row without a slot, so reading its fields does not start a
  // query for a row that has no key yet.
  SetSmartState(RecBuf, 1);
  SetRowSlot(RecBuf, -1);
}

void TQVRecordSet::InitItem(PItemHeader Item) {
  TMemData::InitItem(Item);
  if (SmartStateOffset < 0) return;
  uint8_t* RecBuf = H::Data(Item);
  // Unlike a fresh buffer, an item starts with its keys only. Its record refers to the item
  // itself, which is how FetchRecordData tells an item's own record from a buffer copied from it.
  SetSmartState(RecBuf, 0);
  SetRowSlot(RecBuf, -1);
  SetItemRef(RecBuf, Item);
}

void TQVRecordSet::DeleteItem(PItemHeader Item) {
  // The window start moves on before the item is freed; otherwise the next release of the window
  // would walk from freed memory.
  if (Item && Item == WindowStart) WindowStart = H::GetNext(Item);
  TMemData::DeleteItem(Item);
}

void TQVRecordSet::PutRecord(uint8_t* RecBuf) {
  // Set before the base stores the buffer, so the stored record refers to the current item and not
  // to the one the buffer was filled from.
  SetItemRef(RecBuf, CurrentItem);
  TMemData::PutRecord(RecBuf);
}

void TQVRecordSet::FreeData() {
  if (SmartFetchState != sfNone) {
    // The window start and the slot numbers refer to items the base is about to free, so they are
    // dropped first.
    WindowStart = nullptr;
    RowSlots.clear();
    NextFreeRowSlot = 0;
    FreeStandaloneBlock();
  }
  TMemData::FreeData();
}

void TQVRecordSet::FreeStandaloneBlock() noexcept {
  if (!StandaloneBlock || !BlockManager) return;
  // The objects in the used items are released while the block still exists. The pointer is
  // cleared even when freeing throws, so the block is not freed a second time.
  ReleaseBlockObjects(StandaloneBlock, B::GetUsedItems(StandaloneBlock));
  try {
    BlockManager->FreeBlock(StandaloneBlock, true);
  } catch (...) {
    // Freeing an unlinked block cannot fail in a way the caller could act on.
  }
  StandaloneBlock = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Row slots and references

int32_t TQVRecordSet::AllocRowSlot() {
  int32_t Index = NextFreeRowSlot;
  for (;; ++Index) {
    // The search starts at the hint, which is at most the vector's size, so one growth is enough:
    // an empty vector grows to 64 entries and slot 0 is taken. The resize can move the entries, so
    // a reference to one must not be held across this call.
    if (Index >= static_cast<int32_t>(RowSlots.size()))
      RowSlots.resize(RowSlots.size() + cRowSlotGrowth);
    if (!RowSlots[static_cast<size_t>(Index)].InUse) break;
  }
  RowSlots[static_cast<size_t>(Index)].InUse = 1;
  NextFreeRowSlot = Index + 1;
  return Index;
}

void TQVRecordSet::FreeRowSlot(int32_t Index) {
  // Resetting the entry clears its count and its use mark together; the next allocation begins its
  // search here.
  RowSlots[static_cast<size_t>(Index)] = TRowSlot{};
  NextFreeRowSlot = Index;
}

void TQVRecordSet::FreeRowObjects(uint8_t* RecBuf, bool WithBlobs, bool KeepKeyFields) {
  if (!HasComplexFields && !HasBlobFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    // Skips fields that own no object of their own: those inside a parent, calculated ones and
    // null entries. KeepKeyFields spares the values that came with the key query, without which
    // the row could not be fetched again.
    if (!Field || !Field->HasSharedObject() || Field->HasParent() ||
        Field->FieldDescKind == fdkCalculated || (!WithBlobs && Field->IsBlob()) ||
        (KeepKeyFields && IsKeyQueryField(Field)))
      continue;
    uint8_t* Slot = RecBuf + Field->DataOffset;
    const uint16_t DataType = Field->GetDataType();
    if (DataType == fdtExtString || DataType == fdtExtWideString || DataType == fdtExtVarBytes) {
      // The pointer is cleared in both branches, so a second pass over the same record finds
      // nothing to release.
      FreeComplexField(RecBuf, Field);
      StorePtrAt(Slot, 0, nullptr);
    } else if (TSharedObject* Obj = GetObjectFromBuf(Slot)) {
      SetObjectToBuf(Slot, nullptr);
      Obj->Release();
    }
  }
}

void TQVRecordSet::AddRefRecord(uint8_t* RecBuf) {
  // In the other states records share their objects directly, so the objects themselves are
  // counted. Once rows load by key, the count sits in the slot and the objects are referenced once
  // per slot.
  if (SmartFetchState != sfDataByKey) {
    AddRefComplexFields(RecBuf, true);
    return;
  }
  const int32_t Slot = GetRowSlot(RecBuf);
  if (Slot >= 0) {
    ++RowSlots[static_cast<size_t>(Slot)].Count;
    return;
  }
  const int32_t NewSlot = AllocRowSlot();
  AddRefComplexFields(RecBuf, false);
  // A new slot starts with one reference. Loading an item gives 101; when FetchRecordData then
  // copies the row to a buffer the count is 102, and both records carry the same slot number.
  RowSlots[static_cast<size_t>(NewSlot)].Count = cRowSlotOneRef;
  SetRowSlot(RecBuf, NewSlot);
}

// A buffer with a row slot of its own drops its reference.
void TQVRecordSet::ReleaseRowSlotOf(uint8_t* RecBuf) {
  const int32_t Slot = GetRowSlot(RecBuf);
  TRowSlot& Entry = RowSlots[static_cast<size_t>(Slot)];
  // The caller makes sure that the record has a slot. A count below one reference would mean it
  // was released twice.
  if (Entry.Count < cRowSlotOneRef) QVAccessAssert("RowSlot");
  if (Entry.Count == cRowSlotOneRef) {
    // Here the key values go as well: the item no longer uses this slot, so the buffer is the last
    // owner of the objects.
    FreeRowObjects(RecBuf, true, false);
    FreeRowSlot(Slot);
    SetRowSlot(RecBuf, -1);
  } else {
    --Entry.Count;
  }
}

void TQVRecordSet::ReleaseRecord(uint8_t* RecBuf, bool KeepItem, bool WithBlobs) {
  if (SmartFetchState != sfDataByKey) {
    FreeComplexFields(RecBuf, WithBlobs);
    return;
  }
  PItemHeader Item = GetItemRef(RecBuf);
  const int32_t Slot = GetRowSlot(RecBuf);
  if (!Item) QVAccessAssert("ItemRef");
  if (Slot < 0 || Slot >= static_cast<int32_t>(RowSlots.size()) ||
      RowSlots[static_cast<size_t>(Slot)].Count < cRowSlotOneRef)
    QVAccessAssert("RowSlot");
  uint8_t* ItemRec = H::Data(Item);
  // The item has another slot than the buffer, so the buffer holds an older copy of the row. Only
  // the buffer's slot is released and the item's values stay.
  if (RecBuf != ItemRec && GetRowSlot(ItemRec) != Slot) {
    ReleaseRowSlotOf(RecBuf);
    return;
  }
  TRowSlot& Entry = RowSlots[static_cast<size_t>(Slot)];
  // With KeepItem the last reference stays. Otherwise 102 drops to 101 and the values remain,
  // because one more record still uses them.
  if (Entry.Count > cRowSlotOneRef || KeepItem) {
    if (Entry.Count > cRowSlotOneRef) --Entry.Count;
    return;
  }
  // The last reference: the loaded values go, the item is back to its key values.
  FreeRowObjects(ItemRec, WithBlobs, true);
  if (RecBuf != ItemRec) {
    // The buffer's copies of the pointers were the item's; they are gone now.
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* Field = Fields->Items(i);
      // Uses the field selection of FreeRowObjects and clears a pointer only where the item's has
      // become null, so pointers to the kept key values stay in the buffer.
      if (Field && Field->HasSharedObject() && !Field->HasParent() &&
          Field->FieldDescKind != fdkCalculated && (WithBlobs || !Field->IsBlob()) &&
          !LoadPtrAt<void>(ItemRec + Field->DataOffset, 0))
        StorePtrAt(RecBuf + Field->DataOffset, 0, nullptr);
    }
  }
  FreeRowSlot(Slot);
  SetRowSlot(ItemRec, -1);
  SetRowSlot(RecBuf, -1);
  // State 2 means the window had already given the row up while this buffer used it. Example:
  // LoadWindow lowered 102 to 101, this release was the last one, and state 0 makes the next
  // access load the row again.
  if (GetSmartState(ItemRec) == 2) {
    SetSmartState(ItemRec, 0);
    SetSmartState(RecBuf, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Open: describe, read the keys, then rows by key on demand

void TQVRecordSet::OpenSmartFetch() {
  if (Prepared) QVAccessAssert("Prepared");
  // The command's text is replaced by generated statements from here on; this copy is the source
  // for the data query and for the restore on failure.
  SavedSQL = Command->SQL;
  SavedParamCount = Command->Params.Count();
  try {
    // The state selects both the statement generated and the way its fields are checked, so it is
    // set before each step: first an empty result to describe the fields, then the keys of the
    // rows.
    SmartFetchState = sfMetaInfo;
    OpenSmartFetchQuery(nullptr, 0);
    ExecuteCommand(1, 0);
    InitSmartFetchFields();
    ReleaseCommandStatement();
    SmartFetchState = sfKeyOnly;
    OpenSmartFetchQuery(nullptr, 0);
    ExecuteAndFetch(false);
    // Set after the keys are read, since this state is what makes a field access load rows; set
    // earlier, the key fetch itself would start such queries.
    SmartFetchState = sfDataByKey;
  } catch (...) {
    // A failed open goes back to the first state and to the user's text, with automatic parameters
    // off so that the parameter list is left as it is.
    SmartFetchState = sfMetaInfo;
    {
      TAutoCreateParamsOff Off(*Command);
      Command->SetSQL(SavedSQL);
    }
    SavedSQL.clear();
    throw;
  }
}

void TQVRecordSet::OpenSmartFetchQuery(PItemHeader FirstItem, int32_t Count) {
  if (!SQLGenerator) QVAccessAssert("SQLGenerator");
  TAutoCreateParamsOff Off(*Command);
  if (!SmartFetchInfo) {
    // The generator is cloned, so what smart fetch stores in it between windows does not disturb
    // the record set's own. The info is kept in the member only once it is complete.
    auto Info = std::make_unique<TSmartFetchInfo>();
    Info->Generator = SQLGenerator->Clone();
    SmartFetchInfo = std::move(Info);
  }
  TSmartFetchInfo& Info = *SmartFetchInfo;
  TSQLGenerator& Generator = *Info.Generator;
  std::string SQL;
  switch (SmartFetchState) {
    case sfMetaInfo:
      Generator.GenerateEmptyResultSQL(SQL);
      Command->SetSQL(SQL);
      break;
    case sfKeyOnly:
      // A handler's own statement has priority; when it returns an empty text, the generator
      // builds the key query.
      if (OnGetKeyOnlySQL) SQL = OnGetKeyOnlySQL();
      if (SQL.empty()) {
        TFieldDescArray Prefetched;
        ParseKeyFieldNames(Prefetched, SmartFetchKeyFields, true);
        Generator.GenerateSmartFetchKeyOnlySQL(SQL, Prefetched);
      }
      Command->SetSQL(SQL);
      break;
    case sfDataByKey:
      if (Info.DataSQLPrepared) {
        // The data statement is built once. Later windows take off the key parameters of the
        // window before and put a new key condition on the same base text.
        RemoveSmartFetchParams();
      } else {
        GetKeyFieldDescs(Info.KeyFieldDescs, false);
        if (Info.KeyFieldDescs.empty()) throw ESmartFetchError(DAConsts::SNoKeyFields);
        Command->SetSQL(SavedSQL);
        Info.ParamsInfo.Assign(Command->ParamsInfo);
        Info.UserParamsInfo.Assign(Command->ParamsInfo);
        Info.UserParams.clear();
        // The parameter objects are remembered by pointer, so RemoveSmartFetchParams can tell the
        // user's from the generated ones even where names are equal.
        for (int32_t i = 0; i < Command->Params.Count(); ++i)
          Info.UserParams.push_back(Command->Params.GetItem(i));
        Generator.GenerateSmartFetchDataSQL(Command->FinalSQL, Info);
      }
      if (!FirstItem || Count <= 0) throw ESmartFetchError(DAConsts::SNoDataToFetch);
      Generator.GenerateKeyValuesCondition(Command->FinalSQL, Info, Command->ParamsInfo, FirstItem,
                                           Count);
      // Set after the condition is complete. If generating it throws, the flag is still off and
      // the next window builds the statement from the user's text again.
      Info.DataSQLPrepared = true;
      break;
    default:
      QVAccessAssert(ResText(DAConsts::SUnknownSmartFetchMode));
  }
  if (Command->FinalSQL.empty()) throw ESmartFetchError(DAConsts::SOnlySelectAllowed);
}

// The key parameters of the last window go; the user's parameters and markers are restored
// in their own order (the key markers may have stood before some of them).
void TQVRecordSet::RemoveSmartFetchParams() {
  if (!SmartFetchInfo || !SmartFetchInfo->DataSQLPrepared) return;
  TSmartFetchInfo& Info = *SmartFetchInfo;
  // Runs from the end because a removal shifts the parameters behind it.
  for (int32_t i = Command->Params.Count() - 1; i >= 0; --i) {
    TParamDesc* Param = Command->Params.GetItem(i);
    if (std::find(Info.UserParams.begin(), Info.UserParams.end(), Param) == Info.UserParams.end())
      Command->Params.Remove(Param);
  }
  Command->Params.Reorder(Info.UserParams);
  Command->ParamsInfo.Assign(Info.UserParamsInfo);
  Info.DataSQLPrepared = false;
}

void TQVRecordSet::InitSmartFetchFields() {
  switch (SmartFetchState) {
    case sfNone:
      InitFields();
      return;
    case sfMetaInfo:
      // A new field description makes the earlier check of the data query worthless, so the first
      // window after it is checked again.
      KeyFieldsChecked = false;
      InitFields();
      if (OnAfterInitFields) OnAfterInitFields();
      return;
    case sfKeyOnly:
    case sfDataByKey: {
      // One check is enough for the data query: later windows differ in their key condition but
      // not in their select list.
      if (SmartFetchState == sfDataByKey && KeyFieldsChecked) return;
      // The provider describes the current result into the scratch list.
      TFieldDescs* Real = Fields;
      SmartFetchFields.Clear();
      // InternalInitFieldDescs fills whatever Fields points to, so the pointer is turned to the
      // scratch list for that call. It is turned back before the checks and also on failure, or
      // the record set would go on with the wrong fields.
      Fields = &SmartFetchFields;
      try {
        InternalInitFieldDescs();
        Fields = Real;
        if (SmartFetchState == sfKeyOnly)
          CheckFieldsCorrespond(SmartFetchFields, *Real);
        else
          CheckKeyFieldsCorrespond(SmartFetchFields, *Real);
      } catch (...) {
        Fields = Real;
        SmartFetchFields.Clear();
        throw;
      }
      SmartFetchFields.Clear();
      // Set after the check has passed, so a failed one is repeated with the next window.
      if (SmartFetchState == sfDataByKey) KeyFieldsChecked = true;
      return;
    }
  }
  QVAccessAssert(ResText(DAConsts::SUnknownSmartFetchMode));
}

namespace {

bool FieldsAgree(const TQVRecordSet& RecordSet, const TFieldDesc* Received,
                 const TFieldDesc* Source) {
  const auto* R = dynamic_cast<const TQVFieldDesc*>(Received);
  const auto* S = dynamic_cast<const TQVFieldDesc*>(Source);
  if (!R || !S) return false;
  // The qualified calls compare the type held by the base class and bypass an override in a
  // derived field class.
  if (R->DBType != S->DBType || R->DBLength != S->DBLength || R->DBScale != S->DBScale ||
      R->TFieldDesc::GetDataType() != S->TFieldDesc::GetDataType())
    return false;
  return RecordSet.IsCaseSensitive() ? R->ActualName == S->ActualName
                                     : SameText(R->ActualName, S->ActualName);
}

}  // namespace

void TQVRecordSet::CheckFieldsCorrespond(TFieldDescs& Received, TFieldDescs& ASource) {
  if (Received.Count() == 0) throw ESmartFetchError(DAConsts::SNoKeyFields);
  for (int32_t i = 0; i < ASource.Count(); ++i) {
    auto* Field = dynamic_cast<TQVFieldDesc*>(ASource.Items(i));
    if (!Field) continue;
    // The marks of an earlier open are cleared first, and the number -1 says that the field is not
    // in the key result. The loop below sets them again for the fields received.
    Field->KeyQueryField = false;
    Field->PrefetchedValue = false;
    if (Field->FieldDescKind != fdkCalculated) Field->ActualFieldNo = -1;
  }
  for (int32_t i = 0; i < Received.Count(); ++i) {
    TFieldDesc* R = Received.Items(i);
    // Matched by name, because the key query may return few fields and in another order than the
    // full result.
    auto* S = dynamic_cast<TQVFieldDesc*>(ASource.FindField(R->Name));
    if (!S) throw ESmartFetchError(DAConsts::SNoKeyFields);
    if (!FieldsAgree(*this, R, S)) throw ESmartFetchError(DAConsts::SFieldsNotCorresponding);
    S->KeyQueryField = true;
    // A key field can be read without loading the row only when key fields were named explicitly.
    // With an empty SmartFetchKeyFields, reading a key field loads the full row too.
    S->PrefetchedValue = !SmartFetchKeyFields.empty();
    S->ActualFieldNo = R->ActualFieldNo;
  }
}

void TQVRecordSet::CheckKeyFieldsCorrespond(TFieldDescs& Received, TFieldDescs& ASource) {
  if (Received.Count() > ASource.Count()) throw ESmartFetchError(DAConsts::SFieldsNotCorresponding);
  // The data query repeats the user's select list, so fields are matched by position here.
  // Updating ActualFieldNo replaces the numbers set for the key result.
  for (int32_t i = 0; i < Received.Count(); ++i) {
    TFieldDesc* R = Received.Items(i);
    TFieldDesc* S = ASource.Items(i);
    if (!FieldsAgree(*this, R, S)) throw ESmartFetchError(DAConsts::SFieldsNotCorresponding);
    S->ActualFieldNo = R->ActualFieldNo;
  }
  // Fields the result did not deliver may be calculated but not data: with 5 received and 7
  // described, the last two must not be of kind fdkData.
  for (int32_t i = Received.Count(); i < ASource.Count(); ++i)
    if (ASource.Items(i)->FieldDescKind == fdkData)
      throw ESmartFetchError(DAConsts::SFieldsNotCorresponding);
}

// ---------------------------------------------------------------------------------------------
// Loading rows on demand

bool TQVRecordSet::GetNull(TFieldDesc* Field, uint8_t* RecBuf) {
  // A null test needs the row's values, so it can start a load. FetchingNow keeps this from
  // happening while a block is being filled, when the record is still incomplete.
  if (SmartFetchState == sfDataByKey && !FetchingNow) FetchRecordData(RecBuf, Field);
  return TMemData::GetNull(Field, RecBuf);
}

TSharedObject* TQVRecordSet::GetFieldObject(TFieldDesc* Field, uint8_t* RecBuf) {
  if (!FetchingNow) FetchRecordData(RecBuf, Field);
  return TData::GetFieldObject(Field, RecBuf);
}

TBlob* TQVRecordSet::PlainBlob(TFieldDesc* Field, uint8_t* RecBuf) {
  // Null tells the caller to take the general path of the base: the field is no blob, lies inside
  // a parent, or has no object yet.
  if (!Field->IsBlob() || Field->HasParent()) return nullptr;
  TSharedObject* Obj = GetObjectFromBuf(RecBuf + Field->DataOffset);
  return Obj ? Obj->AsBlob() : nullptr;
}

// The null hooks only pass through unless a class below has its own, or rows load on demand,
// or a field of the layout is encrypted (its written value is marked for encryption).
uint32_t TQVRecordSet::ReadBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position,
                                     uint32_t Count, void* Dest, bool FromRollback,
                                     bool AsUnicode) {
  TBlob* Blob = nullptr;
  if (!(FHooksBelow & vhGetNull) && SmartFetchState != sfDataByKey && PlainLayout())
    Blob = PlainBlob(Field, RecBuf);
  if (!Blob)
    return TMemData::ReadBlobField(Field, RecBuf, Position, Count, Dest, FromRollback, AsUnicode);
  // The store's null check, for its side effect on the indicator of a blob with content.
  TMemData::GetNull(Field, RecBuf);
  return ReadBlob(Blob, Position, Count, Dest, FromRollback, AsUnicode);
}

void TQVRecordSet::WriteBlobField(TFieldDesc* Field, uint8_t* RecBuf, uint32_t Position,
                                  uint32_t Count, const void* ASource, bool AsUnicode) {
  TBlob* Blob = nullptr;
  if (!(FHooksBelow & (vhGetNull | vhSetNull)) && SmartFetchState != sfDataByKey && PlainLayout())
    Blob = PlainBlob(Field, RecBuf);
  if (!Blob) return TMemData::WriteBlobField(Field, RecBuf, Position, Count, ASource, AsUnicode);
  // The store's null check before the write only clears the indicator of a blob with content,
  // as the write's own SetNull below does.
  WriteBlob(Blob, Position, Count, ASource, AsUnicode);
  // The indicator is cleared after the write, so a failed write does not leave the field marked as
  // filled.
  TMemData::SetNull(Field, RecBuf, false);
}

void TQVRecordSet::FetchRecordData(uint8_t* RecBuf, TFieldDesc* Field) {
  // While a window is being loaded the record must be readable without starting another load,
  // which FetchingByKeys ensures.
  if (SmartFetchState != sfDataByKey || FetchingByKeys || !RecBuf) return;
  // Without a field (an edit or delete) the whole row is needed.
  if (Field && (Field->FieldDescKind != fdkData || IsPrefetched(Field))) return;
  // States 1 and 2 both have the full values, so only state 0 goes on to a query.
  if (GetSmartState(RecBuf) != 0) return;
  PItemHeader Item = GetItemRef(RecBuf);
  if (!Item) return;
  // LoadWindow may return another item when the row has vanished; the original is kept to notice
  // that below.
  const PItemHeader Original = Item;
  const bool OwnRecord = RecBuf == H::Data(Item);
  bool Changed = false;
  LoadWindow(Item, Changed);
  // Every row of the window vanished, or the buffer was the vanished item's own record.
  if (!Item || (OwnRecord && Item != Original)) throw ESmartFetchError(DAConsts::SRecordNotFound);
  uint8_t* ItemRec = H::Data(Item);
  if (RecBuf != ItemRec) {
    // The buffer may still hold an older row under another slot. That reference is dropped before
    // the copy overwrites the slot number, as it could not be found afterwards.
    if (GetRowSlot(RecBuf) >= 0 && GetRowSlot(RecBuf) != GetRowSlot(ItemRec))
      ReleaseRowSlotOf(RecBuf);
    // The reference is added before the copy, so the slot number copied into the buffer is already
    // counted for it: the item's 101 becomes 102.
    AddRefRecord(ItemRec);
    std::memcpy(RecBuf, ItemRec, static_cast<size_t>(Layout.RecordSize));
    SetItemRef(RecBuf, Item);
  }
  if (Changed && OnResync) OnResync();
  // The buffer now holds the replacement row. With named key fields the access still fails, since
  // prefetched values read from the buffer earlier belong to the vanished row.
  if (Item != Original && !SmartFetchKeyFields.empty())
    throw ESmartFetchError(DAConsts::SRecordNotFound);
}

void TQVRecordSet::LoadWindow(PItemHeader& Item, bool& Changed, PItemHeader* Follow) {
  // A loop, not a recursion: each vanished row of a window moves on to its neighbour.
  while (Item && GetSmartState(H::Data(Item)) == 0) {
    if (SmartFetchReleaseRows) {
      PItemHeader W = WindowStart;
      // Gives up the previous window from its start, at most FetchRows rows, and stops at the
      // first one that is not fully loaded.
      for (int32_t n = 0; W && n < FetchRows && GetSmartState(H::Data(W)) == 1; ++n) {
        uint8_t* Rec = H::Data(W);
        const int32_t Slot = GetRowSlot(Rec);
        bool Shared = false;
        if (Slot >= 0) {
          TRowSlot& Entry = RowSlots[static_cast<size_t>(Slot)];
          if (Entry.Count <= cRowSlotOneRef) {
            FreeRowObjects(Rec, true, true);
            FreeRowSlot(Slot);
            SetRowSlot(Rec, -1);
          } else {
            // A buffer still uses the values: the item drops its own reference and goes to state
            // 2. The objects stay until that buffer is released, and ReleaseRecord then sets the
            // item back to 0.
            --Entry.Count;
            Shared = true;
          }
        }
        SetSmartState(Rec, Shared ? 2 : 0);
        W = H::GetNext(W);
        WindowStart = W;
      }
    }

    // The window grows forward first and then backward over neighbours with keys only. Example:
    // with FetchRows 10 and the item fifth of 8 unloaded rows, rows 6 to 8 make 4 and rows 4 to 1
    // make 8, so the window starts at row 1.
    int32_t Count = 1;
    PItemHeader First = Item;
    for (PItemHeader N = H::GetNext(Item); N && Count < FetchRows && GetSmartState(H::Data(N)) == 0;
         N = H::GetNext(N))
      ++Count;
    for (PItemHeader P = H::GetPrev(Item); P && Count < FetchRows && GetSmartState(H::Data(P)) == 0;
         P = H::GetPrev(P)) {
      First = P;
      ++Count;
    }
    WindowStart = First;
    // The items are listed before the fetch because the removal below changes the links the window
    // would be walked by.
    std::vector<PItemHeader> Window;
    Window.reserve(static_cast<size_t>(Count));
    for (PItemHeader W = First; W && static_cast<int32_t>(Window.size()) < Count; W = H::GetNext(W))
      Window.push_back(W);
    FetchDataByKeys(First, Count);

    auto Vanished = [](PItemHeader W) {
      // The marks MatchFetchedRowsToItems sets on an item for which the query returned no row.
      return H::GetStatus(W) == isDeleted && H::GetUpdateResult(W) == urApplied;
    };
    bool ItemVanished = false;
    PItemHeader Replacement = nullptr;
    if (Vanished(Item)) {
      // The replacement is chosen before anything is deleted, the next remaining row first and
      // then the one before. As it is not vanished itself, the removal below does not free it.
      ItemVanished = true;
      for (PItemHeader N = H::GetNext(Item); N && !Replacement; N = H::GetNext(N))
        if (!Vanished(N)) Replacement = N;
      for (PItemHeader P = H::GetPrev(Item); P && !Replacement; P = H::GetPrev(P))
        if (!Vanished(P)) Replacement = P;
    }
    PItemHeader RenumberFrom = nullptr;
    for (PItemHeader W : Window) {
      if (!Vanished(W)) continue;
      PItemHeader Next = H::GetNext(W);
      // If the following item has vanished too, its own round moves the position on again, which
      // works because the window is in list order.
      if (CurrentItem == W) CurrentItem = ItemVanished && W == Item ? Replacement : Next;
      if (Follow && *Follow == W) *Follow = Next;
      // The window is in list order: the item behind a removed one is the next one removed,
      // or the first to renumber. Asked before it is freed.
      if (RenumberFrom == W) RenumberFrom = nullptr;
      DeleteItem(W);
      --RecordCount;
      if (!RenumberFrom) RenumberFrom = Next;
      Changed = true;
    }
    if (Changed) {
      // Order numbers follow the list again from the first item behind a removed one.
      PItemHeader From = RenumberFrom;
      int32_t Order = 0;
      // Continues from the number of the last item in front. If rows 2 and 3 of five vanish,
      // numbering restarts at row 4 behind order 1, so rows 4 and 5 become 2 and 3.
      if (From && H::GetPrev(From)) Order = H::GetOrder(H::GetPrev(From));
      for (PItemHeader N = From; N; N = H::GetNext(N)) H::SetOrder(N, ++Order);
    }
    if (!ItemVanished) return;
    // The replacement may have its keys only, and then the next round loads its window. The loop
    // ends when it is already loaded or when no row is left.
    Item = Replacement;
  }
}

void TQVRecordSet::FetchDataByKeys(PItemHeader FirstItem, int32_t Count) {
  FetchingByKeys = true;
  try {
    if (OnBeforeFetchByKeys) OnBeforeFetchByKeys(FirstItem, Count);
    // The command still holds the statement of the previous window, which has to go before new
    // text is executed.
    ReleaseCommandStatement();
    if (StandaloneBlock) {
      // Rows a later block read left there are not matched to any item.
      ReleaseBlockObjects(StandaloneBlock, B::GetUsedItems(StandaloneBlock));
      B::SetUsedItems(StandaloneBlock, 0);
    }
    OpenSmartFetchQuery(FirstItem, Count);
    ExecuteCommand(1, 0);
    InitSmartFetchFields();
    // A window never holds more rows than one block.
    FetchBlock(false);
    MatchFetchedRowsToItems(FirstItem, Count);
  } catch (...) {
    // Cleared before the handler is called, so field accesses in it can load rows again. The
    // handler runs on failure as well, which keeps the before and after calls paired.
    FetchingByKeys = false;
    if (OnAfterFetchByKeys) OnAfterFetchByKeys(FirstItem, Count);
    throw;
  }
  FetchingByKeys = false;
  if (OnAfterFetchByKeys) OnAfterFetchByKeys(FirstItem, Count);
}

bool TQVRecordSet::FetchStandalone(bool FetchBack) {
  if (Command->GetCursorState() < csFetching) Command->SetCursorState(csFetching);
  if (!CanFetch(FetchBack)) return false;
  const uint16_t Count = BlockItemCount();
  // The block is kept from one window to the next and replaced only when it has become too small
  // for the rows wanted.
  if (StandaloneBlock && B::GetItemCount(StandaloneBlock) < Count) FreeStandaloneBlock();
  if (!StandaloneBlock) {
    BlockManager->AllocBlock(StandaloneBlock, Count, true);
    if (!FetchBuffer) AllocFetchBuffer();
  }
  PBlockHeader Block = StandaloneBlock;
  const int32_t RecSize = BlockManager->RecordSize;
  InitFetchedBlock(Block);
  B::SetUsedItems(Block, 0);
  try {
    FetchingNow = true;
    int32_t Rows = 0;
    InternalFetchBlock(Block, FetchBack, Rows);
    FetchingNow = false;
    if (Rows < 0 || Rows > B::GetItemCount(Block)) QVAccessAssert("RowsFetched");
    RowsFetched = Rows;
    DecryptFetchedRows(Block, Rows);
    // The fetched rows are linked among themselves and not into the record list. They stay there
    // until MatchFetchedRowsToItems copies them to the items.
    PItemHeader Prev = nullptr;
    for (int32_t i = 0; i < Rows; ++i) {
      PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
      H::SetMarker(Item, H::MarkerUsed);
      // Sets the state, slot and item reference that the layout adds behind the fetched values,
      // and so must come after the provider has filled the record.
      InitItem(Item);
      H::SetPrev(Item, Prev);
      H::SetNext(Item, nullptr);
      if (Prev) H::SetNext(Prev, Item);
      Prev = Item;
    }
    for (int32_t i = Rows; i < B::GetItemCount(Block); ++i)
      H::SetMarker(B::ItemAt(Block, static_cast<size_t>(i), RecSize), H::MarkerFree);
    B::SetUsedItems(Block, static_cast<uint16_t>(Rows));
    if (Rows > 0) {
      AfterFetchBlock(Block, FetchBack);
      return true;
    }
    // No rows, but the provider may have created objects in the records before it found that out,
    // so the whole block is released and not just its used part.
    ReleaseBlockObjects(Block, B::GetItemCount(Block));
    AfterEmptyFetch(FetchBack);
    return false;
  } catch (const std::exception& E) {
    FetchingNow = false;
    // The rows read before the failure are not marked in use yet: every slot was zeroed first.
    ReleaseItemObjects(Block, 0, B::GetItemCount(Block), true);
    B::SetUsedItems(Block, 0);
    if (!IsFetchErrorHandled(E)) throw;
    return false;
  }
}

void TQVRecordSet::MatchFetchedRowsToItems(PItemHeader FirstItem, int32_t Count) {
  TFieldDescArray Keys;
  GetKeyFieldDescs(Keys, false);
  const int32_t RecSize = BlockManager->RecordSize;
  const int32_t Rows = StandaloneBlock ? B::GetUsedItems(StandaloneBlock) : 0;
  // A fetched row is given to one item only, so two items with the key 7 take two different rows
  // instead of sharing the first.
  std::vector<bool> Taken(static_cast<size_t>(Rows), false);
  PItemHeader Item = FirstItem;
  for (int32_t n = 0; n < Count && Item; ++n, Item = H::GetNext(Item)) {
    uint8_t* ItemRec = H::Data(Item);
    if (H::GetMarker(Item) != H::MarkerUsed || GetSmartState(ItemRec) != 0) continue;
    int32_t Match = -1;
    for (int32_t r = 0; r < Rows && Match < 0; ++r) {
      if (Taken[static_cast<size_t>(r)]) continue;
      uint8_t* RowRec = H::Data(B::ItemAt(StandaloneBlock, static_cast<size_t>(r), RecSize));
      bool Equal = true;
      for (TFieldDesc* Key : Keys) {
        // The base's null test is called by name, because the override of this class could start a
        // load from inside the load.
        const bool N1 = TMemData::GetNull(Key, ItemRec);
        const bool N2 = TMemData::GetNull(Key, RowRec);
        if (N1 || N2) {
          // Two null keys count as equal, as there are no values to compare; null against a value
          // does not match.
          Equal = N1 && N2;
        } else {
          Equal = CompareRecordFields(ItemRec, RowRec, Key, 0) == 0;
        }
        if (!Equal) break;
      }
      if (Equal) Match = r;
    }
    if (Match < 0) {
      // No row came back for this key, so it no longer exists. The item is only marked here;
      // LoadWindow removes it once the positions that point to it have been moved.
      H::SetStatus(Item, isDeleted);
      H::SetUpdateResult(Item, urApplied);
      H::SetFilterResult(Item, fsOmitted);
      continue;
    }
    Taken[static_cast<size_t>(Match)] = true;
    uint8_t* RowRec = H::Data(B::ItemAt(StandaloneBlock, static_cast<size_t>(Match), RecSize));
    // The item's own objects go first, key values included, since the copy overwrites their
    // pointers with those of the fetched row.
    FreeRowObjects(ItemRec, true, false);
    std::memcpy(ItemRec, RowRec, static_cast<size_t>(RecSize));
    H::SetMarker(Item, H::MarkerUsed);
    H::SetStatus(Item, isUnmodified);
    H::SetUpdateResult(Item, urNone);
    H::SetFilterResult(Item, fsNotChecked);
    // The copy brought the state, slot and item reference of the standalone row, so they are set
    // again for this item. Slot -1 makes AddRefRecord take a new slot with one reference.
    SetSmartState(ItemRec, 1);
    SetRowSlot(ItemRec, -1);
    SetItemRef(ItemRec, Item);
    AddRefRecord(ItemRec);
  }
  // The items hold their own references now.
  if (StandaloneBlock) {
    // Comes after the items have added their references: the copied pointers are shared with the
    // block, and releasing the block first would free the objects the items now use.
    ReleaseBlockObjects(StandaloneBlock, Rows);
    B::SetUsedItems(StandaloneBlock, 0);
  }
}

}  // namespace tvx
