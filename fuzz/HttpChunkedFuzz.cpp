// Fuzz target: the chunked body decoder over a connection that delivers the input in pieces
// of a chosen size, read in calls of a chosen size. Every byte handed out is counted in
// BytesRead, no chunk is read past what its size line announced, a finished body has read
// exactly what was announced, and a broken one fails with the client's own exceptions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzTools.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "transport/base/ZqUtils.h"
#include "transport/http/ZqHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  fuzz::TFuzzInput in(Data, Size);
  const size_t piece = 1 + in.Below(255);
  const int32_t callSize = 1 + static_cast<int32_t>(in.Below(4095));
  const bool discard = in.Bool();
  test::TMemoryWebHandler conn(in.Rest(), piece, false);
  TStrValueStringList trailers;
  TZqHttpBodyReader reader;
  reader.Reset(&conn);
  reader.Trailers = &trailers;
  reader.Chunked = true;
  reader.ContentLength = 0;
  std::vector<uint8_t> buf(static_cast<size_t>(callSize));
  int64_t delivered = 0;
  try {
    for (;;) {
      const int32_t n = reader.Read(discard ? nullptr : buf.data(), callSize);
      TVX_FUZZ_CHECK(n >= 0 && n <= callSize, std::to_string(n));
      if (n == 0) break;
      delivered += n;
      TVX_FUZZ_CHECK(reader.BytesRead == delivered, std::to_string(delivered));
      TVX_FUZZ_CHECK(reader.BytesRead <= reader.ContentLength, std::to_string(delivered));
    }
  } catch (const HttpException&) {
    TVX_FUZZ_CHECK(reader.Failed() && !reader.Complete(), "failure not recorded");
    return 0;
  } catch (const EConvertError&) {
    TVX_FUZZ_CHECK(reader.Failed(), "failure not recorded");
    return 0;
  }
  TVX_FUZZ_CHECK(reader.Complete(), "ended without the last chunk");
  TVX_FUZZ_CHECK(reader.BytesRead == reader.ContentLength, std::to_string(reader.BytesRead));
  return 0;
}
