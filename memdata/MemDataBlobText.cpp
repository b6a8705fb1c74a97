// Text helpers of blob content: lengths and positions between UTF-8 and UTF-16 forms, and
// line-break conversion. Characters split across pieces are handled whole.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/QVFunctionsEncoding.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

namespace {

using P = TPieceHeader;

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

// Reads the content of a piece list as one byte stream, with a short look-ahead that crosses
// piece edges.
class TPieceCursor {
 public:
  explicit TPieceCursor(PPieceHeader First) : FPiece(First) { SkipExhausted(); }

  bool AtEnd() const noexcept { return FPiece == nullptr; }

  // Copies up to N bytes ahead into Out without consuming them; answers the count.
  size_t Peek(uint8_t* Out, size_t N) const noexcept {
    size_t got = 0;
    PPieceHeader p = FPiece;
    uint32_t index = FIndex;
    while (p && got < N) {
      const uint32_t used = static_cast<uint32_t>(P::GetUsed(p));
      const size_t take = std::min<size_t>(N - got, used - index);
      std::memcpy(Out + got, P::Data(p) + index, take);
      got += take;
      p = P::GetNext(p);
      index = 0;
    }
    return got;
  }

  void Advance(size_t N) noexcept {
    while (FPiece && N > 0) {
      const uint32_t left = static_cast<uint32_t>(P::GetUsed(FPiece)) - FIndex;
      const size_t take = std::min<size_t>(N, left);
      FIndex += static_cast<uint32_t>(take);
      N -= take;
      SkipExhausted();
    }
  }

 private:
  void SkipExhausted() noexcept {
    while (FPiece && FIndex >= static_cast<uint32_t>(P::GetUsed(FPiece))) {
      FPiece = P::GetNext(FPiece);
      FIndex = 0;
    }
  }

  PPieceHeader FPiece;
  uint32_t FIndex = 0;
};

struct TCharStep {
  uint32_t Bytes;  // bytes of the character in the content
  uint32_t Other;  // its length in the other form: UTF-16 units, or UTF-8 bytes
};

// One character of UTF-8 text at P (N >= 1 bytes available), decoded as the run time's UTF-8
// decoder does: a malformed form is one replacement unit.
TCharStep Utf8Step(const uint8_t* AP, size_t N) {
  int units = 1;
  const size_t bytes = Utf8CharStep(reinterpret_cast<const char*>(AP), N, units);
  return {static_cast<uint32_t>(bytes), static_cast<uint32_t>(units)};
}

// One character of UTF-16 content at P (N >= 1 bytes available), measured as the run time's
// UTF-8 encoder writes it: a surrogate pair is one character of 4 bytes; a final odd byte
// counts as a unit with a zero high byte.
TCharStep Utf16Step(const uint8_t* AP, size_t N) {
  char16_t units[2] = {AP[0], 0};
  size_t available = 1;
  if (N >= 2) {
    std::memcpy(units, AP, N >= 4 ? 4 : 2);
    available = N >= 4 ? 2 : 1;
  }
  size_t utf8Bytes = 0;
  const size_t taken = Utf16CharStep(units, available, utf8Bytes);
  return {static_cast<uint32_t>(N >= 2 ? 2 * taken : 1), static_cast<uint32_t>(utf8Bytes)};
}

// Walks the content a character at a time; Fn(step) answers False to stop.
template <typename TStepFn, typename Fn>
void WalkText(PPieceHeader First, TStepFn StepFn, Fn AFn) {
  TPieceCursor cursor(First);
  uint8_t window[8];
  while (!cursor.AtEnd()) {
    const size_t n = cursor.Peek(window, sizeof(window));
    const TCharStep step = StepFn(window, n);
    if (!AFn(step)) return;
    cursor.Advance(step.Bytes);
  }
}

// Builds a new piece list; pieces are stamped for their owner as they are linked.
class TPieceWriter {
 public:
  explicit TPieceWriter(int64_t Stamp) : FStamp(Stamp) {}
  TPieceWriter(const TPieceWriter&) = delete;
  TPieceWriter& operator=(const TPieceWriter&) = delete;
  ~TPieceWriter() {
    while (FFirst) {
      PPieceHeader next = P::GetNext(FFirst);
      std::free(FFirst);
      FFirst = next;
    }
  }

  // Starts a new piece of NewSize bytes (at least Threshold) when fewer than Threshold bytes
  // remain in the current one.
  void Ensure(int32_t Threshold, uint64_t NewSize) {
    if (FLast && P::GetSize(FLast) - P::GetUsed(FLast) >= Threshold) return;
    const auto size = static_cast<int32_t>(std::max<uint64_t>(
        static_cast<uint64_t>(Threshold), std::min<uint64_t>(NewSize, INT32_MAX)));
    PPieceHeader p = TQVBlobData::AllocPiece(size);
    P::SetOwner(p, FStamp);
    P::SetPrev(p, FLast);
    if (FLast)
      P::SetNext(FLast, p);
    else
      FFirst = p;
    FLast = p;
  }

  void Put(const uint8_t* Bytes, int32_t N) noexcept {
    const int32_t used = P::GetUsed(FLast);
    std::memcpy(P::Data(FLast) + used, Bytes, static_cast<size_t>(N));
    P::SetUsed(FLast, used + N);
  }

  // Hands the list over; the writer no longer frees it.
  PPieceHeader Release() noexcept {
    PPieceHeader first = FFirst;
    FFirst = FLast = nullptr;
    return first;
  }

 private:
  int64_t FStamp;
  PPieceHeader FFirst = nullptr;
  PPieceHeader FLast = nullptr;
};

}  // namespace

uint32_t TQVBlobData::GetSizeAnsi() const {
  uint64_t total = 0;
  WalkText(FirstPiece, Utf16Step, [&](const TCharStep& S) {
    total += S.Other;
    return true;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t TQVBlobData::GetSizeUni() const {
  uint64_t total = 0;
  WalkText(FirstPiece, Utf8Step, [&](const TCharStep& S) {
    total += 2 * static_cast<uint64_t>(S.Other);
    return true;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

namespace {

// The content offset at which the other form's length reaches Position exactly; Scale turns
// a step's Other into the units Position counts.
template <typename TStepFn>
uint32_t TranslatePosition(PPieceHeader First, uint32_t Position, TStepFn StepFn, uint32_t Scale) {
  if (Position == 0) return 0;
  uint64_t other = 0;
  uint64_t offset = 0;
  bool met = false;
  WalkText(First, StepFn, [&](const TCharStep& S) {
    other += static_cast<uint64_t>(S.Other) * Scale;
    offset += S.Bytes;
    if (other >= Position) {
      met = other == Position;
      return false;
    }
    return true;
  });
  if (!met) throw Exception(SInvalidBlobPosition);
  return static_cast<uint32_t>(offset);
}

}  // namespace

uint32_t TQVBlobData::TranslatePositionToUni(uint32_t Position) const {
  return TranslatePosition(FirstPiece, Position, Utf16Step, 1);
}

uint32_t TQVBlobData::TranslatePositionToAnsi(uint32_t Position) const {
  return TranslatePosition(FirstPiece, Position, Utf8Step, 2);
}

namespace {

// Rebuilds the content of Blob with Convert(cursor, writer, remaining) steps.
template <typename Fn>
PPieceHeader Rebuild(PPieceHeader First, int64_t Stamp, Fn Convert) {
  TPieceWriter writer(Stamp);
  TPieceCursor cursor(First);
  while (!cursor.AtEnd()) Convert(cursor, writer);
  return writer.Release();
}

}  // namespace

void TQVBlobData::AddCR() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& C, TPieceWriter& W) {
    uint8_t b[2];
    const size_t n = C.Peek(b, 2);
    W.Ensure(2, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), 2 * remaining));
    static constexpr uint8_t CRLF[2] = {CR, LF};
    size_t consumed = 1;
    if (b[0] == CR) {
      if (n == 2 && b[1] == LF) {
        W.Put(CRLF, 2);
        consumed = 2;
      } else if (n == 1) {
        W.Put(CRLF, 2);  // a final CR
      } else {
        W.Put(b, 1);
      }
    } else if (b[0] == LF) {
      W.Put(CRLF, 2);
    } else {
      W.Put(b, 1);
    }
    C.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

void TQVBlobData::RemoveCR() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& C, TPieceWriter& W) {
    uint8_t b[2];
    const size_t n = C.Peek(b, 2);
    W.Ensure(1, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), remaining));
    size_t consumed = 1;
    if (b[0] == CR && n == 2 && b[1] == LF) {
      W.Put(b + 1, 1);
      consumed = 2;
    } else {
      W.Put(b, 1);
    }
    C.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

namespace {

bool IsUnit(const uint8_t* AP, size_t N, uint8_t Ch) { return N >= 2 && AP[0] == Ch && AP[1] == 0; }

}  // namespace

void TQVBlobData::AddCRUnicode() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& C, TPieceWriter& W) {
    uint8_t b[4];
    const size_t n = C.Peek(b, 4);
    W.Ensure(4, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), 2 * remaining));
    static constexpr uint8_t CRLF[4] = {CR, 0, LF, 0};
    size_t consumed = std::min<size_t>(n, 2);
    if (IsUnit(b, n, CR) && IsUnit(b + 2, n - 2, LF)) {
      W.Put(CRLF, 4);
      consumed = 4;
    } else if (IsUnit(b, n, LF)) {
      W.Put(CRLF, 4);
    } else {
      W.Put(b, static_cast<int32_t>(consumed));  // a final CR stays as it is
    }
    C.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

void TQVBlobData::RemoveCRUnicode() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& C, TPieceWriter& W) {
    uint8_t b[4];
    const size_t n = C.Peek(b, 4);
    W.Ensure(2, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), remaining));
    size_t consumed = std::min<size_t>(n, 2);
    if (IsUnit(b, n, CR) && IsUnit(b + 2, n - 2, LF)) {
      W.Put(b + 2, 2);
      consumed = 4;
    } else {
      W.Put(b, static_cast<int32_t>(consumed));
    }
    C.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

}  // namespace tvx
