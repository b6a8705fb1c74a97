// The field and parameter descriptions of the data-access core: TQVFieldDesc (a record set's
// field with its database type, table, mapping, encryption and bound-buffer fetch), TParamDesc
// with its owning list, and the parameter-marker records TDAParamInfo.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTables.h"
#include "access/QVAccessTypes.h"
#include "access/QVEncryption.h"
#include "core/Variant.h"
#include "memdata/MemDataFields.h"

namespace tvx {

class TBlob;
class TSharedObject;
class TQVMapRule;
class TOnDemandConverter;
class TQVCommand;

// ---------------------------------------------------------------------------------------------
// The field description of a record set

class TQVFieldDesc : public TFieldDesc {
 public:
  explicit TQVFieldDesc(const TDataClass& DataClass) : TFieldDesc(DataClass) {}

  // The mapped type and length when a converter is set, else the stored ones.
  uint16_t GetLength() const override;
  uint16_t GetDataType() const override;
  // The base copy, the source column, the database and mapping attributes. Source must be a
  // TQVFieldDesc (assertion otherwise).
  void Assign(const TFieldDesc& Source) override;
  virtual void SetReadOnlyByTable(bool AReadOnly, const TQVTableInfo* Table);
  virtual void GetActualNameQuoted(std::string& Name, const TSQLInfo& SQLInfo, bool QuoteAlways);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  bool KeyQueryField = false;
  bool PrefetchedValue = false;
  TQVMapRule* MapRule = nullptr;
  int32_t MapLength = -1;
  int32_t MapScale = -1;
  bool MapHasValueLen = false;
  TOnDemandConverter* MapConverter = nullptr;
  TEncryptValueMethod EncryptMethod;
  TDecryptMethod DecryptMethod;
  int32_t EncryptedBit = -1;
  bool Ignored = false;
  TQVTableInfo* TableInfo = nullptr;
  std::array<std::string, 2> QuotedActualName;
  std::string ColumnName;
  bool Nullable = true;
  // The bound-buffer fetch: the binding's converter (nil: plain copy), the value buffer and its
  // per-row stride, the 64-bit length buffer and its stride. Not copied by Assign.
  // ExtDataRoom, when not -1, is the bytes each row's buffer holds (a row-wise stride is not the
  // room): text and bytes then go there whole or cut to the room (text keeps a terminating
  // zero), their lengths are the whole value's, and a cut is noted by the provider.
  TOnDemandConverter* BindConverter = nullptr;
  void* ExtDataBuf = nullptr;
  int64_t ExtDataSize = 0;
  int64_t ExtDataRoom = -1;
  int64_t* ExtLenBuf = nullptr;
  int64_t ExtLenSize = 0;
};

struct TQVFieldDescClass : TFieldDescClass {
  std::unique_ptr<TFieldDesc> Create(const TDataClass& DataClass) const override {
    return std::make_unique<TQVFieldDesc>(DataClass);
  }
  static const TQVFieldDescClass& Instance() {
    static const TQVFieldDescClass instance;
    return instance;
  }
};

// ---------------------------------------------------------------------------------------------
// Parameters

enum TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

class TParamDesc;

struct TParamDescClass {
  virtual ~TParamDescClass() = default;
  virtual Owned<TParamDesc> Create() const;
  static const TParamDescClass& Instance();
};

// One value, or ValueCount values for a batch. Blob values are counted shared objects held by
// by-reference variants; each held reference is released exactly once.
class TParamDesc : public TQVObject {
 public:
  static Owned<TParamDesc> Create() { return Constructed(new TParamDesc()); }
  ~TParamDesc() override;
  const char* ClassName() const noexcept override { return "TParamDesc"; }

  virtual void CreateValuesArray();
  virtual void FreeValuesArray();
  virtual bool GetItemNull(int32_t Index);
  virtual void SetItemNull(int32_t Index, bool Value);
  virtual TSharedObject* GetItemObject(int32_t Index);
  virtual void SetItemObject(int32_t Index, TSharedObject* Obj);
  virtual Variant GetItemValue(int32_t Index);
  virtual void SetItemValue(int32_t Index, const Variant& Value);
  virtual void Assign(const TParamDesc& Source);
  virtual void Clear();
  virtual void SetDataType(uint16_t Value);
  virtual void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }
  virtual void SetArraySize(int32_t Count);
  virtual void SetSize(int32_t Value);
  virtual Variant GetValue() { return FValue; }
  virtual void SetValue(const Variant& Value);
  // The same, taking a temporary's value without a copy.
  virtual void SetValue(Variant&& Value);
  // Adopts a variant array of variants: its elements become the values.
  virtual void SetObject(const Variant& ArrayRef);
  virtual void SetObjectRef(const Variant& ArrayRef) { SetObject(ArrayRef); }
  virtual Variant* GetItemAddress(int32_t Index);
  virtual void CreateBlobObjects();
  virtual void ClearValue();
  virtual bool IsBlobType() const;
  // The object a single by-reference value holds, else nil.
  virtual TSharedObject* GetObject();
  virtual void SetBlobObject(TBlob* Blob);
  virtual bool GetNull() { return FIsNull; }
  virtual void SetNull(bool Value);
  virtual void SetParamFlagA(bool Value) { FParamFlagA = Value; }
  virtual bool GetParamFlagB() const { return FParamFlagB; }
  virtual void SetParamFlagB(bool Value) { FParamFlagB = Value; }

  const std::string& GetName() const { return FName; }
  void SetName(std::string_view Value) { FName = Value; }
  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  int32_t GetArraySize() const { return FValueCount; }
  int32_t GetSize() const { return FSize; }
  int32_t GetPrecision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t Value) { FScale = Value; }
  bool GetParamFlagA() const { return FParamFlagA; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool Value) { FConvertEOL = Value; }
  TBlob* GetBlobObject() const { return FBlobObject; }
  void SetEncryptor(TEncryptValueMethod Method) { FEncryptMethod = std::move(Method); }
  TQVCommand* GetCommand() const { return FCommand; }
  void SetCommand(TQVCommand* Value) { FCommand = Value; }
  // Index 0 is always valid; others must lie below ValueCount (ERangeError otherwise).
  void CheckIndex(int32_t Index) const;
  // The value Index holds, as GetItemAddress finds it, without the virtual call.
  const Variant& GetItemRef(int32_t Index) const {
    if (Index == 0 && FValueCount < 2) return FValue;
    CheckIndex(Index);
    return FValueCount < 2 ? FValue : FValues[static_cast<size_t>(Index)];
  }

 protected:
  TParamDesc() = default;
  void BeforeDestruction() override;
  void EncryptValue(Variant& Dest, uint16_t ADataType, const Variant& Value);
  TBlob* EncryptBlobValue(uint16_t ADataType, TBlob* Blob);

 private:
  void ReleaseAll();
  static void ReleaseHeld(Variant& Item);

  std::string FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
  Variant FValue;
  bool FIsNull = true;
  bool FParamFlagA = true;
  bool FConvertEOL = false;
  bool FParamFlagB = false;
  TBlob* FBlobObject = nullptr;
  int32_t FValueCount = 1;
  TEncryptValueMethod FEncryptMethod;
  TBlob* FEncryptedBlob = nullptr;
  // The reference a single value took in SetItemObject; released when the parameter goes.
  TSharedObject* FValueObject = nullptr;
  TQVCommand* FCommand = nullptr;
  // The values while ValueCount is 2 or more.
  std::vector<Variant> FValues;
};

class TParamDescs {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParamDesc* GetItem(int32_t Index) const {
    if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
    return FItems[static_cast<size_t>(Index)].get();
  }
  void Add(Owned<TParamDesc> Item) { FItems.push_back(std::move(Item)); }
  void Clear() { FItems.clear(); }
  // Without regard to ASCII case; -1 or nil when absent.
  int32_t IndexOfName(std::string_view Name) const;
  TParamDesc* FindParam(std::string_view Name) const;
  // A missing name is an assertion.
  TParamDesc* ParamByName(std::string_view Name) const;
  int32_t IndexOf(const TParamDesc* Param) const;
  // Frees Param and takes it off the list; nothing when it is not in the list.
  void Remove(const TParamDesc* Param);
  // Puts the listed parameters first, in that order; the others follow in their own order.
  void Reorder(const std::vector<TParamDesc*>& Order);

 private:
  [[noreturn]] static void RaiseIndexError(int32_t Index);
  std::vector<Owned<TParamDesc>> FItems;
};

// ---------------------------------------------------------------------------------------------
// Parameter markers

struct TDAParamInfo {
  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  std::string ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  void* SQLBuilder = nullptr;
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;

  void AssignTo(TDAParamInfo& Dest) const { Dest = *this; }
};

class TDAParamsInfo {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TDAParamInfo* Add();
  TDAParamInfo* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, const TDAParamInfo& Item) { Item.AssignTo(*GetItem(Index)); }
  void Clear() { FItems.clear(); }
  // A copy of every record of Source in place of this list's.
  void Assign(const TDAParamsInfo& Source);
  void Delete(int32_t Index);
  // Orders the records by StartPosition, keeping the order of equal ones.
  void SortByPosition();

 private:
  std::vector<std::unique_ptr<TDAParamInfo>> FItems;
};

}  // namespace tvx
