// Data type mapping: the conversion status messages, the size converters, the converter
// dictionaries and manager, the database type registry and the data-type mapping rules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVTypes.h"
#include "core/Rtl.h"
#include "core/RtlClasses.h"
#include "memdata/MemDataConvert.h"

namespace tvx {

// Source unit named by the assertion failures of this unit.
inline constexpr std::string_view QVDataTypeMapUnit = "QVDataTypeMap";

// ---------------------------------------------------------------------------------------------
// Messages

inline constexpr TResString SUnexpectedMappingError{"daconsts.sunexpectedmappingerror",
                                                    "Unexpected data type mapping error"};
inline constexpr TResString SNotDefinedDBType{"daconsts.snotdefineddbtype",
                                              "Database type is not defined"};
inline constexpr TResString SUnsupportedDBType{"daconsts.sunsupporteddbtype",
                                               "Unsupported database type: %s"};
inline constexpr TResString SInvalidDBLength{
    "daconsts.sinvaliddblength", "Length can't be specified for the \"%s\" database type"};
inline constexpr TResString SInvalidDBScale{
    "daconsts.sinvaliddbscale", "Scale can't be specified for the \"%s\" database type"};
// Fixed texts of the converter dictionaries (not replaceable).
inline constexpr std::string_view SListDuplicates = "List does not allow duplicates";
inline constexpr std::string_view SListCapacityError = "List capacity out of bounds";

// The message template of each status: the text of the offending value is its one argument.
// Fixed texts, equal to the defaults of the daconsts messages of the same meaning.
extern const std::array<std::string_view, cConvertStatusCount> ConvertStatusMessages;

// ---------------------------------------------------------------------------------------------
// Exceptions

class EDataTypeMappingError : public Exception {
 public:
  static constexpr const char* StaticClassName = "EDataTypeMappingError";
  using Exception::Exception;
  EDataTypeMappingError() : Exception(SUnexpectedMappingError) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view name) const noexcept override {
    return name == StaticClassName || Exception::InheritsFromName(name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<EDataTypeMappingError>(*this);
  }
};

TVX_DECLARE_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError);
TVX_DECLARE_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError);
TVX_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
TVX_DECLARE_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError);
// A failing conversion of a mapped field (raised by the data-access model).
TVX_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// ---------------------------------------------------------------------------------------------
// Size converters: derive a mapped field's length or scale from the source field's.

using TCalcSizeFunc = int32_t (*)(int32_t Value);

class TSizeConverters {
 public:
  TSizeConverters() = delete;
  static int32_t SameSize(int32_t Value) noexcept { return Value; }
  // Wraps in 32 bits above 1073741823; callers never pass such lengths.
  static int32_t DoubleSize(int32_t Value) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(Value) * 2u);
  }
  // Shifted as an unsigned value: -2 gives 2147483647.
  static int32_t HalfSize(int32_t Value) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(Value) >> 1);
  }
  static int32_t ZeroSize(int32_t) noexcept { return 0; }
  static int32_t Size20(int32_t) noexcept { return 20; }
  static int32_t Size32(int32_t) noexcept { return 32; }
  // A GUID text with its braces.
  static int32_t GuidTextSize(int32_t) noexcept { return 38; }
};

// ---------------------------------------------------------------------------------------------
// Converters and their dictionaries

// Common base of the objects a converter dictionary owns.
class TConverterObject {
 public:
  virtual ~TConverterObject() = default;
};

// For a database type (within optional length and scale ranges, -1 = unbounded) and the field
// type a map rule asks for: the data type in which the provider fetches and stores the column.
class TFetchConverter : public TConverterObject {
 public:
  TFetchConverter(uint16_t ADBType, int32_t ADBLengthMin, int32_t ADBLengthMax, int32_t ADBScaleMin,
                  int32_t ADBScaleMax, uint16_t AFieldType, uint16_t ADataType,
                  TConvertProcedure AConverter = nullptr,
                  TConvertProcedure AReverseConverter = nullptr)
      : DBType(ADBType),
        DBLengthMin(ADBLengthMin),
        DBLengthMax(ADBLengthMax),
        DBScaleMin(ADBScaleMin),
        DBScaleMax(ADBScaleMax),
        FieldType(AFieldType),
        DataType(ADataType),
        Converter(AConverter),
        ReverseConverter(AReverseConverter) {}

  uint16_t DBType;
  int32_t DBLengthMin;
  int32_t DBLengthMax;
  int32_t DBScaleMin;
  int32_t DBScaleMax;
  uint16_t FieldType;
  uint16_t DataType;
  // Stored and handed out with the converter, never called by the registry.
  TConvertProcedure Converter;
  TConvertProcedure ReverseConverter;
};

// For a pair (source data type, destination data type): the converter, its reverse and the
// calculators of the destination field's length and scale (each may be nil).
class TOnDemandConverter : public TConverterObject {
 public:
  TOnDemandConverter(uint16_t ASourceType, uint16_t ADestType, TConvertProcedure AConverter,
                     TConvertProcedure AReverseConverter, TCalcSizeFunc ACalcLength,
                     TCalcSizeFunc ACalcScale)
      : SourceType(ASourceType),
        DestType(ADestType),
        CalcLength(ACalcLength),
        CalcScale(ACalcScale),
        Converter(AConverter),
        ReverseConverter(AReverseConverter) {}

  std::unique_ptr<TOnDemandConverter> Clone() const {
    return std::make_unique<TOnDemandConverter>(*this);
  }

  uint16_t SourceType;
  uint16_t DestType;
  TCalcSizeFunc CalcLength;
  TCalcSizeFunc CalcScale;
  TConvertProcedure Converter;
  TConvertProcedure ReverseConverter;
};

// One slot: Hash 0 marks an empty slot.
struct TConverterDictionaryItem {
  int32_t Hash = 0;
  std::unique_ptr<TConverterObject> Converter;
};
using TConverterDictionaryItemArray = std::vector<TConverterDictionaryItem>;

// An open-addressing hash table keyed by a pair of 16-bit codes: a power-of-two capacity (0 or
// at least 4), linear probing, at most half the slots occupied. Converters of one key share a
// probe run and keep their order of registration in it. Read-only use needs no lock.
class TConverterDictionary {
 public:
  // Raises EDataTypeMappingError "List capacity out of bounds" for a negative capacity.
  explicit TConverterDictionary(int32_t Capacity = 0);
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;
  virtual ~TConverterDictionary();

  // The pair hash, never 0.
  static constexpr int32_t GetHash(uint16_t A, uint16_t B) noexcept {
    uint32_t a = A;
    uint32_t b = B;
    uint32_t h = (a == 0 && b == 0) ? 42u : (a ^ b) ^ (b << 3) ^ (a << 6) ^ (b << 9) ^ (a << 12);
    return static_cast<int32_t>(((h & 0x7FFFFFFFu) + 1u) & 0x7FFFFFFFu);
  }

  int32_t GetCapacity() const noexcept { return static_cast<int32_t>(Items.size()); }
  int32_t GetCount() const noexcept { return Count; }
  int32_t GetGrowThreshold() const noexcept { return GrowThreshold; }
  const TConverterDictionaryItemArray& GetItems() const noexcept { return Items; }

  // Rounds up to the smallest power of two (at least 4) whose three quarters reach
  // NewCapacity; 0 clears. Below Count raises "List capacity out of bounds".
  void SetCapacity(int32_t NewCapacity);
  void Grow();
  // Moves every converter into a new table of NewCapacity slots, keeping the order of each
  // probe run. NewCapacity must be a power of two above Count (or 0 for an empty table).
  virtual void Rehash(int32_t NewCapacity);
  // Frees every converter and the slots.
  void Clear();
  // The complement of the first empty slot from Hash's home slot (0x80000000 without slots).
  int32_t FindFreeSlot(int32_t Hash) const noexcept;

 protected:
  static constexpr int32_t cNoSlots = INT32_MIN;
  // Walks the probe run of Hash: the first slot whose converter satisfies Matches, otherwise
  // the complement of the empty slot that ends the run (cNoSlots without slots).
  template <typename TConverter, typename TMatches>
  int32_t Probe(int32_t Hash, TMatches&& Matches) const noexcept {
    if (Items.empty()) return cNoSlots;
    const int32_t mask = Mask();
    for (int32_t i = Hash & mask;; i = (i + 1) & mask) {
      const TConverterDictionaryItem& item = Items[static_cast<size_t>(i)];
      if (item.Hash == 0) return ~i;
      if (item.Hash == Hash && Matches(*static_cast<const TConverter*>(item.Converter.get())))
        return i;
    }
  }
  // Stores a converter whose key IndexOf found absent at the complement of Index.
  void Store(int32_t Index, int32_t Hash, std::unique_ptr<TConverterObject> Converter);
  int32_t Mask() const noexcept { return static_cast<int32_t>(Items.size()) - 1; }

  TConverterDictionaryItemArray Items;
  int32_t Count = 0;
  int32_t GrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Raises EDataTypeMappingError "List does not allow duplicates" for a key that is present.
  void Add(std::unique_ptr<TFetchConverter> Converter);
  // The slot of the converter with exactly that key and those bounds; otherwise the
  // complement of the insertion slot, or 0x80000000 without slots.
  int32_t IndexOf(uint16_t DBType, int32_t DBLengthMin, int32_t DBLengthMax, int32_t DBScaleMin,
                  int32_t DBScaleMax, uint16_t FieldType) const noexcept;
  // The first converter in probe order whose ranges admit the column (-1: unknown, admitted).
  int32_t IndexOfColumn(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                        uint16_t FieldType) const noexcept;
  TFetchConverter* Find(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                        uint16_t FieldType) const noexcept;
  TFetchConverter* GetItem(int32_t Index) const noexcept {
    return static_cast<TFetchConverter*>(Items[static_cast<size_t>(Index)].Converter.get());
  }
};

class TOnDemandConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Raises EDataTypeMappingError "List does not allow duplicates" for a pair that is present.
  void Add(std::unique_ptr<TOnDemandConverter> Converter);
  int32_t IndexOf(uint16_t SourceType, uint16_t DestType) const noexcept;
  TOnDemandConverter* Find(uint16_t SourceType, uint16_t DestType) const noexcept;
  TOnDemandConverter* GetItem(int32_t Index) const noexcept {
    return static_cast<TOnDemandConverter*>(Items[static_cast<size_t>(Index)].Converter.get());
  }
  // Adds a clone of (S, D) with another source or destination; nothing when (S, D) is absent.
  void CopyWithSource(uint16_t SourceType, uint16_t DestType, uint16_t NewSourceType);
  void CopyWithDest(uint16_t SourceType, uint16_t DestType, uint16_t NewDestType);
  // Adds a clone of every converter from or to DataType with that side replaced by
  // NewDataType (a converter from DataType to DataType: its source only).
  void CopyForType(uint16_t DataType, uint16_t NewDataType);

 private:
  void CopyAs(uint16_t SourceType, uint16_t DestType, uint16_t NewSourceType, uint16_t NewDestType);
};

// ---------------------------------------------------------------------------------------------
// Converter manager

class TConverterManager;

// The class of a converter manager.
struct TConverterManagerClass {
  virtual ~TConverterManagerClass() = default;
  virtual uint16_t GetDBProvider() const noexcept { return 0; }
  virtual std::unique_ptr<TConverterManager> Create() const;
  static const TConverterManagerClass& Instance();
};

// The registry of fetch and on-demand converters. The constructor registers the standard
// on-demand converters; a provider's manager adds its own after it. Filled on one thread during
// load, read-only afterwards; converters handed out live as long as the manager.
class TConverterManager {
 public:
  TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;
  virtual ~TConverterManager();

  virtual std::string GetDateFormat() const { return {}; }
  virtual std::string GetTimeFormat() const { return {}; }
  virtual std::string GetDateTimeFormat() const { return {}; }
  // The provider's base database type code (SQLite: 600).
  virtual uint16_t GetDBProvider() const noexcept { return 0; }

  // FieldType is the type a map rule asks for (the key); DataType the type fetched and stored.
  void AddFetchConverter(uint16_t DBType, uint16_t FieldType);
  void AddFetchConverterWithMethods(uint16_t DBType, uint16_t FieldType, uint16_t DataType,
                                    TConvertProcedure Converter = nullptr,
                                    TConvertProcedure ReverseConverter = nullptr);
  void AddFetchConverterForRange(uint16_t DBType, int32_t DBLengthMin, int32_t DBLengthMax,
                                 int32_t DBScaleMin, int32_t DBScaleMax, uint16_t FieldType);
  void AddFetchConverterForRangeWithMethods(uint16_t DBType, int32_t DBLengthMin,
                                            int32_t DBLengthMax, int32_t DBScaleMin,
                                            int32_t DBScaleMax, uint16_t FieldType,
                                            uint16_t DataType,
                                            TConvertProcedure Converter = nullptr,
                                            TConvertProcedure ReverseConverter = nullptr);
  void AddFetchConverterObject(std::unique_ptr<TFetchConverter> Converter);
  void ClearFetchConverters() { FetchConverters.Clear(); }

  void AddOnDemandConverter(uint16_t SourceType, uint16_t DestType, TConvertProcedure Converter,
                            TConvertProcedure ReverseConverter, TCalcSizeFunc CalcLength = nullptr,
                            TCalcSizeFunc CalcScale = nullptr);
  void AddOnDemandConverterObject(std::unique_ptr<TOnDemandConverter> Converter);
  void ClearOnDemandConverters() { OnDemandConverters.Clear(); }
  void CopyOnDemandConverterWithSource(uint16_t SourceType, uint16_t DestType,
                                       uint16_t NewSourceType) {
    OnDemandConverters.CopyWithSource(SourceType, DestType, NewSourceType);
  }
  void CopyOnDemandConverterWithDest(uint16_t SourceType, uint16_t DestType, uint16_t NewDestType) {
    OnDemandConverters.CopyWithDest(SourceType, DestType, NewDestType);
  }
  void CopyOnDemandConvertersForType(uint16_t DataType, uint16_t NewDataType) {
    OnDemandConverters.CopyForType(DataType, NewDataType);
  }

  // Nil when none applies; never raises.
  TFetchConverter* GetFetchConverter(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                     uint16_t FieldType) const noexcept {
    return FetchConverters.Find(DBType, DBLength, DBScale, FieldType);
  }
  TOnDemandConverter* GetOnDemandConverter(uint16_t SourceType, uint16_t DestType) const noexcept {
    return OnDemandConverters.Find(SourceType, DestType);
  }

  const TFetchConverterDictionary& GetFetchConverters() const noexcept { return FetchConverters; }
  const TOnDemandConverterDictionary& GetOnDemandConverters() const noexcept {
    return OnDemandConverters;
  }

 private:
  // The standard table (QVDataTypeMapTable.cpp).
  void AddStandardConverters();

  TFetchConverterDictionary FetchConverters;
  TOnDemandConverterDictionary OnDemandConverters;
};

// ---------------------------------------------------------------------------------------------
// Database type registry

class TDBTypeInfo {
 public:
  TDBTypeInfo(uint16_t ADBType, std::string AName, bool ALengthAllowed, bool AScaleAllowed)
      : DBType(ADBType),
        Name(std::move(AName)),
        LengthAllowed(ALengthAllowed),
        ScaleAllowed(AScaleAllowed) {}
  uint16_t GetDBProvider() const noexcept { return static_cast<uint16_t>(DBType / 100 * 100); }

  uint16_t DBType;
  std::string Name;
  bool LengthAllowed;  // a rule may give a length range for this type
  bool ScaleAllowed;   // a rule may give a scale range
};

// The database types the providers register at their start, in order of registration.
class TDBTypeInfos {
 public:
  // Appends, unless the code is registered (then the first registration stays).
  void Add(uint16_t DBType, std::string_view Name, bool LengthAllowed, bool ScaleAllowed);
  TDBTypeInfo* FindTypeInfo(uint16_t DBType) const noexcept;
  // Name trimmed of blanks and controls, compared case-insensitively with the locale's rules;
  // DBProvider 0 searches every provider.
  TDBTypeInfo* FindTypeInfoByName(std::string_view Name, uint16_t DBProvider) const;
  // The exception a rule with these database bounds must raise, or nil.
  std::unique_ptr<EInvalidDBTypeMapping> CheckTypeInfo(uint16_t DBType, int32_t DBLengthMin,
                                                       int32_t DBLengthMax, int32_t DBScaleMin,
                                                       int32_t DBScaleMax, bool NoFieldName) const;

  int32_t GetCount() const noexcept { return FItems.Count(); }
  TDBTypeInfo* GetItem(int32_t Index) const { return FItems.Items(Index); }
  void Delete(int32_t Index) { FItems.Delete(Index); }
  void Clear() { FItems.Clear(); }

 private:
  TQVObjectList<TDBTypeInfo> FItems;
};

// The global registry: from InitQVDataTypeMap to DoneQVDataTypeMap. Asking for it outside
// that time fails an assertion.
TDBTypeInfos& DBTypeInfos();

// The unit's start and stop (library load and unload, on one thread).
void InitQVDataTypeMap();
void DoneQVDataTypeMap();

// ---------------------------------------------------------------------------------------------
// Mapping rules

// A rule: a column of a given name, or of a given database type within length and scale ranges
// (-1 = unbounded), becomes a field of the rule's type, length, scale and format.
class TMapRule : public TCollectionItem {
 public:
  explicit TMapRule(TCollection* Collection) : TCollectionItem(Collection) {}
  const char* ClassName() const noexcept override { return "TMapRule"; }
  // Copies the rule's values into another rule; does nothing for any other destination.
  void AssignTo(TPersistent& Dest) const override;
  uint16_t GetDBProvider() const noexcept { return static_cast<uint16_t>(DBType / 100 * 100); }

  std::string FieldName;  // '' for a rule by database type
  uint16_t DBType = 0;    // 0: any type (with a field name only)
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;  // -1: as the converter derives it
  int32_t FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;
};

class TQVMapRule : public TMapRule {
 public:
  explicit TQVMapRule(TCollection* Collection) : TMapRule(Collection) {}
  const char* ClassName() const noexcept override { return "TQVMapRule"; }
  void AssignTo(TPersistent& Dest) const override;

  uint16_t FieldType = 0;  // the field data-type code the rule maps to
};

using TMapRuleClass = TCollectionItemClass;
using TQVMapRuleClass = TCollectionItemClassOf<TQVMapRule>;

class TMapRules : public TCollection {
 public:
  explicit TMapRules(const TCollectionItemClass& ItemClass) : TCollection(ItemClass) {}
  const char* ClassName() const noexcept override { return "TMapRules"; }
  TMapRule* GetItem(int32_t Index) const {
    return static_cast<TMapRule*>(TCollection::GetItem(Index));
  }
  void SetItem(int32_t Index, const TMapRule& Value) { TCollection::SetItem(Index, Value); }
};

class TQVMapRules;

// The class of a rules collection: its item class, its construction and the converter
// manager that serves its rules. A provider derives one and overrides GetConverterManager.
struct TQVMapRulesClass {
  virtual ~TQVMapRulesClass() = default;
  virtual const TCollectionItemClass& GetMapRuleClass() const;
  virtual std::unique_ptr<TQVMapRules> Create() const;
  // The base class has no manager: calling it fails an assertion naming this unit.
  virtual TConverterManager& GetConverterManager() const;
  static const TQVMapRulesClass& Instance();
};

class TQVMapRules : public TMapRules {
 public:
  explicit TQVMapRules(const TQVMapRulesClass& RulesClass = TQVMapRulesClass::Instance());
  const char* ClassName() const noexcept override { return "TQVMapRules"; }
  const TQVMapRulesClass& ClassType() const noexcept { return *FRulesClass; }

  TQVMapRule* GetItem(int32_t Index) const {
    return static_cast<TQVMapRule*>(TCollection::GetItem(Index));
  }

  // Validates against DBTypeInfos and appends; an invalid rule raises EInvalidDBTypeMapping,
  // or is dropped (answer nil) while IgnoreInvalidRules is set.
  TQVMapRule* AddRule(std::string_view FieldName, uint16_t DBType, int32_t DBLengthMin,
                      int32_t DBLengthMax, int32_t DBScaleMin, int32_t DBScaleMax,
                      uint16_t FieldType, int32_t FieldLength, int32_t FieldScale,
                      bool IgnoreErrors, std::string_view Format);
  // Database type equal and the column's length and scale (-1: unknown) within the bounds.
  static bool RuleMatches(const TMapRule& Rule, uint16_t DBType, int32_t DBLength,
                          int32_t DBScale) noexcept;
  TQVMapRule* FindRuleByFieldName(std::string_view FieldName, uint16_t DBType, int32_t DBLength,
                                  int32_t DBScale) const;
  TQVMapRule* FindRuleByDBType(uint16_t DBType, int32_t DBLength, int32_t DBScale) const;
  // Format, or for date and time field types the manager's default format.
  std::string GetDefaultFormat(const TQVMapRule& Rule, std::string_view Format) const;

  bool MappingEnabled = true;
  bool IgnoreInvalidRules = false;

 private:
  const TQVMapRulesClass* FRulesClass;
};

}  // namespace tvx
