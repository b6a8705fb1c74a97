// A connection over memory for the HTTP client's tests and fuzz targets: it serves a fixed
// input in pieces of a chosen size, records what is written, and at the input's end either
// closes (reads give 0, the channel reads as readable) or stalls like a silent peer (reads
// give 0 after StallMs, the channel stays open and silent).
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/transport/LoopbackServer.h"
#include "transport/vio/ZqWebHandler.h"

namespace tvx::test {

class TMemoryWebHandler : public TQVWebHandler {
 public:
  explicit TMemoryWebHandler(std::string AInput, size_t APiece = 1 << 20, bool AStallAtEnd = false)
      : Input(std::move(AInput)), Piece(APiece), StallAtEnd(AStallAtEnd) {
    ClearReadBuffer();
  }
  ~TMemoryWebHandler() override = default;

  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    Written.append(reinterpret_cast<const char*>(Buffer.data()) + Offset,
                   static_cast<size_t>(Count));
    return Count;
  }
  bool GetConnected() override { return !Closed && (StallAtEnd || Pos < Input.size()); }
  void RaiseLastError() override { throw Exception("memory channel failed"); }
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    if (Pos == Input.size() && StallAtEnd && StallMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(StallMs));
    const size_t n = std::min({Input.size() - Pos, Piece, static_cast<size_t>(Count)});
    std::memcpy(Buffer.data() + Offset, Input.data() + Pos, n);
    Pos += n;
    return static_cast<int32_t>(n);
  }
  bool WaitForData(int32_t Timeout) override {
    return TQVWebHandler::WaitForData(Timeout) || Pos < Input.size() || !StallAtEnd;
  }

  std::string Input;
  size_t Piece;
  bool StallAtEnd;
  int StallMs = 0;  // how long a read at the end of a stalling input waits
  size_t Pos = 0;
  bool Closed = false;
  std::string Written;
};

// A web server on 127.0.0.1 that records every request it reads and answers each with the
// next canned answer. A connection serves requests until the client closes it, the answers
// run out, or an answer says to close after it.
class TRecordingServer {
 public:
  struct TAnswer {
    std::string Bytes;
    bool Close = false;
  };

  explicit TRecordingServer(std::vector<TAnswer> Answers)
      : FAnswers(Answers.begin(), Answers.end()),
        FServer("127.0.0.1", [this](int Fd) { Serve(Fd); }) {}

  // One more answer, for answers that name the server's own port.
  void Add(TAnswer Answer) {
    std::lock_guard<std::mutex> lock(FLock);
    FAnswers.push_back(std::move(Answer));
  }
  int Port() const { return FServer.Port(); }
  int Accepted() const { return FServer.Accepted(); }
  std::string Url(const std::string& Path = "/") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + Path;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  std::string Request(size_t Index) const {
    auto all = Requests();
    return Index < all.size() ? all[Index] : std::string();
  }

 private:
  static std::string ReadRequest(int Fd) {
    std::string head = ReadUntil(Fd, "\r\n\r\n", 2000);
    if (!head.ends_with("\r\n\r\n")) return head;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("transfer-encoding: chunked") != std::string::npos)
      return head + ReadUntil(Fd, "\r\n0\r\n\r\n", 2000);
    const size_t at = lower.find("content-length: ");
    if (at != std::string::npos && lower.compare(0, 8, "connect ") != 0)
      return head + ReadBytes(Fd, std::stoul(lower.substr(at + 16)), 2000);
    return head;
  }

  void Serve(int Fd) {
    for (;;) {
      const std::string request = ReadRequest(Fd);
      if (request.empty()) return;
      TAnswer answer;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(request);
        if (FAnswers.empty()) return;
        answer = FAnswers.front();
        FAnswers.pop_front();
      }
      WriteAll(Fd, answer.Bytes);
      if (answer.Close) return;
    }
  }

  mutable std::mutex FLock;
  std::deque<TAnswer> FAnswers;
  std::vector<std::string> FRequests;
  TLoopbackServer FServer;
};

}  // namespace tvx::test
