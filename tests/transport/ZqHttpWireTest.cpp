// The HTTP client's wire pieces over a memory connection: status lines, header blocks and
// their limits, chunk sizes, the body reader's framing, Basic and Digest credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVHash.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "tests/transport/ZqSecureConnectionTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using test::TMemoryWebHandler;

// What is left on the connection after a reader stopped.
std::string Rest(TMemoryWebHandler& Conn) {
  // ReadBuffered gives 0 at the end of the memory input, which ends the loop. Tests put a marker
  // such as "NEXT" behind a message and expect it back whole from here, which shows that the
  // parser consumed not one byte beyond its message.
  std::string out;
  uint8_t buf[64];
  while (int32_t n = Conn.ReadBuffered(buf, 0, sizeof buf)) out.append(buf, buf + n);
  return out;
}

// Folds the outcome of a call into one string, so a single EXPECT_EQ checks both the exception's
// class and its text, as in "HttpException: Unknown protocol". Anything not derived from Exception
// passes through and fails the test.
template <typename F>
std::string MessageOf(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  // A call that returns normally needs a text of its own, so that it can't match an expected
  // message; some tests expect exactly this one.
  return "no exception";
}

TEST(ZqHttpWire, StatusLines) {
  // Version is what follows the slash, and the protocol name matches in any letter case. The
  // description keeps its inner blanks, and may be missing with or without the blank before it.
  struct {
    const char* Line;
    const char* Version;
    int32_t Code;
    const char* Description;
  } good[] = {
      {"HTTP/1.1 200 OK", "1.1", 200, "OK"},
      {"HTTP/1.1 200", "1.1", 200, ""},
      {"http/1.0 404 Not  Found", "1.0", 404, "Not  Found"},
      {"HTTP/1.1 302 ", "1.1", 302, ""},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.Line);
    std::string version, description;
    // Starts at a value no status line can give, so a parser that left the code untouched would
    // fail the comparison.
    int32_t code = -1;
    ZqParseStatusLine(c.Line, version, code, description);
    EXPECT_EQ(version, c.Version);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(description, c.Description);
  }
  // Exactly one blank stands before the code, and the code is three digits with a value of at
  // least 100: 42 is too short, 2000 and 0200 are too long, 000 and 099 are too low. Each refusal
  // gives the same message, whichever part was wrong.
  for (const char* line :
       {"HTTP/1.1 abc OK", "XTTP/1.1 200 OK", "HTTP/1.1", "HTTP/1.1 ", "HTTP/1.1  200 OK",
        "HTTP/1.1 2x0 OK", "HTTP/1.1 1234567890 OK", "", "HTT", "HTTP/1.1 000 OK",
        "HTTP/1.1 099 OK", "HTTP/1.1 42 OK", "HTTP/1.1 2000 OK", "HTTP/1.1 0200 OK"}) {
    SCOPED_TRACE(line);
    std::string version, description;
    int32_t code = 0;
    EXPECT_EQ(MessageOf([&] { ZqParseStatusLine(line, version, code, description); }),
              "HttpException: Unknown protocol");
  }
}

TEST(ZqHttpWire, StatusCodeTable) {
  EXPECT_EQ(ZqHttpStatusCodeOf(302), scFound);
  EXPECT_EQ(ZqHttpStatusCodeOf(303), scRedirectMethod);
  EXPECT_EQ(ZqHttpStatusCodeOf(307), scRedirectKeepVerb);
  EXPECT_EQ(ZqHttpStatusCodeOf(506), scVariantAlsoNegotiates);
  // Numbers without a name give scUnknown, and scUnknown gives 0 in return, so 0 never stands for
  // a real status.
  EXPECT_EQ(ZqHttpStatusCodeOf(999), scUnknown);
  EXPECT_EQ(ZqHttpStatusCodeOf(0), scUnknown);
  EXPECT_EQ(ZqHttpStatusCodeValue(scAccepted), 202);
  EXPECT_EQ(ZqHttpStatusCodeValue(scUnknown), 0);
  // Every name maps back to itself unless an earlier one has the same code.
  for (int i = 0; i < scUnknown; ++i) {
    // The cast relies on the enumerators running from 0 up to scUnknown without gaps, with
    // scUnknown last. A new status has to go before it.
    const auto s = static_cast<TZqHttpStatusCode>(i);
    // Less-or-equal, because two names may share a code: the lookup then gives the earlier name,
    // which is a smaller value than the later one that was put in.
    EXPECT_LE(ZqHttpStatusCodeOf(ZqHttpStatusCodeValue(s)), s);
  }
  const HttpException e(scNotFound, "Not Found");
  EXPECT_EQ(e.StatusCode, 404);
  EXPECT_EQ(e.GetStatus(), scNotFound);
  // scUnknown is the highest enumerator, so holding it also checks the upper end of the set's
  // range.
  TZqHttpStatusCodes set{scNotFound, scUnknown};
  EXPECT_TRUE(set.Contains(scNotFound) && set.Contains(scUnknown));
  EXPECT_FALSE(set.Contains(scOK));
}

TEST(ZqHttpWire, MethodsPortsAndProtectedHeaders) {
  EXPECT_STREQ(ZqRequestMethodText(rmPATCH), "PATCH");
  EXPECT_TRUE(ZqMethodHasBody(rmDELETE));
  EXPECT_FALSE(ZqMethodHasBody(rmHEAD));
  EXPECT_FALSE(ZqMethodHasBody(rmCONNECT));
  // The scheme comes with its colon and in any letter case; a scheme that is not in the table
  // falls back to port 80.
  EXPECT_EQ(ZqDefaultPort("HTTPS:"), 443);
  EXPECT_EQ(ZqDefaultPort("whois++:"), 63);
  EXPECT_EQ(ZqDefaultPort("gemini:"), 80);
  EXPECT_TRUE(ZqIsProtectedHeader("host"));
  EXPECT_TRUE(ZqIsProtectedHeader("PROXY-CONNECTION"));
  EXPECT_FALSE(ZqIsProtectedHeader("Authorization"));
}

TEST(ZqHttpWire, HeaderBlocksKeepDuplicatesAndStopAtTheBlankLine) {
  // Pieces of three bytes split line ends between reads: the first line is 23 bytes long, so its
  // CR is the last byte of one piece and its LF the first of the next.
  TMemoryWebHandler conn("Set-Cookie: a=1; Path=/\r\n  X:  y \r\nSet-Cookie: b=2\r\n\r\nbody", 3);
  TStrValueStringList headers;
  ZqReadHeaderBlock(conn, headers, nullptr);
  ASSERT_EQ(headers.Count(), 3);
  // The blanks before the name and on both sides of the value are trimmed: "  X:  y " becomes "X"
  // and "y".
  EXPECT_EQ(headers.GetKey(1), "X");
  EXPECT_EQ(headers.GetValueFromIndex(1), "y");
  // Lookup by name ignores letter case and gives the first of several equal names; the second
  // cookie can be reached only by its index.
  EXPECT_EQ(headers.GetValue("set-cookie"), "a=1; Path=/");
  EXPECT_EQ(headers.GetValueFromIndex(2), "b=2");
  EXPECT_EQ(Rest(conn), "body");
}

TEST(ZqHttpWire, HeaderBlocksEndOnlyAtTheirEmptyLine) {
  // Cut off by the close, or by a peer that falls silent past the time-out: neither is the
  // block's end, whatever piece size the lines come in.
  for (const char* input : {"", "X: 1", "X: 1\r\n", "X: 1\r\nY: 2\r", "X: 1\n"}) {
    // A stalling connection still counts as open when its reads give 0, a closed one does not.
    // Both have to end in the same error, since a block taken as whole here would lose headers
    // unnoticed.
    for (bool stall : {false, true}) {
      for (size_t piece : {size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(testing::Message()
                     << '"' << input << "\" stall " << stall << " piece " << piece);
        TMemoryWebHandler conn(input, piece, stall);
        TStrValueStringList headers;
        EXPECT_EQ(MessageOf([&] { ZqReadHeaderBlock(conn, headers, nullptr); }),
                  "HttpException: Protocol error: message is invalid");
      }
    }
  }
  // A bare LF ends a line as well, so the second one is the empty line that closes the block.
  TMemoryWebHandler whole("X: 1\r\n\n", 1);
  TStrValueStringList headers;
  // The input has 7 bytes but the result is 8. That fits a count of each line's text plus two for
  // its end, (4 + 2) + (0 + 2), whether the line ended in CRLF or in LF alone.
  EXPECT_EQ(ZqReadHeaderBlock(whole, headers, nullptr), 8);
  EXPECT_EQ(headers.GetValue("X"), "1");
}

TEST(ZqHttpWire, HeaderLimits) {
  // Each input breaks one limit only. This one is about 70 KB in all, far below the limit for a
  // block, so it is the length of the single line that fails.
  const std::string longLine = "X: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  // Here the lines are short, 1012 bytes each with their ends, and only their sum of just over 2
  // MiB is too much.
  std::string manyLines;
  while (manyLines.size() < 2u << 20) manyLines += "X-Filler: " + std::string(1000, 'b') + "\r\n";
  manyLines += "\r\n";
  for (const std::string* input :
       std::initializer_list<const std::string*>{&longLine, &manyLines}) {
    TMemoryWebHandler conn(*input, 4096);
    TStrValueStringList headers;
    EXPECT_EQ(MessageOf([&] { ZqReadHeaderBlock(conn, headers, nullptr); }),
              "HttpException: Protocol error: message is invalid");
  }
  // Just under both limits passes.
  std::string fits;
  while (fits.size() < (1u << 20) - 70000) fits += "X-Filler: " + std::string(60000, 'c') + "\r\n";
  // The loop stops at the first size of at least 978576 bytes. Lines of 60012 bytes reach that
  // with the 17th, at 1020204, so the block stays below 1 MiB (1048576) even with its closing
  // line. Longer filler lines would need a wider margin than 70000.
  fits += "\r\n";
  TMemoryWebHandler conn(fits, 4096);
  TStrValueStringList headers;
  EXPECT_NO_THROW(ZqReadHeaderBlock(conn, headers, nullptr));
}

TEST(ZqHttpWire, ChunkSizes) {
  // Everything from the semicolon on is an extension and is ignored, and blanks around the digits
  // are dropped. The digits are hexadecimal.
  EXPECT_EQ(ZqParseChunkSize("5;ext=1"), 5);
  EXPECT_EQ(ZqParseChunkSize(" 1c40 "), 0x1C40);
  EXPECT_EQ(ZqParseChunkSize("0"), 0);
  // Hexadecimal 10000000000 is 2 to the power of 40 and still passes; twice that is refused below.
  EXPECT_EQ(ZqParseChunkSize("10000000000"), int64_t{1} << 40);
  EXPECT_EQ(MessageOf([] { ZqParseChunkSize("20000000000"); }),
            "HttpException: Protocol error: message is invalid");
  // Twenty hex digits are 80 bits, more than an int64_t holds. They have to be refused as too
  // large and not wrap around to some small or negative size.
  EXPECT_EQ(MessageOf([] { ZqParseChunkSize("FFFFFFFFFFFFFFFFFFFF"); }),
            "HttpException: Protocol error: message is invalid");
  // Text that is no hex number raises another class than a number that is too large, so code that
  // handles bad chunk sizes has to expect both. A sign, a 0x prefix and an empty size count as no
  // number.
  for (const char* bad : {"zz", "5 5", "-5", "0x5", ";"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ZqParseChunkSize(bad), EConvertError);
  }
  // Sizes are written as upper-case hex without leading zeros; 0x4000 is 16384 bytes.
  EXPECT_EQ(ZqChunkSizeLine(0x4000), "4000\r\n");
  EXPECT_EQ(ZqChunkSizeLine(0x1C40), "1C40\r\n");
  EXPECT_EQ(ZqChunkSizeLine(0), "0\r\n");
}

// Reads the whole body in pieces of at most Piece bytes; the sizes of the reads in Sizes.
std::string ReadAll(TZqHttpBodyReader& Reader, int32_t Piece,
                    std::vector<int32_t>* Sizes = nullptr) {
  std::string out;
  std::vector<uint8_t> buf(static_cast<size_t>(Piece));
  for (;;) {
    const int32_t n = Reader.Read(buf.data(), Piece);
    // The size is recorded before the check for 0, so the list ends with the 0 that marked the end
    // of the body.
    if (Sizes) Sizes->push_back(n);
    if (n == 0) return out;
    out.append(buf.begin(), buf.begin() + n);
  }
}

TEST(ZqHttpWire, KnownLengthBodies) {
  const std::string body(70000, 'k');
  TMemoryWebHandler conn(body + "NEXT", 5000);
  TZqHttpBodyReader r;
  // The framing fields are set after Reset, an order that every reader in these tests keeps.
  r.Reset(&conn);
  r.ContentLength = 70000;
  std::vector<int32_t> sizes;
  EXPECT_EQ(ReadAll(r, 32768, &sizes), body);
  // The connection gives at most 5000 bytes at a time, yet each read fills the caller's buffer:
  // Read gathers pieces until the buffer is full or the body ends. 70000 is 32768 + 32768 + 4464.
  EXPECT_EQ(sizes, (std::vector<int32_t>{32768, 32768, 4464, 0}));
  EXPECT_TRUE(r.Complete());
  EXPECT_FALSE(r.Failed());

  // Four of ten bytes, then the peer closes; and the same with a silent peer.
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall);
    TMemoryWebHandler shortConn("abcd", 1 << 20, stall);
    TZqHttpBodyReader s;
    s.Reset(&shortConn);
    s.ContentLength = 10;
    uint8_t buf[16];
    // The buffer has room for more than the ten announced bytes, so it is the missing six that
    // make this fail. The four that came are not reported as a short read.
    EXPECT_EQ(MessageOf([&] { s.Read(buf, 16); }),
              "HttpException: Protocol error: message length is invalid");
    EXPECT_TRUE(s.Failed());
    EXPECT_FALSE(s.Complete());
  }
}

TEST(ZqHttpWire, BodiesUntilClose) {
  TMemoryWebHandler conn(std::string(5000, 'u'), 700);
  TZqHttpBodyReader r;
  r.Reset(&conn);
  // With neither a length nor chunking set, the body runs until the peer closes, and that close
  // makes it complete.
  EXPECT_EQ(ReadAll(r, 1024).size(), 5000u);
  EXPECT_TRUE(r.Complete());

  // A silent peer is a time-out, never the end of the body.
  TMemoryWebHandler stalled("part", 1 << 20, true);
  // A read at the end of the input sleeps as long as the reader's time-out and then gives 0 while
  // the channel still counts as open. This is how the reader can tell silence from a close.
  stalled.StallMs = 30;
  TZqHttpBodyReader s;
  s.Reset(&stalled);
  s.TimeoutMs = 30;
  EXPECT_EQ(MessageOf([&] { ReadAll(s, 1024); }),
            "SocketException: The reading timed out after 30 milliseconds");
  EXPECT_TRUE(s.Failed());
}

// A reader at the start of a chunked body on Conn.
void StartChunked(TZqHttpBodyReader& Reader, TMemoryWebHandler& Conn,
                  TStrValueStringList* Trailers = nullptr) {
  // ContentLength starts at 0 because for a chunked body it ends as the sum of the decoded chunks,
  // for example 5 + 3 = 8 for "hello" and ", w".
  Reader.Reset(&Conn);
  Reader.Trailers = Trailers;
  Reader.Chunked = true;
  Reader.ContentLength = 0;
}

TEST(ZqHttpWire, ChunkedBodies) {
  // One byte at a time cuts each size line, line end and trailer apart, three cut them at shifting
  // places, and the last size hands over everything at once. The result must not depend on it.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    TMemoryWebHandler conn("5;ext\r\nhello\r\n3\r\n, w\r\n0\r\nX-Trailer: t\r\n\r\nNEXT", piece);
    TStrValueStringList trailers;
    TZqHttpBodyReader r;
    StartChunked(r, conn, &trailers);
    std::vector<int32_t> sizes;
    EXPECT_EQ(ReadAll(r, 100, &sizes), "hello, w");
    EXPECT_EQ(sizes.back(), 0);
    EXPECT_EQ(r.ContentLength, 8);
    EXPECT_TRUE(r.Complete());
    EXPECT_EQ(trailers.GetValue("X-Trailer"), "t");
    // The reader stops right behind the empty line that ends the trailers, so the next message on
    // the connection is untouched.
    EXPECT_EQ(Rest(conn), "NEXT");
  }
  struct {
    const char* Input;
    const char* Message;
  } bad[] = {
      {"5\r\nhelloXY0\r\n\r\n", "HttpException: Protocol error: message is invalid"},
      {"5\r\nhel", "HttpException: Protocol error: message length is invalid"},
      {"20000000000\r\n", "HttpException: Protocol error: message is invalid"},
      {"zz\r\n", "EConvertError: '$zz' is not a valid integer value"},
      {"5\r\nhello\r\n", "HttpException: Protocol error: message length is invalid"},
      {"", "HttpException: Protocol error: message length is invalid"},
  };
  // In order: data not followed by its line end, a close inside a chunk, a size over the limit, a
  // size that is no number, a close where the next size is due, and no input at all. The fifth
  // delivers all of its data, but without the zero chunk the body is not whole. The conversion
  // error also leaves the reader marked as failed.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Input);
    TMemoryWebHandler conn(c.Input);
    TZqHttpBodyReader r;
    r.Reset(&conn);
    r.Chunked = true;
    r.ContentLength = 0;
    EXPECT_EQ(MessageOf([&] { ReadAll(r, 100); }), c.Message);
    EXPECT_TRUE(r.Failed());
    EXPECT_FALSE(r.Complete());
  }
}

TEST(ZqHttpWire, AChunkedBodyIsWholeOnceItsLastChunkCame) {
  // The close (or a silent peer) cuts the trailer section: the data is all there and is
  // delivered, the trailer lines that came whole are kept, and the connection is spent.
  struct {
    const char* Tail;
    const char* Trailer;
  } cases[] = {{"0\r\n", ""}, {"0\r\nX-A: 1\r\n", "1"}, {"0\r\nX-A: 1\r\nX-B: 2", "1"}};
  // The cuts fall right after the zero chunk, after a whole trailer line, and inside a second
  // line; that last line must not be stored half-read.
  for (const auto& c : cases) {
    for (bool stall : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Tail << " stall " << stall);
      TMemoryWebHandler conn(std::string("5\r\nhello\r\n") + c.Tail, 1, stall);
      TStrValueStringList trailers;
      TZqHttpBodyReader r;
      StartChunked(r, conn, &trailers);
      std::string body;
      EXPECT_EQ(MessageOf([&] { body = ReadAll(r, 100); }), "no exception");
      EXPECT_EQ(body, "hello");
      EXPECT_TRUE(r.Complete());
      EXPECT_TRUE(r.TrailersCut());
      EXPECT_EQ(trailers.GetValue("X-A"), c.Trailer);
      EXPECT_LT(trailers.IndexOf("X-B"), 0);
    }
  }
  // The same answer on a connection that stays open is not reused; a whole one is.
  for (const char* tail : {"0\r\n", "0\r\n\r\n"}) {
    SCOPED_TRACE(tail);
    TZqSecureConnectionParameters params;
    test::TMemoryVio* vio = nullptr;
    TZqSecureConnection* c = test::NewMemoryConnection(params, &vio);
    c->Connect();
    // The scripted answer is put in place after Connect and before ReadHeaders, which takes its
    // status line and headers from it.
    vio->Incoming =
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") + tail;
    {
      // The response lives in an inner block so that it is destroyed before the Release below,
      // while the connection it was given still exists.
      TZqHttpWebResponse response;
      response.SetConnection(c);
      response.ReadHeaders(nullptr);
      std::string body;
      EXPECT_EQ(MessageOf([&] { body = response.ReadAsString(); }), "no exception");
      EXPECT_EQ(body, "hello");
      // Only the tail with the empty line allows reuse. After a cut, the rest of the trailer
      // section could still arrive and would be read as the start of the next answer.
      EXPECT_EQ(response.Reusable(), std::string_view(tail).ends_with("\r\n\r\n"));
    }
    c->Release();
  }
}

TEST(ZqHttpWire, ProgressCancelsReading) {
  TMemoryWebHandler conn("0123456789");
  TZqHttpBodyReader r;
  r.Reset(&conn);
  r.ContentLength = 10;
  std::vector<int64_t> seen;
  // The callback gets the running total after each read, not the size of the last piece. At 6 it
  // asks to cancel, and the read that brought those bytes throws instead of returning them.
  r.OnProgress = [&](int64_t Total, int64_t Read, bool& Cancel) {
    EXPECT_EQ(Total, 10);
    seen.push_back(Read);
    Cancel = Read >= 6;
  };
  uint8_t buf[3];
  EXPECT_EQ(r.Read(buf, 3), 3);
  EXPECT_EQ(MessageOf([&] { r.Read(buf, 3); }),
            "OperationCanceledException: Data reading canceled");
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 6}));
}

TEST(ZqHttpWire, BasicCredentials) {
  EXPECT_EQ(ZqBasicLine("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // The name is encoded as its UTF-8 bytes: nine bytes with the colon and password, hence twelve
  // characters and no padding.
  EXPECT_EQ(ZqBasicLine("J\xc3\xa4s\xc3\xb8n", "p"), "Basic SsOkc8O4bjpw");
}

// RFC 7616 3.9.1.
constexpr const char* kRfcChallenge =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

// Extra is appended as it stands, so it has to begin with its own comma. The placeholder is filled
// by a plain text replacement, not by a format call.
std::string Challenge(const std::string& Algorithm, const std::string& Extra = "") {
  std::string c = kRfcChallenge;
  c.replace(c.find("%s"), 2, Algorithm);
  return c + Extra;
}

TZqDigestRequest RfcRequest() {
  TZqDigestRequest r;
  r.UserName = "Mufasa";
  r.Password = "Circle of Life";
  r.Method = "GET";
  r.Uri = "/dir/index.html";
  // A fixed client nonce makes the response reproducible; with a random one no expected hash could
  // be written down.
  r.Cnonce = [](const THashAlgorithmClass&) {
    return std::string("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
  };
  return r;
}

// Finds quoted parameters only; qop, nc and algorithm stand without quotes and give "(none)". The
// search is for plain text, so the first hit counts, and the value ends at the next quote with no
// regard to escapes. That suits the hex values it is used for.
std::string ParamOf(const std::string& Header, const std::string& Name) {
  const size_t at = Header.find(Name + "=\"");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + Name.size() + 2;
  return Header.substr(start, Header.find('"', start) - start);
}

TEST(ZqHttpWire, DigestRfcVectors) {
  std::string header;
  ASSERT_TRUE(ZqDigestAuthorization(header, Challenge("SHA-256"), RfcRequest()));
  // Comparing the whole header fixes the order of the parameters and which of them are quoted,
  // beyond the hash itself.
  EXPECT_EQ(header,
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
            "uri=\"/dir/index.html\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
            "qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
            "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=SHA-256");

  struct {
    std::string Algorithm;
    const char* Response;
  } cases[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"sha-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Algorithm);
    ASSERT_TRUE(ZqDigestAuthorization(header, Challenge(c.Algorithm), RfcRequest()));
    EXPECT_EQ(ParamOf(header, "response"), c.Response);
    // The algorithm is answered in the server's own spelling, so "sha-256" stays in lower case
    // though it selects the same hash.
    EXPECT_TRUE(header.ends_with(", algorithm=" + c.Algorithm));
  }

  // The qop token in any letter case: the answer says "qop=auth", so its hash takes "auth" too.
  for (const std::string qop : {"AUTH, auth-int", "Auth"}) {
    SCOPED_TRACE(qop);
    std::string challenge = Challenge("MD5");
    // The realm contains "auth" as well, so the search takes the full 14 characters of the qop
    // list.
    challenge.replace(challenge.find("auth, auth-int"), 14, qop);
    ASSERT_TRUE(ZqDigestAuthorization(header, challenge, RfcRequest()));
    EXPECT_EQ(ParamOf(header, "response"), "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_NE(header.find(", qop=auth, nc=00000001, "), std::string::npos);
  }

  // A quote or backslash in the user name is escaped inside its quotes; the hash takes the name
  // itself (the response is H computed independently over Mu"fa\sa).
  TZqDigestRequest odd = RfcRequest();
  odd.UserName = "Mu\"fa\\sa";
  ASSERT_TRUE(ZqDigestAuthorization(header, Challenge("MD5"), odd));
  EXPECT_TRUE(header.starts_with("Digest username=\"Mu\\\"fa\\\\sa\", realm=")) << header;
  EXPECT_EQ(ParamOf(header, "response"), "b15f41efb4ce71311ff72c19b5aec125");

  // No algorithm: MD5, and none named in the answer.
  std::string noAlgorithm = Challenge("MD5");
  // Removes 15 characters, from the blank before the name to the comma behind the value. The comma
  // before and the blank after remain, so the list is still well formed.
  noAlgorithm.erase(noAlgorithm.find(" algorithm=MD5,"), 15);
  ASSERT_TRUE(ZqDigestAuthorization(header, noAlgorithm, RfcRequest()));
  EXPECT_EQ(ParamOf(header, "response"), "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(header.find("algorithm"), std::string::npos);

  // userhash: the hashed name, the same response, the flag last.
  ASSERT_TRUE(ZqDigestAuthorization(header, Challenge("SHA-256", ", userhash=true"), RfcRequest()));
  // Under RFC 7616 this is the hash of the user name, a colon and the realm. The response below is
  // unchanged because it is still computed from the plain name.
  EXPECT_EQ(ParamOf(header, "username"),
            "a947aad205e80e429958a387394944c6b496301e79f89d35a4cc23b6ee12b5b6");
  EXPECT_EQ(ParamOf(header, "response"),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
  EXPECT_TRUE(header.ends_with(", algorithm=SHA-256, userhash=true"));

  // SHA-512-256 is the real SHA-512/256.
  THash_SHA2_512_256 sha;
  // SHA-512/256 has its own initial values, so it differs from SHA-512 cut to 32 bytes. The digest
  // of "abc" tells the two apart, which the length check at the end could not.
  const std::string abc = "abc";
  const TBytes digest =
      sha.ComputeHash(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(test::ToHex(digest.data(), digest.size()),
            "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
  ASSERT_TRUE(ZqDigestAuthorization(header, Challenge("SHA-512-256"), RfcRequest()));
  EXPECT_EQ(ParamOf(header, "response").size(), 64u);
}

TEST(ZqHttpWire, DigestTakesTheServersQuotedPairsApartAndWritesThemBack) {
  // realm a"b\c, nonce n"1, opaque o\p, each sent as a quoted-string with quoted pairs; a
  // comma inside the quotes ends nothing.
  const std::string challenge =
      "Digest realm=\"a\\\"b\\\\c\", qop=\"auth\", nonce=\"n\\\",1\", opaque=\"o\\\\p\"";
  std::string header;
  ASSERT_TRUE(ZqDigestAuthorization(header, challenge, RfcRequest()));
  EXPECT_NE(header.find("realm=\"a\\\"b\\\\c\", "), std::string::npos) << header;
  EXPECT_NE(header.find("nonce=\"n\\\",1\", "), std::string::npos) << header;
  EXPECT_TRUE(header.ends_with("opaque=\"o\\\\p\"")) << header;
  auto md5 = [](const std::string& Text) {
    THash_MD5 h;
    const TBytes d =
        h.ComputeHash(std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
    return test::ToHex(d.data(), d.size());
  };
  // The hashes are built from the values without their escapes, while the header carries them
  // escaped. Hashing the escaped text would give another response.
  const std::string ha1 = md5("Mufasa:a\"b\\c:Circle of Life");
  const std::string ha2 = md5("GET:/dir/index.html");
  // For qop=auth the response is the hash of HA1, nonce, nonce count, client nonce, qop and HA2,
  // joined by colons. HA1 and HA2 go in as lower-case hex text, not as raw bytes.
  const std::string response =
      md5(ha1 + ":n\",1:00000001:f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ:auth:" + ha2);
  EXPECT_NE(header.find("response=\"" + response + "\""), std::string::npos) << header;
}

TEST(ZqHttpWire, DigestRefusals) {
  // A refusal has to empty the header, so that a caller who reuses the string can't send an
  // earlier answer.
  std::string header = "stale";
  const std::string authIntFirst = "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"";
  // The first qop token decides: "auth" in second place is not picked up, while the same two
  // tokens in the other order are accepted further down.
  EXPECT_FALSE(ZqDigestAuthorization(header, authIntFirst, RfcRequest()));
  EXPECT_TRUE(header.empty());
  // Refused as well are the session variant, an unsupported hash, another scheme, a challenge
  // without parameters, and one without qop.
  for (const std::string& c :
       {Challenge("MD5-sess"), Challenge("SHA-1"), std::string("Basic realm=\"r\""),
        std::string("Digest"), std::string("Digest realm=\"r\", nonce=\"n\"")}) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(ZqDigestAuthorization(header, c, RfcRequest()));
  }
  ASSERT_TRUE(ZqDigestAuthorization(
      header, "digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", RfcRequest()));
  EXPECT_NE(header.find(", qop=auth, nc=00000001, "), std::string::npos);
  // A challenge without opaque is answered with an empty one; the parameter is not left out.
  EXPECT_NE(header.find("opaque=\"\""), std::string::npos);
}

TEST(ZqHttpWire, DefaultCnonceIsFreshHashHex) {
  const std::string a = ZqDefaultCnonce(HashClass<THash_SHA2_256>());
  const std::string b = ZqDefaultCnonce(HashClass<THash_SHA2_256>());
  // The length follows the hash class, two hex digits for each digest byte: 32 bytes give 64
  // characters here, and MD5's 16 bytes give 32 below.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(ZqDefaultCnonce(HashClass<THash_MD5>()).size(), 32u);
}

}  // namespace
}  // namespace tvx
