// The random generators: the whitened, locked TZqRandom and the LFSR generator.
#include "core/QVRNG.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/QVCipherBlowfish.h"
#include "core/QVCryptoConsts.h"
#include "core/QVHashAlgorithm.h"

namespace tvx {

namespace {

// Mixed into every reseed; the same for every instance.
constexpr int32_t cDefaultSeed = 0x5EEDC0DE;

// Register sizes in bits with their 8-bit feedback, ascending; only 128 bits is selected.
struct TRegisterDef {
  uint16_t Bits;
  uint8_t Feedback;
};
constexpr TRegisterDef cRegisters[] = {{32, 0x8D}, {64, 0x1B}, {128, 0x87}, {256, 0x25}};

// Milliseconds of the monotonic clock cut to 32 bits, so the value wraps after about 49.7 days.
uint32_t TickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// ---- TZqRandom ----

TZqRandom::TZqRandom() : DefaultSeed(cDefaultSeed) {}

TZqRandom::~TZqRandom() {
  // The base's own reset; a derived generator wipes its register itself.
  State = 0;
}

// The key must come before the IV, because setting a key clears the IV. Takes no lock itself:
// Randomize calls it with Lock already held.
void TZqRandom::RekeyCipher() {
  if (!Cipher) return;
  Cipher->GenerateKey();
  Cipher->GenerateIV();
}

// Counter is the number of bytes handed out, kept across reseeds; it wraps to negative values past
// INT32_MAX.
int32_t TZqRandom::GetCounter() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Counter;
}

void TZqRandom::SetSize(int32_t) { Size = 32; }

void TZqRandom::Randomize(const uint8_t* Data, int32_t Offset, int32_t Count) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Count > 0 && Data != nullptr) {
    uint32_t s = 0;
    // Folds the seed into 32 bits by adding little-endian words modulo 2^32: bytes 01 02 03 04 05
    // give 0x04030201 + 0x05 = 0x04030206.
    for (int32_t i = 0; i < Count; ++i) s += uint32_t(Data[Offset + i]) << (8 * (i % 4));
    State = s;
  } else if (Count < 0) {
    SystemRandomBytes(reinterpret_cast<uint8_t*>(&State), sizeof(State));
    State += TickCount() + static_cast<uint32_t>(Counter) + 1;
    RekeyCipher();
  } else {
    State = static_cast<uint32_t>(DefaultSeed);
  }
  if (Cipher) {
    uint8_t b[4];
    WriteUInt32(b, 0, State);
    // Resetting the chain afterwards makes equal seeds give an equal State for as long as the
    // cipher keeps its key and IV.
    Cipher->EncryptAndReset(b, 4);
    State = ReadUInt32(b, 0);
  }
}

void TZqRandom::Random(void* Buffer, int32_t Count) {
  if (Count < 1 || Buffer == nullptr) return;
  auto* p = static_cast<uint8_t*>(Buffer);
  // MixBytes works on what the buffer already holds, so it is cleared first to keep the caller's
  // old bytes out of the output.
  std::memset(p, 0, static_cast<size_t>(Count));
  std::lock_guard<std::mutex> guard(Lock);
  State = MixBytes(State, p, static_cast<size_t>(Count));
  // Added as unsigned, since signed overflow would be undefined.
  Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Count));
  if (Cipher) Cipher->EncryptAndReset(p, static_cast<size_t>(Count));
}

// An empty seed becomes Count 0 and so selects the fixed seed; bytes past INT32_MAX are ignored.
// The call is virtual, so a derived generator reseeds its own register.
void TZqRandom::RandomizeBytes(std::span<const uint8_t> Seed) {
  Randomize(Seed.data(), 0, static_cast<int32_t>(std::min<size_t>(Seed.size(), INT32_MAX)));
}

void TZqRandom::RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (Count < 1) return;
  // Subtracting after the offset check avoids overflow: with 10 bytes, Offset 8 and Count 3, 3 > 2
  // raises.
  if (Offset < 0 || static_cast<size_t>(Offset) > Buffer.size() ||
      static_cast<size_t>(Count) > Buffer.size() - static_cast<size_t>(Offset))
    throw EArgumentOutOfRangeException(QVCryptoConsts::SInvalidInputArgs);
  Random(Buffer.data() + Offset, Count);
}

void TZqRandom::RandomizeFromStream(std::istream& Stream) {
  // Clears a fail state left by earlier reading, which would make seekg fail.
  Stream.clear();
  Stream.seekg(0, std::ios::beg);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(Stream)),
                            std::istreambuf_iterator<char>());
  RandomizeBytes(data);
  WipeMemory(data.data(), data.size());
}

// ---- TZqRandomLFSR ----

TZqRandomLFSR::TZqRandomLFSR() {
  // The cipher has to exist before SetSize, whose reseed already encrypts the register with it.
  Cipher = std::make_unique<TCipher_Blowfish>();
  RekeyCipher();
  DefaultSeed = cDefaultSeed;
  Size = 0;
  // Builds Table and sets StepProc, both needed by Random; the fixed-seed register it leaves is
  // replaced by the system-seeded one below.
  SetSize(0);
  Randomize(nullptr, 0, -1);
}

TZqRandomLFSR::~TZqRandomLFSR() {
  // The reseed leaves encrypted bytes in Register, so the wipe has to follow it. Cipher is a base
  // member and still alive here.
  TZqRandomLFSR::Randomize(nullptr, 0, 0);
  WipeMemory(Register, sizeof(Register));
  WipeMemory(Table, sizeof(Table));
}

void TZqRandomLFSR::SetSize(int32_t) {
  // The argument is not used. Once the size is 128, a further call changes nothing and leaves the
  // register as it is.
  if (Size == 128) return;
  const TRegisterDef* def = &cRegisters[0];
  for (const TRegisterDef& d : cRegisters)
    if (d.Bits <= 128) def = &d;
  Size = def->Bits;
  LastIndex = Size / 8 - 1;
  StepProc = &TZqRandomLFSR::Step128;
  // p: the feedback byte with its bits reversed; Table[j] is the carry-less product j * p.
  uint32_t p = 0;
  // For the 128-bit entry, 0x87 reversed gives p = 0xE1.
  for (int b = 0; b < 8; ++b)
    if (def->Feedback & (1u << b)) p |= 0x80u >> b;
  for (uint32_t j = 0; j < 256; ++j) {
    uint32_t t = 0;
    // Shift-and-xor from the top bit of j: for j = 3, t goes from 0xE1 to 0x1C2 ^ 0xE1 = 0x123.
    // The product of two bytes needs at most 15 bits, so the mask loses nothing.
    for (int b = 7; b >= 0; --b) {
      t = (t << 1) & 0xFFFF;
      if (j & (1u << b)) t ^= p;
    }
    Table[j] = static_cast<uint16_t>(t);
  }
  // Randomize takes Lock, which is not recursive, so SetSize must not be called with it held.
  Randomize(nullptr, 0, 0);
}

// Register[0..15] is a ring with Position at the next byte out, and Buffer is filled from its end.
// Each byte c leaves as output; the low byte of its product takes its slot and the high byte is
// xored into the slot before it. For c = 1 the slot becomes 0xE1 and its neighbour is unchanged.
// The caller holds Lock.
void TZqRandomLFSR::Step128(uint8_t* Buffer, int32_t Count) {
  int32_t i = Position;
  for (int32_t k = Count - 1; k >= 0; --k) {
    const uint8_t c = Register[i];
    Buffer[k] = c;
    const uint16_t t = Table[c];
    Register[i] = static_cast<uint8_t>(t);
    Register[(i - 1) & 15] ^= static_cast<uint8_t>(t >> 8);
    i = (i + 1) & 15;
  }
  Position = i;
}

// The caller holds Lock. Long seeds wrap around the first 16 bytes, so seed byte 16 is added to
// Register[0].
void TZqRandomLFSR::RandomizeLocked(const uint8_t* Data, int32_t Offset, int32_t Count) {
  Position = 0;
  const int32_t bytes = Size / 8 > 0 ? Size / 8 : 1;
  if (Count > 0 && Data != nullptr) {
    std::memset(Register, 0, sizeof(Register));
    for (int32_t i = 0; i < Count; ++i)
      Register[i % bytes] = static_cast<uint8_t>(Register[i % bytes] + Data[Offset + i]);
  } else if (Count < 0) {
    // Fresh entropy from the system, with the clock and the byte count mixed in.
    SystemRandomBytes(Register, sizeof(Register));
    MixBytes(TickCount() + static_cast<uint32_t>(Counter) + 1, Register, sizeof(Register));
    RekeyCipher();
  } else {
    std::memset(Register, 0, sizeof(Register));
  }
  // Table[0] is 0, so a register of zeros would step to zeros forever; the default seed is mixed
  // in on all three paths.
  MixBytes(static_cast<uint32_t>(DefaultSeed), Register, sizeof(Register));
  if (Cipher) Cipher->EncryptAndReset(Register, sizeof(Register));
}

void TZqRandomLFSR::Randomize(const uint8_t* Data, int32_t Offset, int32_t Count) {
  std::lock_guard<std::mutex> guard(Lock);
  RandomizeLocked(Data, Offset, Count);
}

void TZqRandomLFSR::Random(void* Buffer, int32_t Count) {
  if (Count < 1 || Buffer == nullptr) return;
  auto* p = static_cast<uint8_t*>(Buffer);
  // The buffer needs no clearing here, as Step128 writes each of its bytes before the cipher reads
  // them.
  std::lock_guard<std::mutex> guard(Lock);
  (this->*StepProc)(p, Count);
  if (Cipher) Cipher->EncryptAndReset(p, static_cast<size_t>(Count));
  Counter = static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Count));
}

}  // namespace tvx
