// The buffered web handler over a scripted channel: write pieces, line cutting, discarding
// reads, read-ahead, the line-length limit and the reference count.
#include "transport/vio/ZqWebHandler.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "core/CLRClasses.h"

namespace tvx {
namespace {

// Reads come from a queue of chunks (one chunk per ReadNoWait at most); writes are recorded.
class TScriptedHandler : public TQVWebHandler {
 public:
  // Heap only: the constructor and destructor are protected, so a handler starts with one
  // reference and goes away through Release, never through a plain delete or a local variable.
  static TScriptedHandler* Create() { return new TScriptedHandler(); }

  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    // A negative WriteLimit accepts everything. Otherwise at most that many bytes are taken, and
    // Writes records the accepted count rather than the requested one.
    int32_t n = WriteLimit >= 0 ? std::min(Count, WriteLimit) : Count;
    Writes.push_back(n);
    Written.insert(Written.end(), Buffer.begin() + Offset, Buffer.begin() + Offset + n);
    return n;
  }
  bool GetConnected() override { return Connected; }
  void RaiseLastError() override { throw SocketException("Broken pipe", 32); }
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    ++Reads;
    // An empty queue answers 0, which the reading methods take as the end of the channel.
    if (Chunks.empty()) return 0;
    std::string& c = Chunks.front();
    size_t n = std::min(c.size(), static_cast<size_t>(Count));
    std::copy_n(c.begin(), n, Buffer.begin() + Offset);
    c.erase(0, n);
    // A partly read chunk stays at the front with its remainder, so one call never joins two
    // chunks and the tests decide where reads break.
    if (c.empty()) Chunks.pop_front();
    return static_cast<int32_t>(n);
  }
  bool WaitForData(int32_t Timeout) override {
    // The base call is asked first, and queued chunks stand for data still on the channel. False
    // therefore needs both the read buffer and the queue to be empty.
    return TQVWebHandler::WaitForData(Timeout) || !Chunks.empty();
  }

  static inline int Alive = 0;
  std::deque<std::string> Chunks;
  std::vector<int32_t> Writes;
  std::vector<uint8_t> Written;
  int32_t WriteLimit = -1;
  int Reads = 0;
  bool Connected = true;

 protected:
  TScriptedHandler() { ++Alive; }
  ~TScriptedHandler() override { --Alive; }
};

// Gives back the creating reference at scope end, also when an assertion or exception leaves the
// test early. A copy would release that same reference twice.
struct THandlerRef {
  TScriptedHandler* H = TScriptedHandler::Create();
  ~THandlerRef() { H->Release(); }
  TScriptedHandler* operator->() { return H; }
};

TEST(ZqWebHandler, WritesGoOutInPiecesOfTheBufferSize) {
  struct TCase {
    int32_t Size;
    std::vector<int32_t> Writes;
  };
  // Full pieces of 16384 come first, then the remainder: 40000 - 2 * 16384 = 7232. An exact
  // multiple adds no empty piece, and size 0 makes no write at all.
  const TCase cases[] = {{40000, {16384, 16384, 7232}},
                         {16384, {16384}},
                         {1, {1}},
                         {0, {}},
                         {32769, {16384, 16384, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    THandlerRef h;
    // The three extra leading bytes make a wrongly ignored offset show up as shifted content.
    std::vector<uint8_t> data(static_cast<size_t>(c.Size) + 3);
    std::iota(data.begin(), data.end(), uint8_t{0});
    h->WriteBuffered(data, 3, c.Size);
    EXPECT_EQ(h->Writes, c.Writes);
    EXPECT_TRUE(std::equal(h->Written.begin(), h->Written.end(), data.begin() + 3));
    EXPECT_EQ(h->Written.size(), static_cast<size_t>(c.Size));
  }
}

TEST(ZqWebHandler, ShortWriteRaisesTheChannelError) {
  THandlerRef h;
  // The first write takes 100 of 500 bytes, and that shortfall must end in RaiseLastError, whose
  // code is 32.
  h->WriteLimit = 100;
  std::vector<uint8_t> data(500, 'x');
  try {
    h->WriteBuffered(data, 0, 500);
    FAIL() << "a short write passed";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode, 32);
  }
  // 400 + 101 ends one byte past the 500 available.
  EXPECT_THROW(h->WriteBuffered(data, 400, 101), EZqError);
  h->WriteLimit = -1;
  // The failed write above was recorded too, so both records are emptied before the text and its
  // line end are checked to leave in a single write.
  h->Writes.clear();
  h->Written.clear();
  h->WriteLine("GET / HTTP/1.1");
  EXPECT_EQ(std::string(h->Written.begin(), h->Written.end()), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(h->Writes.size(), 1u);
}

TEST(ZqWebHandler, ReadLineCutsAtLineFeeds) {
  struct TCase {
    std::vector<std::string> Chunks;
    std::vector<std::string> Lines;
    std::vector<bool> Ended;  // each line ended with its line feed, not at the channel's end
  };
  // Only one carriage return before the line feed is dropped, even when the two arrive in separate
  // chunks. The closing empty entry of each case is the read at the channel's end.
  const TCase cases[] = {
      {{"ab\r\ncd\n"}, {"ab", "cd", ""}, {true, true, false}},
      {{"a", "b\r", "\n", "c"}, {"ab", "c", ""}, {true, false, false}},
      {{"x\r\r\n\n"}, {"x\r", "", ""}, {true, true, false}},
      {{"\r\n"}, {"", ""}, {true, false}},
      {{"tail without end"}, {"tail without end", ""}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Chunks[0]);
    THandlerRef h;
    h->Chunks.assign(c.Chunks.begin(), c.Chunks.end());
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      // The old text must be replaced even when nothing is left to read.
      std::string line = "stale";
      EXPECT_EQ(h->ReadLine(line), c.Ended[i]);
      EXPECT_EQ(line, c.Lines[i]);
    }
  }
}

TEST(ZqWebHandler, ReadLineLimitAndState) {
  {
    THandlerRef h;
    // Exactly 65536 characters still pass; the line end is not counted against the limit.
    h->Chunks = {std::string(65536, 'a') + "\r\n"};
    std::string line;
    h->ReadLine(line);
    EXPECT_EQ(line.size(), 65536u);
  }
  {
    THandlerRef h;
    // 5 * 16384 = 81920 bytes without a line feed, which is past the limit.
    for (int i = 0; i < 5; ++i) h->Chunks.push_back(std::string(16384, 'b'));
    std::string line;
    try {
      h->ReadLine(line);
      FAIL() << "an endless line was accepted";
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, TZqErrorCode::seInvalidMessageLength);
    }
  }
  {
    THandlerRef h;
    // Without a connection the line comes back empty and the queued chunk is not touched.
    h->Connected = false;
    h->Chunks = {"unread\n"};
    std::string line = "x";
    h->ReadLine(line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(h->Reads, 0);
  }
  {
    THandlerRef h;
    TZqCancellationToken token;
    h->Chunks = {"part", "rest\n"};
    // Cancelled before the call, so the read throws although a complete line is queued.
    token.Cancel();
    std::string line;
    EXPECT_THROW(h->ReadLine(line, &token), OperationCanceledException);
  }
  {
    THandlerRef h;
    h->Chunks = {"caf\xC3\xA9\r\n"};
    EXPECT_EQ(h->ReadLineWithEncoding(nullptr), "caf\xC3\xA9");
  }
}

TEST(ZqWebHandler, ReadBufferedAndReadAhead) {
  THandlerRef h;
  h->Chunks = {"0123456789abcdefghij", "KLMN"};
  EXPECT_EQ(h->ReadAhead(-1, 0), 0);
  // Discarding: the first 10 bytes go, the rest stays buffered.
  EXPECT_EQ(h->ReadBuffered(nullptr, 0, 10), 10);
  // The whole 20-byte chunk was fetched to serve 10, while "KLMN" is still queued.
  EXPECT_EQ(h->GetBufferedCount(), 10);
  EXPECT_TRUE(h->WaitForData(0));
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(h->ReadBuffered(buf, 2, 6), 6);
  EXPECT_EQ(std::string(buf.begin() + 2, buf.end()), "abcdef");
  EXPECT_EQ(h->ReadAhead(8, 0), 8);  // 4 buffered + 4 more read
  // Asking for more than exists returns what is buffered once the channel has nothing further.
  EXPECT_EQ(h->ReadAhead(100, 0), 8);
  EXPECT_EQ(h->ReadBuffered(buf, 0, 8), 8);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "ghijKLMN");
  EXPECT_FALSE(h->WaitForData(0));
  EXPECT_EQ(h->ReadBuffered(buf, 0, 8), 0);
  EXPECT_THROW(h->ReadBuffered(buf, 4, 5), EZqError);
  h->Chunks = {"zz"};
  h->ReadAhead(2, 0);
  h->ClearReadBuffer();
  EXPECT_EQ(h->GetBufferedCount(), 0);
}

TEST(ZqWebHandler, LastReleaseFrees) {
  TScriptedHandler* h = TScriptedHandler::Create();
  // Taken after Create, so it already includes this handler.
  int alive = TScriptedHandler::Alive;
  EXPECT_EQ(h->GetRefCount(), 1);
  h->AddRef();
  h->AddRef();
  h->Release();
  h->Release();
  EXPECT_EQ(TScriptedHandler::Alive, alive);
  EXPECT_EQ(h->GetRefCount(), 1);
  // This frees the handler, so only the static counter may be read afterwards.
  h->Release();
  EXPECT_EQ(TScriptedHandler::Alive, alive - 1);
}

}  // namespace
}  // namespace tvx
