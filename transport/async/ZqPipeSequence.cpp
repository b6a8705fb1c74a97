// The memory pool, buffer segments, the segment stack, read-only sequences and their stream.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "transport/async/ZqPipe.h"

namespace tvx {

namespace {

// malloc may return null for a request of zero bytes, so a size of zero or less asks for one byte,
// and null then only means that memory ran out. Blocks made here must end in std::free, as they do
// in ReturnBlock, ResetMemory and the pool's destructor.
uint8_t* HeapAlloc(int32_t Size) {
  auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Size > 0 ? Size : 1)));
  if (!p) throw std::bad_alloc();
  return p;
}

// Lock serialises creating and deleting the pool; Pool is atomic so that it can also be read
// without taking the lock.
struct TPoolHolder {
  std::mutex Lock;
  std::atomic<TZqMemoryPool*> Pool{nullptr};
};

// Never destroyed by a static destructor (FinalizeMemoryPool frees the pool), and built in
// static storage, not on the heap: nothing of it outlives an unloaded library.
TPoolHolder& PoolHolder() {
  alignas(TPoolHolder) static unsigned char storage[sizeof(TPoolHolder)];
  // The initialisation of a function-local static runs once even when several threads arrive
  // together, so two holders are never built in the same storage.
  static TPoolHolder* holder = new (storage) TPoolHolder;
  return *holder;
}

}  // namespace

// ---- Memory references ----

int32_t TZqMemoryRefHelper::IndexOf(const TZqMemoryRef& Ref, uint8_t Value) {
  // The result counts from the start of the reference, not from Data: with Offset 10 and a hit at
  // Data[13] it is 3.
  if (!Ref.Data || Ref.Count <= 0) return -1;
  const void* hit = std::memchr(Ref.Ptr(), Value, static_cast<size_t>(Ref.Count));
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - Ref.Ptr()) : -1;
}

int32_t TZqMemoryRefHelper::IndexOfRange(const TZqMemoryRef& Ref, int32_t Start, int32_t Count,
                                         uint8_t Value) {
  // Start and Count are not compared with Ref.Count, so the caller must pass a range inside the
  // block. The index returned counts from Start, which is why PositionOf adds its start index
  // again.
  if (!Ref.Data || Count <= 0) return -1;
  const uint8_t* from = Ref.Ptr() + Start;
  const void* hit = std::memchr(from, Value, static_cast<size_t>(Count));
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - from) : -1;
}

TZqMemoryRef TZqMemoryRefHelper::Slice(const TZqMemoryRef& Ref, int32_t Start, int32_t Length) {
  // Subtracting instead of adding keeps a large Start plus Length from overflowing int32. With
  // Count 10, Start 8 and Length 3, 10 - 8 = 2 is less than 3 and the call throws; Start 10 with
  // Length 0 is a valid empty slice.
  if (Start < 0 || Length < 0 || Ref.Count < Start || Ref.Count - Start < Length)
    throw ArgumentException(SZqArgOffset);
  return {Ref.Data, Ref.Offset + Start, Length};
}

TZqMemoryRef TZqMemoryRefHelper::SliceFrom(const TZqMemoryRef& Ref, int32_t Start) {
  if (Start < 0 || Ref.Count < Start) throw ArgumentException(SZqArgOffset);
  return {Ref.Data, Ref.Offset + Start, Ref.Count - Start};
}

void TZqMemoryRefHelper::CopyTo(const TZqMemoryRef& Source, const TZqMemoryRef& Dest) {
  if (!Source.Data || !Dest.Data) throw ArgumentException(SZqArgMemory);
  if (Dest.Count < Source.Count) throw ArgumentException(SZqArgDestinationTooShort);
  // memmove, since both references may lie in the same block and overlap.
  if (Source.Count > 0) std::memmove(Dest.Ptr(), Source.Ptr(), static_cast<size_t>(Source.Count));
}

void TZqMemoryRefHelper::CopyFromBuffer(const void* Buffer, int32_t Length,
                                        const TZqMemoryRef& Dest) {
  if (!Buffer || !Dest.Data) throw ArgumentException(SZqArgMemory);
  if (Length < 0 || Dest.Count < Length) throw ArgumentException(SZqArgDestinationTooShort);
  if (Length > 0) std::memmove(Dest.Ptr(), Buffer, static_cast<size_t>(Length));
}

void TZqMemoryRefHelper::CopyToBuffer(const TZqMemoryRef& Ref, int32_t Start, void* Buffer,
                                      int32_t Count) {
  if (!Ref.Data || !Buffer) throw ArgumentException(SZqArgMemory);
  // The range is not checked here: the caller ensures that Start + Count stays within the
  // reference and that Buffer has room for Count bytes.
  if (Count > 0) std::memmove(Buffer, Ref.Ptr() + Start, static_cast<size_t>(Count));
}

// ---- Memory pool ----

TZqMemoryPool::~TZqMemoryPool() {
  // Frees just the cached blocks. A block still rented belongs to its holder; a segment that
  // outlives the pool frees its own in ResetMemory.
  for (int c = 0; c < 4; ++c)
    for (int32_t i = 0; i < FCounts[c]; ++i) std::free(FEntries[c][i].Data);
}

// Picks the first class that is large enough, which relies on cClassSizes being in ascending
// order. A size above the largest class comes back unchanged.
int32_t TZqMemoryPool::RoundUpSize(int32_t Size) {
  for (int32_t s : cClassSizes)
    if (Size <= s) return s;
  return Size;
}

// Only an exact match counts. Rent rounds up first, so a block of a class carries that class's
// size and ReturnBlock finds the same class from it.
int32_t TZqMemoryPool::SizeClassOf(int32_t Size) {
  for (int32_t c = 0; c < 4; ++c)
    if (Size == cClassSizes[c]) return c;
  return -1;
}

// Hands out the block of the class that was returned last, or allocates one after the lock is
// released. A reused block is not cleared, and the Size in the piece is the rounded one, so it can
// exceed the request.
TZqMemoryPiece TZqMemoryPool::Rent(int32_t Size) {
  Size = RoundUpSize(Size);
  int32_t c = SizeClassOf(Size);
  if (c >= 0) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FCounts[c] > 0) {
      TZqMemoryPiece piece = FEntries[c][--FCounts[c]];
      FEntries[c][FCounts[c]] = {};
      return piece;
    }
  }
  return {HeapAlloc(Size), Size};
}

void TZqMemoryPool::ReturnBlock(uint8_t* Data, int32_t Size) {
  if (!Data) return;
  int32_t c = SizeClassOf(Size);
  if (c >= 0) {
    std::lock_guard<std::mutex> guard(FLock);
    // When the class is full, the block falls through to std::free below, which bounds the memory
    // the cache can hold.
    if (FCounts[c] < cMaxCachedPerClass) {
      FEntries[c][FCounts[c]++] = {Data, Size};
      return;
    }
  }
  std::free(Data);
}

int32_t TZqMemoryPool::GetCachedCount(int32_t SizeClass) const {
  if (SizeClass < 0 || SizeClass > 3) return 0;
  std::lock_guard<std::mutex> guard(FLock);
  return FCounts[SizeClass];
}

// The first load avoids the lock once the pool exists; the second, under the lock, keeps two
// threads from both creating one. The acquire load pairs with the release store, so a thread that
// sees the pointer also sees the constructed pool.
TZqMemoryPool& GetMemoryPool() {
  auto& holder = PoolHolder();
  if (TZqMemoryPool* pool = holder.Pool.load(std::memory_order_acquire)) return *pool;
  std::lock_guard<std::mutex> guard(holder.Lock);
  if (!holder.Pool.load()) holder.Pool.store(new TZqMemoryPool, std::memory_order_release);
  return *holder.Pool.load();
}

// Creates nothing and may return null, so releasing a segment after FinalizeMemoryPool does not
// bring a new pool to life.
TZqMemoryPool* CurrentMemoryPool() { return PoolHolder().Pool.load(std::memory_order_acquire); }

void FinalizeMemoryPool() {
  auto& holder = PoolHolder();
  std::lock_guard<std::mutex> guard(holder.Lock);
  // The pointer is cleared before the pool is deleted; a later GetMemoryPool builds a fresh one.
  delete holder.Pool.exchange(nullptr);
}

// ---- Segments ----

TZqBufferSegment::~TZqBufferSegment() { ResetMemory(); }

// Takes ownership of the block. Memory starts empty at the front of AvailableMemory and grows
// through SetEnd. A block held before is not released here, so the segment must be new or reset.
void TZqBufferSegment::SetOwnedMemory(TZqMemoryPiece Piece) {
  FBlock = Piece.Data;
  FBlockSize = Piece.Size;
  AvailableMemory = {Piece.Data, 0, Piece.Size};
  Memory = {Piece.Data, 0, 0};
  End = 0;
}

void TZqBufferSegment::ResetMemory() {
  if (FBlock) {
    // Without a pool, std::free is the right counterpart, because Rent gets its blocks from
    // malloc.
    if (TZqMemoryPool* pool = CurrentMemoryPool())
      pool->ReturnBlock(FBlock, FBlockSize);
    else
      std::free(FBlock);
  }
  FBlock = nullptr;
  FBlockSize = 0;
  // The link is lost here, so code that walks a chain while resetting it must read Next first.
  Next = nullptr;
  RunningIndex = 0;
  End = 0;
  Memory = {};
  AvailableMemory = {};
}

void TZqBufferSegment::SetEnd(int32_t Value) {
  // Zero and the full block size are both allowed. Memory is rebuilt from offset 0, so its Count
  // equals End.
  if (Value < 0 || Value > AvailableMemory.Count) throw ArgumentException();
  End = Value;
  Memory = {AvailableMemory.Data, 0, Value};
}

// Segment may bring a chain of its own, so RunningIndex is recomputed for everything behind this
// segment. With RunningIndex 100 and End 40 here, the next segment gets 140; if its End is 10, the
// one after gets 150. End should be final before linking, since a later SetEnd does not update the
// followers. Null ends the chain here.
void TZqBufferSegment::SetNext(TZqBufferSegment* Segment) {
  Next = Segment;
  for (TZqBufferSegment* s = this; s->Next; s = s->Next)
    s->Next->RunningIndex = s->RunningIndex + s->End;
}

// At least four slots, so the doubling in Push never starts from zero.
TZqBufferSegmentStack::TZqBufferSegmentStack(int32_t Capacity)
    : FItems(static_cast<size_t>(Capacity < 4 ? 4 : Capacity), nullptr) {}

TZqBufferSegmentStack::~TZqBufferSegmentStack() {
  for (int32_t i = 0; i < FCount; ++i) delete FItems[static_cast<size_t>(i)];
}

bool TZqBufferSegmentStack::TryPop(TZqBufferSegment*& Segment) {
  if (FCount <= 0) {
    Segment = nullptr;
    return false;
  }
  Segment = FItems[static_cast<size_t>(--FCount)];
  FItems[static_cast<size_t>(FCount)] = nullptr;
  return true;
}

// The stack owns the segment until TryPop hands it out, and deletes what is left in its
// destructor. Push does not reset the segment; a block still attached stays with it.
void TZqBufferSegmentStack::Push(TZqBufferSegment* Segment) {
  if (FCount == static_cast<int32_t>(FItems.size())) FItems.resize(FItems.size() * 2, nullptr);
  FItems[static_cast<size_t>(FCount++)] = Segment;
}

// ---- Sequences ----
//
// The writer may still extend the end segment (its End and Memory) while a reader holds a
// sequence, so the reading side takes the end segment's bytes from AvailableMemory, which does
// not change while the segment is in the chain, bounded by EndIndex. Earlier segments are
// complete and read through Memory.

TZqReadOnlySequence::TZqReadOnlySequence(TZqBufferSegment* StartSegment, int32_t StartIndex,
                                         TZqBufferSegment* EndSegment, int32_t EndIndex)
    : FStartSegment(StartSegment),
      FStartIndex(StartIndex),
      FEndSegment(EndSegment),
      FEndIndex(EndIndex) {
  if (!StartSegment || !EndSegment || StartIndex < 0 || EndIndex < 0) throw ArgumentException();
}

// Across segments the length is the difference of two absolute positions, so the chain need not be
// walked; this depends on the RunningIndex values SetNext maintains.
int64_t TZqReadOnlySequence::Length() const {
  if (IsSingleSegment()) return FEndIndex - FStartIndex;
  return AbsEnd() - AbsStart();
}

// In a chain this is the rest of the start segment only, and it is empty when the start index lies
// at that segment's end.
TZqMemoryRef TZqReadOnlySequence::First() const {
  if (!FStartSegment) return {};
  if (IsSingleSegment())
    return TZqMemoryRefHelper::Slice(FStartSegment->AvailableMemory, FStartIndex,
                                     FEndIndex - FStartIndex);
  return TZqMemoryRefHelper::SliceFrom(FStartSegment->Memory, FStartIndex);
}

// Walks forward from From by Offset bytes. EndSeek decides where a target on a segment boundary
// lands: with segments of 10 and 5 bytes, Offset 10 from the start gives index 0 of the second
// segment when false, and index 10 of the first when true. A start position thus points at
// readable bytes, while an end position does not reach into a segment it takes nothing from.
TZqSequencePosition TZqReadOnlySequence::Seek(TZqSequencePosition From, int64_t Offset,
                                              bool EndSeek) const {
  TZqBufferSegment* segment = From.Segment;
  // In the end segment FEndIndex is the limit, not Memory.Count, which the writer may have moved
  // on.
  if (segment == FEndSegment) {
    if (FEndIndex - From.Index >= Offset)
      return {segment, static_cast<int32_t>(From.Index + Offset)};
    throw ArgumentException(SZqArgOffset);
  }
  int64_t left = static_cast<int64_t>(segment->Memory.Count) - From.Index;
  if (left < 0) throw ArgumentException(SZqPipePositionOutOfRange);
  if (EndSeek ? Offset <= left : Offset < left)
    return {segment, static_cast<int32_t>(From.Index + Offset)};
  // From here Offset counts from the start of the next segment. With 10 bytes left and Offset 12,
  // the target is index 2 there if that segment is long enough.
  Offset -= left;
  for (segment = segment->Next; segment; segment = segment->Next) {
    if (segment == FEndSegment) {
      // The end position itself is reachable in both modes, so seeking by the whole length
      // succeeds.
      if (Offset <= FEndIndex) return {segment, static_cast<int32_t>(Offset)};
      break;
    }
    const int64_t count = segment->Memory.Count;
    if (EndSeek ? Offset <= count : Offset < count) return {segment, static_cast<int32_t>(Offset)};
    Offset -= count;
  }
  throw ArgumentException();
}

TZqSequencePosition TZqReadOnlySequence::GetPosition(int64_t Offset) const {
  return GetPosition(Offset, Start());
}

TZqSequencePosition TZqReadOnlySequence::GetPosition(int64_t Offset,
                                                     TZqSequencePosition Origin) const {
  if (Offset < 0) throw ArgumentException(SZqArgOffset);
  // A position without a segment stands for the start of the sequence.
  if (!Origin.Segment) Origin = Start();
  return Seek(Origin, Offset, false);
}

// Iteration step: returns the piece at Position and moves Position to the next segment. Starting
// from Start(), the caller repeats it until it returns false.
bool TZqReadOnlySequence::TryGet(TZqSequencePosition& Position, TZqMemoryRef& Memory) const {
  TZqBufferSegment* segment = Position.Segment;
  if (!segment) {
    Memory = {};
    return false;
  }
  if (segment == FEndSegment) {
    Memory = TZqMemoryRefHelper::Slice(segment->AvailableMemory, Position.Index,
                                       FEndIndex - Position.Index);
    // After the last piece Position becomes empty, so the next call returns false.
    Position = {};
    return true;
  }
  Memory = TZqMemoryRefHelper::SliceFrom(segment->Memory, Position.Index);
  if (!segment->Next) throw InvalidOperationException(SZqPipeEndNotReached);
  Position = {segment->Next, 0};
  return true;
}

// Returns the first match, or a position without a segment when there is none. AvailableMemory and
// Memory begin at the same byte, so an index found in one is valid in the other.
TZqSequencePosition TZqReadOnlySequence::PositionOf(uint8_t Value) const {
  if (IsSingleSegment()) {
    int32_t i = TZqMemoryRefHelper::IndexOfRange(FStartSegment->AvailableMemory, FStartIndex,
                                                 FEndIndex - FStartIndex, Value);
    return i < 0 ? TZqSequencePosition{} : TZqSequencePosition{FStartSegment, FStartIndex + i};
  }
  TZqBufferSegment* segment = FStartSegment;
  int32_t from = FStartIndex;
  while (segment) {
    const int32_t to = segment == FEndSegment ? FEndIndex : segment->Memory.Count;
    int32_t i = TZqMemoryRefHelper::IndexOfRange(segment->AvailableMemory, from, to - from, Value);
    if (i >= 0) return {segment, from + i};
    if (segment == FEndSegment) break;
    segment = segment->Next;
    from = 0;
  }
  return {};
}

// Compares absolute offsets, with the end position included. It does not check that the segment is
// part of this chain, so positions must come from the same chain.
bool TZqReadOnlySequence::Contains(TZqSequencePosition Position) const {
  if (!Position.Segment) return false;
  const int64_t abs = Position.Segment->RunningIndex + Position.Index;
  return abs >= AbsStart() && abs <= AbsEnd();
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(int64_t AStart,
                                                                int64_t Count) const {
  if (AStart < 0 || Count < 0) throw ArgumentException(SZqArgStartCount);
  if (IsSingleSegment()) {
    const int64_t length = FEndIndex - FStartIndex;
    if (AStart > length) throw ArgumentException(SZqArgStart);
    if (length - AStart < Count) throw ArgumentException(SZqArgCount);
    const auto from = static_cast<int32_t>(FStartIndex + AStart);
    return std::make_unique<TZqReadOnlySequence>(FStartSegment, from, FStartSegment,
                                                 static_cast<int32_t>(from + Count));
  }
  if (!FStartSegment) throw ArgumentException(SZqArgStartObject);
  // Also catches AStart beyond the length: 15 - 20 is negative and so less than any Count accepted
  // above.
  if (Length() - AStart < Count) throw ArgumentException(SZqArgCount);
  TZqSequencePosition from = Seek(Start(), AStart, false);
  // Seeking the end from the new start avoids walking the first part twice. EndSeek keeps a slice
  // that stops on a segment boundary inside the earlier segment.
  TZqSequencePosition to = Seek(from, Count, true);
  return std::make_unique<TZqReadOnlySequence>(from.Segment, from.Index, to.Segment, to.Index);
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(
    int64_t AStart, TZqSequencePosition EndPosition) const {
  if (AStart < 0) throw ArgumentException(SZqArgStart);
  if (EndPosition.Index < 0) throw ArgumentException(SZqArgEndPos);
  if (!EndPosition.Segment) EndPosition = Start();
  if (!Contains(EndPosition)) throw ArgumentException(SZqPipePositionOutOfRange);
  // The start offset is measured from the start of this sequence, the end position in absolute
  // terms; both are brought to the same base to refuse an end before the start.
  if (EndPosition.Segment->RunningIndex + EndPosition.Index - AbsStart() < AStart)
    throw ArgumentException(SZqArgStart);
  TZqSequencePosition from = Seek(Start(), AStart, false);
  return std::make_unique<TZqReadOnlySequence>(from.Segment, from.Index, EndPosition.Segment,
                                               EndPosition.Index);
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(TZqSequencePosition StartPosition,
                                                                int64_t Count) const {
  if (Count < 0) throw ArgumentException(SZqArgCount);
  if (StartPosition.Index < 0) throw ArgumentException(SZqArgStart);
  if (!StartPosition.Segment) StartPosition = Start();
  if (!Contains(StartPosition)) throw ArgumentException(SZqPipePositionOutOfRange);
  if (AbsEnd() - (StartPosition.Segment->RunningIndex + StartPosition.Index) < Count)
    throw ArgumentException(SZqArgCount);
  TZqSequencePosition to = Seek(StartPosition, Count, true);
  return std::make_unique<TZqReadOnlySequence>(StartPosition.Segment, StartPosition.Index,
                                               to.Segment, to.Index);
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(
    TZqSequencePosition StartPosition, TZqSequencePosition EndPosition) const {
  // Equal positions pass and give an empty slice. Unlike the overloads above, positions without a
  // segment are refused, as Contains returns false for them.
  if (!Contains(StartPosition) || !Contains(EndPosition) ||
      EndPosition.Segment->RunningIndex + EndPosition.Index <
          StartPosition.Segment->RunningIndex + StartPosition.Index)
    throw ArgumentException(SZqPipePositionOutOfRange);
  return std::make_unique<TZqReadOnlySequence>(StartPosition.Segment, StartPosition.Index,
                                               EndPosition.Segment, EndPosition.Index);
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(
    TZqSequencePosition StartPosition) const {
  if (!StartPosition.Segment)
    return std::make_unique<TZqReadOnlySequence>(FStartSegment, FStartIndex, FEndSegment,
                                                 FEndIndex);
  if (!Contains(StartPosition)) throw ArgumentException(SZqPipePositionOutOfRange);
  return std::make_unique<TZqReadOnlySequence>(StartPosition.Segment, StartPosition.Index,
                                               FEndSegment, FEndIndex);
}

std::unique_ptr<TZqReadOnlySequence> TZqReadOnlySequence::Slice(int64_t AStart) const {
  if (AStart < 0) throw ArgumentException(SZqArgStart);
  if (AStart == 0)
    return std::make_unique<TZqReadOnlySequence>(FStartSegment, FStartIndex, FEndSegment,
                                                 FEndIndex);
  // GetPosition throws when AStart lies beyond the end; AStart equal to the length gives an empty
  // sequence.
  TZqSequencePosition from = GetPosition(AStart);
  return std::make_unique<TZqReadOnlySequence>(from.Segment, from.Index, FEndSegment, FEndIndex);
}

void TZqReadOnlySequence::CopyTo(TBytes& Bytes) const {
  // Bytes is sized once for the whole sequence and its old content replaced, so the copies below
  // need no growth or bounds check.
  Bytes.assign(static_cast<size_t>(Length()), 0);
  if (Bytes.empty()) return;
  if (IsSingleSegment()) {
    std::memcpy(Bytes.data(), FStartSegment->AvailableMemory.Ptr() + FStartIndex, Bytes.size());
    return;
  }
  size_t at = 0;
  TZqBufferSegment* segment = FStartSegment;
  int32_t from = FStartIndex;
  for (;;) {
    // The chain must lead to the end segment; running out of segments first would leave the tail
    // of Bytes zero-filled, so it raises.
    if (!segment) throw InvalidOperationException(SZqPipeEndNotReached);
    const int32_t to = segment == FEndSegment ? FEndIndex : segment->Memory.Count;
    const auto n = static_cast<size_t>(to - from);
    if (n) std::memcpy(Bytes.data() + at, segment->AvailableMemory.Ptr() + from, n);
    at += n;
    if (segment == FEndSegment) return;
    segment = segment->Next;
    from = 0;
  }
}

// ---- Read-only stream ----

TZqReadOnlyStream::TZqReadOnlyStream(const TZqReadOnlySequence* Sequence) : FSequence(Sequence) {
  // The stream keeps the pointer and reads through it in Read and Seek, so the sequence and its
  // segments must outlive the stream.
  if (!Sequence) throw ArgumentException(SZqArgReadOnlySequence);
  FSegment = Sequence->Start().Segment;
  FIndex = Sequence->Start().Index;
}

int64_t TZqReadOnlyStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  const TZqBufferSegment* endSegment = FSequence->End().Segment;
  const int32_t endIndex = FSequence->End().Index;
  int64_t done = 0;
  // Fills Buffer across segments and returns fewer bytes only at the end. With segments of 10 and
  // 5 bytes, a first Read of 12 takes 10 and 2 bytes; a second Read of 12 returns 3, a third 0.
  while (done < Count && FSegment) {
    const int32_t limit = FSegment == endSegment ? endIndex : FSegment->Memory.Count;
    const int64_t n = std::min<int64_t>(Count - done, limit - FIndex);
    if (n > 0) {
      std::memcpy(out + done, FSegment->AvailableMemory.Ptr() + FIndex, static_cast<size_t>(n));
      FIndex += static_cast<int32_t>(n);
      done += n;
    }
    // Bytes are left in this segment, so Buffer is full and the position stays here.
    if (FIndex < limit) break;
    if (FSegment == endSegment || !FSegment->Next) break;
    FSegment = FSegment->Next;
    FIndex = 0;
  }
  FPosition += done;
  return done;
}

int64_t TZqReadOnlyStream::Write(const void*, int64_t) { throw Exception(SZqPipeStreamReadOnly); }

void TZqReadOnlyStream::SetSize(int64_t) { throw Exception(SZqPipeStreamReadOnly); }

int64_t TZqReadOnlyStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Negative offsets are refused for each origin: soCurrent only moves forward, soEnd accepts only
  // 0, and going back takes soBeginning.
  if (Offset < 0) throw ArgumentException(SZqArgOffset);
  const int64_t length = FSequence->Length();
  int64_t target = FPosition;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      target = FPosition + Offset;
      break;
    case soEnd:
      target = length + Offset;
      break;
  }
  if (target > length) throw EZqError(TZqErrorCode::sePositionMoreSize);
  if (target != FPosition) {
    // The position is looked up from the start of the sequence, and the fields change only after
    // that succeeded, so a throw leaves the stream where it was.
    TZqSequencePosition p = FSequence->GetPosition(target);
    FSegment = p.Segment;
    FIndex = p.Index;
    FPosition = target;
  }
  return target;
}

}  // namespace tvx
