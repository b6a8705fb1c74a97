// The memory pool, segments, sequences and their stream, and the pipe on one thread (plus a
// bounded second thread where back-pressure needs one).
#include "transport/async/ZqPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <numeric>

namespace tvx {
namespace {

using namespace std::chrono_literals;

template <typename T, typename F>
void ExpectThrowMessage(F&& Fn, const char* Message) {
  try {
    Fn();
    ADD_FAILURE() << "expected: " << Message;
  } catch (const T& e) {
    EXPECT_EQ(e.Message, Message);
  }
}

// ---- Memory pool ----

TEST(ZqMemoryPool, SizeClassesAndCaching) {
  TZqMemoryPool pool;
  const std::pair<int32_t, int32_t> sizes[] = {{1, 4096},      {4096, 4096},   {4097, 16384},
                                               {16385, 32768}, {65536, 65536}, {65537, 65537}};
  for (const auto& [ask, got] : sizes) {
    SCOPED_TRACE(ask);
    TZqMemoryPiece piece = pool.Rent(ask);
    EXPECT_EQ(piece.Size, got);
    std::memset(piece.Data, 0xAB, static_cast<size_t>(piece.Size));  // all of it is usable
    pool.ReturnBlock(piece.Data, piece.Size);
  }
  // Each class size was cached once; the oversized block went back to the heap.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(pool.GetCachedCount(c), 1) << c;

  // Last in, first out.
  TZqMemoryPiece a = pool.Rent(100);
  TZqMemoryPiece b = pool.Rent(100);
  pool.ReturnBlock(a.Data, a.Size);
  pool.ReturnBlock(b.Data, b.Size);
  TZqMemoryPiece first = pool.Rent(100);
  TZqMemoryPiece second = pool.Rent(100);
  EXPECT_EQ(first.Data, b.Data);
  EXPECT_EQ(second.Data, a.Data);
  pool.ReturnBlock(first.Data, first.Size);
  pool.ReturnBlock(second.Data, second.Size);

  // Sixty-five blocks of one class: the 65th is freed, not cached. A foreign size is freed.
  std::vector<TZqMemoryPiece> pieces;
  for (int i = 0; i < 65; ++i) pieces.push_back(pool.Rent(16384));
  for (auto& p : pieces) pool.ReturnBlock(p.Data, p.Size);
  EXPECT_EQ(pool.GetCachedCount(1), TZqMemoryPool::cMaxCachedPerClass);
  const int32_t small = pool.GetCachedCount(0);
  pool.ReturnBlock(static_cast<uint8_t*>(std::malloc(5000)), 5000);
  pool.ReturnBlock(nullptr, 4096);
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(pool.GetCachedCount(c), c == 0 ? small : c == 1 ? 64 : 1) << c;
}

// ---- Sequences ----

// A chain of segments holding the given byte counts, filled with 0, 1, 2, ... across them.
class TChain {
 public:
  explicit TChain(std::initializer_list<int32_t> Sizes) {
    uint8_t value = 0;
    for (int32_t size : Sizes) {
      auto s = std::make_unique<TZqBufferSegment>();
      s->SetOwnedMemory(GetMemoryPool().Rent(size));
      s->SetEnd(size);
      for (int32_t i = 0; i < size; ++i) s->Memory.Ptr()[i] = value++;
      if (!FSegments.empty()) FSegments.back()->SetNext(s.get());
      FSegments.push_back(std::move(s));
    }
  }
  TZqBufferSegment* operator[](size_t I) const { return FSegments[I].get(); }

 private:
  std::vector<std::unique_ptr<TZqBufferSegment>> FSegments;
};

TEST(ZqReadOnlySequence, PositionsOnSegmentBoundaries) {
  TChain chain{10, 5, 7};
  EXPECT_EQ(chain[1]->RunningIndex, 10);
  EXPECT_EQ(chain[2]->RunningIndex, 15);
  TZqReadOnlySequence seq(chain[0], 4, chain[1], 5);
  EXPECT_EQ(seq.Length(), 11);
  EXPECT_FALSE(seq.IsSingleSegment());
  // A start position on the boundary moves to the next segment; an end position stays.
  EXPECT_EQ(seq.GetPosition(6), (TZqSequencePosition{chain[1], 0}));
  EXPECT_EQ(seq.Slice(0, 6)->End(), (TZqSequencePosition{chain[0], 10}));
  EXPECT_EQ(seq.GetPosition(11), (TZqSequencePosition{chain[1], 5}));
  EXPECT_THROW(seq.GetPosition(12), ArgumentException);
  ExpectThrowMessage<ArgumentException>([&] { seq.GetPosition(-1); }, "Offset");

  TZqReadOnlySequence single(chain[0], 2, chain[0], 8);
  EXPECT_EQ(single.Length(), 6);
  EXPECT_EQ(single.GetPosition(single.Length()), single.End());
  ExpectThrowMessage<ArgumentException>([&] { single.GetPosition(single.Length() + 1); }, "Offset");
  EXPECT_EQ(single.First().Count, 6);
  EXPECT_EQ(single.First().Ptr()[0], 2);

  EXPECT_THROW(TZqReadOnlySequence(nullptr, 0, chain[0], 0), ArgumentException);
  EXPECT_THROW(TZqReadOnlySequence(chain[0], -1, chain[0], 0), ArgumentException);
}

TEST(ZqReadOnlySequence, TryGetPositionOfCopyAndSlices) {
  TChain chain{10, 5, 7};
  TZqReadOnlySequence seq(chain[0], 4, chain[2], 3);  // bytes 4 .. 17
  TZqSequencePosition pos = seq.Start();
  TZqMemoryRef memory;
  std::vector<int32_t> pieces;
  while (seq.TryGet(pos, memory)) pieces.push_back(memory.Count);
  EXPECT_EQ(pieces, (std::vector<int32_t>{6, 5, 3}));
  EXPECT_EQ(pos, TZqSequencePosition{});

  EXPECT_EQ(seq.PositionOf(4), (TZqSequencePosition{chain[0], 4}));
  EXPECT_EQ(seq.PositionOf(12), (TZqSequencePosition{chain[1], 2}));
  EXPECT_EQ(seq.PositionOf(17), (TZqSequencePosition{chain[2], 2}));
  EXPECT_EQ(seq.PositionOf(3), TZqSequencePosition{});   // before the start
  EXPECT_EQ(seq.PositionOf(18), TZqSequencePosition{});  // after the end, though in the chain

  TBytes bytes;
  seq.CopyTo(bytes);
  TBytes expected(14);
  std::iota(expected.begin(), expected.end(), uint8_t{4});
  EXPECT_EQ(bytes, expected);

  struct TSliceCase {
    const char* Name;
    std::function<std::unique_ptr<TZqReadOnlySequence>()> Make;
    int64_t Length;
    uint8_t FirstByte;
  };
  const TSliceCase slices[] = {
      {"start,count", [&] { return seq.Slice(int64_t{3}, int64_t{5}); }, 5, 7},
      {"start,end",
       [&] {
         return seq.Slice(int64_t{2}, TZqSequencePosition{chain[2], 1});
       },
       10, 6},
      {"pos,count",
       [&] {
         return seq.Slice(TZqSequencePosition{chain[1], 1}, int64_t{6});
       },
       6, 11},
      {"pos,pos",
       [&] {
         return seq.Slice(TZqSequencePosition{chain[1], 0}, TZqSequencePosition{chain[2], 3});
       },
       8, 10},
      {"pos",
       [&] {
         return seq.Slice(TZqSequencePosition{chain[1], 4});
       },
       4, 14},
      {"nil pos", [&] { return seq.Slice(TZqSequencePosition{}); }, 14, 4},
      {"start", [&] { return seq.Slice(int64_t{6}); }, 8, 10},
      {"start 0", [&] { return seq.Slice(int64_t{0}); }, 14, 4},
  };
  for (const auto& c : slices) {
    SCOPED_TRACE(c.Name);
    auto s = c.Make();
    EXPECT_EQ(s->Length(), c.Length);
    TBytes b;
    s->CopyTo(b);
    ASSERT_EQ(b.size(), static_cast<size_t>(c.Length));
    EXPECT_EQ(b[0], c.FirstByte);
  }

  struct TErrorCase {
    const char* Message;
    std::function<void()> Call;
  };
  const TErrorCase errors[] = {
      {"Start, Count", [&] { seq.Slice(int64_t{-1}, int64_t{1}); }},
      {"Count", [&] { seq.Slice(int64_t{10}, int64_t{5}); }},
      {"Start", [&] { seq.Slice(int64_t{-1}, seq.End()); }},
      {"Start",
       [&] {
         seq.Slice(int64_t{8}, TZqSequencePosition{chain[1], 1});
       }},
      {"Position out of range",
       [&] {
         seq.Slice(int64_t{0}, TZqSequencePosition{chain[0], 1});
       }},
      {"Count",
       [&] {
         seq.Slice(TZqSequencePosition{chain[2], 0}, int64_t{4});
       }},
      {"Position out of range",
       [&] {
         seq.Slice(TZqSequencePosition{chain[2], 5}, int64_t{0});
       }},
      {"Position out of range", [&] { seq.Slice(seq.End(), seq.Start()); }},
      {"Start", [&] { seq.Slice(int64_t{-2}); }},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.Message);
    ExpectThrowMessage<ArgumentException>(e.Call, e.Message);
  }

  TZqReadOnlySequence single(chain[1], 1, chain[1], 4);
  ExpectThrowMessage<ArgumentException>([&] { single.Slice(int64_t{4}, int64_t{0}); }, "Start");
  ExpectThrowMessage<ArgumentException>([&] { single.Slice(int64_t{1}, int64_t{3}); }, "Count");
}

TEST(ZqReadOnlyStream, SeeksAndReadsWithinTheSequence) {
  TChain chain{10, 5, 7};
  TZqReadOnlySequence seq(chain[0], 8, chain[1], 3);  // 8 9 | 10 11 12, chain goes on
  TZqReadOnlyStream stream(&seq);
  EXPECT_EQ(stream.GetSize(), 5);
  uint8_t buf[32] = {};
  EXPECT_EQ(stream.Read(buf, sizeof buf), 5);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(buf[4], 12);
  EXPECT_EQ(stream.Read(buf, sizeof buf), 0);  // never into the bytes after EndIndex

  EXPECT_EQ(stream.Seek(1, soBeginning), 1);
  EXPECT_EQ(stream.Read(buf, 2), 2);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[1], 10);
  EXPECT_EQ(stream.Seek(0, soCurrent), 3);
  EXPECT_EQ(stream.Seek(0, soEnd), 5);
  EXPECT_EQ(stream.Read(buf, 1), 0);
  ExpectThrowMessage<EZqError>([&] { stream.Seek(6, soBeginning); },
                               "Position can not be more than Size");
  ExpectThrowMessage<ArgumentException>([&] { stream.Seek(-1, soBeginning); }, "Offset");
  ExpectThrowMessage<Exception>([&] { stream.Write(buf, 1); }, "The stream is read-only");
  ExpectThrowMessage<ArgumentException>([] { TZqReadOnlyStream s(nullptr); }, "ReadOnlySequence");
}

TEST(ZqMemoryRefHelper, SlicesSearchesAndCopies) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TZqMemoryRef ref{data, 2, 5};  // 3 4 5 6 7
  EXPECT_EQ(TZqMemoryRefHelper::IndexOf(ref, 5), 2);
  EXPECT_EQ(TZqMemoryRefHelper::IndexOf(ref, 8), -1);
  EXPECT_EQ(TZqMemoryRefHelper::IndexOf(TZqMemoryRef{}, 0), -1);
  EXPECT_EQ(TZqMemoryRefHelper::IndexOfRange(ref, 1, 2, 5), 1);
  EXPECT_EQ(TZqMemoryRefHelper::Slice(ref, 1, 4).Offset, 3);
  ExpectThrowMessage<ArgumentException>([&] { TZqMemoryRefHelper::Slice(ref, 2, 4); }, "Offset");
  ExpectThrowMessage<ArgumentException>([&] { TZqMemoryRefHelper::SliceFrom(ref, 6); }, "Offset");
  uint8_t out[4] = {};
  ExpectThrowMessage<ArgumentException>(
      [&] {
        TZqMemoryRefHelper::CopyTo(ref, TZqMemoryRef{out, 0, 4});
      },
      "Destination too short");
  ExpectThrowMessage<ArgumentException>([&] { TZqMemoryRefHelper::CopyTo(ref, TZqMemoryRef{}); },
                                        "Memory");
  TZqMemoryRefHelper::CopyToBuffer(ref, 1, out, 3);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[2], 6);
}

// ---- Pipes ----

void WriteBytes(TZqPipeWriter& W, int32_t Count, uint8_t Value) {
  TZqMemoryRef m = W.GetMemory(Count);
  ASSERT_GE(m.Count, Count);
  std::memset(m.Ptr(), Value, static_cast<size_t>(Count));
  W.Advance(Count);
}

TEST(ZqPipe, ReadAdvanceAndExamine) {
  TZqPipe pipe;
  TZqReadResult r;
  EXPECT_FALSE(pipe.Reader().TryRead(r));

  WriteBytes(pipe.Writer(), 10, 0x11);
  EXPECT_FALSE(pipe.Reader().TryRead(r));  // not flushed yet
  auto f = pipe.Writer().Flush();
  EXPECT_FALSE(f.IsCanceled);
  EXPECT_FALSE(f.IsCompleted);

  ASSERT_TRUE(pipe.Reader().TryRead(r));
  ASSERT_TRUE(r.Buffer);
  EXPECT_EQ(r.Buffer->Length(), 10);
  EXPECT_FALSE(r.IsCompleted);
  ExpectThrowMessage<InvalidOperationException>(
      [&] {
        TZqReadResult again;
        pipe.Reader().TryRead(again);
      },
      "Reading is already in progress");
  // Nothing consumed, nothing examined: the same bytes again at once.
  pipe.Reader().AdvanceTo(r.Buffer->Start());
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->Length(), 10);
  // Everything examined, nothing consumed: no read until more is flushed.
  pipe.Reader().AdvanceTo(r.Buffer->Start(), r.Buffer->End());
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  WriteBytes(pipe.Writer(), 3, 0x22);
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  TBytes bytes;
  r.Buffer->CopyTo(bytes);
  ASSERT_EQ(bytes.size(), 13u);
  EXPECT_EQ(bytes[9], 0x11);
  EXPECT_EQ(bytes[10], 0x22);
  pipe.Reader().AdvanceTo(r.Buffer->End());
  EXPECT_EQ(pipe.GetUnconsumedBytes(), 0);

  ExpectThrowMessage<InvalidOperationException>(
      [&] { pipe.Reader().AdvanceTo(TZqSequencePosition{}); }, "No reading operation to complete");
  ExpectThrowMessage<ArgumentException>([&] { pipe.Writer().GetMemory(-1); }, "SizeHint");
  TZqMemoryRef m = pipe.Writer().GetMemory(1);
  ExpectThrowMessage<ArgumentException>([&] { pipe.Writer().Advance(m.Count + 1); }, "Count");
}

TEST(ZqPipe, SegmentsGrowAndAreRecycled) {
  TZqPipe pipe(TZqPipeOptions{4096, 0, 0});
  EXPECT_EQ(pipe.Writer().GetMemory(5000).Count, 16384);
  pipe.Writer().Advance(100);

  // A write larger than the window spreads over new segments after the advanced bytes.
  TBytes source(40000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
  pipe.Writer().Write(source);
  TZqReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_FALSE(r.Buffer->IsSingleSegment());
  TBytes bytes;
  r.Buffer->CopyTo(bytes);
  ASSERT_EQ(bytes.size(), 40100u);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), bytes.begin() + 100));

  // Consuming everything returns the segments to the pipe's own pool.
  pipe.Reader().AdvanceTo(r.Buffer->End());
  EXPECT_GE(pipe.GetSegmentPoolCount(), 1);
  WriteBytes(pipe.Writer(), 10, 1);
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->Length(), 10);
  pipe.Reader().AdvanceTo(r.Buffer->End());

  // The writer stream appends without flushing.
  TZqPipeWriterStream stream(&pipe.Writer());
  EXPECT_EQ(stream.Write(source.data(), 20000), 20000);
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->Length(), 20000);
  pipe.Reader().AdvanceTo(r.Buffer->End());
  uint8_t b;
  ExpectThrowMessage<Exception>([&] { stream.Read(&b, 1); }, "The stream is write-only");
}

TEST(ZqPipe, BackPressurePausesAndResumesTheWriter) {
  TZqPipe pipe(TZqPipeOptions{4096, 8192, 4096});
  WriteBytes(pipe.Writer(), 4096, 1);
  pipe.Writer().Flush();  // below the pause threshold
  WriteBytes(pipe.Writer(), 4096, 2);
  ExpectThrowMessage<OperationCanceledException>([&] { pipe.Writer().Flush(100); },
                                                 "The writing timed out after 100 milliseconds");

  // The paused writer waits on its own thread; an AdvanceTo below 4096 unread bytes frees it.
  auto flushed = std::async(std::launch::async, [&] { return pipe.Writer().Flush(5000); });
  EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout);
  TZqReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->Length(), 8192);
  pipe.Reader().AdvanceTo(r.Buffer->GetPosition(4097));  // 4095 left
  ASSERT_EQ(flushed.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(flushed.get().IsCanceled);

  // A cancelled flush returns at once with IsCanceled.
  TZqPipe paused(TZqPipeOptions{4096, 4096, 1024});
  WriteBytes(paused.Writer(), 4096, 3);
  auto cancelled = std::async(std::launch::async, [&] { return paused.Writer().Flush(5000); });
  std::this_thread::sleep_for(20ms);
  paused.Writer().CancelPendingFlush();
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(cancelled.get().IsCanceled);
}

TEST(ZqPipe, CompletionResetAndCallbacks) {
  TZqPipe pipe;
  int readerCalls = 0;
  struct TCounter {
    int* Count;
    void Fire() { ++*Count; }
  } counter{&readerCalls};
  pipe.Reader().SetReadCallback(ZqMethod<&TCounter::Fire>(&counter));
  WriteBytes(pipe.Writer(), 5, 9);
  pipe.Writer().Flush();
  EXPECT_EQ(readerCalls, 1);  // called once when the reader may go on

  ExpectThrowMessage<InvalidOperationException>(
      [&] { pipe.Reset(); },
      "Both reader and writer has to be completed to be able to reset the pipe");
  pipe.Writer().Complete(std::make_exception_ptr(EZqError(TZqErrorCode::seConnectionClosed)));
  ExpectThrowMessage<InvalidOperationException>(
      [&] { pipe.Writer().GetMemory(1); }, "Writing is not allowed after writer was completed");
  TZqReadResult r;
  try {
    pipe.Reader().TryRead(r);
    ADD_FAILURE() << "the writer's exception is raised";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seConnectionClosed);
  }
  ASSERT_TRUE(pipe.Reader().TryRead(r));  // raised once only
  EXPECT_TRUE(r.IsCompleted);
  ASSERT_TRUE(r.Buffer);
  EXPECT_EQ(r.Buffer->Length(), 5);
  pipe.Reader().AdvanceTo(r.Buffer->End());
  pipe.Reader().Complete();
  ExpectThrowMessage<InvalidOperationException>(
      [&] { pipe.Reader().TryRead(r); }, "Reading is not allowed after reader was completed");
  pipe.Reset();
  WriteBytes(pipe.Writer(), 2, 1);
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(r.Buffer->Length(), 2);
  pipe.Reader().AdvanceTo(r.Buffer->End());

  // A completion callback receives the exception instead of the next read.
  std::exception_ptr received;
  struct TReceiver {
    std::exception_ptr* Out;
    void Done(std::exception_ptr E) { *Out = E; }
  } receiver{&received};
  pipe.Reader().OnWriterCompleted(ZqExceptionMethod<&TReceiver::Done>(&receiver));
  pipe.Writer().Complete(std::make_exception_ptr(EZqError(TZqErrorCode::seInternalError)));
  EXPECT_TRUE(received);
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_TRUE(r.IsCompleted);
  ExpectThrowMessage<ArgumentException>([&] { pipe.Reader().OnWriterCompleted({}); }, "Event");
}

TEST(ZqPipe, CancelledReadAndDuplexPair) {
  TZqPipe pipe;
  pipe.Reader().CancelPendingRead();
  TZqReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_TRUE(r.IsCanceled);
  EXPECT_FALSE(r.Buffer);
  pipe.Reader().AdvanceTo(TZqSequencePosition{});
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  ExpectThrowMessage<OperationCanceledException>([&] { pipe.Reader().Read(30); },
                                                 "The reading timed out after 30 milliseconds");

  auto [a, b] = TZqDuplexPipe::CreateConnectionPair(TZqPipeOptions{});
  const uint8_t ping[] = {'p', 'i', 'n', 'g'};
  const uint8_t pong[] = {'p', 'o', 'n', 'g', '!'};
  a->Output->Write(ping);
  b->Output->Write(pong);
  TZqReadResult atB = b->Input->Read(1000);
  TZqReadResult atA = a->Input->Read(1000);
  EXPECT_EQ(atB.Buffer->Length(), 4);
  EXPECT_EQ(atA.Buffer->Length(), 5);
  b->Input->AdvanceTo(atB.Buffer->End());
  a->Input->AdvanceTo(atA.Buffer->End());
}

}  // namespace
}  // namespace tvx
