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
  explicit TPieceCursor(PPieceHeader first) : FPiece(first) { SkipExhausted(); }

  bool AtEnd() const noexcept { return FPiece == nullptr; }

  // Copies up to N bytes ahead into Out without consuming them; answers the count.
  size_t Peek(uint8_t* out, size_t n) const noexcept {
    size_t got = 0;
    PPieceHeader p = FPiece;
    uint32_t index = FIndex;
    while (p && got < n) {
      const uint32_t used = static_cast<uint32_t>(P::GetUsed(p));
      const size_t take = std::min<size_t>(n - got, used - index);
      std::memcpy(out + got, P::Data(p) + index, take);
      got += take;
      p = P::GetNext(p);
      index = 0;
    }
    return got;
  }

  void Advance(size_t n) noexcept {
    while (FPiece && n > 0) {
      const uint32_t left = static_cast<uint32_t>(P::GetUsed(FPiece)) - FIndex;
      const size_t take = std::min<size_t>(n, left);
      FIndex += static_cast<uint32_t>(take);
      n -= take;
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
TCharStep Utf8Step(const uint8_t* p, size_t n) {
  int units = 1;
  const size_t bytes = Utf8CharStep(reinterpret_cast<const char*>(p), n, units);
  return {static_cast<uint32_t>(bytes), static_cast<uint32_t>(units)};
}

// One character of UTF-16 content at P (N >= 1 bytes available), measured as the run time's
// UTF-8 encoder writes it: a surrogate pair is one character of 4 bytes; a final odd byte
// counts as a unit with a zero high byte.
TCharStep Utf16Step(const uint8_t* p, size_t n) {
  char16_t units[2] = {p[0], 0};
  size_t available = 1;
  if (n >= 2) {
    std::memcpy(units, p, n >= 4 ? 4 : 2);
    available = n >= 4 ? 2 : 1;
  }
  size_t utf8Bytes = 0;
  const size_t taken = Utf16CharStep(units, available, utf8Bytes);
  return {static_cast<uint32_t>(n >= 2 ? 2 * taken : 1), static_cast<uint32_t>(utf8Bytes)};
}

// Walks the content a character at a time; Fn(step) answers False to stop.
template <typename TStepFn, typename Fn>
void WalkText(PPieceHeader first, TStepFn stepFn, Fn fn) {
  TPieceCursor cursor(first);
  uint8_t window[8];
  while (!cursor.AtEnd()) {
    const size_t n = cursor.Peek(window, sizeof(window));
    const TCharStep step = stepFn(window, n);
    if (!fn(step)) return;
    cursor.Advance(step.Bytes);
  }
}

// Builds a new piece list; pieces are stamped for their owner as they are linked.
class TPieceWriter {
 public:
  explicit TPieceWriter(int64_t stamp) : FStamp(stamp) {}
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
  void Ensure(int32_t threshold, uint64_t newSize) {
    if (FLast && P::GetSize(FLast) - P::GetUsed(FLast) >= threshold) return;
    const auto size = static_cast<int32_t>(
        std::max<uint64_t>(static_cast<uint64_t>(threshold), std::min<uint64_t>(newSize, INT32_MAX)));
    PPieceHeader p = TQVBlobData::AllocPiece(size);
    P::SetOwner(p, FStamp);
    P::SetPrev(p, FLast);
    if (FLast)
      P::SetNext(FLast, p);
    else
      FFirst = p;
    FLast = p;
  }

  void Put(const uint8_t* bytes, int32_t n) noexcept {
    const int32_t used = P::GetUsed(FLast);
    std::memcpy(P::Data(FLast) + used, bytes, static_cast<size_t>(n));
    P::SetUsed(FLast, used + n);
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
  WalkText(FirstPiece, Utf16Step, [&](const TCharStep& s) {
    total += s.Other;
    return true;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t TQVBlobData::GetSizeUni() const {
  uint64_t total = 0;
  WalkText(FirstPiece, Utf8Step, [&](const TCharStep& s) {
    total += 2 * static_cast<uint64_t>(s.Other);
    return true;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

namespace {

// The content offset at which the other form's length reaches Position exactly; Scale turns
// a step's Other into the units Position counts.
template <typename TStepFn>
uint32_t TranslatePosition(PPieceHeader first, uint32_t position, TStepFn stepFn, uint32_t scale) {
  if (position == 0) return 0;
  uint64_t other = 0;
  uint64_t offset = 0;
  bool met = false;
  WalkText(first, stepFn, [&](const TCharStep& s) {
    other += static_cast<uint64_t>(s.Other) * scale;
    offset += s.Bytes;
    if (other >= position) {
      met = other == position;
      return false;
    }
    return true;
  });
  if (!met) throw Exception(SInvalidBlobPosition);
  return static_cast<uint32_t>(offset);
}

}  // namespace

uint32_t TQVBlobData::TranslatePositionToUni(uint32_t position) const {
  return TranslatePosition(FirstPiece, position, Utf16Step, 1);
}

uint32_t TQVBlobData::TranslatePositionToAnsi(uint32_t position) const {
  return TranslatePosition(FirstPiece, position, Utf8Step, 2);
}

namespace {

// Rebuilds the content of Blob with Convert(cursor, writer, remaining) steps.
template <typename Fn>
PPieceHeader Rebuild(PPieceHeader first, int64_t stamp, Fn convert) {
  TPieceWriter writer(stamp);
  TPieceCursor cursor(first);
  while (!cursor.AtEnd()) convert(cursor, writer);
  return writer.Release();
}

}  // namespace

void TQVBlobData::AddCR() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& c, TPieceWriter& w) {
    uint8_t b[2];
    const size_t n = c.Peek(b, 2);
    w.Ensure(2, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), 2 * remaining));
    static constexpr uint8_t CRLF[2] = {CR, LF};
    size_t consumed = 1;
    if (b[0] == CR) {
      if (n == 2 && b[1] == LF) {
        w.Put(CRLF, 2);
        consumed = 2;
      } else if (n == 1) {
        w.Put(CRLF, 2);  // a final CR
      } else {
        w.Put(b, 1);
      }
    } else if (b[0] == LF) {
      w.Put(CRLF, 2);
    } else {
      w.Put(b, 1);
    }
    c.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

void TQVBlobData::RemoveCR() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& c, TPieceWriter& w) {
    uint8_t b[2];
    const size_t n = c.Peek(b, 2);
    w.Ensure(1, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), remaining));
    size_t consumed = 1;
    if (b[0] == CR && n == 2 && b[1] == LF) {
      w.Put(b + 1, 1);
      consumed = 2;
    } else {
      w.Put(b, 1);
    }
    c.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

namespace {

bool IsUnit(const uint8_t* p, size_t n, uint8_t ch) { return n >= 2 && p[0] == ch && p[1] == 0; }

}  // namespace

void TQVBlobData::AddCRUnicode() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& c, TPieceWriter& w) {
    uint8_t b[4];
    const size_t n = c.Peek(b, 4);
    w.Ensure(4, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), 2 * remaining));
    static constexpr uint8_t CRLF[4] = {CR, 0, LF, 0};
    size_t consumed = std::min<size_t>(n, 2);
    if (IsUnit(b, n, CR) && IsUnit(b + 2, n - 2, LF)) {
      w.Put(CRLF, 4);
      consumed = 4;
    } else if (IsUnit(b, n, LF)) {
      w.Put(CRLF, 4);
    } else {
      w.Put(b, static_cast<int32_t>(consumed));  // a final CR stays as it is
    }
    c.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

void TQVBlobData::RemoveCRUnicode() {
  uint64_t remaining = GetSize();
  const int32_t pieceSize = PieceSize;
  PPieceHeader rebuilt = Rebuild(FirstPiece, Stamp(), [&](TPieceCursor& c, TPieceWriter& w) {
    uint8_t b[4];
    const size_t n = c.Peek(b, 4);
    w.Ensure(2, std::min<uint64_t>(static_cast<uint64_t>(std::max(pieceSize, 1)), remaining));
    size_t consumed = std::min<size_t>(n, 2);
    if (IsUnit(b, n, CR) && IsUnit(b + 2, n - 2, LF)) {
      w.Put(b + 2, 2);
      consumed = 4;
    } else {
      w.Put(b, static_cast<int32_t>(consumed));
    }
    c.Advance(consumed);
    remaining -= consumed;
  });
  FreeAllPieces();
  FirstPiece = rebuilt;
}

}  // namespace tvx
