// Keyed lists, the safe-array errors and the buffered file stream.
#include "core/QVTypes.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/RtlOwners.h"
#include "core/RtlStrings.h"

namespace tvx {

using namespace QVTypesConsts;

// ---------------------------------------------------------------------------------------------
// Exceptions

ESafeArrayError::ESafeArrayError(int32_t AErrorCode, std::string Msg)
    : Exception(Msg.empty() ? Format(ResText(SSafeArrayUnexpected), {AErrorCode}) : std::move(Msg)),
      ErrorCode(AErrorCode) {}

// ---------------------------------------------------------------------------------------------
// Shared search

namespace {

// Backs Find in both keyed lists and sets Index on every path: the match, the insertion point for
// a sorted miss, or -1 for an unsorted miss. With Sorted true the items must already be in
// CompareText order, or the halving skips keys that are present.
template <typename TItem>
bool FindKey(const std::vector<TItem>& List, bool Sorted, std::string_view Key, int32_t& Index) {
  if (Sorted) {
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(List.size()) - 1;
    while (lo <= hi) {
      int32_t mid =
          static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
      int c = CompareText(List[static_cast<size_t>(mid)].Key, Key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        // A hit returns at once, so among equal keys, which Sort can leave behind, it is whichever
        // one the halving meets, not necessarily the first.
        if (c == 0) {
          Index = mid;
          return true;
        }
      }
    }
    // Here lo is the first position whose key is greater than Key. With keys a, c, e and Key d,
    // mid 1 moves lo to 2, mid 2 moves hi to 1, and Index becomes 2.
    Index = lo;
    return false;
  }
  for (size_t i = 0; i < List.size(); ++i)
    if (SameText(List[i].Key, Key)) {
      Index = static_cast<int32_t>(i);
      return true;
    }
  Index = -1;
  return false;
}

// Orders by the same CompareText that FindKey searches with; the two must agree. Keys that differ
// only in case count as equal and keep their earlier order.
template <typename TItem>
void SortByKey(std::vector<TItem>& List) {
  std::stable_sort(List.begin(), List.end(),
                   [](const TItem& A, const TItem& B) { return CompareText(A.Key, B.Key) < 0; });
}

[[noreturn]] void RaiseDuplicate(std::string_view Key) { throw Exception(SDuplicateString, {Key}); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIntValueStringList

size_t TIntValueStringList::Check(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return static_cast<size_t>(Index);
}

bool TIntValueStringList::Find(std::string_view Key, int32_t& Index) const {
  return FindKey(FList, FSorted, Key, Index);
}

// The mapping to -1 matters for a sorted list, where a failed Find leaves an insertion point in i
// that can look like a valid index.
int32_t TIntValueStringList::IndexOf(std::string_view Key) const {
  int32_t i;
  return Find(Key, i) ? i : -1;
}

bool TIntValueStringList::TryGetValue(std::string_view Key, int32_t& Value) const {
  int32_t i;
  if (Find(Key, i)) {
    Value = FList[static_cast<size_t>(i)].Value;
    return true;
  }
  Value = 0;
  return false;
}

int32_t TIntValueStringList::Add(std::string_view Key, int32_t Value) {
  int32_t index = Count();
  if (FSorted) {
    if (Find(Key, index)) RaiseDuplicate(Key);
  }
  Insert(index, Key, Value);
  return index;
}

// Stores at Index as given and does not look at FSorted. In a sorted list the caller must pass the
// insertion point from Find, or later binary searches can miss keys.
void TIntValueStringList::Insert(int32_t Index, std::string_view Key, int32_t Value) {
  if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
  FList.insert(FList.begin() + Index, TIntValueItem{std::string(Key), Value});
  Changed();
}

void TIntValueStringList::Delete(int32_t Index) {
  FList.erase(FList.begin() + static_cast<ptrdiff_t>(Check(Index)));
  Changed();
}

void TIntValueStringList::Clear() {
  FList.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  SortByKey(FList);
  FSorted = true;
  Changed();
}

// The target keeps its own FSorted: a sorted target orders the pairs as they arrive, and a key
// that Source holds twice then raises after some pairs are already stored. Without the self check,
// Clear would empty the source too.
void TIntValueStringList::Assign(const TIntValueStringList& Source) {
  if (&Source == this) return;
  Clear();
  FList.reserve(Source.FList.size());
  for (const TIntValueItem& item : Source.FList) Add(item.Key, item.Value);
}

// ---------------------------------------------------------------------------------------------
// TStrValueStringList

TStrValueStringList::~TStrValueStringList() {
  // The nonzero count keeps Changed from reaching OnChange while the object is being torn down.
  FUpdateCount = 1;
  FList.clear();
}

size_t TStrValueStringList::Check(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return static_cast<size_t>(Index);
}

void TStrValueStringList::SetSorted(bool Value) {
  if (Value) {
    if (!FSorted) Sort();
  } else {
    FSorted = false;
  }
}

void TStrValueStringList::SetValueFromIndex(int32_t Index, std::string Value) {
  FList[Check(Index)].Value = std::move(Value);
  Changed();
}

std::string TStrValueStringList::GetValue(std::string_view Key) const {
  int32_t i;
  return Find(Key, i) ? FList[static_cast<size_t>(i)].Value : std::string();
}

// A present key keeps its stored spelling and position, even when Key differs in case; only the
// value is replaced, and Inserting is not called for it.
void TStrValueStringList::SetValue(std::string_view Key, std::string Value) {
  int32_t i;
  if (Find(Key, i)) {
    FList[static_cast<size_t>(i)].Value = std::move(Value);
    Changed();
    return;
  }
  // A new key: at the end, or at its sorted place so that Find keeps working.
  Insert(FSorted ? i : Count(), Key, Value);
}

bool TStrValueStringList::Find(std::string_view Key, int32_t& Index) const {
  return FindKey(FList, FSorted, Key, Index);
}

int32_t TStrValueStringList::IndexOf(std::string_view Key) const {
  int32_t i;
  return Find(Key, i) ? i : -1;
}

bool TStrValueStringList::TryGetValue(std::string_view Key, std::string& Value) const {
  int32_t i;
  if (Find(Key, i)) {
    Value = FList[static_cast<size_t>(i)].Value;
    return true;
  }
  Value.clear();
  return false;
}

int32_t TStrValueStringList::Add(std::string_view Key, std::string_view Value) {
  int32_t index = Count();
  if (FSorted) {
    if (Find(Key, index)) RaiseDuplicate(Key);
  }
  Insert(index, Key, Value);
  return index;
}

// The index check and Inserting both come before the store, so an exception from either leaves the
// new pair unstored and fires no change event from here.
void TStrValueStringList::Insert(int32_t Index, std::string_view Key, std::string_view Value) {
  if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
  Inserting(Key, Value);
  FList.insert(FList.begin() + Index, TStrValueItem{std::string(Key), std::string(Value)});
  Changed();
}

void TStrValueStringList::Delete(int32_t Index) {
  FList.erase(FList.begin() + static_cast<ptrdiff_t>(Check(Index)));
  Changed();
}

void TStrValueStringList::Remove(std::string_view Key) {
  int32_t i = IndexOf(Key);
  if (i >= 0) Delete(i);
}

void TStrValueStringList::Clear() {
  FList.clear();
  Changed();
}

void TStrValueStringList::Sort() {
  SortByKey(FList);
  FSorted = true;
}

// With nested updates the inner calls only lower the count, since Changed is silent until it
// reaches 0. The outermost call fires one event even if nothing was altered in between.
void TStrValueStringList::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TStrValueStringList::Changed() {
  if (FUpdateCount == 0) DoChange();
}

void TStrValueStringList::DoChange() {
  if (OnChange) OnChange(this);
}

void TStrValueStringList::Inserting(std::string_view, std::string_view) {}

void TStrValueStringList::AddStrings(std::span<const std::string> Lines) {
  TUpdateScope<TStrValueStringList> scope(*this);
  for (const std::string& line : Lines) {
    // Only the first = splits, so a=b=c gives key a and value b=c. In a sorted list two lines
    // without = both have the empty key, and the second raises the duplicate error.
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      Add(std::string_view(), std::string_view());
    else
      Add(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
  }
}

void TStrValueStringList::AddList(const TStrValueStringList& Other) {
  if (&Other == this) {
    // Adding a list to itself would grow FList while the loop walks it and could invalidate its
    // iterators, so the loop runs over a copy.
    std::vector<TStrValueItem> copy = FList;
    TUpdateScope<TStrValueStringList> scope(*this);
    for (const TStrValueItem& item : copy) Add(item.Key, item.Value);
    return;
  }
  TUpdateScope<TStrValueStringList> scope(*this);
  for (const TStrValueItem& item : Other.FList) Add(item.Key, item.Value);
}

void TStrValueStringList::AssignTo(TPersistent& Dest) const {
  auto* dest = dynamic_cast<TStrValueStringList*>(&Dest);
  if (dest == nullptr) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  TUpdateScope<TStrValueStringList> scope(*dest);
  dest->Clear();
  for (const TStrValueItem& item : FList) dest->Add(item.Key, item.Value);
}

// ---------------------------------------------------------------------------------------------
// TBufferedFileStream

TBufferedFileStream::TBufferedFileStream(const std::string& FileName, uint16_t Mode,
                                         int32_t BufferSize)
    : TBufferedFileStream(FileName, Mode, 0666, BufferSize) {}

TBufferedFileStream::TBufferedFileStream(const std::string& FileName, uint16_t Mode,
                                         uint32_t Rights, int32_t BufferSize)
    : TFileStream(FileName, Mode, Rights) {
  if (BufferSize <= 0) throw EArgumentOutOfRangeException(SInvalidBufferSize, {BufferSize});
  FBufSize = BufferSize;
  FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BufferSize));
  FReadOnly = (Mode & 0xFF00) != fmCreate && (Mode & 0x0003) == fmOpenRead;
  // Fills the buffer from the start of the file. A stream opened only for writing skips this,
  // because the fill needs read access.
  if ((Mode & 0x0003) != fmOpenWrite || Mode == fmCreate) SyncBuffer(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    SyncBuffer(false);
  } catch (...) {
    // A destructor cannot report; Flush does.
  }
}

void TBufferedFileStream::SyncBuffer(bool Reload) {
  if (FModified) {
    int64_t n = FBufEnd - FBufStart;
    // A short write throws while FModified is still set and the range is unchanged, so the bytes
    // stay buffered and a later call tries again.
    if (n > 0 && WriteAt(FBufStart, FBuffer.get(), n) != n)
      throw EWriteError(RtlStreamConsts::SWriteError);
    FModified = false;
  }
  // The range is emptied before the read, so a ReadAt that throws leaves no stale bytes marked as
  // valid.
  FBufStart = FPosition;
  FBufEnd = FPosition;
  if (Reload) FBufEnd = FBufStart + ReadAt(FBufStart, FBuffer.get(), FBufSize);
}

namespace {
inline void SmallCopy(void* Dst, const void* Src, int64_t Count) {
  switch (Count) {
    case 1:
      std::memcpy(Dst, Src, 1);
      break;
    case 2:
      std::memcpy(Dst, Src, 2);
      break;
    case 4:
      std::memcpy(Dst, Src, 4);
      break;
    case 8:
      std::memcpy(Dst, Src, 8);
      break;
    default:
      std::memcpy(Dst, Src, static_cast<size_t>(Count));
  }
}
}  // namespace

int64_t TBufferedFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (Count >= FBufSize) {
    SyncBuffer(false);
    int64_t n = ReadAt(FPosition, Buffer, Count);
    FPosition += n;
    FBufStart = FBufEnd = FPosition;
    return n;
  }
  // Unless the whole request is buffered, the buffer is reloaded from FPosition. With size 8,
  // range [0, 8) and position 6, a read of 4 reloads [6, 14) and is served in full; if the file
  // ends at 9, the range is [6, 9) and 3 bytes come back.
  if (FPosition < FBufStart || FPosition + Count > FBufEnd) SyncBuffer(true);
  int64_t avail = FBufEnd - FPosition;
  int64_t n = Count < avail ? Count : avail;
  if (n <= 0) return 0;
  SmallCopy(Buffer, FBuffer.get() + (FPosition - FBufStart), n);
  FPosition += n;
  return n;
}

int64_t TBufferedFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // The plain stream's failure, now: buffered bytes could never be written back.
  if (FReadOnly)
    throw EStreamError(RtlStreamConsts::SStreamIOError,
                       {std::error_code(EBADF, std::generic_category()).message()});
  if (Count >= FBufSize) {
    SyncBuffer(false);
    int64_t n = WriteAt(FPosition, Buffer, Count);
    FPosition += n;
    FBufStart = FBufEnd = FPosition;
    return n;
  }
  // The buffered bytes must stay one contiguous run of real file bytes: a write that does not
  // start inside or right behind them, or that would not fit, starts an empty buffer here.
  if (FPosition < FBufStart || FPosition > FBufEnd || FPosition + Count > FBufStart + FBufSize)
    SyncBuffer(false);
  // With size 8 and range [0, 3), writing 4 bytes at 3 gives [0, 7). Four more at 7 would end at
  // 11, past 8, so the 7 bytes are written out first and the range becomes [7, 11).
  SmallCopy(FBuffer.get() + (FPosition - FBufStart), Buffer, Count);
  FModified = true;
  FPosition += Count;
  if (FPosition > FBufEnd) FBufEnd = FPosition;
  return Count;
}

// Moves only FPosition; the buffered range stays until a Read or Write finds that it does not fit
// the new position. A target past the end is accepted, a negative one raises.
int64_t TBufferedFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      target = FPosition + Offset;
      break;
    default:
      // The file's end must include the buffered bytes.
      SyncBuffer(false);
      target = FileSize() + Offset;
  }
  if (target < 0) throw EStreamError(RtlStreamConsts::SStreamIOError, {"negative position"});
  FPosition = target;
  return FPosition;
}

void TBufferedFileStream::SetSize(int64_t NewSize) {
  // Pending bytes must be written out now, because emptying the range below would otherwise
  // discard them.
  if (FBufEnd > NewSize || FModified) SyncBuffer(false);
  TFileStream::SetSize(NewSize);
  FPosition = NewSize;
  FBufStart = FBufEnd = NewSize;
}

}  // namespace tvx
