// The pipe: writer and reader ends, commit and back-pressure, completion, cancellation and
// the waits.
#include <cstring>

#include "transport/async/ZqPipe.h"

namespace tvx {

// The events the two sides wait on, kept apart from the pipe: a waiter woken by the pipe's
// destruction sees Destroyed and leaves without touching the pipe, and the destructor waits
// until no caller is inside Read or Flush.
struct TZqPipe::TWaitState {
  // Set when data is committed, a read is cancelled, the writer completes or the pipe dies; reset
  // once the reader has examined all there is.
  TEvent ReaderEvent{true, false};
  // Reset when a commit crosses the pause threshold; set again when the reader catches up,
  // completes, or the flush is cancelled.
  TEvent WriterEvent{true, true};
  std::mutex Lock;
  std::condition_variable Left;
  // Counts the live TPipeUser objects. Like Destroyed, it is read and written under Lock.
  int32_t Users = 0;
  bool Destroyed = false;
};

namespace {

// One caller inside Read or Flush.
class TPipeUser {
 public:
  template <typename TState>
  explicit TPipeUser(const std::shared_ptr<TState>& State) : FState(State) {
    // The test and the count share one lock, so the destructor either sees this caller and waits
    // for it, or has already set Destroyed and the caller is turned away.
    std::lock_guard<std::mutex> guard(State->Lock);
    if (State->Destroyed) throw InvalidOperationException(SZqPipeDestroyed);
    ++State->Users;
  }
  ~TPipeUser() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    // The last caller to leave wakes the destructor. FState keeps the wait state alive through
    // this call, even if the pipe has dropped its own reference.
    if (--FState->Users == 0) FState->Left.notify_all();
  }
  TPipeUser(const TPipeUser&) = delete;
  TPipeUser& operator=(const TPipeUser&) = delete;

  bool Destroyed() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Destroyed;
  }

 private:
  std::shared_ptr<TZqPipe::TWaitState> FState;
};

// A negative timeout waits without limit; zero only polls.
uint32_t WaitTime(int32_t Timeout) {
  return Timeout < 0 ? INFINITE : static_cast<uint32_t>(Timeout);
}

}  // namespace

// Both thresholds are derived from FMinimumSegmentSize, so that member must be initialised before
// them. With the default of 4096 the writer pauses at 262144 bytes and resumes below 65536.
TZqPipe::TZqPipe(const TZqPipeOptions& Options)
    : FMinimumSegmentSize(Options.MinimumSegmentSize > 0 ? Options.MinimumSegmentSize : 4096),
      FPauseWriterThreshold(Options.PauseWriterThreshold == -1 ? int64_t{FMinimumSegmentSize} * 64
                                                               : Options.PauseWriterThreshold),
      FResumeWriterThreshold(Options.ResumeWriterThreshold == -1 ? int64_t{FMinimumSegmentSize} * 16
                                                                 : Options.ResumeWriterThreshold),
      FWait(std::make_shared<TWaitState>()) {}

// Frees the segments, then marks the wait state destroyed before setting the events, so that a
// woken waiter finds the mark. The final wait releases the lock while it blocks, which lets the
// waiters leave.
TZqPipe::~TZqPipe() {
  CompletePipe();
  std::unique_lock<std::mutex> lock(FWait->Lock);
  FWait->Destroyed = true;
  FWait->ReaderEvent.SetEvent();
  FWait->WriterEvent.SetEvent();
  FWait->Left.wait(lock, [this] { return FWait->Users == 0; });
}

int64_t TZqPipe::GetUnconsumedBytes() const {
  TCriticalSectionGuard guard(FLock);
  return FUnconsumedBytes;
}

// ---- Callbacks ----

void TZqPipe::Schedule(TZqMethod Callback) {
  // An empty callback is ignored, so callers can pass on whatever they took from a slot without
  // testing it.
  if (!Callback) return;
  // In direct mode the callback runs on the calling thread. The pipe's methods call Schedule after
  // leaving their locked block, so a callback may call back into the pipe.
  if (EventsCallMode == TZqEventCallMode::ecDirectly) {
    Callback();
    return;
  }
  if (EventsCallMode == TZqEventCallMode::ecAsynchronous) StartAsyncEventProcessor();
  PostEvent(std::make_unique<TZqExecMethodAsyncEvent>(this, Callback), EventsCallMode);
}

void TZqPipe::ScheduleCompletion(TZqExceptionMethod Callback, std::exception_ptr Error) {
  if (!Callback) return;
  if (EventsCallMode == TZqEventCallMode::ecDirectly) {
    Callback(Error);
    return;
  }
  if (EventsCallMode == TZqEventCallMode::ecAsynchronous) StartAsyncEventProcessor();
  PostEvent(std::make_unique<TZqExecWithExceptionAsyncEvent>(this, Callback, Error),
            EventsCallMode);
}

// ---- Writer ----

TZqMemoryRef TZqPipe::GetMemory(int32_t SizeHint) {
  TCriticalSectionGuard guard(FLock);
  // The state is tested under the same lock that CompleteWriter takes, so no memory is handed out
  // once completion is recorded.
  if (FWriterState & cCompleted) throw InvalidOperationException(SZqPipeWritingAfterCompleted);
  if (SizeHint < 0) throw ArgumentException(SZqArgSizeHint);
  AllocateWriteHeadIfNeeded(SizeHint);
  return FWritingHeadMemory;
}

void TZqPipe::AllocateWriteHeadIfNeeded(int32_t SizeHint) {
  // GetMemory already holds FLock when it calls this, so the lock has to be re-entrant.
  TCriticalSectionGuard guard(FLock);
  // Keeps the current window if a write is open and it is large enough. A hint of 0 still demands
  // at least one free byte, which the copy loops need to make progress.
  if ((FOperationState & cWriting) && FWritingHeadMemory.Count > 0 &&
      FWritingHeadMemory.Count >= SizeHint)
    return;
  FOperationState |= cWriting;
  if (FWritingHead) {
    if (FWritingHeadMemory.Count == 0 || FWritingHeadMemory.Count < SizeHint) {
      if (FWritingHeadBytesBuffered > 0) {
        // FWritingHeadBytesBuffered counts bytes of the current head only. They have to be added
        // to its End before the head moves on, or the counter would be charged to the new segment.
        FWritingHead->SetEnd(FWritingHead->End + FWritingHeadBytesBuffered);
        FWritingHeadBytesBuffered = 0;
      }
      TZqBufferSegment* segment = AllocateSegment(SizeHint);
      FWritingHead->SetNext(segment);
      FWritingHead = segment;
    }
  } else {
    TZqBufferSegment* segment = AllocateSegment(SizeHint);
    // The first segment serves as read head, read tail and writing head at once.
    FWritingHead = FReadHead = FReadTail = segment;
    FReadHeadIndex = FReadTailIndex = 0;
    // Any value from 0 up turns on the accounting of examined bytes in AdvanceReader; -1 turns it
    // off.
    FLastExaminedIndex = 0;
  }
}

// Besides returning a segment, this points FWritingHeadMemory at its free space, so callers must
// have settled the bytes buffered in the old head first.
TZqBufferSegment* TZqPipe::AllocateSegment(int32_t SizeHint) {
  TZqBufferSegment* segment = nullptr;
  if (!FSegmentPool.TryPop(segment)) segment = new TZqBufferSegment;
  // Frees the segment if renting its memory throws.
  std::unique_ptr<TZqBufferSegment> owner(segment);
  owner->SetOwnedMemory(GetMemoryPool().Rent(std::max(SizeHint, FMinimumSegmentSize)));
  FWritingHeadMemory = owner->AvailableMemory;
  return owner.release();
}

void TZqPipe::ReturnSegment(TZqBufferSegment* Segment) {
  // Guards against recycling a segment that the pipe still points to; AdvanceReader therefore
  // moves its pointers before returning segments.
  if (Segment == FReadHead || Segment == FReadTail || Segment == FWritingHead)
    throw EAssertionFailed("ZqPipe", "A segment in use cannot be returned");
  // The pool keeps at most 256 segments; further ones are deleted.
  if (FSegmentPool.GetCount() >= 256)
    delete Segment;
  else
    FSegmentPool.Push(Segment);
}

void TZqPipe::Advance(int32_t Count) {
  TCriticalSectionGuard guard(FLock);
  // The count may not exceed what is left of the window from GetMemory. Several calls may share
  // one window, as each shortens it.
  if (Count < 0 || Count > FWritingHeadMemory.Count) throw ArgumentException(SZqArgCount);
  AdvanceCore(Count);
}

void TZqPipe::AdvanceCore(int32_t Count) {
  // Two counters move together: FUnflushedBytes spans all segments since the last commit,
  // FWritingHeadBytesBuffered only the current one. After Advance(100), a window of 4096 bytes has
  // 3996 left.
  FUnflushedBytes += Count;
  FWritingHeadBytesBuffered += Count;
  FWritingHeadMemory = TZqMemoryRefHelper::SliceFrom(FWritingHeadMemory, Count);
}

// Makes the written bytes visible to the reader by moving the read tail up to the writing head.
// Callers hold FLock. It returns false when nothing was written, and the reader is then not woken.
bool TZqPipe::Commit() {
  FOperationState &= static_cast<uint8_t>(~cWriting);
  if (FUnflushedBytes == 0) return false;
  FWritingHead->SetEnd(FWritingHead->End + FWritingHeadBytesBuffered);
  FReadTail = FWritingHead;
  FReadTailIndex = FWritingHead->End;
  const int64_t old = FUnconsumedBytes;
  FUnconsumedBytes += FUnflushedBytes;
  // Pauses the writer only on the commit that crosses the threshold: with 262144, going from
  // 260000 to 264096 does so. A threshold of 0 switches pausing off, and a completed reader would
  // never free a paused writer.
  if (FPauseWriterThreshold > 0 && old < FPauseWriterThreshold &&
      FPauseWriterThreshold <= FUnconsumedBytes && !(FReaderState & cCompleted)) {
    FWriterState |= cWaiting;
    FWait->WriterEvent.ResetEvent();
  }
  FUnflushedBytes = 0;
  FWritingHeadBytesBuffered = 0;
  FReaderState &= static_cast<uint8_t>(~cWaiting);
  FWait->ReaderEvent.SetEvent();
  return true;
}

TZqFlushResult TZqPipe::FlushAsync(TZqCancellationToken* Token, bool& MustWaitOut) {
  TZqMethod wake;
  TZqFlushResult result;
  {
    TCriticalSectionGuard guard(FLock);
    if (Commit()) {
      // The callback is taken out of its slot under the lock, so it fires once for each
      // registration.
      wake = FReaderCallback;
      FReaderCallback = {};
    }
    if (Token) Token->ThrowIfCancellationRequested();
    // When this is true the returned result is empty, and the real one comes from
    // GetFlushAsyncResult after the wait.
    MustWaitOut = MustWait(FWriterState);
    if (!MustWaitOut) {
      result = GetFlushResult();
    } else if (Token) {
      FWriterToken = Token;
      Token->Register(&CancelFlushProc, this);
    }
  }
  Schedule(wake);
  return result;
}

TZqFlushResult TZqPipe::WriteAsync(std::span<const uint8_t> Source, TZqCancellationToken* Token,
                                   bool& MustWaitOut) {
  {
    TCriticalSectionGuard guard(FLock);
    if (FWriterState & cCompleted) throw InvalidOperationException(SZqPipeWritingAfterCompleted);
  }
  // Makes sure the loop below starts with a window of at least one byte.
  AllocateWriteHeadIfNeeded(0);
  {
    TCriticalSectionGuard guard(FLock);
    const uint8_t* from = Source.data();
    size_t rest = Source.size();
    while (rest > 0) {
      const auto n = std::min<size_t>(rest, static_cast<size_t>(FWritingHeadMemory.Count));
      std::memcpy(FWritingHeadMemory.Ptr(), from, n);
      AdvanceCore(static_cast<int32_t>(n));
      from += n;
      rest -= n;
      // A new segment is taken only while bytes remain. With windows of 4096 bytes, 10000 bytes
      // are split into 4096, 4096 and 1808. A write that just fills the window leaves it empty for
      // the next AllocateWriteHeadIfNeeded to replace.
      if (rest > 0) {
        FWritingHead->SetEnd(FWritingHead->End + FWritingHeadBytesBuffered);
        FWritingHeadBytesBuffered = 0;
        TZqBufferSegment* segment = AllocateSegment(0);
        FWritingHead->SetNext(segment);
        FWritingHead = segment;
      }
    }
  }
  // The whole source is committed at once, so the pause threshold is tested after the copy and a
  // single large write may go well past it.
  return FlushAsync(Token, MustWaitOut);
}

TZqFlushResult TZqPipe::GetFlushResult() {
  TZqFlushResult result;
  result.IsCanceled = (FWriterState & cCanceled) != 0;
  // A cancellation is reported by one result only.
  FWriterState &= static_cast<uint8_t>(~cCanceled);
  result.IsCompleted = (FReaderState & cCompleted) != 0;
  if (result.IsCompleted && FReaderException) {
    // The reader's error is moved out before it is thrown, so the writer meets it once; later
    // results just report completion. The caller must hold FLock.
    std::exception_ptr e = std::move(FReaderException);
    FReaderException = nullptr;
    std::rethrow_exception(e);
  }
  return result;
}

TZqFlushResult TZqPipe::GetFlushAsyncResult() {
  TZqCancellationToken* token;
  TZqFlushResult result;
  {
    TCriticalSectionGuard guard(FLock);
    if (MustWait(FWriterState)) throw InvalidOperationException(SZqPipeGetResultBeforeCompleted);
    // Takes the token out of the pipe, so this call alone unregisters it.
    token = FWriterToken;
    FWriterToken = nullptr;
    result = GetFlushResult();
  }
  if (token) {
    // Runs after FLock is released, because the token's callback takes that lock itself.
    token->Unregister(&CancelFlushProc, this);
    // A cancellation that came through the token surfaces as an exception, while
    // CancelPendingFlush alone shows up as IsCanceled.
    token->ThrowIfCancellationRequested();
  }
  return result;
}

TZqFlushResult TZqPipe::WaitFlush(TZqFlushResult Result, bool MustWaitOut, int32_t Timeout,
                                  TZqCancellationToken* Token) {
  if (!MustWaitOut) return Result;
  // The local reference keeps the events alive if the pipe is destroyed during the wait.
  std::shared_ptr<TWaitState> wait = FWait;
  TPipeUser user(wait);
  const bool signalled = wait->WriterEvent.WaitFor(WaitTime(Timeout)) == wrSignaled;
  // From here on no member may be touched if the pipe is gone. Unregister gets this only as the
  // key under which the callback was registered.
  if (user.Destroyed()) {
    if (Token) Token->Unregister(&CancelFlushProc, this);
    throw InvalidOperationException(SZqPipeDestroyed);
  }
  // A timeout ends only the wait. The bytes were committed before it began, so the caller must not
  // write them again.
  if (!signalled) {
    {
      TCriticalSectionGuard guard(FLock);
      FWriterToken = nullptr;
    }
    if (Token) Token->Unregister(&CancelFlushProc, this);
    throw OperationCanceledException(SZqWritingTimedOut, {Timeout});
  }
  return GetFlushAsyncResult();
}

void TZqPipe::CancelPendingFlush() {
  TZqMethod callback;
  {
    TCriticalSectionGuard guard(FLock);
    // Cancels the wait, not the data: committed bytes stay in the pipe. With no flush pending, the
    // flag remains for the next flush result.
    FWriterState |= cCanceled;
    FWait->WriterEvent.SetEvent();
    callback = FWriterCallback;
    FWriterCallback = {};
  }
  Schedule(callback);
}

// The token calls back with the pipe pointer given to Register, so the registration has to be
// removed before the pipe goes away.
void TZqPipe::CancelFlushProc(void* Data) { static_cast<TZqPipe*>(Data)->CancelPendingFlush(); }
void TZqPipe::CancelReadProc(void* Data) { static_cast<TZqPipe*>(Data)->CancelPendingRead(); }

// ---- Reader ----

TZqReadResult TZqPipe::ReadAsync(TZqCancellationToken* Token, bool& MustWaitOut) {
  if (Token) Token->ThrowIfCancellationRequested();
  TCriticalSectionGuard guard(FLock);
  if (FReaderState & cCompleted) throw InvalidOperationException(SZqPipeReadingAfterCompleted);
  MustWaitOut = MustWait(FReaderState);
  if (MustWaitOut) {
    // The token is remembered so that GetReadAsyncResult can unregister it once the wait is over.
    if (Token) {
      FReaderToken = Token;
      Token->Register(&CancelReadProc, this);
    }
    return {};
  }
  return GetReadResult();
}

TZqReadResult TZqPipe::GetReadResult() {
  TZqReadResult result;
  result.IsCanceled = (FReaderState & cCanceled) != 0;
  FReaderState &= static_cast<uint8_t>(~cCanceled);
  result.IsCompleted = (FWriterState & cCompleted) != 0;
  if (result.IsCompleted && FWriterException) {
    // The writer's error is cleared before it is thrown, so the reader meets it once.
    std::exception_ptr e = std::move(FWriterException);
    FWriterException = nullptr;
    std::rethrow_exception(e);
  }
  // Without a read head, because nothing was written yet or all segments were released, the result
  // carries no buffer.
  if (FReadHead)
    result.Buffer =
        std::make_unique<TZqReadOnlySequence>(FReadHead, FReadHeadIndex, FReadTail, FReadTailIndex);
  // A cancelled result opens only a tentative read, which does not block a following read. A
  // normal result opens a full one, and the next normal read throws until AdvanceReader or
  // CompleteReader closes it.
  if (result.IsCanceled) {
    FOperationState |= cReadingTentative;
  } else {
    if (FOperationState & cReading) throw InvalidOperationException(SZqPipeReadingIsInProgress);
    FOperationState |= cReading;
  }
  return result;
}

TZqReadResult TZqPipe::GetReadAsyncResult() {
  TZqCancellationToken* token;
  TZqReadResult result;
  {
    TCriticalSectionGuard guard(FLock);
    // Asking for the result while the reader still has to wait is an error; this method does not
    // block.
    if (MustWait(FReaderState)) throw InvalidOperationException(SZqPipeGetResultBeforeCompleted);
    token = FReaderToken;
    FReaderToken = nullptr;
    result = GetReadResult();
  }
  if (token) {
    token->Unregister(&CancelReadProc, this);
    if (token->IsCancellationRequested()) {
      // The read the cancelled result started ends here.
      TCriticalSectionGuard guard(FLock);
      FOperationState &= static_cast<uint8_t>(~(cReading | cReadingTentative));
    }
    token->ThrowIfCancellationRequested();
  }
  return result;
}

void TZqPipe::CancelPendingRead() {
  TZqMethod callback;
  {
    TCriticalSectionGuard guard(FLock);
    // The next read result reports the cancellation and clears the flag. Buffered data is left
    // alone.
    FReaderState |= cCanceled;
    FWait->ReaderEvent.SetEvent();
    callback = FReaderCallback;
    FReaderCallback = {};
  }
  Schedule(callback);
}

void TZqPipe::EndRead() {
  // Accepts a full or a tentative read and clears both, so each AdvanceReader needs a read result
  // before it.
  if (!(FOperationState & (cReading | cReadingTentative)))
    throw InvalidOperationException(SZqPipeNoReadingOperationToComplete);
  FOperationState &= static_cast<uint8_t>(~(cReading | cReadingTentative));
}

void TZqPipe::AdvanceReader(TZqSequencePosition Consumed, TZqSequencePosition Examined) {
  // RunningIndex + Index gives a position in the stream that can be compared across segments.
  // Examined may not lie before Consumed.
  if (Consumed.Segment && Examined.Segment &&
      Examined.Segment->RunningIndex + Examined.Index <
          Consumed.Segment->RunningIndex + Consumed.Index)
    throw InvalidOperationException(SZqPipeInvalidExaminedOrConsumedPosition);
  TZqMethod resume;
  {
    TCriticalSectionGuard guard(FLock);
    if (FReaderState & cCompleted) throw InvalidOperationException(SZqPipeReadingAfterCompleted);
    // Worked out first, since the code below may move FReadTail and FReadTailIndex.
    const bool examinedAll = Examined.Segment == FReadTail && Examined.Index == FReadTailIndex;
    if (Examined.Segment && FLastExaminedIndex >= 0) {
      const int64_t absolute = Examined.Segment->RunningIndex + Examined.Index;
      // Back-pressure follows examined bytes, not consumed ones. If the last examined position was
      // 100 and the new one is 250, delta is 150 and 400 outstanding bytes become 250. Going
      // backwards or past the committed data is refused.
      const int64_t delta = absolute - FLastExaminedIndex;
      if (delta < 0 || delta > FUnconsumedBytes)
        throw InvalidOperationException(SZqPipeInvalidExaminedPosition);
      const int64_t old = FUnconsumedBytes;
      FUnconsumedBytes -= delta;
      FLastExaminedIndex = absolute;
      // Resumes the writer only on the call that drops below the threshold: with 65536, going from
      // 70000 to 61808 does so. The gap to the pause threshold keeps the writer from stopping and
      // starting on small reads.
      if (old >= FResumeWriterThreshold && FResumeWriterThreshold > FUnconsumedBytes) {
        FWriterState &= static_cast<uint8_t>(~cWaiting);
        FWait->WriterEvent.SetEvent();
        resume = FWriterCallback;
        FWriterCallback = {};
      }
    }
    TZqBufferSegment* returnStart = nullptr;
    TZqBufferSegment* returnEnd = nullptr;
    if (Consumed.Segment) {
      if (!FReadHead) throw InvalidOperationException(SZqPipeAdvanceToInvalidCursor);
      // Segments from returnStart up to, but not including, returnEnd are given back at the end.
      returnStart = FReadHead;
      returnEnd = Consumed.Segment;
      // Moves the head past a fully consumed segment and shifts returnEnd with it, so this segment
      // is given back too. If it was also the tail, the tail moves along with index 0.
      auto moveOn = [&] {
        TZqBufferSegment* next = returnEnd->Next;
        if (FReadTail == returnEnd) {
          FReadTail = next;
          FReadTailIndex = 0;
        }
        FReadHead = next;
        FReadHeadIndex = 0;
        returnEnd = next;
      };
      if (Consumed.Index == returnEnd->End) {
        // The writer has already left this segment, so nothing more can be added to it.
        if (FWritingHead != returnEnd) {
          // The writer is on a later segment, so the next segment becomes the read head.
          moveOn();
        } else if (FWritingHeadBytesBuffered > 0) {
          // The writer has bytes here that are not committed yet, so the segment stays and only
          // the read position moves.
          FReadHead = Consumed.Segment;
          FReadHeadIndex = Consumed.Index;
        } else if (FOperationState & cWriting) {
          // The writer holds memory of this segment but has advanced nothing yet, so it must stay.
          // Positions are rebased to the segment's start: RunningIndex becomes 0 and the last
          // examined position becomes the index within it.
          FLastExaminedIndex = FReadTailIndex;
          FWritingHead->RunningIndex = 0;
          FReadHead = Consumed.Segment;
          FReadHeadIndex = Consumed.Index;
        } else {
          // Nobody uses the segment now, so the pipe becomes empty and the next write starts a new
          // chain. FWritingHead is cleared first because ReturnSegment refuses a segment it still
          // points to.
          FWritingHead = nullptr;
          FWritingHeadMemory = {};
          moveOn();
        }
      } else {
        FReadHead = Consumed.Segment;
        FReadHeadIndex = Consumed.Index;
      }
    }
    // Having examined everything, the reader waits for new data even if it left bytes unconsumed;
    // otherwise it would get the same bytes again at once. After completion no more data comes, so
    // it must not wait.
    if (examinedAll && !(FWriterState & cCompleted)) {
      FReaderState |= cWaiting;
      FWait->ReaderEvent.ResetEvent();
    }
    for (TZqBufferSegment* s = returnStart; s && s != returnEnd;) {
      // The link is read before the segment is reset and handed to the pool, where it may be
      // reused or deleted.
      TZqBufferSegment* next = s->Next;
      s->ResetMemory();
      ReturnSegment(s);
      s = next;
    }
    EndRead();
  }
  Schedule(resume);
}

// ---- Completion ----

void TZqPipe::CompleteWriter(std::exception_ptr Error) {
  bool readerDone;
  {
    TCriticalSectionGuard guard(FLock);
    // Bytes written but not flushed are committed here, so the reader still gets them.
    Commit();
    FWriterException = Error;
    FWriterState |= cCompleted;
    FReaderState &= static_cast<uint8_t>(~cWaiting);
    FWait->ReaderEvent.SetEvent();
    readerDone = (FReaderState & cCompleted) != 0;
  }
  // Whichever side completes last releases the segments; until then the reader can go on reading
  // what is buffered.
  if (readerDone) CompletePipe();
  TZqExceptionMethod completed;
  std::exception_ptr error;
  TZqMethod readerCallback;
  {
    TCriticalSectionGuard guard(FLock);
    completed = FWriterCompletedCallback;
    FWriterCompletedCallback = {};
    // A registered callback takes over the error, and reads no longer throw it. Without a callback
    // it stays for GetReadResult.
    if (completed) {
      error = FWriterException;
      FWriterException = nullptr;
    }
    readerCallback = FReaderCallback;
    FReaderCallback = {};
  }
  ScheduleCompletion(completed, error);
  Schedule(readerCallback);
}

void TZqPipe::CompleteReader(std::exception_ptr Error) {
  bool writerDone;
  {
    TCriticalSectionGuard guard(FLock);
    // A reader may complete in the middle of a read; the open read is closed for it.
    if (FOperationState & cReading) EndRead();
    FReaderException = Error;
    FReaderState |= cCompleted;
    // Nobody will consume any more, so a paused writer is released and learns of the completion
    // from its flush result.
    FWriterState &= static_cast<uint8_t>(~cWaiting);
    FWait->WriterEvent.SetEvent();
    writerDone = (FWriterState & cCompleted) != 0;
  }
  if (writerDone) CompletePipe();
  TZqExceptionMethod completed;
  std::exception_ptr error;
  TZqMethod writerCallback;
  {
    TCriticalSectionGuard guard(FLock);
    completed = FReaderCompletedCallback;
    FReaderCompletedCallback = {};
    // As in CompleteWriter, the error goes either to the callback or to the next flush result, not
    // to both.
    if (completed) {
      error = FReaderException;
      FReaderException = nullptr;
    }
    writerCallback = FWriterCallback;
    FWriterCallback = {};
  }
  ScheduleCompletion(completed, error);
  Schedule(writerCallback);
}

void TZqPipe::CompletePipe() {
  TCriticalSectionGuard guard(FLock);
  // Makes a second call harmless, as when the destructor runs after both sides have completed.
  if (FDisposed) return;
  FDisposed = true;
  TZqBufferSegment* segment = FReadHead ? FReadHead : FReadTail ? FReadTail : FWritingHead;
  // Tracks whether the walk meets the tail and the writing head. One that the chain does not reach
  // is deleted separately, and a null pointer counts as met.
  bool tailSeen = !FReadTail, headSeen = !FWritingHead;
  while (segment) {
    TZqBufferSegment* next = segment->Next;
    tailSeen = tailSeen || segment == FReadTail;
    headSeen = headSeen || segment == FWritingHead;
    segment->ResetMemory();
    delete segment;
    segment = next;
  }
  if (!tailSeen) delete FReadTail;
  // Tail and writing head may be the same segment, which must not be deleted twice.
  if (!headSeen && FWritingHead != FReadTail) delete FWritingHead;
  FReadHead = FReadTail = FWritingHead = nullptr;
  FWritingHeadMemory = {};
  FLastExaminedIndex = -1;
}

void TZqPipe::Reset() {
  TCriticalSectionGuard guard(FLock);
  // FDisposed is set once both sides have completed, so a pipe still in use cannot be reset.
  if (!FDisposed) throw InvalidOperationException(SZqPipeReaderAndWriterHasToBeCompleted);
  FDisposed = false;
  FReaderException = nullptr;
  FWriterException = nullptr;
  FUnconsumedBytes = FUnflushedBytes = 0;
  FWritingHeadBytesBuffered = 0;
  // An empty pipe has nothing to read but room to write, so the reader starts out waiting and the
  // writer does not. Each event has to match the state beside it.
  FReaderState = cWaiting;
  FWait->ReaderEvent.ResetEvent();
  FWriterState = 0;
  FWait->WriterEvent.SetEvent();
  FReaderCallback = {};
  FWriterCallback = {};
  FOperationState = 0;
  FReadHeadIndex = FReadTailIndex = 0;
  FLastExaminedIndex = -1;
}

// ---- Callback registration ----

void TZqPipe::SetReadCallback(TZqMethod Callback) {
  {
    TCriticalSectionGuard guard(FLock);
    // The test and the store share one lock, so a commit cannot slip in between and leave the
    // callback unfired. If a result is ready, the callback is scheduled at once. There is one
    // slot, and a later callback replaces an earlier one.
    if (MustWait(FReaderState)) {
      FReaderCallback = Callback;
      return;
    }
  }
  Schedule(Callback);
}

void TZqPipe::SetFlushCallback(TZqMethod Callback) {
  {
    TCriticalSectionGuard guard(FLock);
    // Stored only while the writer is paused; the reader catching up, a cancellation or completion
    // then takes it and fires it.
    if (MustWait(FWriterState)) {
      FWriterCallback = Callback;
      return;
    }
  }
  Schedule(Callback);
}

void TZqPipe::OnWriterCompleted(TZqExceptionMethod Callback) {
  if (!Callback) throw ArgumentException(SZqArgEvent);
  {
    TCriticalSectionGuard guard(FLock);
    // Before completion the callback waits in its slot for CompleteWriter. After it, the callback
    // runs at once on the calling thread, bypassing Schedule.
    if (!(FWriterState & cCompleted)) {
      FWriterCompletedCallback = Callback;
      return;
    }
  }
  Callback(nullptr);
}

void TZqPipe::OnReaderCompleted(TZqExceptionMethod Callback) {
  if (!Callback) throw ArgumentException(SZqArgEvent);
  {
    TCriticalSectionGuard guard(FLock);
    // The same rule as in OnWriterCompleted, with CompleteReader emptying the slot.
    if (!(FReaderState & cCompleted)) {
      FReaderCompletedCallback = Callback;
      return;
    }
  }
  Callback(nullptr);
}

// ---- Ends ----

bool TZqPipeReader::TryRead(TZqReadResult& Result) {
  bool mustWait;
  // Without a token nothing is registered, so giving up when no data is ready leaves nothing to
  // undo. A true return opens a read that AdvanceTo must close.
  TZqReadResult r = FPipe->ReadAsync(nullptr, mustWait);
  if (mustWait) {
    Result = {};
    return false;
  }
  Result = std::move(r);
  return true;
}

TZqReadResult TZqPipeReader::Read(int32_t Timeout, TZqCancellationToken* Token) {
  // The wait state is copied and the caller counted before the pipe is used, so the destructor
  // cannot finish while this call is inside.
  std::shared_ptr<TZqPipe::TWaitState> wait = FPipe->FWait;
  TPipeUser user(wait);
  bool mustWait;
  TZqReadResult result = FPipe->ReadAsync(Token, mustWait);
  if (!mustWait) return result;
  const bool signalled = wait->ReaderEvent.WaitFor(WaitTime(Timeout)) == wrSignaled;
  // After destruction FPipe may serve only as the key for Unregister; it must not be followed.
  if (user.Destroyed()) {
    if (Token) Token->Unregister(&TZqPipe::CancelReadProc, FPipe);
    throw InvalidOperationException(SZqPipeDestroyed);
  }
  // No read was opened, so after a timeout the caller may simply call Read again. The token is
  // dropped first, so it cannot cancel a later read.
  if (!signalled) {
    {
      TCriticalSectionGuard guard(FPipe->FLock);
      FPipe->FReaderToken = nullptr;
    }
    if (Token) Token->Unregister(&TZqPipe::CancelReadProc, FPipe);
    throw OperationCanceledException(SZqReadingTimedOut, {Timeout});
  }
  return FPipe->GetReadAsyncResult();
}

TZqReadResult TZqPipeReader::GetResult() { return FPipe->GetReadAsyncResult(); }
void TZqPipeReader::AdvanceTo(TZqSequencePosition Consumed) {
  // Counts only the consumed part as examined, so if bytes are left over the next read returns
  // them without waiting.
  FPipe->AdvanceReader(Consumed, Consumed);
}
void TZqPipeReader::AdvanceTo(TZqSequencePosition Consumed, TZqSequencePosition Examined) {
  // To wait for more data while keeping a partial message, pass its start as Consumed and the end
  // of the buffer as Examined.
  FPipe->AdvanceReader(Consumed, Examined);
}
void TZqPipeReader::CancelPendingRead() { FPipe->CancelPendingRead(); }
void TZqPipeReader::Complete(std::exception_ptr Error) { FPipe->CompleteReader(std::move(Error)); }
void TZqPipeReader::SetReadCallback(TZqMethod Callback) { FPipe->SetReadCallback(Callback); }
void TZqPipeReader::OnWriterCompleted(TZqExceptionMethod Callback) {
  FPipe->OnWriterCompleted(Callback);
}

TZqMemoryRef TZqPipeWriter::GetMemory(int32_t SizeHint) { return FPipe->GetMemory(SizeHint); }
void TZqPipeWriter::Advance(int32_t Count) { FPipe->Advance(Count); }

TZqFlushResult TZqPipeWriter::Flush(int32_t Timeout, TZqCancellationToken* Token) {
  bool mustWait;
  // The bytes are committed before any waiting, so Timeout limits only the wait for the reader to
  // catch up.
  TZqFlushResult result = FPipe->FlushAsync(Token, mustWait);
  return FPipe->WaitFlush(result, mustWait, Timeout, Token);
}

TZqFlushResult TZqPipeWriter::Write(std::span<const uint8_t> Source, int32_t Timeout,
                                    TZqCancellationToken* Token) {
  bool mustWait;
  TZqFlushResult result = FPipe->WriteAsync(Source, Token, mustWait);
  return FPipe->WaitFlush(result, mustWait, Timeout, Token);
}

TZqFlushResult TZqPipeWriter::GetResult() { return FPipe->GetFlushAsyncResult(); }
void TZqPipeWriter::CancelPendingFlush() { FPipe->CancelPendingFlush(); }
void TZqPipeWriter::Complete(std::exception_ptr Error) { FPipe->CompleteWriter(std::move(Error)); }
void TZqPipeWriter::SetFlushCallback(TZqMethod Callback) { FPipe->SetFlushCallback(Callback); }
void TZqPipeWriter::OnReaderCompleted(TZqExceptionMethod Callback) {
  FPipe->OnReaderCompleted(Callback);
}

// ---- Duplex pipes and the writer stream ----

std::pair<std::unique_ptr<TZqDuplexPipe>, std::unique_ptr<TZqDuplexPipe>>
TZqDuplexPipe::CreateConnectionPair(const TZqPipeOptions& Options) {
  auto p1 = std::make_unique<TZqPipe>(Options);
  auto p2 = std::make_unique<TZqPipe>(Options);
  // The ends are fetched before the pipes are moved into the duplex objects, where p1 and p2
  // become empty.
  TZqPipeReader* r1 = &p1->Reader();
  TZqPipeWriter* w1 = &p1->Writer();
  TZqPipeReader* r2 = &p2->Reader();
  TZqPipeWriter* w2 = &p2->Writer();
  // The ends are crossed: what the first side writes through w2 is read by the second through r2,
  // and the reverse. Each side owns one pipe but writes into the other's, so neither may be used
  // after its partner is destroyed.
  return {std::make_unique<TZqDuplexPipe>(std::move(p1), r1, w2),
          std::make_unique<TZqDuplexPipe>(std::move(p2), r2, w1)};
}

TZqPipeWriterStream::TZqPipeWriterStream(TZqPipeWriter* Writer) : FWriter(Writer) {
  // Refused here, because Write uses the pointer without testing it.
  if (!Writer) throw ArgumentException(SZqArgPipeWriter);
}

int64_t TZqPipeWriterStream::Read(void*, int64_t) { throw Exception(SZqPipeStreamWriteOnly); }

void TZqPipeWriterStream::SetSize(int64_t) { throw Exception(SZqPipeStreamWriteOnly); }

// Copies into the pipe without flushing: the reader sees the bytes only after a flush or
// completion of the writer, and back-pressure does not apply here.
int64_t TZqPipeWriterStream::Write(const void* Buffer, int64_t Count) {
  const auto* from = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    // A hint of 0 still yields at least one free byte, so each round makes progress. The window
    // may be smaller than the rest, hence the loop.
    TZqMemoryRef window = FWriter->GetMemory(0);
    const auto n = static_cast<int32_t>(std::min<int64_t>(window.Count, Count - done));
    std::memcpy(window.Ptr(), from + done, static_cast<size_t>(n));
    FWriter->Advance(n);
    done += n;
  }
  return Count;
}

}  // namespace tvx
