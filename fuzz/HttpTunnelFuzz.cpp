// Fuzz target: the tunnel script's answers. The first byte picks a receive time-out; the rest
// is a test answer (after its flag) and, split at its third byte, a flag and error text. A
// test answer either fails with the one message or gives a ping interval of whole seconds
// (at least 1 s, capped at 2^31-1 ms); a failure text is never empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzTools.h"
#include "transport/http/ZqVioHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  if (Size == 0) return 0;
  const int32_t timeout = static_cast<int32_t>(Data[0]) - 8;
  std::string_view text(reinterpret_cast<const char*>(Data + 1), Size - 1);

  int32_t port = 0, ping = 0;
  try {
    TQVVioHttp::ParseTestText(text, timeout, port, ping);
    TVX_FUZZ_CHECK(ping == 2147483647 || (ping >= 1000 && ping % 1000 == 0), fuzz::Escaped(text));
    TVX_FUZZ_CHECK(text.size() >= 4, fuzz::Escaped(text));
  } catch (const HttpException& e) {
    TVX_FUZZ_CHECK(e.Message == "Invalid HTTP script response on connection", e.Message);
  }

  std::string_view flag = text.substr(0, std::min<size_t>(3, text.size()));
  std::string_view rest = text.substr(flag.size());
  HttpException failure = TQVVioHttp::ScriptFailure(flag, rest);
  TVX_FUZZ_CHECK(!failure.Message.empty(), fuzz::Escaped(text));
  if (flag != "ER:")
    TVX_FUZZ_CHECK(failure.Message.starts_with("HTTP script unknown error: "), failure.Message);
  return 0;
}
