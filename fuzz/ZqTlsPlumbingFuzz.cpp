// Fuzz target: the TLS vocabulary's readers and the byte machinery under the record layer.
// The first input byte chooses the area, the rest drives it:
//   0  wire bytes and suite-name text (version records, compression methods, content and
//      handshake types, suite codes, a cipher-suite list read from text and written back);
//   1  sessions and tickets built from the bytes, copied and wiped;
//   2  a pipe driven by a sequence of writer and reader operations, checked against a model;
//   3  a receive buffer driven the same way.
// A result that disagrees with the model aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "transport/async/ZqPipe.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqReceiveBuffer.h"
#include "transport/tls/ZqSSLTypes.h"

namespace {

using namespace tvx;

#define TVX_FUZZ_CHECK(Condition)   \
  do {                              \
    if (!(Condition)) std::abort(); \
  } while (0)

class TInput {
 public:
  TInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Empty() const { return FPos >= FSize; }
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  TBytes Bytes(size_t Count) {
    Count = std::min(Count, FSize - std::min(FPos, FSize));
    TBytes b(FData + FPos, FData + FPos + Count);
    FPos += Count;
    return b;
  }
  std::string Rest() {
    return std::string(reinterpret_cast<const char*>(FData + FPos), FSize - std::min(FPos, FSize));
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

void FuzzVocabulary(TInput& In) {
  const std::string text = In.Rest();
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto hi = static_cast<uint8_t>(text[i]), lo = static_cast<uint8_t>(text[i + 1]);
    const TZqSSLProtocol p = TZqSSLVersionHelper::GetProtocolFromVersion({hi, lo});
    TZqSSLProtocol agreed;
    if (TZqSSLVersionHelper::TryNegotiateProtocol(TZqSSLProtocols::FromBits(lo & 0x1F), p, agreed))
      TVX_FUZZ_CHECK(static_cast<int>(agreed) <= static_cast<int>(p));
    try {
      TZqCompression c = TZqCompressionHelper::MethodToCompression(hi);
      TVX_FUZZ_CHECK(hi <= 1 && (c == TZqCompression::csNone) == (hi == 0));
    } catch (const EZqError&) {
      TVX_FUZZ_CHECK(hi > 1);
    }
    TZqContentType ct = TZqLayersHelper::ContentTypeFromByte(hi);
    if (ct != TZqContentType::ctUnknown)
      TVX_FUZZ_CHECK(TZqLayersHelper::ContentTypeToByte(ct) == hi);
    TZqHandshakeType ht = TZqLayersHelper::HandshakeTypeFromByte(lo);
    TVX_FUZZ_CHECK(TZqLayersHelper::HandshakeTypeToByte(ht) == lo ||
                   ht == TZqHandshakeType::htNothing);
    TZqSSLCipherAlgorithm suite =
        TCipherSuites::CodeToCipherAlgorithm(static_cast<uint16_t>(hi << 8 | lo));
    if (suite != TZqSSLCipherAlgorithm::caNone)
      TVX_FUZZ_CHECK(TCipherSuites::CipherAlgorithmToCode(suite) == (hi << 8 | lo));
  }
  TZqSSLCipherSuites suites(nullptr);
  try {
    suites.SetAsString(text);
  } catch (const EZqError&) {
    return;  // an unknown name
  }
  TZqSSLCipherAlgorithmArray first, second;
  suites.GetCipherAlgorithms(first);
  TZqSSLCipherSuites back(nullptr);
  back.SetAsString(suites.GetAsString());
  back.GetCipherAlgorithms(second);
  TVX_FUZZ_CHECK(first == second);
}

void FuzzSessions(TInput& In) {
  TZqSSLSessionInfo session;
  session.SetResumable(true);
  session.CipherAlgorithm =
      static_cast<TZqSSLCipherAlgorithm>(In.Byte() % cZqSSLCipherAlgorithmCount);
  session.SessionId = In.Bytes(In.Byte() % 33);
  session.SetMasterSecret(In.Bytes(In.Byte() % 64));
  session.ExtendedMasterSecret = In.Byte() & 1;
  const int tickets = In.Byte() % 5;
  for (int i = 0; i < tickets && !In.Empty(); ++i) {
    auto t = std::make_unique<TZqNewSessionTicket>();
    t->CreationTime = static_cast<uint32_t>(In.Word()) << 16 | In.Word();
    t->Lifetime = In.Word();
    t->AgeAdd = In.Word();
    t->Nonce = In.Bytes(In.Byte() % 9);
    t->Ticket = In.Bytes(In.Word() % 300);
    t->Binder = In.Bytes(In.Byte() % 49);
    session.GetTickets().Add(std::move(t));
  }
  TZqSSLSessionInfo copy;
  copy.Assign(session);
  TVX_FUZZ_CHECK(copy.GetMasterSecret() == session.GetMasterSecret());
  TVX_FUZZ_CHECK(copy.GetTickets().GetCount() == session.GetTickets().GetCount());
  for (int32_t i = 0; i < copy.GetTickets().GetCount(); ++i) {
    const auto* a = session.GetTickets().GetItem(i);
    const auto* b = copy.GetTickets().GetItem(i);
    TVX_FUZZ_CHECK(a != b && a->Ticket == b->Ticket && a->Nonce == b->Nonce &&
                   a->Binder == b->Binder);
  }
  session.SetResumable(false);
  TVX_FUZZ_CHECK(session.GetMasterSecret().empty() && session.GetTickets().GetCount() == 0);
  TVX_FUZZ_CHECK(copy.GetTickets().GetCount() == tickets || In.Empty());
}

// The writer fills bytes numbered by a running counter; the reader checks them by number.
void FuzzPipe(TInput& In) {
  TZqPipe pipe(TZqPipeOptions{1 + In.Byte() * 32, 0, 0});
  int64_t written = 0, flushed = 0, consumed = 0, examinedAhead = 0;
  bool readerWaits = true;  // everything flushed was examined
  auto fill = [&](uint8_t* To, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) To[i] = static_cast<uint8_t>(written + i);
  };
  for (int step = 0; step < 400 && !In.Empty(); ++step) {
    switch (In.Byte() % 5) {
      case 0: {  // in place
        TZqMemoryRef m = pipe.Writer().GetMemory(In.Word() % 20000);
        TVX_FUZZ_CHECK(m.Count >= 1);
        const int32_t k = In.Word() % (m.Count + 1);
        fill(m.Ptr(), k);
        pipe.Writer().Advance(k);
        written += k;
        break;
      }
      case 1: {  // a copy that may span segments
        TBytes source(In.Word() % 40000);
        fill(source.data(), static_cast<int32_t>(source.size()));
        pipe.Writer().Write(source);
        written += static_cast<int64_t>(source.size());
        if (written > flushed) readerWaits = false;
        flushed = written;
        break;
      }
      case 2:
        pipe.Writer().Flush();
        if (written > flushed) readerWaits = false;
        flushed = written;
        break;
      default: {  // read, then consume and examine parts of what is there
        TZqReadResult r;
        const bool got = pipe.Reader().TryRead(r);
        TVX_FUZZ_CHECK(got == !readerWaits);
        if (!got) break;
        const int64_t length = r.Buffer ? r.Buffer->Length() : 0;
        TVX_FUZZ_CHECK(length == flushed - consumed);
        if (length > 0) {
          TBytes bytes;
          r.Buffer->CopyTo(bytes);
          for (size_t i = 0; i < bytes.size(); ++i)
            TVX_FUZZ_CHECK(bytes[i] == static_cast<uint8_t>(consumed + static_cast<int64_t>(i)));
        }
        if (!r.Buffer) {
          pipe.Reader().AdvanceTo(TZqSequencePosition{});
          break;
        }
        const uint8_t how = In.Byte();
        const int64_t k = length ? In.Word() % (length + 1) : 0;
        const int64_t low = std::max(k, examinedAhead);
        const int64_t e = low + (length > low ? In.Word() % (length - low + 1) : 0);
        TZqSequencePosition c = (how & 1) ? r.Buffer->Slice(0, k)->End() : r.Buffer->GetPosition(k);
        TZqSequencePosition x = (how & 2) ? r.Buffer->Slice(0, e)->End() : r.Buffer->GetPosition(e);
        pipe.Reader().AdvanceTo(c, x);
        consumed += k;
        examinedAhead = e - k;
        readerWaits = e == length;
        break;
      }
    }
  }
  TZqReadResult r;
  pipe.Writer().Complete();
  if (pipe.Reader().TryRead(r)) {
    TVX_FUZZ_CHECK(r.IsCompleted);
    TVX_FUZZ_CHECK((r.Buffer ? r.Buffer->Length() : 0) == flushed - consumed + (written - flushed));
    pipe.Reader().AdvanceTo(r.Buffer ? r.Buffer->End() : TZqSequencePosition{});
  }
  pipe.Reader().Complete();
}

void FuzzReceiveBuffer(TInput& In) {
  TReceiveBuffer buffer(1 + In.Byte() % 64);
  std::deque<uint8_t> model;
  TBytes scratch(5000);
  for (int step = 0; step < 400 && !In.Empty(); ++step) {
    switch (In.Byte() % 4) {
      case 0: {
        TBytes data = In.Bytes(In.Word() % 600);
        buffer.Write(data.data(), 0, static_cast<int32_t>(data.size()));
        model.insert(model.end(), data.begin(), data.end());
        break;
      }
      case 1: {
        const int32_t n = In.Word() % 5000;
        const bool skip = In.Byte() & 1;
        const int32_t got = buffer.Read(skip ? nullptr : scratch.data(), 0, n);
        TVX_FUZZ_CHECK(got == std::min<int64_t>(n, static_cast<int64_t>(model.size())));
        for (int32_t i = 0; i < got; ++i) {
          if (!skip) TVX_FUZZ_CHECK(scratch[static_cast<size_t>(i)] == model.front());
          model.pop_front();
        }
        break;
      }
      case 2: {
        const int32_t i = In.Word() % 2000;
        try {
          TVX_FUZZ_CHECK(buffer.PeekByte(i) == model.at(static_cast<size_t>(i)));
        } catch (const EZqError&) {
          TVX_FUZZ_CHECK(static_cast<size_t>(i) >= model.size());
        }
        break;
      }
      default: {
        const uint8_t v = In.Byte();
        const int32_t from = In.Word() % 2000;
        int32_t expected = -1;
        for (size_t i = static_cast<size_t>(from); i < model.size(); ++i)
          if (model[i] == v) {
            expected = static_cast<int32_t>(i);
            break;
          }
        TVX_FUZZ_CHECK(buffer.IndexOfByte(v, from) == expected);
      }
    }
    TVX_FUZZ_CHECK(buffer.GetAvailable() == static_cast<int32_t>(model.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TInput in(Data + 1, Size - 1);
  switch (Data[0] % 4) {
    case 0:
      FuzzVocabulary(in);
      break;
    case 1:
      FuzzSessions(in);
      break;
    case 2:
      FuzzPipe(in);
      break;
    default:
      FuzzReceiveBuffer(in);
  }
  return 0;
}
