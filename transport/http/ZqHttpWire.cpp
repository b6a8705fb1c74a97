// The HTTP client's wire pieces: status codes, method and port tables, the status line and
// header-block reader with their limits, chunk sizes, the body reader, Basic and Digest.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "core/QVBase64.h"
#include "core/QVFunctionsHex.h"
#include "core/QVHash.h"
#include "core/RtlStrings.h"
#include "transport/base/ZqRandom.h"
#include "transport/http/ZqHttp.h"

namespace tvx {

namespace {

// clang-format off
constexpr std::array<int32_t, scUnknown> cStatusCodes = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226, 507, 500,
    411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404, 501, 304, 200, 206,
    402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431, 408, 414, 205, 303, 503, 101,
    307, 429, 401, 451, 422, 415, 306, 426, 305, 506,
};

constexpr const char* cMethodTexts[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT",
                                        "DELETE", "TRACE", "CONNECT", "PATCH"};

struct TSchemePort {
  std::string_view Scheme;
  int32_t Port;
};
constexpr TSchemePort cSchemePorts[] = {
    {"http:", 80},     {"https:", 443},  {"ws:", 80},       {"wss:", 443},   {"ftp:", 21},
    {"telnet:", 23},   {"smtp:", 25},    {"whois:", 43},    {"whois++:", 63}, {"gopher:", 70},
    {"pop3:", 110},    {"nntp:", 119},   {"news:", 119},    {"imap2:", 143}, {"irc:", 194},
    {"wais:", 210},    {"imap3:", 220},  {"ldap:", 389},
};

constexpr std::string_view cProtectedHeaders[] = {
    "Accept", "Cache-Control", "Connection", "Content-Length", "Content-Type", "Cookie",
    "Date", "Expect", "From", "Host", "If-Modified-Since", "Port", "Pragma",
    "Proxy-Connection", "Range", "Referer", "Transfer-Encoding", "Upgrade", "User-Agent",
};
// clang-format on

[[noreturn]] void RaiseInvalidMessage() { throw HttpException(SZqHttpInvalidMessage); }

// Secrets leave no copy behind in freed memory.
void WipeString(std::string& S) {
  if (!S.empty()) WipeMemory(S.data(), S.size());
  S.clear();
}

}  // namespace

// ---- Tables ----

TZqHttpStatusCode ZqHttpStatusCodeOf(int32_t Code) {
  for (size_t i = 0; i < cStatusCodes.size(); ++i)
    if (cStatusCodes[i] == Code) return static_cast<TZqHttpStatusCode>(i);
  return scUnknown;
}

int32_t ZqHttpStatusCodeValue(TZqHttpStatusCode Status) {
  return Status < scUnknown ? cStatusCodes[Status] : 0;
}

const char* ZqRequestMethodText(TZqRequestMethod Method) {
  return Method <= rmPATCH ? cMethodTexts[Method] : "";
}

bool ZqMethodHasBody(TZqRequestMethod Method) {
  switch (Method) {
    case rmOPTIONS:
    case rmPOST:
    case rmPUT:
    case rmDELETE:
    case rmTRACE:
    case rmPATCH:
      return true;
    default:
      return false;
  }
}

int32_t ZqDefaultPort(std::string_view Scheme) {
  for (const auto& e : cSchemePorts)
    if (SameText(e.Scheme, Scheme)) return e.Port;
  return 80;
}

bool ZqIsProtectedHeader(std::string_view Name) {
  return std::any_of(std::begin(cProtectedHeaders), std::end(cProtectedHeaders),
                     [&](std::string_view h) { return SameText(h, Name); });
}

// ---- Status line and headers ----

void ZqParseStatusLine(std::string_view Line, std::string& Version, int32_t& Code,
                       std::string& Description) {
  Version.clear();
  Description.clear();
  Code = 0;
  if (Line.size() < 5 || !SameText(Line.substr(0, 5), "HTTP/"))
    throw HttpException(SZqHttpUnknownProtocol);
  const size_t blank = Line.find(' ', 5);
  if (blank == std::string_view::npos) throw HttpException(SZqHttpUnknownProtocol);
  Version = Trim(Line.substr(5, blank - 5));
  std::string_view rest = Line.substr(blank + 1);
  const size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view digits = rest.substr(0, end);
  // Three digits, 100 or above: "000" or "42" would otherwise pass as an answer without a
  // status and end the request like a success.
  if (digits.size() != 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      digits[0] == '0')
    throw HttpException(SZqHttpUnknownProtocol);
  std::from_chars(digits.data(), digits.data() + digits.size(), Code);
  if (end < rest.size()) Description = std::string(rest.substr(end + 1));
}

bool ZqReadHttpLine(TQVWebHandler& Connection, std::string& Line,
                    const TZqCancellationToken* Token) {
  try {
    return Connection.ReadLine(Line, Token);
  } catch (const EZqError& e) {
    if (e.Code == TZqErrorCode::seInvalidMessageLength) RaiseInvalidMessage();
    throw;
  }
}

int64_t ZqReadHeaderBlock(TQVWebHandler& Connection, TStrValueStringList& Headers,
                          const TZqCancellationToken* Token, bool* Cut) {
  std::string line, name, value;
  int64_t total = 0;
  for (;;) {
    // Only the empty line ends the block: a block cut off by the close is not a whole head,
    // and the headers it lost (a length, a location) would change what the answer means.
    const bool ended = ZqReadHttpLine(Connection, line, Token);
    if (!ended) {
      if (!Cut) RaiseInvalidMessage();
      *Cut = true;
      return total;
    }
    total += static_cast<int64_t>(line.size()) + 2;
    if (total > cZqHttpMaxHeaderBlock) RaiseInvalidMessage();
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) return total;
    TZqHttpParser::SplitHeader(trimmed, name, value);
    Headers.Add(name, value);
  }
}

int64_t ZqParseChunkSize(std::string_view Line) {
  const std::string text = Trim(Line.substr(0, std::min(Line.find(';'), Line.size())));
  uint64_t size = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, size, 16);
  if (text.empty() || ptr != last) throw EConvertError(SInvalidInteger, {"$" + text});
  if (ec == std::errc::result_out_of_range || size > static_cast<uint64_t>(cZqHttpMaxChunk))
    RaiseInvalidMessage();
  return static_cast<int64_t>(size);
}

std::string ZqChunkSizeLine(uint64_t Size) {
  char digits[17];
  auto [ptr, ec] = std::to_chars(digits, digits + sizeof digits, Size, 16);
  (void)ec;
  std::string line(digits, ptr);
  for (char& c : line) c = UpCase(c);
  return line + "\r\n";
}

// ---- Body ----

void TZqHttpBodyReader::Reset(TQVWebHandler* AConnection) {
  Connection = AConnection;
  ContentLength = -1;
  BytesRead = 0;
  Chunked = false;
  FComplete = false;
  FFailed = false;
  FTrailersCut = false;
}

void TZqHttpBodyReader::SetNoBody() {
  ContentLength = 0;
  Chunked = false;
  FComplete = true;
}

int64_t TZqHttpBodyReader::Remaining() const {
  if (Chunked || ContentLength < 0) return -1;
  return ContentLength - BytesRead;
}

bool TZqHttpBodyReader::TimedOut(std::chrono::steady_clock::time_point Since) {
  // A read of 0 that came back well before the time-out was the peer's close; one that took
  // the time-out on a channel that is still open and silent was a time-out.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - Since)
                          .count();
  return TimeoutMs > 0 && waited >= TimeoutMs * 9 / 10 && Connection->GetConnected() &&
         !Connection->WaitForData(0);
}

int32_t TZqHttpBodyReader::Read(uint8_t* Buffer, int32_t Count) {
  if (FFailed) RaiseInvalidMessage();
  try {
    return Chunked ? ReadChunk(Buffer, Count) : ReadPlain(Buffer, Count);
  } catch (...) {
    FFailed = true;
    throw;
  }
}

int32_t TZqHttpBodyReader::ReadPlain(uint8_t* Buffer, int32_t Count) {
  if (!Connection || Count <= 0) return 0;
  const bool known = ContentLength >= 0;
  if (known) {
    if (BytesRead >= ContentLength) {
      FComplete = !Chunked;
      return 0;
    }
    Count = static_cast<int32_t>(std::min<int64_t>(Count, ContentLength - BytesRead));
  }
  auto part = [&](int32_t Done) {
    std::span<uint8_t> target;
    if (Buffer) target = std::span(Buffer + Done, static_cast<size_t>(Count - Done));
    return Buffer ? Connection->ReadBuffered(target, 0, Count - Done)
                  : Connection->ReadBuffered(nullptr, 0, Count - Done);
  };
  int32_t done = 0;
  if (Connection->GetBufferedCount() == 0 && !Connection->GetConnected()) {
    if (known) throw HttpException(SZqHttpInvalidMessageLength);
    FComplete = true;
    return 0;
  }
  while (done < Count && (done == 0 || known || Connection->WaitForData(0))) {
    const auto started = std::chrono::steady_clock::now();
    const int32_t got = part(done);
    if (got <= 0) {
      if (known) throw HttpException(SZqHttpInvalidMessageLength);
      if (TimedOut(started)) throw SocketException(SZqReadingTimedOut, {TimeoutMs}, 0);
      FComplete = true;
      break;
    }
    done += got;
  }
  BytesRead += done;
  if (known && BytesRead >= ContentLength && !Chunked) FComplete = true;
  if (OnProgress) {
    bool cancel = false;
    OnProgress(ContentLength, BytesRead, cancel);
    if (cancel) throw OperationCanceledException(ResText(SZqHttpDataReadingCanceled));
  }
  return done;
}

int32_t TZqHttpBodyReader::ReadChunk(uint8_t* Buffer, int32_t Count) {
  if (!Connection || Count < 1) return 0;
  if (BytesRead == ContentLength || ContentLength < 0) {
    if (ContentLength < 0) ContentLength = 0;
    // A peer that closes between chunks cut the body short: only a size line ends it.
    const auto started = std::chrono::steady_clock::now();
    if (Connection->ReadAhead(1, TimeoutMs) == 0) {
      if (TimedOut(started)) throw SocketException(SZqReadingTimedOut, {TimeoutMs}, 0);
      throw HttpException(SZqHttpInvalidMessageLength);
    }
    std::string line;
    if (!ZqReadHttpLine(*Connection, line, Token)) {
      // A size line cut off: even a last "0" leaves the body's end unknown.
      if (TimedOut(started)) throw SocketException(SZqReadingTimedOut, {TimeoutMs}, 0);
      throw HttpException(SZqHttpInvalidMessageLength);
    }
    int64_t size = 0;
    if (!Trim(line).empty()) size = ZqParseChunkSize(line);
    if (size == 0) {
      Chunked = false;
      // The body is whole once its last chunk came (RFC 9112 8): a close in the trailer
      // section loses no data, only the connection, which cannot serve again.
      TStrValueStringList ignored;
      ZqReadHeaderBlock(*Connection, Trailers ? *Trailers : ignored, Token, &FTrailersCut);
      FComplete = true;
      return 0;
    }
    ContentLength += size;
  }
  const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(Count, ContentLength - BytesRead));
  const int32_t got = ReadPlain(Buffer, wanted);
  if (got < wanted) throw HttpException(SZqHttpInvalidMessageLength);
  if (BytesRead == ContentLength) {
    uint8_t crlf[2];
    if (Connection->ReadAhead(2, TimeoutMs) < 2 || Connection->ReadBuffered(crlf, 0, 2) != 2 ||
        crlf[0] != '\r' || crlf[1] != '\n') {
      Chunked = false;
      RaiseInvalidMessage();
    }
  }
  return got;
}

// ---- Credentials ----

std::string ZqBasicLine(std::string_view UserName, std::string_view Password) {
  std::string plain;
  plain.reserve(UserName.size() + 1 + Password.size());
  plain.append(UserName).append(1, ':').append(Password);
  const TBytes encoded =
      TBase64::Encode(std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
  WipeString(plain);
  return "Basic " + std::string(encoded.begin(), encoded.end());
}

namespace {

// H(x): the digest of x's bytes, at most 32 bytes of it, in lower-case hexadecimal.
std::string DigestHex(const THashAlgorithmClass& Hash, std::string_view Text) {
  auto h = Hash.Create();
  TBytes d = h->ComputeHash(std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
  if (d.size() > 32) d.resize(32);
  return BytesToHex(d);
}

const THashAlgorithmClass* DigestHashOf(std::string_view Algorithm) {
  const std::string a = UpperCase(Algorithm);
  if (a.empty() || a == "MD5") return &HashClass<THash_MD5>();
  if (a == "SHA-256") return &HashClass<THash_SHA2_256>();
  if (a == "SHA-512-256") return &HashClass<THash_SHA2_512_256>();
  return nullptr;
}

// Inside a quoted-string '"' and '\\' stand only as quoted pairs (RFC 7230 3.2.6).
std::string QuotedPairs(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The value of a quoted-string without its quoted pairs' backslashes.
std::string WithoutQuotedPairs(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 1 < Text.size()) ++i;
    out += Text[i];
  }
  return out;
}

// Name="Value", with the value's '"' and '\' as quoted pairs.
void AppendQuoted(std::string& Out, std::string_view Name, std::string_view Value) {
  if (!Out.ends_with(' ')) Out += ", ";
  Out.append(Name).append("=\"").append(QuotedPairs(Value)).append(1, '"');
}

}  // namespace

std::string ZqDefaultCnonce(const THashAlgorithmClass& Hash) {
  uint8_t raw[16];
  ZqRandom().Random(raw, sizeof raw);
  return DigestHex(Hash, BytesToHex(raw));
}

bool ZqDigestAuthorization(std::string& Result, std::string_view Challenge,
                           const TZqDigestRequest& Request) {
  Result.clear();
  const size_t blank = std::min(Challenge.find(' '), Challenge.size());
  const std::string scheme(Challenge.substr(0, blank));
  const std::string_view rest =
      blank < Challenge.size() ? Challenge.substr(blank + 1) : std::string_view();
  if (!SameText(scheme, "digest") || rest.empty()) return false;
  const auto params = TZqHttpParser::ParseParams(rest);

  // Tokens ignore letter case (RFC 7616); the answer says "qop=auth", and so does its hash,
  // or a server that offered "AUTH" could not match it.
  std::string qop;
  TZqHttpParser::GetField(qop, params->GetValue("qop"), ',', 1);
  if (!SameText(qop, "auth")) return false;
  qop = "auth";
  const std::string algorithm = params->GetValue("algorithm");
  const THashAlgorithmClass* hash = DigestHashOf(algorithm);
  if (!hash) return false;

  // The server's values as it meant them: the hashes take them so, the answer quotes them
  // again.
  const std::string realm = WithoutQuotedPairs(params->GetValue("realm"));
  const std::string nonce = WithoutQuotedPairs(params->GetValue("nonce"));
  const std::string opaque = WithoutQuotedPairs(params->GetValue("opaque"));
  const bool userhash = SameText(params->GetValue("userhash"), "true");
  const std::string user(Request.UserName);

  std::string secret = user + ":" + realm + ":" + std::string(Request.Password);
  const std::string ha1 = DigestHex(*hash, secret);
  WipeString(secret);
  const std::string ha2 =
      DigestHex(*hash, std::string(Request.Method) + ":" + std::string(Request.Uri));
  const std::string cnonce = Request.Cnonce ? Request.Cnonce(*hash) : ZqDefaultCnonce(*hash);
  const std::string nc = "00000001";
  const std::string response =
      DigestHex(*hash, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

  Result = "Digest ";
  // The hashes take the name and the target as they are; only their quoted forms escape (an
  // address may carry '"' or '\' raw).
  AppendQuoted(Result, "username", userhash ? DigestHex(*hash, user + ":" + realm) : user);
  AppendQuoted(Result, "realm", realm);
  AppendQuoted(Result, "uri", Request.Uri);
  AppendQuoted(Result, "nonce", nonce);
  Result += ", qop=auth, nc=" + nc;
  AppendQuoted(Result, "cnonce", cnonce);
  AppendQuoted(Result, "response", response);
  AppendQuoted(Result, "opaque", opaque);
  // Without the token a server reads the answer as MD5 (RFC 7616 3.4).
  if (!algorithm.empty()) Result += ", algorithm=" + algorithm;
  if (userhash) Result += ", userhash=true";
  return true;
}

}  // namespace tvx
