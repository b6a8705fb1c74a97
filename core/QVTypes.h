// Small containers and exceptions that the core builds on: the owning object list, keyed
// lists of integers and of strings, a buffered file stream, EQVError and the safe-array errors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Rtl.h"
#include "core/RtlClasses.h"
#include "core/RtlStreams.h"

namespace tvx {

namespace QVTypesConsts {
inline constexpr TResString SDuplicateString{"qvtypes.sduplicatestring",
                                             "String \"%s\" is already in the list"};
inline constexpr TResString SSafeArrayBoundsError{"qvtypes.ssafearrayboundserror",
                                                  "Variant array bounds error"};
inline constexpr TResString SSafeArrayLockedError{"qvtypes.ssafearraylockederror",
                                                  "Variant array locked"};
inline constexpr TResString SSafeArrayUnexpected{"qvtypes.ssafearrayunexpected",
                                                 "Unexpected variant or safe array error: %.8x"};
inline constexpr TResString SInvalidBufferSize{"qvtypes.sinvalidbuffersize",
                                               "Invalid buffer size (%d)"};
}  // namespace QVTypesConsts

// ---------------------------------------------------------------------------------------------
// Exceptions

// The core's error with a code; base of the engine error class.
class EQVError : public Exception {
 public:
  static constexpr const char* StaticClassName = "EQVError";
  EQVError(int32_t AErrorCode, std::string Msg)
      : Exception(std::move(Msg)), ErrorCode(AErrorCode) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EQVError>(*this); }

  int32_t ErrorCode;
};

// A safe-array failure with its code. An empty message becomes
// "Unexpected variant or safe array error: " and the code as 8 hexadecimal digits.
class ESafeArrayError : public Exception {
 public:
  static constexpr const char* StaticClassName = "ESafeArrayError";
  ESafeArrayError(int32_t AErrorCode, std::string Msg);
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<ESafeArrayError>(*this);
  }

  int32_t ErrorCode;
};

TVX_DECLARE_EXCEPTION(ESafeArrayCreateError, ESafeArrayError);
TVX_DECLARE_EXCEPTION(ESafeArrayBoundsError, ESafeArrayError);
TVX_DECLARE_EXCEPTION(ESafeArrayLockedError, ESafeArrayError);

// ---------------------------------------------------------------------------------------------
// TQVObjectList

// A list of object references that owns its items: deleting an entry, replacing it, clearing
// the list or destroying it frees the objects; Extract hands an object back without freeing
// it. Null entries are allowed. Indexes count from 0; a bad index raises EListError
// "List index (N) out of bounds".
template <typename T>
class TQVObjectList {
 public:
  TQVObjectList() = default;
  TQVObjectList(const TQVObjectList&) = delete;
  TQVObjectList& operator=(const TQVObjectList&) = delete;
  TQVObjectList(TQVObjectList&&) noexcept = default;
  TQVObjectList& operator=(TQVObjectList&&) noexcept = default;
  virtual ~TQVObjectList() = default;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Appends and answers the new index.
  int32_t Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  void Insert(int32_t Index, std::unique_ptr<T> Item) {
    if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
    FItems.insert(FItems.begin() + Index, std::move(Item));
  }
  T* Items(int32_t Index) const { return FItems[Check(Index)].get(); }
  T* operator[](int32_t Index) const { return Items(Index); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }
  // Replaces the object at Index; the old one is freed.
  void Put(int32_t Index, std::unique_ptr<T> Item) { FItems[Check(Index)] = std::move(Item); }
  // Removes and frees the object at Index.
  void Delete(int32_t Index) { FItems.erase(FItems.begin() + Check(Index)); }
  // Removes and frees the first entry holding Item; answers its former index or -1.
  int32_t Remove(const T* Item) {
    int32_t i = IndexOf(Item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Removes the first entry holding Item and hands it back unfreed (null when absent).
  std::unique_ptr<T> Extract(const T* Item) {
    int32_t i = IndexOf(Item);
    if (i < 0) return nullptr;
    std::unique_ptr<T> r = std::move(FItems[static_cast<size_t>(i)]);
    FItems.erase(FItems.begin() + i);
    return r;
  }
  std::unique_ptr<T> ExtractAt(int32_t Index) {
    size_t i = Check(Index);
    std::unique_ptr<T> r = std::move(FItems[i]);
    FItems.erase(FItems.begin() + Index);
    return r;
  }
  int32_t IndexOf(const T* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == Item) return static_cast<int32_t>(i);
    return -1;
  }
  // Moves the entry at CurIndex so that it ends up at NewIndex.
  void Move(int32_t CurIndex, int32_t NewIndex) {
    size_t from = Check(CurIndex);
    size_t to = Check(NewIndex);
    if (from == to) return;
    std::unique_ptr<T> item = std::move(FItems[from]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(to), std::move(item));
  }
  void Exchange(int32_t Index1, int32_t Index2) {
    std::swap(FItems[Check(Index1)], FItems[Check(Index2)]);
  }
  // Frees every object and empties the list.
  void Clear() { FItems.clear(); }
  // Stable sort by a comparison answering <0, 0 or >0.
  void Sort(const std::function<int(const T*, const T*)>& Compare) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const std::unique_ptr<T>& A, const std::unique_ptr<T>& B) {
                       return Compare(A.get(), B.get()) < 0;
                     });
  }
  void Reserve(int32_t Capacity) {
    if (Capacity > 0) FItems.reserve(static_cast<size_t>(Capacity));
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  size_t Check(int32_t Index) const {
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return static_cast<size_t>(Index);
  }

  std::vector<std::unique_ptr<T>> FItems;
};

// ---------------------------------------------------------------------------------------------
// Keyed lists

// Keys compare with the ASCII case-insensitive comparison (CompareText).
struct TIntValueItem {
  std::string Key;
  int32_t Value = 0;
};

// A list of (Key, integer Value) pairs, unsorted unless Sort was called.
class TIntValueStringList {
 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  virtual ~TIntValueStringList() = default;

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  bool GetSorted() const { return FSorted; }
  const std::string& GetKey(int32_t Index) const { return FList[Check(Index)].Key; }
  const std::string& Keys(int32_t Index) const { return GetKey(Index); }
  int32_t GetValue(int32_t Index) const { return FList[Check(Index)].Value; }
  int32_t Values(int32_t Index) const { return GetValue(Index); }
  // Writing a value does not call Changed.
  void SetValue(int32_t Index, int32_t Value) { FList[Check(Index)].Value = Value; }

  // Sorted: binary search; Index is the match or the insertion point. Unsorted: the first
  // equal key, or False and Index -1.
  bool Find(std::string_view Key, int32_t& Index) const;
  int32_t IndexOf(std::string_view Key) const;
  bool TryGetValue(std::string_view Key, int32_t& Value) const;
  // Unsorted: appends (duplicates allowed). Sorted: inserts at the sorted place; a present
  // key raises Exception 'String "<key>" is already in the list'. Answers the index.
  int32_t Add(std::string_view Key, int32_t Value);
  void Insert(int32_t Index, std::string_view Key, int32_t Value);
  void Delete(int32_t Index);
  void Clear();
  // Stable sort by key; sets Sorted.
  void Sort();
  // Clear, then Add of every pair of Source in order.
  void Assign(const TIntValueStringList& Source);

 protected:
  // Called after Insert, Delete, Clear and Sort.
  virtual void Changed() {}
  size_t Check(int32_t Index) const;

  std::vector<TIntValueItem> FList;
  bool FSorted = false;
};

struct TStrValueItem {
  std::string Key;
  std::string Value;
};

// A list of (Key, Value) text pairs with change notification.
class TStrValueStringList : public TPersistent {
 public:
  using TNotifyEvent = std::function<void(TStrValueStringList* Sender)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  // Fires no change event.
  ~TStrValueStringList() override;
  const char* ClassName() const noexcept override { return "TStrValueStringList"; }

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  bool GetSorted() const { return FSorted; }
  // True sorts the list; False only clears the flag.
  void SetSorted(bool Value);

  const std::string& GetKey(int32_t Index) const { return FList[Check(Index)].Key; }
  const std::string& GetValueFromIndex(int32_t Index) const { return FList[Check(Index)].Value; }
  // Calls Changed.
  void SetValueFromIndex(int32_t Index, std::string Value);

  // The value of the pair with that key, '' when absent.
  virtual std::string GetValue(std::string_view Key) const;
  // Replaces the value of a present key; a new key goes through Inserting and is stored at
  // the end (at its sorted place in a sorted list). Then Changed.
  virtual void SetValue(std::string_view Key, std::string Value);

  bool Find(std::string_view Key, int32_t& Index) const;
  int32_t IndexOf(std::string_view Key) const;
  bool TryGetValue(std::string_view Key, std::string& Value) const;
  // As TIntValueStringList::Add, with Inserting before the store and Changed after it.
  int32_t Add(std::string_view Key, std::string_view Value);
  void Insert(int32_t Index, std::string_view Key, std::string_view Value);
  void Delete(int32_t Index);
  // Deletes the pair of that key when present.
  void Remove(std::string_view Key);
  void Clear();
  // Stable sort by key; sets Sorted; does not call Changed.
  void Sort();

  void BeginUpdate() { ++FUpdateCount; }
  // Ends one BeginUpdate, then Changed.
  void EndUpdate();
  // Calls DoChange when no update is running.
  void Changed();

  // For every line: Add(text before the first "=", text after it); a line without "="
  // gives Add('', '').
  void AddStrings(std::span<const std::string> Lines);
  // Add of every pair of Other.
  void AddList(const TStrValueStringList& Other);
  // Into a TStrValueStringList: Dest.BeginUpdate, Dest.Clear, Dest.Add of every pair,
  // Dest.EndUpdate (also on failure). Other destinations: the assign error.
  void AssignTo(TPersistent& Dest) const override;

  TNotifyEvent OnChange;

 protected:
  // Called before a new pair is stored.
  virtual void Inserting(std::string_view Key, std::string_view Value);
  // Fires OnChange.
  virtual void DoChange();
  size_t Check(int32_t Index) const;

  std::vector<TStrValueItem> FList;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
};

// ---------------------------------------------------------------------------------------------
// TBufferedFileStream

// A file stream with one buffer for reading and writing. The buffer holds file bytes
// [FBufStart, FBufEnd) exactly as read or written; only those are ever written back.
class TBufferedFileStream : public TFileStream {
 public:
  static constexpr int32_t DefaultBufferSize = 32768;

  TBufferedFileStream(const std::string& FileName, uint16_t Mode,
                      int32_t BufferSize = DefaultBufferSize);
  TBufferedFileStream(const std::string& FileName, uint16_t Mode, uint32_t Rights,
                      int32_t BufferSize);
  // Writes back the buffer (failures are dropped here: call Flush to see them).
  ~TBufferedFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // Writes back unwritten buffer bytes.
  void Flush() { SyncBuffer(false); }

 private:
  // Writes back modified bytes; then, with Reload, fills the buffer from the position,
  // otherwise leaves it empty at the position.
  void SyncBuffer(bool Reload);

  int64_t FPosition = 0;
  int64_t FBufStart = 0;
  int64_t FBufEnd = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBufSize = 0;
  bool FModified = false;
  bool FReadOnly = false;  // opened with fmOpenRead: writes fail at once, not at the flush
};

}  // namespace tvx
