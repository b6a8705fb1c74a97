// Fuzz target: the record layer's reading side (ProcessRecords) of a client or a server, with
// no keys or with the keys of one of seven protections. Byte 0 picks the end (bit 0), the
// protection (bits 1-3) and whether the handshake flag is set (bit 4); byte 1 the size of
// the pieces the rest arrives in. With bit 5 the rest is first sent as records by a peer with
// the matching keys and then one byte of the wire (position from bytes 2-3) is flipped by
// byte 4, so that decryption and the checks after it run on nearly valid records.
// Every failure must be an EZqError; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/transport/ZqRecordTestTools.h"

namespace {

using namespace tvx;
using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

struct TProtection {
  CA Suite;
  P Protocol;
};
constexpr TProtection kProtections[8] = {{CA::caNone, P::spTls12},
                                         {CA::caRSA_RC4_128_MD5, P::spTls1},
                                         {CA::caRSA_3DES_168_CBC_SHA, P::spTls1},
                                         {CA::caRSA_AES_128_CBC_SHA, P::spTls11},
                                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12},
                                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12},
                                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls13},
                                         {CA::caNone, P::spTls13}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 5) return 0;
  const uint8_t mode = Data[0];
  const size_t piece = Data[1] ? Data[1] * 64u : 1u;
  const auto end = mode & 1 ? TZqSSLConnectionEnd::ceServer : TZqSSLConnectionEnd::ceClient;
  const auto peerEnd = mode & 1 ? TZqSSLConnectionEnd::ceClient : TZqSSLConnectionEnd::ceServer;
  const TProtection& pr = kProtections[(mode >> 1) & 7];
  try {
    test::TRecordEnd reader(end, pr.Protocol);
    TBytes wire(Data + 5, Data + Size);
    if (pr.Suite != CA::caNone) test::InstallKeys(reader, pr.Suite, false, true);
    if (mode & 0x20) {
      test::TRecordEnd peer(peerEnd, pr.Protocol);
      if (pr.Suite != CA::caNone) test::InstallKeys(peer, pr.Suite, true, false);
      // The payload: a type byte, then its data, in pieces of at most 255 bytes.
      for (size_t p = 0; p < wire.size();) {
        const size_t n = std::min<size_t>(wire[p] >> 3, wire.size() - p - 1);
        const auto type = static_cast<TZqContentType>(wire[p] % 4);
        peer.Layer->SendData(wire.data() + p + 1, static_cast<int32_t>(n), type);
        p += 1 + n;
      }
      wire = peer.Drain();
      if (!wire.empty()) wire[(Data[2] << 8 | Data[3]) % wire.size()] ^= Data[4];
    }
    if (mode & 0x10) reader.Layer->SetHandshaking(true);
    int32_t needed = 0;
    for (size_t p = 0; p < wire.size(); p += piece) {
      const size_t n = std::min(piece, wire.size() - p);
      reader.Feed(TBytes(wire.begin() + static_cast<ptrdiff_t>(p),
                         wire.begin() + static_cast<ptrdiff_t>(p + n)),
                  needed);
    }
  } catch (const EZqError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
