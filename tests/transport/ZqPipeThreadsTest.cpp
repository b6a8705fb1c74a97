// Pipes and receive buffers between threads: 100 MB in random chunks with equal SHA-256 at
// both ends, a pipe destroyed under a waiting reader, a token cancelled during a read, and
// the shared memory pool under concurrent use.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

#include "core/QVHash.h"
#include "transport/async/ZqPipe.h"
#include "transport/tls/ZqReceiveBuffer.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

constexpr int64_t cTotal = 100 * 1000 * 1000;

// Deterministic bytes in random-length chunks (1 .. 70000).
class TSource {
 public:
  explicit TSource(uint32_t Seed) : FRng(Seed) {}
  size_t NextChunk(std::vector<uint8_t>& Chunk, int64_t Left) {
    size_t n = std::min<int64_t>(Left, 1 + FRng() % 70000);
    Chunk.resize(n);
    for (size_t i = 0; i < n; ++i) Chunk[i] = static_cast<uint8_t>(FRng() >> 13);
    return n;
  }

 private:
  std::minstd_rand FRng;
};

TBytes Digest(THash_SHA2_256& Hash) {
  Hash.TransformFinalBlock(std::span<const uint8_t>(), 0);
  return Hash.HashValue;
}

TEST(ZqPipeThreads, HundredMegabytesThroughAPipe) {
  TZqPipe pipe(TZqPipeOptions{4096, 1 << 20, 1 << 18});
  auto writer = std::async(std::launch::async, [&] {
    THash_SHA2_256 hash;
    TSource source(7);
    std::vector<uint8_t> chunk;
    for (int64_t left = cTotal; left > 0;) {
      size_t n = source.NextChunk(chunk, left);
      // Alternate the two ways of writing: in place, and a copy that may span segments.
      if (n % 2) {
        size_t done = 0;
        while (done < n) {
          TZqMemoryRef m = pipe.Writer().GetMemory(1);
          auto k = std::min<size_t>(static_cast<size_t>(m.Count), n - done);
          std::memcpy(m.Ptr(), chunk.data() + done, k);
          pipe.Writer().Advance(static_cast<int32_t>(k));
          done += k;
        }
        pipe.Writer().Flush(20000);
      } else {
        pipe.Writer().Write(chunk, 20000);
      }
      hash.TransformBlock(chunk);
      left -= static_cast<int64_t>(n);
    }
    pipe.Writer().Complete();
    return Digest(hash);
  });
  auto reader = std::async(std::launch::async, [&] {
    THash_SHA2_256 hash;
    int64_t got = 0;
    for (;;) {
      TZqReadResult r = pipe.Reader().Read(20000);
      if (r.Buffer) {
        TZqSequencePosition pos = r.Buffer->Start();
        TZqMemoryRef m;
        while (r.Buffer->TryGet(pos, m)) {
          hash.TransformBlock(std::span<const uint8_t>(m.Ptr(), static_cast<size_t>(m.Count)));
          got += m.Count;
        }
        pipe.Reader().AdvanceTo(r.Buffer->End());
      } else {
        pipe.Reader().AdvanceTo(TZqSequencePosition{});
      }
      if (r.IsCompleted) break;
    }
    pipe.Reader().Complete();
    EXPECT_EQ(got, cTotal);
    return Digest(hash);
  });
  ASSERT_EQ(writer.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(reader.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(writer.get(), reader.get());
}

TEST(ZqPipeThreads, HundredMegabytesThroughAReceiveBuffer) {
  TReceiveBuffer buffer(16384);
  auto writer = std::async(std::launch::async, [&] {
    THash_SHA2_256 hash;
    TSource source(11);
    std::vector<uint8_t> chunk;
    for (int64_t left = cTotal; left > 0;) {
      size_t n = source.NextChunk(chunk, left);
      buffer.Write(chunk.data(), 0, static_cast<int32_t>(n));
      hash.TransformBlock(chunk);
      left -= static_cast<int64_t>(n);
      // Keep the backlog bounded; the buffer itself has no back-pressure.
      while (buffer.GetAvailable() > (8 << 20)) std::this_thread::sleep_for(100us);
    }
    buffer.Close();
    return Digest(hash);
  });
  auto reader = std::async(std::launch::async, [&] {
    THash_SHA2_256 hash;
    std::minstd_rand rng(3);
    std::vector<uint8_t> chunk(70000);
    int64_t got = 0;
    while (got < cTotal) {
      if (!buffer.WaitForData(1, 20000)) break;
      int32_t n = buffer.Read(chunk.data(), 0, static_cast<int32_t>(1 + rng() % chunk.size()));
      hash.TransformBlock(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
      got += n;
    }
    EXPECT_EQ(got, cTotal);
    return Digest(hash);
  });
  ASSERT_EQ(writer.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(reader.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(writer.get(), reader.get());
}

TEST(ZqPipeThreads, DestroyingThePipeReleasesAWaitingReader) {
  auto pipe = std::make_unique<TZqPipe>();
  TZqPipeReader* reader = &pipe->Reader();
  std::promise<void> entered;
  auto waiting = std::async(std::launch::async, [&] {
    entered.set_value();
    try {
      reader->Read(-1);
      return std::string("returned");
    } catch (const Exception& e) {
      return e.Message;
    }
  });
  entered.get_future().wait();
  std::this_thread::sleep_for(50ms);  // let the reader reach its wait
  pipe.reset();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "The pipe was destroyed while waiting");
}

TEST(ZqPipeThreads, CancelledOrTimedOutReadKeepsNoTokenCallback) {
  TZqCancellationToken token;
  {
    TZqPipe pipe;
    auto waiting =
        std::async(std::launch::async, [&] { return pipe.Reader().Read(10000, &token); });
    std::this_thread::sleep_for(30ms);
    try {
      token.Cancel();
    } catch (const Exception&) {
    }
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), OperationCanceledException);
    // The pipe still works after the cancelled read.
    const uint8_t byte = 1;
    pipe.Writer().Write(std::span<const uint8_t>(&byte, 1));
    TZqReadResult r = pipe.Reader().Read(1000);
    ASSERT_TRUE(r.Buffer);
    EXPECT_EQ(r.Buffer->Length(), 1);
    pipe.Reader().AdvanceTo(r.Buffer->End());
  }
  // A read that timed out unregistered itself: cancelling after the pipe is gone is safe.
  TZqCancellationToken later;
  {
    TZqPipe pipe;
    EXPECT_THROW(pipe.Reader().Read(20, &later), OperationCanceledException);
  }
  EXPECT_NO_THROW(later.Cancel());
}

TEST(ZqPipeThreads, SharedMemoryPoolUnderConcurrentUse) {
  TZqMemoryPool& pool = GetMemoryPool();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand rng(static_cast<uint32_t>(t + 1));
      std::vector<TZqMemoryPiece> held;
      for (int i = 0; i < 20000; ++i) {
        if (held.size() < 8 && rng() % 2) {
          TZqMemoryPiece p = pool.Rent(static_cast<int32_t>(1 + rng() % 70000));
          p.Data[0] = static_cast<uint8_t>(t);
          p.Data[p.Size - 1] = static_cast<uint8_t>(t);
          held.push_back(p);
        } else if (!held.empty()) {
          TZqMemoryPiece p = held.back();
          held.pop_back();
          if (p.Data[0] != t || p.Data[p.Size - 1] != t) ++bad;
          pool.ReturnBlock(p.Data, p.Size);
        }
      }
      for (auto& p : held) pool.ReturnBlock(p.Data, p.Size);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  for (int c = 0; c < 4; ++c) EXPECT_LE(pool.GetCachedCount(c), TZqMemoryPool::cMaxCachedPerClass);
}

}  // namespace
}  // namespace tvx
