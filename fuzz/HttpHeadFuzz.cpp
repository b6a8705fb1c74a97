// Fuzz target: a response's status line and header block as a server sends them, read from a
// connection that delivers the input in pieces of a chosen size, then closes or stalls. A head
// either parses into a three-digit code of 100 or above and lines that hold no line end,
// within the block limit and ended by an empty line that came in whole, or fails with the
// client's own exception. The whole answer's head, interim answers included, then goes through
// the response: it ends on a final status, or fails with no status standing (or, for a whole
// head with a broken length, with a connection that cannot serve again).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "tests/transport/ZqSecureConnectionTestTools.h"
#include "transport/http/ZqHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  fuzz::TFuzzInput in(Data, Size);
  const size_t piece = 1 + in.Below(255);
  const bool stall = in.Bool();
  test::TMemoryWebHandler conn(in.Rest(), piece, stall);
  {
    TZqSecureConnectionParameters params;
    test::TMemoryVio* vio = nullptr;
    TZqSecureConnection* c = test::NewMemoryConnection(params, &vio);
    c->Connect();
    vio->Incoming = conn.Input;
    {
      TZqHttpWebResponse response;
      response.SetConnection(c);
      try {
        response.ReadHeaders(nullptr);
        const int32_t s = response.StatusCode;
        TVX_FUZZ_CHECK(s >= 200 || s == 101, std::to_string(s));
      } catch (const Exception& e) {
        // A whole head whose length is broken keeps its status; the connection is spent.
        TVX_FUZZ_CHECK(
            response.StatusCode == 0 ||
                (!response.Reusable() && e.Message == ResText(SZqHttpInvalidMessageLength)),
            e.Message);
      }
    }
    c->Release();
  }
  std::string line, version, description;
  int32_t code = -1;
  try {
    ZqReadHttpLine(conn, line, nullptr);
    ZqParseStatusLine(line, version, code, description);
    TVX_FUZZ_CHECK(code >= 100 && code <= 999, fuzz::Escaped(line));
    TVX_FUZZ_CHECK(version.find(' ') == std::string::npos, fuzz::Escaped(line));
  } catch (const HttpException&) {
    return 0;
  }
  TStrValueStringList headers;
  const size_t before = conn.Pos - static_cast<size_t>(conn.GetBufferedCount());
  try {
    const int64_t taken = ZqReadHeaderBlock(conn, headers, nullptr);
    // The block ends only at a line feed the input holds, never at its end.
    const size_t after = conn.Pos - static_cast<size_t>(conn.GetBufferedCount());
    TVX_FUZZ_CHECK(after > before && conn.Input[after - 1] == '\n', fuzz::Escaped(conn.Input));
    TVX_FUZZ_CHECK(taken >= static_cast<int64_t>(after - before), std::to_string(taken));
  } catch (const HttpException& e) {
    TVX_FUZZ_CHECK(e.StatusCode == 0, e.Message);
    return 0;
  }
  size_t total = 0;
  for (int32_t i = 0; i < headers.Count(); ++i) {
    const std::string& k = headers.GetKey(i);
    const std::string& v = headers.GetValueFromIndex(i);
    TVX_FUZZ_CHECK(k.find('\n') == std::string::npos && v.find('\n') == std::string::npos, k);
    total += k.size() + v.size();
  }
  TVX_FUZZ_CHECK(total <= static_cast<size_t>(cZqHttpMaxHeaderBlock), std::to_string(total));
  return 0;
}
