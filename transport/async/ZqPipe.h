// In-memory byte pipes: the process-wide memory pool, buffer segments and their free-list,
// read-only sequences over a segment chain with a stream over them, and the pipe with its
// reader and writer ends, back-pressure, completion and cancellation.
//
// A pipe keeps its bytes in a chain of segments whose blocks come from the memory pool. The
// writer fills the free window of the writing head and flushes; the reader sees the flushed
// bytes, without a copy, as a sequence from (ReadHead, ReadHeadIndex) to (ReadTail,
// ReadTailIndex) and advances past what it consumed, which releases fully read segments.
// Positions are absolute: a segment's RunningIndex plus an index within it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/CLRClasses.h"
#include "core/QVFunctionsThread.h"
#include "core/RtlStreams.h"
#include "core/RtlSync.h"
#include "transport/async/ZqThread.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

// clang-format off
inline constexpr TResString SZqPipeWritingAfterCompleted{"zqpipe.swritingaftercompleted", "Writing is not allowed after writer was completed"};
inline constexpr TResString SZqPipeReadingAfterCompleted{"zqpipe.sreadingaftercompleted", "Reading is not allowed after reader was completed"};
inline constexpr TResString SZqPipeReadingIsInProgress{"zqpipe.sreadingisinprogress", "Reading is already in progress"};
inline constexpr TResString SZqPipeNoReadingOperationToComplete{"zqpipe.snoreadingoperationtocomplete", "No reading operation to complete"};
inline constexpr TResString SZqPipeInvalidExaminedOrConsumedPosition{"zqpipe.sinvalidexaminedorconsumedposition", "The examined position must be greater than or equal to the consumed position"};
inline constexpr TResString SZqPipeInvalidExaminedPosition{"zqpipe.sinvalidexaminedposition", "The examined position cannot be less than the previously examined position"};
inline constexpr TResString SZqPipeAdvanceToInvalidCursor{"zqpipe.sadvancetoinvalidcursor", "The PipeReader has already advanced past the provided position"};
inline constexpr TResString SZqPipeGetResultBeforeCompleted{"zqpipe.sgetresultbeforecompleted", "Can not GetResult unless awaiter is completed"};
inline constexpr TResString SZqPipeReaderAndWriterHasToBeCompleted{"zqpipe.sreaderandwriterhastobecompleted", "Both reader and writer has to be completed to be able to reset the pipe"};
inline constexpr TResString SZqPipeDestroyed{"zqpipe.spipedestroyed", "The pipe was destroyed while waiting"};
inline constexpr TResString SZqPipeStreamReadOnly{"zqpipe.sstreamreadonly", "The stream is read-only"};
inline constexpr TResString SZqPipeStreamWriteOnly{"zqpipe.sstreamwriteonly", "The stream is write-only"};
inline constexpr TResString SZqPipeEndNotReached{"zqpipe.sendnotreached", "End position was not reached during enumeration"};
inline constexpr TResString SZqPipePositionOutOfRange{"zqpipe.spositionoutofrange", "Position out of range"};
// Argument names that ArgumentException carries.
inline constexpr TResString SZqArgOffset{"zqpipe.argoffset", "Offset"};
inline constexpr TResString SZqArgMemory{"zqpipe.argmemory", "Memory"};
inline constexpr TResString SZqArgDestinationTooShort{"zqpipe.argdestinationtooshort", "Destination too short"};
inline constexpr TResString SZqArgStart{"zqpipe.argstart", "Start"};
inline constexpr TResString SZqArgCount{"zqpipe.argcount", "Count"};
inline constexpr TResString SZqArgStartCount{"zqpipe.argstartcount", "Start, Count"};
inline constexpr TResString SZqArgStartObject{"zqpipe.argstartobject", "StartObject"};
inline constexpr TResString SZqArgEndPos{"zqpipe.argendpos", "EndPos"};
inline constexpr TResString SZqArgSizeHint{"zqpipe.argsizehint", "SizeHint"};
inline constexpr TResString SZqArgEvent{"zqpipe.argevent", "Event"};
inline constexpr TResString SZqArgReadOnlySequence{"zqpipe.argreadonlysequence", "ReadOnlySequence"};
inline constexpr TResString SZqArgPipeWriter{"zqpipe.argpipewriter", "PipeWriter"};
// clang-format on

// ---- Memory ----

// A window of Count bytes at Data + Offset; empty = (null, 0, 0).
struct TZqMemoryRef {
  uint8_t* Data = nullptr;
  int32_t Offset = 0;
  int32_t Count = 0;

  uint8_t* Ptr() const { return Data + Offset; }
};

// A block rented from the memory pool.
struct TZqMemoryPiece {
  uint8_t* Data = nullptr;
  int32_t Size = 0;
};

class TZqMemoryRefHelper {
 public:
  TZqMemoryRefHelper() = delete;
  static int32_t IndexOf(const TZqMemoryRef& Ref, uint8_t Value);
  static int32_t IndexOfRange(const TZqMemoryRef& Ref, int32_t Start, int32_t Count, uint8_t Value);
  // ArgumentException "Offset" when the slice leaves the window.
  static TZqMemoryRef Slice(const TZqMemoryRef& Ref, int32_t Start, int32_t Length);
  static TZqMemoryRef SliceFrom(const TZqMemoryRef& Ref, int32_t Start);
  // Null data: ArgumentException "Memory"; a short destination: "Destination too short".
  static void CopyTo(const TZqMemoryRef& Source, const TZqMemoryRef& Dest);
  static void CopyFromBuffer(const void* Buffer, int32_t Length, const TZqMemoryRef& Dest);
  // The callers keep Start + Count within the window.
  static void CopyToBuffer(const TZqMemoryRef& Ref, int32_t Start, void* Buffer, int32_t Count);
};

// Cached free blocks in four size classes, at most 64 per class, last in first out.
class TZqMemoryPool {
 public:
  static constexpr int32_t cClassSizes[4] = {4096, 16384, 32768, 65536};
  static constexpr int32_t cMaxCachedPerClass = 64;

  TZqMemoryPool() = default;
  // Frees every cached block.
  ~TZqMemoryPool();
  TZqMemoryPool(const TZqMemoryPool&) = delete;
  TZqMemoryPool& operator=(const TZqMemoryPool&) = delete;

  // The smallest class size not below Size; Size itself above 65536.
  static int32_t RoundUpSize(int32_t Size);
  // 0..3 for an exact class size, else -1.
  static int32_t SizeClassOf(int32_t Size);
  TZqMemoryPiece Rent(int32_t Size);
  // Caches the block in its class, or frees it (a foreign size, or the class full).
  void ReturnBlock(uint8_t* Data, int32_t Size);
  int32_t GetCachedCount(int32_t SizeClass) const;

 private:
  mutable std::mutex FLock;
  TZqMemoryPiece FEntries[4][cMaxCachedPerClass] = {};
  int32_t FCounts[4] = {};
};

// The process-wide pool, created on first use.
TZqMemoryPool& GetMemoryPool();
// The pool when it exists, else null (no creation).
TZqMemoryPool* CurrentMemoryPool();
// The library's finalisation of the pool: frees it with its cached blocks.
void FinalizeMemoryPool();

// ---- Segments ----

class TZqBufferSegment {
 public:
  TZqBufferSegment() = default;
  // Gives the block back to the pool (or the heap when no pool exists).
  ~TZqBufferSegment();
  TZqBufferSegment(const TZqBufferSegment&) = delete;
  TZqBufferSegment& operator=(const TZqBufferSegment&) = delete;

  void SetOwnedMemory(TZqMemoryPiece Piece);
  // Gives the block back and empties the segment.
  void ResetMemory();
  // ArgumentException beyond the block.
  void SetEnd(int32_t Value);
  int32_t WritableBytes() const { return AvailableMemory.Count - End; }
  // Links Segment after this one and renumbers the running indexes that follow.
  void SetNext(TZqBufferSegment* Segment);

  static int64_t GetLength(const TZqBufferSegment* StartSegment, int32_t StartIndex,
                           const TZqBufferSegment* EndSegment, int32_t EndIndex) {
    return EndSegment->RunningIndex + EndIndex - (StartSegment->RunningIndex + StartIndex);
  }
  static int64_t GetLengthFrom(int64_t StartPosition, const TZqBufferSegment* EndSegment,
                               int32_t EndIndex) {
    return EndSegment->RunningIndex + EndIndex - StartPosition;
  }

  TZqMemoryRef Memory;           // the first End bytes of the block
  TZqMemoryRef AvailableMemory;  // the whole block
  TZqBufferSegment* Next = nullptr;
  int32_t End = 0;
  int64_t RunningIndex = 0;

 private:
  uint8_t* FBlock = nullptr;
  int32_t FBlockSize = 0;
};

// Free segments; owns those it holds.
class TZqBufferSegmentStack {
 public:
  explicit TZqBufferSegmentStack(int32_t Capacity);
  ~TZqBufferSegmentStack();
  TZqBufferSegmentStack(const TZqBufferSegmentStack&) = delete;
  TZqBufferSegmentStack& operator=(const TZqBufferSegmentStack&) = delete;

  bool TryPop(TZqBufferSegment*& Segment);
  void Push(TZqBufferSegment* Segment);
  int32_t GetCount() const { return FCount; }
  int32_t GetCapacity() const { return static_cast<int32_t>(FItems.size()); }

 private:
  std::vector<TZqBufferSegment*> FItems;
  int32_t FCount = 0;
};

// ---- Sequences ----

struct TZqSequencePosition {
  TZqBufferSegment* Segment = nullptr;
  int32_t Index = 0;

  bool operator==(const TZqSequencePosition&) const = default;
};

// A view from (StartSegment, StartIndex) to (EndSegment, EndIndex); owns no segment.
class TZqReadOnlySequence {
 public:
  // Null segments or negative indexes raise ArgumentException.
  TZqReadOnlySequence(TZqBufferSegment* StartSegment, int32_t StartIndex,
                      TZqBufferSegment* EndSegment, int32_t EndIndex);

  TZqSequencePosition Start() const { return {FStartSegment, FStartIndex}; }
  TZqSequencePosition End() const { return {FEndSegment, FEndIndex}; }
  int64_t Length() const;
  bool IsEmpty() const { return Length() == 0; }
  bool IsSingleSegment() const { return FStartSegment == FEndSegment; }
  // The readable part of the first segment.
  TZqMemoryRef First() const;
  // Offset bytes after the start (or Origin); a boundary falls at index 0 of the next
  // segment. Offset < 0 raises ArgumentException "Offset".
  TZqSequencePosition GetPosition(int64_t Offset) const;
  TZqSequencePosition GetPosition(int64_t Offset, TZqSequencePosition Origin) const;
  // The memory from Position to the end of its segment (or EndIndex); Position moves on and
  // is (null, 0) after the end segment.
  bool TryGet(TZqSequencePosition& Position, TZqMemoryRef& Memory) const;
  // The first byte equal to Value, or (null, 0).
  TZqSequencePosition PositionOf(uint8_t Value) const;

  std::unique_ptr<TZqReadOnlySequence> Slice(int64_t AStart, int64_t Count) const;
  std::unique_ptr<TZqReadOnlySequence> Slice(int64_t AStart, TZqSequencePosition EndPosition) const;
  std::unique_ptr<TZqReadOnlySequence> Slice(TZqSequencePosition StartPosition,
                                             int64_t Count) const;
  std::unique_ptr<TZqReadOnlySequence> Slice(TZqSequencePosition StartPosition,
                                             TZqSequencePosition EndPosition) const;
  std::unique_ptr<TZqReadOnlySequence> Slice(TZqSequencePosition StartPosition) const;
  std::unique_ptr<TZqReadOnlySequence> Slice(int64_t AStart) const;

  void CopyTo(TBytes& Bytes) const;
  static int32_t GetIndex(TZqSequencePosition Position) { return Position.Index; }

 private:
  // EndSeek: an offset on a segment boundary stays at the end of the earlier segment.
  TZqSequencePosition Seek(TZqSequencePosition From, int64_t Offset, bool EndSeek) const;
  int64_t AbsStart() const { return FStartSegment->RunningIndex + FStartIndex; }
  int64_t AbsEnd() const { return FEndSegment->RunningIndex + FEndIndex; }
  bool Contains(TZqSequencePosition Position) const;

  TZqBufferSegment* FStartSegment;
  int32_t FStartIndex;
  TZqBufferSegment* FEndSegment;
  int32_t FEndIndex;
};

// Reads a sequence (not owned) from its start; never past its end, whatever follows in the
// chain.
class TZqReadOnlyStream final : public TStream {
 public:
  // Null raises ArgumentException "ReadOnlySequence".
  explicit TZqReadOnlyStream(const TZqReadOnlySequence* Sequence);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // A target beyond the size raises sePositionMoreSize; a negative offset "Offset".
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return FSequence->Length(); }

 private:
  const TZqReadOnlySequence* FSequence;
  TZqBufferSegment* FSegment;
  int32_t FIndex;
  int64_t FPosition = 0;  // from the sequence start
};

// ---- Pipes ----

struct TZqPipeOptions {
  int32_t MinimumSegmentSize = 4096;
  int64_t PauseWriterThreshold = -1;   // -1: MinimumSegmentSize * 64; 0: never pause
  int64_t ResumeWriterThreshold = -1;  // -1: MinimumSegmentSize * 16
};

struct TZqReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  std::unique_ptr<TZqReadOnlySequence> Buffer;
};

struct TZqFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

class TZqPipe;

class TZqPipeReader {
 public:
  explicit TZqPipeReader(TZqPipe* Pipe) : FPipe(Pipe) {}
  // True with the result when flushed data, a cancel or the writer's completion is there.
  bool TryRead(TZqReadResult& Result);
  // Waits up to Timeout ms (-1: no limit); a time-out raises OperationCanceledException
  // "The reading timed out after <Timeout> milliseconds".
  TZqReadResult Read(int32_t Timeout = -1, TZqCancellationToken* Token = nullptr);
  TZqReadResult GetResult();
  void AdvanceTo(TZqSequencePosition Consumed);
  void AdvanceTo(TZqSequencePosition Consumed, TZqSequencePosition Examined);
  void CancelPendingRead();
  void Complete(std::exception_ptr Error = nullptr);
  void SetReadCallback(TZqMethod Callback);
  void OnWriterCompleted(TZqExceptionMethod Callback);

 private:
  TZqPipe* FPipe;
};

class TZqPipeWriter {
 public:
  explicit TZqPipeWriter(TZqPipe* Pipe) : FPipe(Pipe) {}
  // A free window of at least SizeHint bytes (at least one).
  TZqMemoryRef GetMemory(int32_t SizeHint = 0);
  void Advance(int32_t Count);
  TZqFlushResult Flush(int32_t Timeout = -1, TZqCancellationToken* Token = nullptr);
  TZqFlushResult Write(std::span<const uint8_t> Source, int32_t Timeout = -1,
                       TZqCancellationToken* Token = nullptr);
  TZqFlushResult GetResult();
  void CancelPendingFlush();
  void Complete(std::exception_ptr Error = nullptr);
  void SetFlushCallback(TZqMethod Callback);
  void OnReaderCompleted(TZqExceptionMethod Callback);

 private:
  TZqPipe* FPipe;
};

class TZqPipe {
 public:
  explicit TZqPipe(const TZqPipeOptions& Options = {});
  // Completes the pipe, wakes every waiter (who then fails without touching the pipe) and
  // waits until none is left inside Read or Flush.
  ~TZqPipe();
  TZqPipe(const TZqPipe&) = delete;
  TZqPipe& operator=(const TZqPipe&) = delete;

  TZqPipeReader& Reader() { return FReader; }
  TZqPipeWriter& Writer() { return FWriter; }
  // Only after both ends completed.
  void Reset();

  TZqEventCallMode EventsCallMode = TZqEventCallMode::ecDirectly;

  int32_t GetSegmentPoolCount() const { return FSegmentPool.GetCount(); }
  int64_t GetUnconsumedBytes() const;

  // The wait events and the count of callers inside Read or Flush (internal).
  struct TWaitState;

 private:
  friend class TZqPipeReader;
  friend class TZqPipeWriter;

  enum : uint8_t { cWaiting = 1, cCanceled = 2, cCompleted = 4 };
  enum : uint8_t { cReading = 1, cReadingTentative = 2, cWriting = 4 };

  static bool MustWait(uint8_t State) { return (State & cWaiting) && !(State & cCanceled); }

  TZqMemoryRef GetMemory(int32_t SizeHint);
  void AllocateWriteHeadIfNeeded(int32_t SizeHint);
  TZqBufferSegment* AllocateSegment(int32_t SizeHint);
  void ReturnSegment(TZqBufferSegment* Segment);
  void Advance(int32_t Count);
  void AdvanceCore(int32_t Count);
  bool Commit();
  TZqFlushResult FlushAsync(TZqCancellationToken* Token, bool& MustWaitOut);
  TZqFlushResult WriteAsync(std::span<const uint8_t> Source, TZqCancellationToken* Token,
                            bool& MustWaitOut);
  TZqFlushResult GetFlushResult();
  TZqFlushResult GetFlushAsyncResult();
  TZqFlushResult WaitFlush(TZqFlushResult Result, bool MustWaitOut, int32_t Timeout,
                           TZqCancellationToken* Token);
  void CancelPendingFlush();
  TZqReadResult ReadAsync(TZqCancellationToken* Token, bool& MustWaitOut);
  TZqReadResult GetReadResult();
  TZqReadResult GetReadAsyncResult();
  void CancelPendingRead();
  void AdvanceReader(TZqSequencePosition Consumed, TZqSequencePosition Examined);
  void CompleteWriter(std::exception_ptr Error);
  void CompleteReader(std::exception_ptr Error);
  void CompletePipe();
  void SetReadCallback(TZqMethod Callback);
  void SetFlushCallback(TZqMethod Callback);
  void OnWriterCompleted(TZqExceptionMethod Callback);
  void OnReaderCompleted(TZqExceptionMethod Callback);
  void Schedule(TZqMethod Callback);
  void ScheduleCompletion(TZqExceptionMethod Callback, std::exception_ptr Error);
  void EndRead();
  static void CancelReadProc(void* Data);
  static void CancelFlushProc(void* Data);

  bool FDisposed = false;
  mutable TCriticalSection FLock;
  int32_t FMinimumSegmentSize;
  int64_t FPauseWriterThreshold;
  int64_t FResumeWriterThreshold;
  TZqCancellationToken* FReaderToken = nullptr;
  TZqCancellationToken* FWriterToken = nullptr;
  uint8_t FReaderState = cWaiting;
  uint8_t FWriterState = 0;
  TZqMethod FReaderCallback;
  TZqMethod FWriterCallback;
  std::shared_ptr<TWaitState> FWait;  // the events, shared with the waiters
  TZqExceptionMethod FReaderCompletedCallback;
  TZqExceptionMethod FWriterCompletedCallback;
  std::exception_ptr FReaderException;
  std::exception_ptr FWriterException;
  uint8_t FOperationState = 0;
  TZqPipeReader FReader{this};
  TZqPipeWriter FWriter{this};
  int64_t FUnconsumedBytes = 0;
  int64_t FUnflushedBytes = 0;
  int64_t FLastExaminedIndex = -1;
  TZqBufferSegmentStack FSegmentPool{16};
  TZqBufferSegment* FReadHead = nullptr;
  int32_t FReadHeadIndex = 0;
  TZqBufferSegment* FReadTail = nullptr;
  int32_t FReadTailIndex = 0;
  TZqBufferSegment* FWritingHead = nullptr;
  TZqMemoryRef FWritingHeadMemory;
  int32_t FWritingHeadBytesBuffered = 0;
};

// The reading end of one pipe with the writing end of another; owns its pipe.
class TZqDuplexPipe {
 public:
  TZqDuplexPipe(std::unique_ptr<TZqPipe> Pipe, TZqPipeReader* AInput, TZqPipeWriter* AOutput)
      : FPipe(std::move(Pipe)), Input(AInput), Output(AOutput) {}
  // Two duplex pipes over two new pipes: what one writes to Output the other reads from
  // Input. Each Output is the other's pipe: free both together.
  static std::pair<std::unique_ptr<TZqDuplexPipe>, std::unique_ptr<TZqDuplexPipe>>
  CreateConnectionPair(const TZqPipeOptions& Options);

 private:
  std::unique_ptr<TZqPipe> FPipe;

 public:
  TZqPipeReader* Input;
  TZqPipeWriter* Output;
};

// Writes into a pipe writer without flushing.
class TZqPipeWriterStream final : public TStream {
 public:
  // Null raises ArgumentException "PipeWriter".
  explicit TZqPipeWriterStream(TZqPipeWriter* Writer);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return 0; }

 private:
  TZqPipeWriter* FWriter;
};

}  // namespace tvx
