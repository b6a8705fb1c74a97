// Fuzz target: TLS extension blocks. The first byte chooses: bit 0 reads the client's forms
// (as a server) or the server's, bit 1 takes the rest as a whole handshake message (header
// included) instead of a body, bit 2 also writes the list under the TLS 1.3 placement rules.
// Only the readers' documented errors may be raised. An accepted block, written in the
// opposite direction and read again, gives the same classes, and writing that gives the same
// bytes (GREASE values carried over; key shares are left out, whose keys are new each time).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "transport/tls/ZqSSLExtensions.h"

namespace {

using namespace tvx;

bool ExpectedRead(TZqErrorCode Code) {
  switch (Code) {
    case TZqErrorCode::seInvalidMessage:
    case TZqErrorCode::seInvalidInputArgs:
    case TZqErrorCode::seWrongExtensionData:
    case TZqErrorCode::seExtensionClassDuplicated:
    case TZqErrorCode::seDuplicateKExNamedGroup:
    case TZqErrorCode::seInvalidEllipticCurveName:
    case TZqErrorCode::seWrongECPointFormat:
      return true;
    default:
      return false;
  }
}

int64_t Epoch() { return 0; }

// Ticket ages of read identities start at 0, so that they can be written back.
void Prepare(TTLSHelloExtensions& List) {
  List.Remove<TTLSKeyShareExtension>();
  if (auto* psk = List.Find<TTLSPreSharedKeyExtension>()) {
    psk->Now = &Epoch;
    for (int32_t i = 0; i < psk->IdentityCount(); ++i) psk->GetIdentity(i)->CreationTime = 0;
  }
}

TBytes Write(TTLSHelloExtensions& List, bool IsServer, TZqSSLProtocol Protocol,
             TZqHandshakeType Kind) {
  THandshakeMessage m;
  m.Init(Kind);
  List.WriteExtensions(m, IsServer, Protocol);
  m.Finish();
  return TBytes(m.GetBytes().begin(), m.GetBytes().end());
}

std::string Classes(const TTLSHelloExtensions& List) {
  std::string s;
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    const TTLSHelloExtension* e = List.GetItem(i);
    s += e->ClassName();
    if (e->GetInternalType() == TTLSExtensionType::etUnknown)
      s += "(" + std::to_string(e->GetExtensionType()) + ")";
    s += ' ';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 70000) return 0;
  const bool readAsServer = (Data[0] & 1) != 0;
  const bool whole = (Data[0] & 2) != 0;
  const bool tls13 = (Data[0] & 4) != 0;
  TBytes msg;
  if (whole) {
    msg.assign(Data + 1, Data + Size);
  } else {
    const size_t n = Size - 1;
    msg = {1, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    msg.insert(msg.end(), Data + 1, Data + Size);
  }

  TTLSHelloExtensions first;
  try {
    THandshakeMessage r(msg, 0);
    first.ReadExtensions(r, readAsServer);
  } catch (const EZqError& e) {
    TVX_FUZZ_CHECK(ExpectedRead(e.Code), e.Message);
    return 0;
  } catch (const EListError&) {
    return 0;  // more pre_shared_key binders than identities
  }

  const bool writeAsServer = !readAsServer;
  const auto kind =
      writeAsServer ? TZqHandshakeType::htServerHello : TZqHandshakeType::htClientHello;
  if (tls13) {
    for (auto k : {TZqHandshakeType::htServerHello, TZqHandshakeType::htEncryptedExtensions}) {
      TTLSHelloExtensions copy;
      copy.Assign(first);
      Prepare(copy);
      try {
        Write(copy, true, TZqSSLProtocol::spTls13, k);
      } catch (const EZqError& e) {
        TVX_FUZZ_CHECK(e.Code == TZqErrorCode::seInvalidInputArgs, e.Message);
      }
    }
  }

  Prepare(first);
  TBytes written;
  try {
    written = Write(first, writeAsServer, TZqSSLProtocol::spTls12, kind);
  } catch (const EZqError& e) {
    // Only a block that grows past 64 KiB (placeholder binders) cannot be written back.
    TVX_FUZZ_CHECK(e.Code == TZqErrorCode::seInvalidInputArgs, e.Message);
    return 0;
  }

  TTLSHelloExtensions second;
  try {
    THandshakeMessage r(written, 0);
    second.ReadExtensions(r, readAsServer);
    TVX_FUZZ_CHECK(r.Remaining() == 0, std::to_string(r.Remaining()));
  } catch (const Exception& e) {
    TVX_FUZZ_CHECK(false, "written block not readable: " + e.Message);
  }
  TVX_FUZZ_CHECK(Classes(first) == Classes(second), Classes(first) + "/ " + Classes(second));
  for (int32_t i = 0; i < first.GetCount(); ++i)
    if (auto* g = dynamic_cast<TTLSGreaseExtension*>(first.GetItem(i)))
      static_cast<TTLSGreaseExtension*>(second.GetItem(i))->GreaseValue = g->GreaseValue;
  Prepare(second);
  const TBytes again = Write(second, writeAsServer, TZqSSLProtocol::spTls12, kind);
  TVX_FUZZ_CHECK(again == written, "rewritten block differs");
  return 0;
}
