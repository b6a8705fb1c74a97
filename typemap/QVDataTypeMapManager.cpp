// The conversion status messages, the converter dictionaries, the converter manager and the
// converter procedures that the framework itself provides.
#include <cstring>

#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

// clang-format off
const std::array<std::string_view, cConvertStatusCount> ConvertStatusMessages = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// TConverterDictionary

TConverterDictionary::TConverterDictionary(int32_t Capacity) {
  // A negative size is refused here, before SetCapacity could read it as just another request to
  // change the size.
  if (Capacity < 0) throw EDataTypeMappingError(SListCapacityError, {});
  SetCapacity(Capacity);
}

TConverterDictionary::~TConverterDictionary() = default;

// Turns a wished number of entries into a slot count that is a power of two, because FindFreeSlot
// wraps with a bit mask. The wish is rounded up, so the table usually ends up larger than asked.
void TConverterDictionary::SetCapacity(int32_t NewCapacity) {
  if (NewCapacity == GetCapacity()) return;
  // 0 empties even a filled table; any other size must hold what is there.
  if (NewCapacity == 0) {
    // Clear destroys the stored converters too, so pointers handed out by Find are dead after
    // SetCapacity(0).
    Clear();
    return;
  }
  // A size below Count can't hold the present entries. The error comes before anything is changed,
  // so the table stays as it was.
  if (NewCapacity < Count || NewCapacity < 0) throw EDataTypeMappingError(SListCapacityError, {});
  // The cap keeps the doubling below inside int32_t: a wish of 2^29 ends at 2^30 slots, and one
  // more doubling would overflow.
  if (NewCapacity > (1 << 29)) throw EDataTypeMappingError(SListCapacityError, {});
  int32_t c = 4;
  while (c < NewCapacity) c *= 2;
  // Adds spare room when the wish would fill more than three quarters of the slots. A wish of 6
  // stays at 8 slots (4 + 2 = 6), 7 goes to 16, and 256 goes to 512 because 128 + 64 = 192 is too
  // small.
  if (c / 2 + c / 4 < NewCapacity) c *= 2;
  Rehash(c);
}

// Starts an empty table at 4 slots and doubles it afterwards, so the size stays a power of two as
// Rehash demands.
void TConverterDictionary::Grow() { Rehash(Items.empty() ? 4 : GetCapacity() * 2); }

// Replaces the slot array by one of NewCapacity slots and puts the entries back by their stored
// hashes. Slot numbers found earlier are worthless afterwards, but the converters themselves stay
// where they are in memory, since just their owning pointers move.
void TConverterDictionary::Rehash(int32_t NewCapacity) {
  // Besides being 0 or a power of two from 4 up, the new size must exceed Count. The one slot left
  // empty at the least is what ends the probe loop in FindFreeSlot and the search for a start
  // below. Size 0 is accepted for a table without entries.
  if (NewCapacity < 0 || NewCapacity == 1 || NewCapacity == 2 ||
      (NewCapacity & (NewCapacity - 1)) != 0 ||
      (NewCapacity == 0 ? Count != 0 : NewCapacity <= Count))
    throw EDataTypeMappingError(SListCapacityError, {});
  // The new array is allocated before the swap, so a failed allocation leaves the table untouched.
  TConverterDictionaryItemArray old(static_cast<size_t>(NewCapacity));
  old.swap(Items);
  // Entries may fill half of the slots before an Add grows the table: with 512 slots, the Add that
  // finds 256 entries doubles it first. This keeps probe runs short.
  GrowThreshold = NewCapacity / 2;
  // Must come before the walk: the old array may have no slots at all, and then both old[start]
  // and the remainder by size would be invalid.
  if (Count == 0) return;
  // Moving in index order would put the tail of a run that wraps past the last slot ahead of
  // its head; starting after an empty slot keeps every run in probe order.
  const size_t size = old.size();
  // Count is above 0 here and stays below the old slot count, so an empty slot exists and the loop
  // ends.
  size_t start = 0;
  while (old[start].Hash != 0) ++start;
  // Visits the slots after start and comes back to start last. With 8 slots and start 1 the order
  // is 2 to 7, then 0 and 1, so a run lying in 6, 7, 0 is moved as 6, 7, 0.
  for (size_t n = 1; n <= size; ++n) {
    TConverterDictionaryItem& item = old[(start + n) % size];
    if (item.Hash == 0) continue;
    // FindFreeSlot answers with the complement of the slot, so a second complement gives the
    // index. No key is compared, because the entries were already distinct in the old table.
    const size_t slot = static_cast<size_t>(~FindFreeSlot(item.Hash));
    // The item moves with its hash, and Count stays the same because nothing is added.
    Items[slot] = std::move(item);
  }
}

// Swapping with a temporary frees the slot memory as well as the converters. The zero threshold
// then makes the next Add call Grow, which allocates slots again before anything is stored.
void TConverterDictionary::Clear() {
  TConverterDictionaryItemArray().swap(Items);
  Count = 0;
  GrowThreshold = 0;
}

// Linear probing from the slot the hash selects. The result is the complement of the free slot,
// the form Store expects: hash 13 in 8 slots starts at 5, and if 5 is taken and 6 is free the
// answer is ~6, that is -7. A hash of 0 marks a free slot, so a stored entry needs a nonzero hash.
int32_t TConverterDictionary::FindFreeSlot(int32_t Hash) const noexcept {
  if (Items.empty()) return cNoSlots;
  const int32_t mask = Mask();
  int32_t i = Hash & mask;
  while (Items[static_cast<size_t>(i)].Hash != 0) i = (i + 1) & mask;
  return ~i;
}

// Fills a free slot and takes ownership of the converter. Index is the complement that a failed
// lookup returned, and it must come from a lookup made after the last rehash, or it points at an
// unrelated slot.
void TConverterDictionary::Store(int32_t Index, int32_t Hash,
                                 std::unique_ptr<TConverterObject> Converter) {
  TConverterDictionaryItem& item = Items[static_cast<size_t>(~Index)];
  item.Hash = Hash;
  item.Converter = std::move(Converter);
  ++Count;
}

// ---------------------------------------------------------------------------------------------
// TFetchConverterDictionary

namespace {

// A value of -1 is unknown and fits every range, and a bound of -1 is open. Bounds are inclusive:
// 10 fits 1 to -1 and 5 to 10, but not 5 to 9.
inline bool InRange(int32_t Value, int32_t Min, int32_t Max) noexcept {
  return Value == -1 || ((Min == -1 || Min <= Value) && (Max == -1 || Max >= Value));
}

}  // namespace

// Stores a converter under its database type, ranges and field type, and throws if exactly the
// same combination is present. On that error the converter is destroyed with the parameter.
void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> Converter) {
  // Growing has to come before IndexOf, since a rehash afterwards would make the found slot wrong.
  // It also guarantees that the array has slots to store into.
  if (Count >= GrowThreshold) Grow();
  const TFetchConverter& c = *Converter;
  const int32_t index =
      IndexOf(c.DBType, c.DBLengthMin, c.DBLengthMax, c.DBScaleMin, c.DBScaleMax, c.FieldType);
  if (index >= 0) throw EDataTypeMappingError(SListDuplicates, {});
  const int32_t hash = GetHash(c.DBType, c.FieldType);
  Store(index, hash, std::move(Converter));
}

// Looks for identical bounds, as the duplicate check needs. Ranges such as 1 to 10 and 5 to 20 for
// the same two types therefore count as different entries, even though they overlap.
int32_t TFetchConverterDictionary::IndexOf(uint16_t DBType, int32_t DBLengthMin,
                                           int32_t DBLengthMax, int32_t DBScaleMin,
                                           int32_t DBScaleMax, uint16_t FieldType) const noexcept {
  // The hash covers just the two types, so converters that differ in their ranges share one probe
  // sequence and IndexOfColumn can reach them without knowing the bounds.
  return Probe<TFetchConverter>(GetHash(DBType, FieldType), [&](const TFetchConverter& c) {
    return c.DBType == DBType && c.FieldType == FieldType && c.DBLengthMin == DBLengthMin &&
           c.DBLengthMax == DBLengthMax && c.DBScaleMin == DBScaleMin && c.DBScaleMax == DBScaleMax;
  });
}

// Looks up by the real length and scale of a column instead of by bounds. Where ranges overlap,
// several entries can fit and the probe order decides, which is why Rehash takes care to preserve
// it.
int32_t TFetchConverterDictionary::IndexOfColumn(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                                 uint16_t FieldType) const noexcept {
  return Probe<TFetchConverter>(GetHash(DBType, FieldType), [&](const TFetchConverter& c) {
    return c.DBType == DBType && c.FieldType == FieldType &&
           InRange(DBLength, c.DBLengthMin, c.DBLengthMax) &&
           InRange(DBScale, c.DBScaleMin, c.DBScaleMax);
  });
}

// The returned pointer stays owned by the dictionary; null means that no entry covers the column.
TFetchConverter* TFetchConverterDictionary::Find(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                                 uint16_t FieldType) const noexcept {
  const int32_t index = IndexOfColumn(DBType, DBLength, DBScale, FieldType);
  return index >= 0 ? GetItem(index) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TOnDemandConverterDictionary

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> Converter) {
  // As in the fetch dictionary, growth precedes the lookup so that the index stays valid for
  // Store.
  if (Count >= GrowThreshold) Grow();
  const int32_t index = IndexOf(Converter->SourceType, Converter->DestType);
  if (index >= 0) throw EDataTypeMappingError(SListDuplicates, {});
  // The hash is taken in a statement of its own: inside the Store call, the converter could
  // already have been moved away when its types are read.
  const int32_t hash = GetHash(Converter->SourceType, Converter->DestType);
  Store(index, hash, std::move(Converter));
}

int32_t TOnDemandConverterDictionary::IndexOf(uint16_t SourceType,
                                              uint16_t DestType) const noexcept {
  return Probe<TOnDemandConverter>(GetHash(SourceType, DestType), [&](const TOnDemandConverter& c) {
    return c.SourceType == SourceType && c.DestType == DestType;
  });
}

TOnDemandConverter* TOnDemandConverterDictionary::Find(uint16_t SourceType,
                                                       uint16_t DestType) const noexcept {
  const int32_t index = IndexOf(SourceType, DestType);
  return index >= 0 ? GetItem(index) : nullptr;
}

// Registers a copy of an existing converter under another pair of types. A missing original is
// skipped silently, while a new pair that is already present throws in Add.
void TOnDemandConverterDictionary::CopyAs(uint16_t SourceType, uint16_t DestType,
                                          uint16_t NewSourceType, uint16_t NewDestType) {
  const TOnDemandConverter* c = Find(SourceType, DestType);
  if (!c) return;
  std::unique_ptr<TOnDemandConverter> clone = c->Clone();
  // The types are changed on the clone before Add computes its hash. Changing them on a stored
  // converter would leave it in the slot of its old pair, where a lookup would miss it.
  clone->SourceType = NewSourceType;
  clone->DestType = NewDestType;
  Add(std::move(clone));
}

void TOnDemandConverterDictionary::CopyWithSource(uint16_t SourceType, uint16_t DestType,
                                                  uint16_t NewSourceType) {
  CopyAs(SourceType, DestType, NewSourceType, DestType);
}

void TOnDemandConverterDictionary::CopyWithDest(uint16_t SourceType, uint16_t DestType,
                                                uint16_t NewDestType) {
  CopyAs(SourceType, DestType, SourceType, NewDestType);
}

// Repeats the converters that involve DataType for NewDataType. For example, with DataType 3 and
// NewDataType 7, (3, 5) yields (7, 5) and (5, 3) yields (5, 7).
void TOnDemandConverterDictionary::CopyForType(uint16_t DataType, uint16_t NewDataType) {
  // Clones first: adding may rehash the slots being walked.
  std::vector<std::unique_ptr<TOnDemandConverter>> clones;
  for (const TConverterDictionaryItem& item : Items) {
    if (item.Hash == 0) continue;
    // The cast holds because Add of this class accepts nothing but TOnDemandConverter objects.
    const auto* c = static_cast<const TOnDemandConverter*>(item.Converter.get());
    if (c->SourceType != DataType && c->DestType != DataType) continue;
    std::unique_ptr<TOnDemandConverter> clone = c->Clone();
    // The source is tested first and just one side changes, so a converter from DataType to
    // itself, (3, 3), yields (7, 3).
    if (clone->SourceType == DataType)
      clone->SourceType = NewDataType;
    else
      clone->DestType = NewDataType;
    clones.push_back(std::move(clone));
  }
  // A pair that is already registered makes Add throw here; clones added before it stay in the
  // table.
  for (std::unique_ptr<TOnDemandConverter>& clone : clones) Add(std::move(clone));
}

// ---------------------------------------------------------------------------------------------
// TConverterManager

std::unique_ptr<TConverterManager> TConverterManagerClass::Create() const {
  return std::make_unique<TConverterManager>();
}

// The local static is built on the first call, and C++ guarantees that this happens once even with
// several threads.
const TConverterManagerClass& TConverterManagerClass::Instance() {
  static const TConverterManagerClass instance;
  return instance;
}

// The sizes are chosen ahead so that registering many converters doesn't rehash again and again.
// While this constructor runs, a call reaches TConverterManager's own AddStandardConverters even
// if a derived manager is being built.
TConverterManager::TConverterManager() : FetchConverters(256), OnDemandConverters(2048) {
  AddStandardConverters();
}

TConverterManager::~TConverterManager() {
  ClearFetchConverters();
  ClearOnDemandConverters();
}

// The four -1 bounds leave length and scale open, and the field type doubles as the data type.
void TConverterManager::AddFetchConverter(uint16_t DBType, uint16_t FieldType) {
  AddFetchConverterForRangeWithMethods(DBType, -1, -1, -1, -1, FieldType, FieldType);
}

void TConverterManager::AddFetchConverterWithMethods(uint16_t DBType, uint16_t FieldType,
                                                     uint16_t DataType, TConvertProcedure Converter,
                                                     TConvertProcedure ReverseConverter) {
  AddFetchConverterForRangeWithMethods(DBType, -1, -1, -1, -1, FieldType, DataType, Converter,
                                       ReverseConverter);
}

void TConverterManager::AddFetchConverterForRange(uint16_t DBType, int32_t DBLengthMin,
                                                  int32_t DBLengthMax, int32_t DBScaleMin,
                                                  int32_t DBScaleMax, uint16_t FieldType) {
  AddFetchConverterForRangeWithMethods(DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax,
                                       FieldType, FieldType);
}

void TConverterManager::AddFetchConverterForRangeWithMethods(uint16_t DBType, int32_t DBLengthMin,
                                                             int32_t DBLengthMax,
                                                             int32_t DBScaleMin, int32_t DBScaleMax,
                                                             uint16_t FieldType, uint16_t DataType,
                                                             TConvertProcedure Converter,
                                                             TConvertProcedure ReverseConverter) {
  AddFetchConverterObject(std::make_unique<TFetchConverter>(DBType, DBLengthMin, DBLengthMax,
                                                            DBScaleMin, DBScaleMax, FieldType,
                                                            DataType, Converter, ReverseConverter));
}

// The AddFetchConverter variants above end here. Ownership passes to the dictionary, which throws
// on a duplicate, so registering the same type pair and ranges twice is an error and not a
// replacement.
void TConverterManager::AddFetchConverterObject(std::unique_ptr<TFetchConverter> Converter) {
  FetchConverters.Add(std::move(Converter));
}

void TConverterManager::AddOnDemandConverter(uint16_t SourceType, uint16_t DestType,
                                             TConvertProcedure Converter,
                                             TConvertProcedure ReverseConverter,
                                             TCalcSizeFunc CalcLength, TCalcSizeFunc CalcScale) {
  AddOnDemandConverterObject(std::make_unique<TOnDemandConverter>(
      SourceType, DestType, Converter, ReverseConverter, CalcLength, CalcScale));
}

// Takes ownership; a second converter for the same source and destination pair throws.
void TConverterManager::AddOnDemandConverterObject(std::unique_ptr<TOnDemandConverter> Converter) {
  OnDemandConverters.Add(std::move(Converter));
}

// ---------------------------------------------------------------------------------------------
// Procedures of the framework

// Float and Currency are both 8-byte doubles here: the value is copied as it stands.
TConvertStatus TDataConverters::FloatToCurrency(TConvertInfo& ConvertInfo) {
  // memcpy works for unaligned buffers as well. Both pointers must refer to at least 8 bytes, as
  // nothing is checked here.
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, sizeof(double));
  return csSuccess;
}

}  // namespace tvx
