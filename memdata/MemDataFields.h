// Field descriptors and the descriptor list of a record store.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/QVTypes.h"
#include "core/RtlOwners.h"
#include "memdata/MemDataTypes.h"

namespace tvx {

class TObjectType;
class TFieldConstraint;
class TFieldDesc;

// How a store reads and writes a field's value without its per-value hooks: decided once per
// layout (TData::PlanFields), pkNone for every field the hooks must see.
enum TPlainKind : uint8_t {
  pkNone = 0,
  pkFixed = 1,   // Size bytes copied as they are
  pkFixed4 = 2,  // 4 bytes copied as they are
  pkFixed8 = 3,  // 8 bytes copied as they are
  pkFloat = 4,   // a double, rounded to Scale on writes unless NoRound
  pkString = 5,  // inline 8-bit text behind its length word
};

// The descriptor class a store creates its descriptors through; a provider derives its own.
struct TFieldDescClass {
  virtual ~TFieldDescClass() = default;
  virtual std::unique_ptr<TFieldDesc> Create(const TDataClass& DataClass) const;
  static const TFieldDescClass& Default();
};

// One field of a record layout.
class TFieldDesc {
 public:
  explicit TFieldDesc(const TDataClass& DataClass);
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  const TDataClass& DataClass() const noexcept { return *FDataClass; }

  virtual uint16_t GetLength() const { return Length; }
  virtual uint16_t GetDataType() const { return FDataType; }
  // Stores DataType and derives IsBlob, IsComplex, HasBlobOrComplex, HasSharedObject and
  // HasValueLen from the data class's predicates.
  virtual void SetDataType(uint16_t Value);
  uint16_t GetSubDataType() const noexcept { return FSubDataType; }
  virtual void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  // Copies the name, type and layout attributes and the derived flags of Source.
  virtual void Assign(const TFieldDesc& Source);

  TObjectType* GetObjectType() const noexcept { return FObjectType.Get(); }
  // Counted replace of the structured type.
  void SetObjectType(TObjectType* Value);
  TFieldDesc* GetParentField() const noexcept { return FParentField; }
  void SetParentField(TFieldDesc* Value) noexcept {
    FParentField = Value;
    FHasParent = Value != nullptr;
    FPlainKind = pkNone;
    Touch();
  }
  bool HasParent() const noexcept { return FHasParent; }
  // Moves on whenever any descriptor takes a new type, parent or copied attributes: what a
  // store derived from its descriptors (TData's record plan) holds only while it stands.
  static uint32_t Generation() noexcept { return FGeneration.load(std::memory_order_relaxed); }

  bool IsBlob() const noexcept { return FIsBlob; }
  bool IsComplex() const noexcept { return FIsComplex; }
  bool HasBlobOrComplex() const noexcept { return FHasBlobOrComplex; }
  bool HasSharedObject() const noexcept { return FHasSharedObject; }
  bool HasValueLen() const noexcept { return FHasValueLen; }
  // Set by the store when it lays out its record; a new type or parent clears it.
  TPlainKind GetPlainKind() const noexcept { return FPlainKind; }
  void SetPlainKind(TPlainKind Value) noexcept { FPlainKind = Value; }

  std::string Name;
  std::string ActualName;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t FieldNo = 0;
  int32_t ActualFieldNo = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Updatable = true;
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Fixed = false;
  bool Hidden = false;
  bool HasDuplicateName = false;
  bool IsAutoIncrement = false;
  TFieldDescKind FieldDescKind = fdkData;
  // A constraint on the field's values; not owned, nil unless a caller sets one.
  TFieldConstraint* Constraint = nullptr;

 private:
  static void Touch() noexcept { FGeneration.fetch_add(1, std::memory_order_relaxed); }
  static constinit inline std::atomic<uint32_t> FGeneration{0};

  const TDataClass* FDataClass;
  TSharedRef<TObjectType> FObjectType;
  TFieldDesc* FParentField = nullptr;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  bool FHasParent = false;
  bool FIsBlob = false;
  bool FIsComplex = false;
  bool FHasBlobOrComplex = false;
  bool FHasSharedObject = false;
  bool FHasValueLen = false;
  TPlainKind FPlainKind = pkNone;
};

// The ordered, owning list of a store's descriptors. Entries may be nil.
class TFieldDescs : public TQVObjectList<TFieldDesc> {
 public:
  TFieldDescs() = default;

  TFieldDesc* GetItem(int32_t Index) const { return Items(Index); }

  // By name: a top-level field by Name first, then a child field by Name or any field by
  // ActualName; names compare locale-aware without case.
  TFieldDesc* FindField(std::string_view Name) const;
  // FindField, raising "Field %s not found".
  TFieldDesc* FieldByName(std::string_view Name) const;
  // The first descriptor whose ActualFieldNo is No.
  TFieldDesc* FieldByActualFieldNo(int32_t No) const noexcept;
  // Orders by Name (locale-aware, without case), then by FieldNo; equal names mark both
  // descriptors HasDuplicateName.
  static int32_t CompareByName(TFieldDesc* Item1, TFieldDesc* Item2);
};

}  // namespace tvx
