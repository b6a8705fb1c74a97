// One 16 KiB TLS 1.3 application-data record: protected by the record layer (SendData into
// the pipe) and unprotected in place by the peer's (ProcessRecords into the receive buffer),
// against OpenSSL's EVP sealing and opening the same 16 KiB with a nonce and 5 bytes of
// additional data, in AES-128-GCM and ChaCha20-Poly1305. Prints OpenSSL / ours at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

#include "bench/BenchRatio.h"
#include "tests/transport/ZqRecordTestTools.h"

namespace {

using namespace tvx;
constexpr size_t cSize = 16384;

void Ours(benchmark::State& State, TZqSSLCipherAlgorithm Suite) {
  test::TRecordEnd c(TZqSSLConnectionEnd::ceClient, TZqSSLProtocol::spTls13);
  test::TRecordEnd s(TZqSSLConnectionEnd::ceServer, TZqSSLProtocol::spTls13);
  test::InstallKeys(c, Suite, true, false);
  test::InstallKeys(s, Suite, false, true);
  TBytes data(cSize, 0x5A), out(cSize);
  TZqPipeReader& reader = c.Layer->GetPipe().Reader();
  int32_t needed = 0;
  bool ok = true;
  for (auto _ : State) {
    c.Layer->SendData(data.data(), static_cast<int32_t>(cSize), TZqContentType::ctApplicationData);
    TZqReadResult r;
    reader.TryRead(r);
    // The record goes from the pipe straight into the peer's record buffer.
    TZqSequencePosition pos = r.Buffer->Start();
    TZqMemoryRef piece;
    while (r.Buffer->TryGet(pos, piece)) s.Message.Append(piece.Ptr(), piece.Count);
    reader.AdvanceTo(r.Buffer->End());
    ok = s.Layer->ProcessRecords(s.Message, s.Received, needed) == TZqSSLStatus::ssOK && ok;
    s.Received.Read(out.data(), 0, static_cast<int32_t>(cSize));
    benchmark::ClobberMemory();
  }
  if (!ok || out != data) State.SkipWithError("the record did not come back");
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cSize));
}

void Peer(benchmark::State& State, const EVP_CIPHER* Cipher, int KeySize) {
  const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t aad[5] = {23, 3, 3, 0x40, 0x11};
  const TBytes key(static_cast<size_t>(KeySize), 0x42);
  TBytes data(cSize, 0x5A), buf(cSize);
  uint8_t tag[16];
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, Cipher, nullptr, key.data(), nullptr);
  EVP_DecryptInit_ex(dec, Cipher, nullptr, key.data(), nullptr);
  int len = 0;
  bool ok = true;
  for (auto _ : State) {
    std::memcpy(buf.data(), data.data(), cSize);
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, nullptr, &len, aad, sizeof aad);
    EVP_EncryptUpdate(enc, buf.data(), &len, buf.data(), static_cast<int>(cSize));
    EVP_EncryptFinal_ex(enc, buf.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_DecryptUpdate(dec, nullptr, &len, aad, sizeof aad);
    EVP_DecryptUpdate(dec, buf.data(), &len, buf.data(), static_cast<int>(cSize));
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    ok = EVP_DecryptFinal_ex(dec, buf.data() + len, &len) > 0 && ok;
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  if (!ok || buf != data) State.SkipWithError("OpenSSL's round trip differs");
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cSize));
}

BENCHMARK_CAPTURE(Ours, Aes128Gcm_Ours, TZqSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256);
BENCHMARK_CAPTURE(Peer, Aes128Gcm_OpenSSL, EVP_aes_128_gcm(), 16);
BENCHMARK_CAPTURE(Ours, ChaCha20Poly1305_Ours,
                  TZqSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256);
BENCHMARK_CAPTURE(Peer, ChaCha20Poly1305_OpenSSL, EVP_chacha20_poly1305(), 32);

}  // namespace

int main(int argc, char** argv) {
  // "Ours/Aes128Gcm_Ours" pairs with "Peer/Aes128Gcm_OpenSSL".
  tvx::bench::TRatioReporter reporter("bytes_per_second", 1e6, "MB/s", [](const std::string& name) {
    std::string peer = tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
    if (!peer.empty() && peer.rfind("Ours", 0) == 0) peer.replace(0, 4, "Peer");
    return peer;
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
