// The receive buffer's blocks, positions, peeking, searching, waiting and closing.
#include "transport/tls/ZqReceiveBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "core/CLRClasses.h"
#include "transport/base/ZqUtils.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

// Collects what is written to it.
class TCollectStream final : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    auto* p = static_cast<const uint8_t*>(Buffer);
    Bytes.insert(Bytes.end(), p, p + Count);
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(Bytes.size()); }
  void SetSize(int64_t) override {}
  TBytes Bytes;
};

TBytes Ramp(size_t N) {
  TBytes b(N);
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

TEST(ZqReceiveBuffer, BlocksAreAddedAndFreed) {
  TReceiveBuffer buffer(16384);
  EXPECT_EQ(buffer.GetBlockCount(), 1);
  const TBytes data = Ramp(40000);
  buffer.Write(data.data(), 0, 40000);
  EXPECT_EQ(buffer.GetBlockCount(), 3);
  EXPECT_EQ(buffer.GetAvailable(), 40000);

  TBytes out(20000);
  EXPECT_EQ(buffer.Read(out.data(), 0, 20000), 20000);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  EXPECT_EQ(buffer.GetBlockCount(), 2);
  EXPECT_EQ(buffer.GetAvailable(), 20000);

  // A null destination skips bytes.
  EXPECT_EQ(buffer.Read(nullptr, 0, 5000), 5000);
  uint8_t b = 0;
  EXPECT_EQ(buffer.Read(&b, 0, 1), 1);
  EXPECT_EQ(b, data[25000]);
  TBytes rest(20000);
  EXPECT_EQ(buffer.Read(rest.data(), 100, 19000), 14999);
  EXPECT_EQ(rest[100], data[25001]);
  EXPECT_EQ(buffer.Read(rest.data(), 0, 10), 0);
  buffer.Write(data.data(), 0, 0);  // nothing
  EXPECT_EQ(buffer.GetAvailable(), 0);
}

TEST(ZqReceiveBuffer, FullSingleBlockIsReusedInPlace) {
  TReceiveBuffer buffer(1024);
  const TBytes data = Ramp(1024);
  buffer.Write(data.data(), 0, 1024);
  EXPECT_EQ(buffer.GetBlockCount(), 1);
  TBytes out(2048);
  EXPECT_EQ(buffer.Read(out.data(), 0, 2048), 1024);
  EXPECT_EQ(buffer.GetReadPos(), 0);
  EXPECT_EQ(buffer.GetWritePos(), 0);
  buffer.Write(data.data(), 10, 20);
  EXPECT_EQ(buffer.GetBlockCount(), 1);
  EXPECT_EQ(buffer.Read(out.data(), 0, 100), 20);
  EXPECT_EQ(out[0], data[10]);
}

TEST(ZqReceiveBuffer, PeekAndSearchAcrossBlocks) {
  TReceiveBuffer buffer(16);
  const TBytes data = Ramp(50);
  buffer.Write(data.data(), 0, 50);
  buffer.Read(nullptr, 0, 5);  // read position 5 in the oldest block
  const std::pair<int32_t, uint8_t> peeks[] = {{0, 5}, {10, 15}, {11, 16}, {44, 49}};
  for (const auto& [i, v] : peeks) EXPECT_EQ(buffer.PeekByte(i), v) << i;
  for (int32_t bad : {45, 1000, -1}) {
    try {
      buffer.PeekByte(bad);
      ADD_FAILURE() << bad;
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, TZqErrorCode::seNotEnoughData);
    }
  }
  const struct {
    uint8_t Value;
    int32_t Start;
    int32_t Expected;
  } searches[] = {{5, 0, 0},   {20, 0, 15}, {20, 15, 15},  {20, 16, -1},
                  {49, 3, 44}, {4, 0, -1},  {10, 100, -1}, {31, 26, 26}};
  for (const auto& s : searches)
    EXPECT_EQ(buffer.IndexOfByte(s.Value, s.Start), s.Expected) << int(s.Value) << "@" << s.Start;
}

TEST(ZqReceiveBuffer, WaitingClosingAndCallback) {
  TReceiveBuffer buffer(64);
  int notified = 0;
  buffer.SetOnDataReceived([&](TReceiveBuffer* Sender) {
    EXPECT_EQ(Sender, &buffer);
    ++notified;
  });
  const TBytes data = Ramp(100);
  buffer.Write(data.data(), 0, 100);
  EXPECT_EQ(notified, 1);  // once per write, however many blocks it fills
  EXPECT_TRUE(buffer.WaitForData(100, 0));
  EXPECT_FALSE(buffer.WaitForData(101, 0));
  EXPECT_FALSE(buffer.WaitForData(101, 30));

  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    buffer.Write(data.data(), 0, 1);
  });
  EXPECT_TRUE(buffer.WaitForData(101, 5000));
  late.join();

  // Closing releases waiters at once; buffered data stays readable.
  buffer.Close();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(buffer.WaitForData(500, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  TBytes out(200);
  EXPECT_EQ(buffer.Read(out.data(), 0, 200), 101);
  EXPECT_FALSE(buffer.WaitForData(1, -1));

  TReceiveBuffer closedEmpty(64);
  closedEmpty.Close();
  EXPECT_FALSE(closedEmpty.WaitForData(1, -1));

  TCollectStream stream;
  TReceiveBuffer toStream(16);
  toStream.Write(data.data(), 0, 40);
  EXPECT_EQ(toStream.ReadToStream(stream), 40);
  EXPECT_TRUE(std::equal(stream.Bytes.begin(), stream.Bytes.end(), data.begin()));
  EXPECT_EQ(stream.Bytes.size(), 40u);
  EXPECT_EQ(toStream.GetAvailable(), 0);
}

}  // namespace
}  // namespace tvx
