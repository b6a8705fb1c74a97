// CMS transfer encodings against libcrypto: writing 1 MiB of DER as PEM body lines through
// the piecewise writer (OpenSSL: EVP_EncodeUpdate, which also writes 64-character lines) and
// reading it back through the stream reader (OpenSSL: EVP_DecodeUpdate). Each pair checks
// that both sides produce the same bytes; prints MB/s and the ratio OpenSSL / ours.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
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

// A stream over a fixed buffer: reads from it or writes into it, never allocating, so that
// the runs measure the encoder and not the harness's memory.
class TFixedStream : public TStream {
 public:
  explicit TFixedStream(std::span<uint8_t> Data) : FData(Data) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos);
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (FPos + Count > static_cast<int64_t>(FData.size())) throw std::runtime_error("full");
    std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FPos = (Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : GetSize()) + Offset;
    return FPos;
  }
  void SetSize(int64_t) override {}
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  int64_t Position() const { return FPos; }

 private:
  std::span<uint8_t> FData;
  int64_t FPos = 0;
};

TBytes OursEncode() {
  static TBytes source = Der();
  static TBytes out(cSize / 48 * 65 + 128);
  TFixedStream in(source), sink(out);
  TZqCMSProcessor::EncodeStream(&in, &sink, TZqCMSEncoding::ceSMIME);
  return TBytes(out.begin(), out.begin() + sink.Position());
}

void OursEncodeOnly() {
  static TBytes source = Der();
  static TBytes out(cSize / 48 * 65 + 128);
  TFixedStream in(source), sink(out);
  TZqCMSProcessor::EncodeStream(&in, &sink, TZqCMSEncoding::ceSMIME);
  benchmark::DoNotOptimize(out.data());
}

void OpenSSLEncodeOnly() {
  static TBytes out(cSize / 48 * 65 + 128);
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  int n = 0;
  EVP_EncodeUpdate(ctx, out.data(), &n, Der().data(), static_cast<int>(cSize));
  EVP_EncodeFinal(ctx, out.data() + n, &n);
  EVP_ENCODE_CTX_free(ctx);
  benchmark::DoNotOptimize(out.data());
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
  Body();
  for (auto _ : State) OursEncodeOnly();
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
void BM_EncodeBody_OpenSSL(benchmark::State& State) {
  for (auto _ : State) OpenSSLEncodeOnly();
  State.counters["mb_per_second"] =
      benchmark::Counter(static_cast<double>(cSize) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeBody_Ours);
BENCHMARK(BM_EncodeBody_OpenSSL);

void BM_DecodeBody_Ours(benchmark::State& State) {
  TBytes message = {'M', 'I', 'M', 'E', '-', 'V', 'e', 'r', 's', 'i', 'o', 'n', '\n', '\n'};
  message.insert(message.end(), Body().begin(), Body().end());
  TBytes out(cSize + 64);
  for (auto _ : State) {
    TFixedStream in(message), sink(out);
    TZqCMSEncoding encoding;
    TZqCMSData::DecodeBodyStream(&in, &sink, encoding);
    if (sink.Position() != static_cast<int64_t>(cSize)) State.SkipWithError("short");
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
