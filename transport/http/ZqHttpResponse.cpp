// TZqHttpWebResponse: the status line and headers of an answer, its body, and what becomes of
// the connection afterwards (back to its pool only when the body ended where its framing
// says and the peer keeps the connection open).
#include <algorithm>

#include "core/QVFunctionsDate.h"
#include "core/RtlStrings.h"
#include "transport/http/ZqHttp.h"

namespace tvx {

namespace {

constexpr int32_t cReadChunk = 32768;

bool IsNoBodyStatus(int32_t Code) {
  return (Code >= 100 && Code < 200) || Code == 204 || Code == 304;
}

// The body length from every Content-Length line: decimal digits, and the same in each copy.
// Anything else ("0x10", "+5", two lengths) leaves the message's end unknown; -1 then.
int64_t ContentLengthOf(const TStrValueStringList& Headers) {
  int64_t length = -1;
  for (int32_t i = 0; i < Headers.Count(); ++i) {
    if (!SameText(Headers.GetKey(i), "Content-Length")) continue;
    const std::string value = Trim(Headers.GetValueFromIndex(i));
    int64_t n = -1;
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !TryStrToInt64(value, n) || (length >= 0 && n != length))
      return -1;
    length = n;
  }
  return length;
}

}  // namespace

// ---- Header collections ----

void TZqRequestCachePolicy::AssignTo(TPersistent& Dest) const {
  if (auto* d = dynamic_cast<TZqRequestCachePolicy*>(&Dest)) {
    d->Level = Level;
    return;
  }
  TPersistent::AssignTo(Dest);
}

std::string TZqWebHeaderCollection::GetText() {
  std::string out;
  out.reserve(1024);
  for (int32_t i = 0; i < Count(); ++i)
    out.append(GetKey(i)).append(": ").append(GetValueFromIndex(i)).append("\r\n");
  return out;
}

std::string TZqWebHeaderCollection::GetNameValueText() const {
  std::string out;
  for (int32_t i = 0; i < Count(); ++i)
    out.append(GetKey(i)).append("=").append(GetValueFromIndex(i)).append("\r\n");
  return out;
}

void TZqWebHeaderCollection::SetText(std::string_view Text) {
  Clear();
  while (!Text.empty()) {
    const size_t end = std::min(Text.find('\n'), Text.size());
    std::string_view line = Text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    Text.remove_prefix(std::min(end + 1, Text.size()));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      Add(line, "");
    else
      Add(line.substr(0, eq), line.substr(eq + 1));
  }
}

void TZqWebRequestHeaderCollection::Inserting(std::string_view Key, std::string_view Value) {
  if (OnCheckNewStrValue) {
    OnCheckNewStrValue(Key, Value);
    return;
  }
  if (ZqIsProtectedHeader(Key)) throw Exception(SZqHttpSetProtectedHeader, {Key});
}

std::string TZqWebRequestHeaderCollection::GetText() {
  return FOwner ? FOwner->HeaderBlockText() : GetPairsText();
}

// ---- Response ----

void ZqCloseConnection(TZqSecureConnection& Connection) {
  Connection.Close();
  // An aborted pooled connection was closed without its pool; handing it back lets the pool
  // discard it and free its slot. Otherwise this does nothing.
  Connection.ReturnToPool();
}

TZqHttpWebResponse::TZqHttpWebResponse()
    : Headers(std::make_unique<TZqWebResponseHeaderCollection>()) {
  FBody.Trailers = Headers.get();
}

TZqHttpWebResponse::~TZqHttpWebResponse() {
  if (!Connection) return;
  try {
    // A short rest is read away so that the connection can serve again; a long one costs
    // more than a new connection.
    const int64_t left = FBody.Remaining();
    if (!FBody.Complete() && !FBody.Failed() && FBody.ContentLength >= 0 && !PeerCloses() &&
        left <= cZqHttpMaxDrain) {
      int64_t drained = 0;
      while (drained <= cZqHttpMaxDrain) {
        const int32_t n = FBody.Read(nullptr, cReadChunk);
        if (n == 0) break;
        drained += n;
      }
    }
  } catch (...) {
    // Draining is best effort: whatever failed, the connection is closed below.
  }
  TZqSecureConnection* c = Connection;
  Connection = nullptr;
  // Before the pool can see it again: from here on the request's Abort no longer reaches it.
  MarkHandedBack();
  try {
    if (CanReuse(c))
      c->ReturnToPool();
    else
      ZqCloseConnection(*c);
  } catch (...) {
    // A failing close leaves nothing to do but to release the connection.
  }
  c->Release();
}

bool TZqHttpWebResponse::CanReuse(TZqSecureConnection* C) const {
  // After 101 the connection speaks another protocol.
  return C && StatusCode != 101 && FBody.Complete() && !FBody.Failed() && !FBody.TrailersCut() &&
         FBody.ContentLength >= 0 && !PeerCloses() && C->GetConnected();
}

bool TZqHttpWebResponse::Reusable() const { return CanReuse(Connection); }

bool TZqHttpWebResponse::PeerCloses() const {
  const std::string connection = Headers->GetValue("Connection");
  if (TZqHttpParser::ListContains("close", connection)) return true;
  const bool http10 = ProtocolVersion.Major == 1 && ProtocolVersion.Minor == 0;
  return http10 && !TZqHttpParser::ListContains("keep-alive", connection);
}

void TZqHttpWebResponse::SetConnection(TZqSecureConnection* Value,
                                       std::shared_ptr<TZqConnectionLease> Lease) {
  FLease = Value ? std::move(Lease) : nullptr;
  if (Value == Connection) return;
  if (Value) Value->AddRef();
  if (Connection) Connection->Release();
  Connection = Value;
  FBody.Reset(Connection);
}

void TZqHttpWebResponse::MarkHandedBack() {
  if (!FLease) return;
  std::lock_guard<std::mutex> lock(FLease->Lock);
  FLease->HandedBack = true;
}

void TZqHttpWebResponse::DropConnection() {
  if (!Connection) return;
  TZqSecureConnection* c = Connection;
  Connection = nullptr;
  FBody.Reset(nullptr);
  MarkHandedBack();
  try {
    ZqCloseConnection(*c);
  } catch (...) {
    // Closing is all that is left to do with it.
  }
  c->Release();
}

void TZqHttpWebResponse::Abort() {
  if (Connection) Connection->Abort();
}

int64_t TZqHttpWebResponse::ReadHead(const TZqCancellationToken* Token) {
  StatusCode = 0;
  StatusDescription.clear();
  RetryAfter = 0;
  Headers->Clear();
  Cookies.clear();
  Location.clear();
  WWWAuthenticate.clear();
  FBody.Reset(Connection);
  FBody.Token = Token;

  std::string line, version, description;
  const bool ended = ZqReadHttpLine(*Connection, line, Token);
  // Nothing at all: the peer closed (a pooled connection it had given up, for one).
  if (line.empty() && !Connection->GetConnected()) throw SocketException(SZqSCConnectionClosed, 0);
  if (!ended && !line.empty()) throw HttpException(SZqHttpInvalidMessage);
  int32_t code = 0;
  ZqParseStatusLine(line, version, code, description);
  ProtocolVersion.Parse(version);
  const int64_t size =
      static_cast<int64_t>(line.size()) + 2 + ZqReadHeaderBlock(*Connection, *Headers, Token);
  // The status stands only for a whole head: a broken one fails as itself, not as the status
  // it began with (which AllowedStatusCodes could let pass).
  StatusCode = code;
  StatusDescription = description;

  std::string value;
  if (Headers->TryGetValue("Set-Cookie", value)) TZqHttpParser::SplitList(Cookies, value, ';');
  Location = Headers->GetValue("Location");
  WWWAuthenticate = Headers->GetValue("WWW-Authenticate");
  if (!TryStrToInt(Trim(Headers->GetValue("Retry-After")), RetryAfter)) RetryAfter = 0;

  if (Headers->TryGetValue("Transfer-Encoding", value)) {
    if (TZqHttpParser::ListContains("chunked", value)) {
      FBody.Chunked = true;
      FBody.ContentLength = 0;
    }
  } else if (Headers->IndexOf("Content-Length") >= 0) {
    const int64_t length = ContentLengthOf(*Headers);
    if (length < 0) {
      FBody.SetFailed();
      throw HttpException(SZqHttpInvalidMessageLength);
    }
    FBody.ContentLength = length;
  }
  if (Method == rmHEAD || IsNoBodyStatus(code) || (Method == rmCONNECT && code / 100 == 2))
    FBody.SetNoBody();
  return size;
}

void TZqHttpWebResponse::ReadHeaders(const TZqCancellationToken* Token) {
  if (!Connection) throw HttpException(SZqHttpRequestNotExecuted);
  Connection->ClearReadBuffer();
  // Interim answers precede the real one. Together they get the room of one header block, so
  // a server that sends nothing else cannot keep the client reading for ever; a few, or a
  // "102 Processing" now and then during a long operation, fit easily.
  int64_t interim = 0;
  for (;;) {
    const int64_t size = ReadHead(Token);
    if (StatusCode < 100 || StatusCode >= 200 || StatusCode == 101) return;
    interim += size;
    if (interim > cZqHttpMaxHeaderBlock) {
      StatusCode = 0;
      StatusDescription.clear();
      FBody.SetFailed();
      throw HttpException(SZqHttpInvalidMessage);
    }
  }
}

int32_t TZqHttpWebResponse::ReadBody(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Buffer.size() ||
      static_cast<size_t>(Count) > Buffer.size() - static_cast<size_t>(Offset))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!Connection) return 0;
  return FBody.Read(Buffer.data() + Offset, Count);
}

TBytes TZqHttpWebResponse::ReadAsBytes() {
  TBytes out;
  size_t used = 0;
  for (;;) {
    if (out.size() - used < 1024) out.resize(out.size() + cReadChunk);
    const int32_t n =
        ReadBody(out, static_cast<int32_t>(used),
                 static_cast<int32_t>(std::min<size_t>(out.size() - used, cReadChunk)));
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

std::string TZqHttpWebResponse::ReadAsString() {
  const TBytes bytes = ReadAsBytes();
  return Encoding::UTF8()->GetString(bytes);
}

int32_t TZqHttpWebResponse::ReadToStream(TStream& Stream) {
  if (ReadBuffer.size() < static_cast<size_t>(cReadChunk)) ReadBuffer.resize(cReadChunk);
  int64_t total = 0;
  for (;;) {
    const int32_t n = ReadBody(ReadBuffer, 0, static_cast<int32_t>(ReadBuffer.size()));
    Stream.Write(ReadBuffer.data(), n);
    if (n == 0) break;
    total += n;
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

bool TZqHttpWebResponse::WaitForData(int32_t Timeout) {
  if (!Connection) return false;
  if (FBody.Chunked || Connection->GetBufferedCount() > 0) return true;
  if (FBody.ContentLength >= 0 && FBody.BytesRead < FBody.ContentLength) return true;
  return Connection->WaitForData(Timeout);
}

std::string TZqHttpWebResponse::GetHeader(std::string_view Name) const {
  std::string value;
  if (!Headers->TryGetValue(Name, value)) throw Exception(SZqHttpHeaderFieldNotFound, {Name});
  return value;
}

TDateTime TZqHttpWebResponse::GetLastModified() const {
  std::string value;
  if (!Headers->TryGetValue("Last-Modified", value)) return 0;
  return HttpDateToDateTime(value);
}

}  // namespace tvx
