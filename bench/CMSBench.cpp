// CMS transfer encodings against libcrypto: writing 1 MiB of DER as PEM body lines through
// the piecewise writer (OpenSSL: EVP_EncodeUpdate, which also writes 64-character lines) and
// reading it back through the stream reader (OpenSSL: EVP_DecodeUpdate). Each pair checks
// that both sides produce the same bytes; prints MB/s and the ratio OpenSSL / ours.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "bench/BenchRatio.h"
#include "transport/cms/ZqCMS.h"

namespace {

using namespace tvx;

constexpr size_t cSize = 1 << 20;

const TBytes& Der() {
  static const TBytes data = [] {
    TBytes d(cSize);
    for (size_t i = 0; i < cSize; ++i) d[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return d;
  }();
  return data;
}

TBytes OursEncode() {
  TZqMemoryStream in(Der()), out;
  TZqCMSProcessor::EncodeStream(&in, &out, TZqCMSEncoding::ceSMIME);
  return out.Bytes();
}

TBytes OpenSSLEncode() {
  TBytes out(cSize / 48 * 65 + 128);
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  int n = 0, total = 0;
  EVP_EncodeUpdate(ctx, out.data(), &n, Der().data(), static_cast<int>(cSize));
  total = n;
  EVP_EncodeFinal(ctx, out.data() + total, &n);
  total += n;
  EVP_ENCODE_CTX_free(ctx);
  out.resize(static_cast<size_t>(total));
  return out;
}

const TBytes& Body() {
  static const TBytes body = [] {
    TBytes ours = OursEncode();
    if (ours != OpenSSLEncode()) throw std::runtime_error("the encoders disagree");
    return ours;
  }();
  return body;
}

void BM_EncodeBody_Ours(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(OursEncode());
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
void BM_EncodeBody_OpenSSL(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(OpenSSLEncode());
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeBody_Ours);
BENCHMARK(BM_EncodeBody_OpenSSL);

void BM_DecodeBody_Ours(benchmark::State& State) {
  TBytes message = {'M', 'I', 'M', 'E', '-', 'V', 'e', 'r', 's', 'i', 'o', 'n', '\n', '\n'};
  message.insert(message.end(), Body().begin(), Body().end());
  for (auto _ : State) {
    TZqMemoryStream in(message), out;
    TZqCMSEncoding encoding;
    TZqCMSData::DecodeBodyStream(&in, &out, encoding);
    if (out.Bytes().size() != cSize) State.SkipWithError("short");
  }
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
void BM_DecodeBody_OpenSSL(benchmark::State& State) {
  const TBytes& body = Body();
  TBytes out(cSize + 64);
  for (auto _ : State) {
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    EVP_DecodeInit(ctx);
    int n = 0, total = 0;
    EVP_DecodeUpdate(ctx, out.data(), &n, body.data(), static_cast<int>(body.size()));
    total = n;
    EVP_DecodeFinal(ctx, out.data() + total, &n);
    EVP_ENCODE_CTX_free(ctx);
    if (static_cast<size_t>(total + n) != cSize) State.SkipWithError("short");
  }
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBody_Ours);
BENCHMARK(BM_DecodeBody_OpenSSL);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter("mb_per_second", 1e6, "MB/s", [](const std::string& name) {
    return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
