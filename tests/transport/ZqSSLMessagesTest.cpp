// Handshake message framing: the header, the growing writer, the bounded readers and the
// position checks.
#include "transport/tls/ZqSSLMessages.h"

#include <gtest/gtest.h>

#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using test::ExpectZqCode;

TEST(ZqHandshakeMessage, WriterBuildsHeaderAndBigEndianFields) {
  THandshakeMessage m;
  EXPECT_EQ(m.GetCapacity(), 18432);
  m.Init(TZqHandshakeType::htFinished);
  m.WriteByte(0xAB);
  EXPECT_EQ(m.WriteUInt16(0x0102), 5);
  m.WriteUInt24(0x030405);
  m.WriteUInt32(0x06070809);
  m.WriteUInt64(0x0A0B0C0D0E0F1011ull);
  const uint8_t raw[] = {0xEE, 1, 2, 0xEE};
  m.WriteBytes(raw, 1, 2);
  m.WriteBytes8(std::span<const uint8_t>(raw, 1));
  m.WriteBytes16(std::span<const uint8_t>(raw, 2));
  m.WriteBytes24({});
  m.Finish();
  const TBytes expected{20, 0,  0,  29, 0xAB, 1, 2, 3, 4,    5, 6, 7,    8, 9, 10, 11, 12,
                        13, 14, 15, 16, 17,   1, 2, 1, 0xEE, 0, 2, 0xEE, 1, 0, 0,  0};
  EXPECT_EQ(TBytes(m.GetBytes().begin(), m.GetBytes().end()), expected);

  // A reader over the result gives the same values back.
  THandshakeMessage r(m.GetBytes(), 0);
  EXPECT_EQ(r.GetMessageType(), TZqHandshakeType::htFinished);
  EXPECT_EQ(r.Remaining(), 29);
  EXPECT_EQ(r.ReadByte(), 0xAB);
  EXPECT_EQ(r.ReadUInt16(), 0x0102);
  EXPECT_EQ(r.ReadUInt24(), 0x030405u);
  EXPECT_EQ(r.ReadUInt32(), 0x06070809u);
  EXPECT_EQ(r.ReadUInt64(), 0x0A0B0C0D0E0F1011ull);
  TBytes b;
  r.ReadBytes(b, 2);
  EXPECT_EQ(b, (TBytes{1, 2}));
  EXPECT_EQ(r.Skip(6), r.GetEndPos() - 3);
  uint8_t into[5] = {};
  r.ReadBytesTo(into, 2, 3);
  EXPECT_EQ(into[2] + into[3] + into[4], 0);
  EXPECT_EQ(r.Remaining(), 0);
}

TEST(ZqHandshakeMessage, WriterGrowsPastItsCapacityAndRestartsOnInit) {
  THandshakeMessage m;
  m.Init(TZqHandshakeType::htCertificate);
  const TBytes big(20000, 0x5A);
  m.WriteBytes24(big);
  EXPECT_GE(m.GetCapacity(), 4 + 3 + 20000);
  EXPECT_GE(m.GetCapacity(), 18432 + 8192);  // grown by at least one step
  m.Finish();
  THandshakeMessage r(m.GetBytes(), 0);
  EXPECT_EQ(r.ReadUInt24(), 20000u);
  EXPECT_EQ(r.Remaining(), 20000);

  m.Init(TZqHandshakeType::htKeyUpdate);
  m.WriteByte(1);
  m.Finish();
  EXPECT_EQ(TBytes(m.GetBytes().begin(), m.GetBytes().end()), (TBytes{24, 0, 0, 1, 1}));
}

TEST(ZqHandshakeMessage, ReaderSharesTheBufferAtAnOffset) {
  const TBytes record{0xFF, 0xFF, 3, 0, 0, 2, 0xC0, 0xDE, 0x99};
  THandshakeMessage r(record, 2);
  EXPECT_EQ(r.Data(), record.data());
  EXPECT_EQ(r.GetMessageType(), TZqHandshakeType::htNothing);  // type byte 3
  EXPECT_EQ(r.GetBodyStart(), 6);
  EXPECT_EQ(r.GetEndPos(), 8);
  EXPECT_EQ(r.ReadUInt16(), 0xC0DE);
  ExpectZqCode([&] { r.ReadByte(); }, TZqErrorCode::seInvalidMessage);  // 0x99 is past the end
}

TEST(ZqHandshakeMessage, OutOfRangeAccessIsRefused) {
  // Headers that announce more than the buffer holds.
  for (const TBytes& bad : {TBytes{}, TBytes{1, 0, 0}, TBytes{1, 0, 0, 2, 7}}) {
    SCOPED_TRACE(bad.size());
    ExpectZqCode([&] { THandshakeMessage r(bad, 0); }, TZqErrorCode::seInvalidInputArgs);
  }
  ExpectZqCode(
      [] {
        THandshakeMessage r(TBytes{1, 0, 0, 0}, -1);
      },
      TZqErrorCode::seInvalidInputArgs);

  // Patching at or past EndPos, or a patch that would run past it.
  THandshakeMessage w;
  w.Init(TZqHandshakeType::htClientHello);
  w.WriteUInt24(0);  // positions 4..6
  w.SetUInt24At(0x0A0B0C, 4);
  w.SetUInt16At(0x0102, 5);
  w.SetByteAt(9, 6);
  for (int32_t pos : {7, 8, 100, -1}) {
    SCOPED_TRACE(pos);
    ExpectZqCode([&] { w.SetUInt24At(1, pos); }, TZqErrorCode::seInvalidInputArgs);
    ExpectZqCode([&] { w.SetByteAt(1, pos); }, TZqErrorCode::seInvalidInputArgs);
  }
  ExpectZqCode([&] { w.SetUInt24At(1, 5); }, TZqErrorCode::seInvalidInputArgs);
  ExpectZqCode([&] { w.SetUInt16At(1, 6); }, TZqErrorCode::seInvalidInputArgs);
  ExpectZqCode([&] { w.WriteBytes8(TBytes(256)); }, TZqErrorCode::seInvalidInputArgs);
  w.Finish();
  EXPECT_EQ(TBytes(w.GetBytes().begin(), w.GetBytes().end()), (TBytes{1, 0, 0, 3, 10, 1, 9}));

  // Every read past EndPos and every negative count.
  const TBytes body{2, 0, 0, 3, 1, 2, 3};
  const std::function<void(THandshakeMessage&)> reads[] = {
      [](THandshakeMessage& r) { r.ReadUInt32(); },
      [](THandshakeMessage& r) { r.ReadUInt64(); },
      [](THandshakeMessage& r) {
        TBytes b;
        r.ReadBytes(b, 4);
      },
      [](THandshakeMessage& r) {
        TBytes b;
        r.ReadBytes(b, -1);
      },
      [](THandshakeMessage& r) { r.Skip(4); },
      [](THandshakeMessage& r) { r.Skip(-1); },
      [](THandshakeMessage& r) {
        uint8_t b[8];
        r.ReadBytesTo(b, 0, 4);
      },
      [](THandshakeMessage& r) {
        r.ReadUInt24();
        r.ReadByte();
      },
      [](THandshakeMessage& r) { r.SetEndPos(8); },
  };
  int i = 0;
  for (const auto& read : reads) {
    SCOPED_TRACE(i++);
    THandshakeMessage r(body, 0);
    ExpectZqCode([&] { read(r); }, TZqErrorCode::seInvalidMessage);
  }
}

TEST(ZqHandshakeMessage, EndScopeRestoresTheEndAlsoOnFailure) {
  const TBytes body{2, 0, 0, 4, 1, 2, 3, 4};
  THandshakeMessage r(body, 0);
  try {
    THandshakeMessageEndScope scope(r, 6);
    EXPECT_EQ(r.ReadUInt16(), 0x0102);
    r.ReadByte();
    ADD_FAILURE() << "read past the limited end";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seInvalidMessage);
  }
  EXPECT_EQ(r.GetEndPos(), 8);
  EXPECT_EQ(r.ReadUInt16(), 0x0304);
}

}  // namespace
}  // namespace tvx
