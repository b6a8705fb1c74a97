// TZqHttpWebRequest: the request line, header block and body, and the loop that follows
// redirects, retries gateway failures and answers one Digest challenge.
//
// Through an HTTP proxy every request runs in a tunnel: the connection first sends CONNECT
// for the origin (with the proxy's own header lines and credentials, and only there), then
// the request itself. Credentials, a Digest answer and cookies follow a redirect only while
// scheme, host and port stay the same.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/QVFunctionsDate.h"
#include "core/RtlStrings.h"
#include "transport/http/ZqHttp.h"

namespace tvx {

namespace {

using namespace std::string_view_literals;

struct TConnectionRelease {
  void operator()(TZqSecureConnection* C) const { C->Release(); }
};
using TConnectionRef = std::unique_ptr<TZqSecureConnection, TConnectionRelease>;

constexpr size_t cMaxChunkBuffer = 1 << 20;

void CancelTokenProc(void* Data) { static_cast<TZqCancellationToken*>(Data)->Cancel(); }

bool HasLineBreak(std::string_view S) { return S.find_first_of("\r\n\0"sv) != S.npos; }

// A CR or LF inside a name or value would end the line early and let the rest pose as
// further headers or a second request.
void AddLine(std::string& Out, std::string_view Name, std::string_view Value) {
  if (HasLineBreak(Name) || HasLineBreak(Value))
    throw HttpException(SZqHttpLineBreakInHeader, {Name});
  Out.append(Name).append(": ").append(Value).append("\r\n");
}

std::span<const uint8_t> AsBytes(std::string_view S) {
  return {reinterpret_cast<const uint8_t*>(S.data()), S.size()};
}

bool HasControlChar(std::string_view S) {
  return std::any_of(S.begin(), S.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Every pair of that name: a caller may have added a header more than once.
void RemoveAll(TStrValueStringList& Headers, std::string_view Name) {
  for (int32_t i = Headers.IndexOf(Name); i >= 0; i = Headers.IndexOf(Name)) Headers.Delete(i);
}

// Restores a value when the scope ends, however it ends.
template <typename T>
class TRestore {
 public:
  TRestore(T& Ref, T Value) : FRef(Ref), FOld(Ref) { FRef = Value; }
  ~TRestore() { FRef = FOld; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FRef;
  T FOld;
};

}  // namespace

TZqHttpWebRequest::TZqHttpWebRequest()
    : FHeaders(std::make_unique<TZqWebRequestHeaderCollection>(this)) {}

std::unique_ptr<TZqHttpWebRequest> TZqHttpWebRequest::CreateForUrl(std::string_view Url) {
  auto r = std::make_unique<TZqHttpWebRequest>();
  r->SetRequestUri(Url);
  return r;
}

TZqHttpWebRequest::~TZqHttpWebRequest() {
  if (FSecureConnection) FSecureConnection->Release();
}

void TZqHttpWebRequest::CheckNotExecuted() const {
  if (FSecureConnection) throw HttpException(SZqHttpRequestExecuted);
}

// ---- Properties ----

void TZqHttpWebRequest::SetRequestUri(std::string_view Value) {
  CheckNotExecuted();
  FRequestUri = Trim(Value);
  FAddress = FRequestUri;
}

void TZqHttpWebRequest::SetKeepAlive(bool Value) {
  CheckNotExecuted();
  FKeepAlive = Value;
}

void TZqHttpWebRequest::SetReadWriteTimeout(int32_t Value) {
  CheckNotExecuted();
  FReadWriteTimeout = Value;
}

void TZqHttpWebRequest::SetSendChunked(bool Value) {
  CheckNotExecuted();
  FSendChunked = Value;
  if (Value && SameText(FTransferEncoding, "binary")) FTransferEncoding = "chunked";
}

void TZqHttpWebRequest::SetTransferEncoding(const std::string& Value) {
  CheckNotExecuted();
  if (FSendChunked && SameText(Value, "binary"))
    throw ArgumentException(SZqHttpBinaryTransferEncodingAndSendChunked);
  FTransferEncoding = Value;
}

void TZqHttpWebRequest::SetRequestStream(TStream* Value) {
  CheckNotExecuted();
  FRequestStream = Value;
}

// ---- Body data ----

void TZqHttpWebRequest::WriteBuffer(std::span<const uint8_t> Data) {
  if (FSendChunked) throw HttpException(SZqHttpCannotWriteDataWhenSendChunked);
  FRequestData.insert(FRequestData.end(), Data.begin(), Data.end());
}

void TZqHttpWebRequest::WriteBuffer(TStream& Stream) {
  if (FSendChunked) throw HttpException(SZqHttpCannotWriteDataWhenSendChunked);
  FRequestData.clear();
  uint8_t buf[16384];
  while (const int64_t n = Stream.Read(buf, sizeof buf))
    FRequestData.insert(FRequestData.end(), buf, buf + n);
}

void TZqHttpWebRequest::WriteFormData(const std::vector<std::string>& Items,
                                      const Encoding* AEncoding) {
  std::string text, part;
  for (const std::string& item : Items) {
    if (!text.empty()) text += '&';
    const size_t eq = item.find('=');
    UrlEncode(part, std::string_view(item).substr(0, eq), AEncoding);
    text += part;
    if (eq != std::string::npos) {
      UrlEncode(part, std::string_view(item).substr(eq + 1), AEncoding);
      text += '=' + part;
    }
  }
  WriteBuffer(AsBytes(text));
}

TBytes TZqHttpWebRequest::GetRequestData() const {
  if (FContentLength >= 0 && static_cast<uint64_t>(FContentLength) < FRequestData.size())
    return TBytes(FRequestData.begin(), FRequestData.begin() + FContentLength);
  return FRequestData;
}

// ---- Connection ----

// Abort may come from another thread: it uses the connection only under the lock, and the
// request's thread takes the connection out under the same lock before releasing it. Once
// the response has handed the connection back it may serve another request, so the lease's
// lock decides whether it is still this request's to abort.
void TZqHttpWebRequest::Abort() {
  FAborted = true;
  std::lock_guard<std::mutex> lock(FConnectionLock);
  if (FAcquiring) FAcquiring->Cancel();  // a wait for room in a full pool ends
  if (!FSecureConnection) return;
  std::lock_guard<std::mutex> leaseLock(FLease->Lock);
  if (!FLease->HandedBack) FSecureConnection->Abort();
}

void TZqHttpWebRequest::ReleaseConnection() {
  TConnectionRef c;
  {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    c.reset(FSecureConnection);
    FSecureConnection = nullptr;
  }
  if (c) ZqCloseConnection(*c);
}

void TZqHttpWebRequest::Disconnect() {
  if (FPooled) {
    // The response has handed a pooled connection back, or will: it may already serve
    // another request, so only this request's reference goes.
    std::lock_guard<std::mutex> lock(FConnectionLock);
    if (FSecureConnection) FSecureConnection->Release();
    FSecureConnection = nullptr;
  } else {
    ReleaseConnection();
  }
  FRequestData.clear();
}

void TZqHttpWebRequest::ResumeSessionFrom(const TZqHttpWebRequest& Other) {
  const TZqSSLSessionInfo* info =
      Other.FSecureConnection ? Other.FSecureConnection->GetSessionInfo() : nullptr;
  if (!info) throw HttpException(SZqHttpRequestNotExecuted);
  if (!FResumeSessionInfo) FResumeSessionInfo = std::make_unique<TZqSSLSessionInfo>();
  FResumeSessionInfo->Assign(*info);
}

bool TZqHttpWebRequest::ThroughHttpProxy() const {
  return !FProxy.Address.empty() && FProxy.SocksVersion == svNoSocks;
}

// ---- The request's text ----

std::string TZqHttpWebRequest::RequestTarget() const {
  std::string target = FMethod == rmCONNECT ? FHostName + ":" + IntToStr(FPort)
                                            : FPath + FDocument + FParams + FQuery + FFragment;
  std::replace(target.begin(), target.end(), ' ', '+');
  return target;
}

std::string TZqHttpWebRequest::HeaderBlockText() {
  std::string out;
  AddLine(out, "Host", FHost.empty() ? FHostName + FPortText : FHost);
  // The proxy's lines go to the proxy alone, on the CONNECT that opens the tunnel.
  if (ThroughHttpProxy() && FMethod == rmCONNECT) {
    if (FKeepAlive) AddLine(out, "Proxy-Connection", "keep-alive");
    AddLine(out, "Port", IntToStr(FPort));
    const TZqNetworkCredential& pc = FProxy.GetCredentials();
    if (!pc.UserName.empty() && !pc.Password.empty())
      AddLine(out, "Proxy-Authorization", ZqBasicLine(pc.UserName, pc.Password));
  }
  const bool ownConnect = FMethod == rmCONNECT && FSavedMethod != rmCONNECT;
  if (!ownConnect) {
    if (FCachePolicy.Level == clNoCacheNoStore) {
      AddLine(out, "Cache-Control", "no-store,no-cache");
      AddLine(out, "Pragma", "no-cache");
    } else if (FCachePolicy.Level == clReload) {
      AddLine(out, "Cache-Control", "no-cache");
      AddLine(out, "Pragma", "no-cache");
    }
    if (FCredentials.AuthenticationType == watBasic && !FCredentials.UserName.empty() &&
        !FCredentials.Password.empty())
      AddLine(out, "Authorization", ZqBasicLine(FCredentials.UserName, FCredentials.Password));
    if (!FUpgrade.empty()) AddLine(out, "Upgrade", FUpgrade);
    std::string dropped;
    TZqHttpParser::ReplaceListItem(dropped, FConnection, FKeepAlive ? "close" : "keep-alive", "");
    const char* wanted = FKeepAlive ? "keep-alive" : "close";
    TZqHttpParser::ReplaceListItem(FConnection, dropped, wanted, wanted);
    FConnection = Trim(FConnection);
    if (!FConnection.empty()) AddLine(out, "Connection", FConnection);
    if (FDate != 0) AddLine(out, "Date", DateTimeToHttpDate(FDate));
    if (!FTransferEncoding.empty()) AddLine(out, "Transfer-Encoding", FTransferEncoding);
    if (!FAccept.empty()) AddLine(out, "Accept", FAccept);
    if (!FExpect.empty()) AddLine(out, "Expect", FExpect);
    if (!FFrom.empty()) AddLine(out, "From", FFrom);
    if (FIfModifiedSince != 0)
      AddLine(out, "If-Modified-Since", DateTimeToHttpDate(FIfModifiedSince));
    if (!FRange.empty()) AddLine(out, "Range", FRange);
    if (!FReferer.empty()) AddLine(out, "Referer", FReferer);
    if (!FCookies.empty()) {
      std::string cookies;
      for (const auto& c : FCookies) cookies += (cookies.empty() ? "" : ";") + c;
      AddLine(out, "Cookie", cookies);
    }
    if (ZqMethodHasBody(FMethod)) {
      if (!FContentType.empty()) AddLine(out, "Content-Type", FContentType);
      if (FContentLength >= 0 && !FSendChunked)
        AddLine(out, "Content-Length", IntToStr(FContentLength));
    }
    for (int32_t i = 0; i < FHeaders->Count(); ++i)
      AddLine(out, FHeaders->GetKey(i), FHeaders->GetValueFromIndex(i));
  }
  if (!Trim(FUserAgent).empty()) AddLine(out, "User-Agent", FUserAgent);
  return out;
}

void TZqHttpWebRequest::CheckRequest() const {
  const bool noBodyMethod = FMethod == rmGET || FMethod == rmHEAD;
  if (noBodyMethod && (FContentLength >= 0 || FSendChunked))
    throw HttpException(SZqHttpCannotSendContent, {ZqRequestMethodText(FMethod)});
  if ((FMethod == rmPOST || FMethod == rmPUT) && FContentLength == -1 && !FSendChunked)
    throw HttpException(SZqHttpContentLengthNotSet);
  if (FSendChunked) {
    if (!FRequestStream && !FOnGetNextChunkData)
      throw HttpException(SZqHttpRequestStreamIsNotAssigned);
    if (!FRequestData.empty()) throw HttpException(SZqHttpBufferedDataIsWrote);
  } else {
    if (FRequestStream) throw HttpException(SZqHttpRequestStreamIsAssigned);
    if (FContentLength > 0 && FRequestData.size() < static_cast<uint64_t>(FContentLength))
      throw HttpException(SZqHttpInvalidContentBuffer);
    if (FTransferEncoding == "chunked") throw HttpException(SZqHttpSendChunkedAndTransferEncoding);
  }
}

void TZqHttpWebRequest::SendPiece(const uint8_t* Data, int32_t Count,
                                  const TZqCancellationToken* Token) {
  if (FBeforeSendData) {
    bool cancel = false;
    FBeforeSendData(*this, FSent, FContentLength, cancel);
    if (cancel) throw OperationCanceledException(SZqHttpDataSendingCanceled);
  }
  FSecureConnection->WriteBuffered(std::span(Data, static_cast<size_t>(Count)), 0, Count);
  FSent += Count;
  if (Token) Token->ThrowIfCancellationRequested();
}

void TZqHttpWebRequest::WriteChunkedBody(const TZqCancellationToken* Token) {
  if (!FRequestStream && !FOnGetNextChunkData)
    throw HttpException(SZqHttpRequestStreamIsNotAssigned);
  size_t size = FSendBlockSize > 0 ? static_cast<size_t>(FSendBlockSize)
                : FContentLength > 0
                    ? static_cast<size_t>(std::min<int64_t>(FContentLength, cMaxChunkBuffer))
                    : 16384;
  TBytes buffer(FRequestStream ? size : 0);
  const std::string_view crlf = "\r\n";
  while (FContentLength == -1 || FSent < FContentLength) {
    const uint8_t* piece = nullptr;
    int32_t count = 0;
    if (FRequestStream) {
      int64_t want = static_cast<int64_t>(size);
      if (FContentLength >= 0) want = std::min(want, FContentLength - FSent);
      count = static_cast<int32_t>(FRequestStream->Read(buffer.data(), want));
      piece = buffer.data();
    } else {
      FOnGetNextChunkData(*this, piece, count);
    }
    if (count <= 0 || !piece) break;
    const std::string line = ZqChunkSizeLine(static_cast<uint64_t>(count));
    FSecureConnection->WriteBuffered(AsBytes(line), 0, static_cast<int32_t>(line.size()));
    SendPiece(piece, count, Token);
    FSecureConnection->WriteBuffered(AsBytes(crlf), 0, 2);
  }
  const std::string_view last = "0\r\n\r\n";
  FSecureConnection->WriteBuffered(AsBytes(last), 0, static_cast<int32_t>(last.size()));
}

void TZqHttpWebRequest::WriteRequest(const TZqCancellationToken* Token) {
  if (FSendChunked && FTransferEncoding.empty()) FTransferEncoding = "chunked";
  std::string text = std::string(ZqRequestMethodText(FMethod)) + " " + RequestTarget() + " HTTP/" +
                     FProtocolVersion.ToString() + "\r\n";
  text += HeaderBlockText();
  text += "\r\n";
  FSecureConnection->WriteBuffered(AsBytes(text), 0, static_cast<int32_t>(text.size()));
  if (Token) Token->ThrowIfCancellationRequested();
  FSent = 0;
  if (!ZqMethodHasBody(FMethod)) return;
  if (FSendChunked) {
    WriteChunkedBody(Token);
    return;
  }
  const int64_t total =
      std::min<int64_t>(FContentLength, static_cast<int64_t>(FRequestData.size()));
  const int64_t block = FSendBlockSize > 0 ? FSendBlockSize : INT32_MAX;
  for (int64_t done = 0; done < total;) {
    const auto n = static_cast<int32_t>(std::min(block, total - done));
    SendPiece(FRequestData.data() + done, n, Token);
    done += n;
  }
}

// ---- The exchange ----

void TZqHttpWebRequest::ParseAddress() {
  // The address becomes the request line and the Host line; it may come from outside (a
  // certificate's CRL distribution point), so a line break must not split the request.
  if (HasControlChar(FAddress)) throw HttpException(SZqHttpControlCharInAddress);
  std::string user, password;
  TZqHttpParser::ParseURL(FAddress, FScheme, user, password, FHostName, FPortText, FPath, FDocument,
                          FParams, FQuery, FFragment);
  if (FScheme.empty()) FScheme = "http:";
  if (!user.empty()) FCredentials.UserName = user;
  if (!password.empty()) FCredentials.Password = password;
  if (FPath.empty()) FPath = "/";
  if (FPortText.empty()) {
    FPort = ZqDefaultPort(FScheme);
  } else {
    const std::string digits = FPortText.substr(1);
    if (!TryStrToInt(digits, FPort)) throw EConvertError(SInvalidInteger, {digits});
  }
}

void TZqHttpWebRequest::OpenConnection(TZqHttpWebResponse& Response, bool& Pooled,
                                       const TZqCancellationToken* Token) {
  const bool httpProxy = ThroughHttpProxy();
  const bool secure = SameText(FScheme, "https:") || SameText(FScheme, "wss:");
  FSSLOptions.ServerName = FHostName;

  TZqSecureConnectionParameters params;
  params.ConnectionGroupName = FConnectionGroupName;
  // One tunnel serves one origin: through an HTTP proxy the origin is part of the pool key.
  if (httpProxy && !FConnectionGroupName.empty())
    params.ConnectionGroupName += "\n" + FHostName + ":" + IntToStr(FPort);
  params.Hostname = httpProxy ? FProxy.Address : FHostName;
  params.Port = httpProxy ? FProxy.Port : FPort;
  params.IPVersion = FIPVersion;
  params.Timeout = FReadWriteTimeout;
  params.IsSecure = secure;
  params.SSLOptions.Assign(FSSLOptions);
  params.ProxyOptions.Hostname = FProxy.Address;
  params.ProxyOptions.Port = FProxy.Port;
  params.ProxyOptions.Username = FProxy.GetCredentials().UserName;
  params.ProxyOptions.Password = FProxy.GetCredentials().Password;
  params.ProxyOptions.SocksVersion = FProxy.SocksVersion;
  params.ProxyOptions.ProxyFlag = true;  // an HTTP proxy is this client's to speak to

  Pooled = !FConnectionGroupName.empty() && FKeepAlive;
  FPooled = Pooled;
  TConnectionRef c;
  if (Pooled) {
    // The pool may have no room: the wait ends on an Abort (published here, so that one that
    // came first is seen) or on Token.
    TZqCancellationToken acquiring;
    struct TAcquiring {
      TZqHttpWebRequest& Request;
      TZqCancellationToken& Own;
      TZqCancellationToken* Outer;
      TAcquiring(TZqHttpWebRequest& R, TZqCancellationToken& O, const TZqCancellationToken* T)
          : Request(R), Own(O), Outer(const_cast<TZqCancellationToken*>(T)) {
        std::lock_guard<std::mutex> lock(Request.FConnectionLock);
        Request.FAcquiring = &Own;
        if (Request.FAborted) Own.Cancel();
      }
      ~TAcquiring() {
        if (Outer) Outer->Unregister(&CancelTokenProc, &Own);
        std::lock_guard<std::mutex> lock(Request.FConnectionLock);
        Request.FAcquiring = nullptr;
      }
    } published{*this, acquiring, Token};
    if (Token) published.Outer->Register(&CancelTokenProc, &acquiring);
    try {
      c.reset(TZqConnectionPoolManager::GetConnection(params, &acquiring));
    } catch (const OperationCanceledException&) {
      if (Token) Token->ThrowIfCancellationRequested();
      throw SocketException(SZqSCConnectionClosed, 0);
    }
    // The pool keeps its own reference; this one is the request's.
    c->AddRef();
    c->SetTimeout(FReadWriteTimeout);
  } else {
    c.reset(TZqSecureConnection::Create());
    c->Initialize(params);
  }
  auto lease = std::make_shared<TZqConnectionLease>();
  {
    std::lock_guard<std::mutex> lock(FConnectionLock);
    FSecureConnection = c.release();
    FLease = lease;
  }
  Response.SetConnection(FSecureConnection, std::move(lease));
  Response.SetReadTimeoutMs(TQVVio::ClampTimeout(FReadWriteTimeout) * 1000);
  Response.StatusCode = 0;
  if (Token) Token->ThrowIfCancellationRequested();
  // An Abort from before the connection was published found none to end.
  if (FAborted) throw SocketException(SZqSCConnectionClosed, 0);

  if (FSecureConnection->GetIsAlive()) return;
  FSecureConnection->Connect(Token);
  // Connect reopens a connection marked closed: an Abort just before it would be lost.
  if (FAborted) throw SocketException(SZqSCConnectionClosed, 0);
  if (httpProxy && FMethod != rmCONNECT) {
    TRestore<TZqRequestMethod> saved(FSavedMethod, FMethod);
    TRestore<TZqRequestMethod> method(FMethod, rmCONNECT);
    WriteRequest(Token);
    Response.Method = rmCONNECT;
    Response.ReadHeaders(Token);
    // Any 2xx opens the tunnel. Any other answer is the proxy's own: taken for the final
    // answer, a 101 would end the request like a success without it ever being sent, and a
    // 3xx would move the request itself. Both fail with the proxy's status; 400 and above
    // (407, say) and the gateway failures take the error and retry paths of GetResponse.
    const int32_t status = Response.StatusCode;
    if (status / 100 == 2)
      Response.StatusCode = 200;
    else if (status < 400)
      throw HttpException(status, Response.StatusDescription);
  }
}

void TZqHttpWebRequest::Sleep(int32_t Seconds) {
  if (FSleeper)
    FSleeper(Seconds);
  else
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
}

void TZqHttpWebRequest::Redirect(TZqHttpWebResponse& Response) {
  std::string next = Response.Location;
  if (next.starts_with("//"))
    next = FScheme + next;  // another host under this scheme: https does not fall back to http
  else if (next.starts_with('/') && next.find("//") == std::string::npos)
    next = FScheme + "//" + FHostName + FPortText + next;

  std::string scheme, user, password, host, port, path, document, params, query, fragment;
  TZqHttpParser::ParseURL(next, scheme, user, password, host, port, path, document, params, query,
                          fragment);
  if (scheme.empty()) scheme = "http:";
  int32_t portNumber = 0;
  if (port.empty())
    portNumber = ZqDefaultPort(scheme);
  else if (!TryStrToInt(port.substr(1), portNumber))
    portNumber = -1;
  const bool sameOrigin =
      SameText(scheme, FScheme) && SameText(host, FHostName) && portNumber == FPort;
  if (sameOrigin) {
    if (!Response.Cookies.empty()) FCookies = Response.Cookies;
  } else {
    // Nothing meant for one origin goes to another.
    FCredentials.UserName.clear();
    FCredentials.Password.clear();
    FCredentials.AuthenticationType = watBasic;
    RemoveAll(*FHeaders, "Authorization");
    FCookies.clear();
  }
  if (FMethod == rmCONNECT) FMethod = rmGET;
  FAddress = next;
}

std::unique_ptr<TZqHttpWebResponse> TZqHttpWebRequest::GetResponse(
    const TZqCancellationToken* Token) {
  CheckNotExecuted();
  CheckRequest();
  FStatusCode = 0;
  FStatusDescription.clear();
  FAborted = false;
  int32_t reconnects = 0, redirects = 0;
  bool pooledFailure = false, digestTried = false;
  std::string errorText;
  auto response = std::make_unique<TZqHttpWebResponse>();
  auto fail = [&](int32_t Status) -> HttpException {
    return HttpException(Status, response->StatusDescription, errorText);
  };
  try {
    for (;;) {
      if (FBeforeSendRequest) FBeforeSendRequest(*this);
      ParseAddress();
      HeaderBlockText();  // a header that would split the request is refused before connecting
      bool pooled = false;
      OpenConnection(*response, pooled, Token);
      // Any other status here is the proxy's answer to the tunnel's CONNECT.
      const bool proxyAnswer = response->StatusCode != 0 && response->StatusCode != 200;
      if (!proxyAnswer) {
        response->StatusCode = 0;
        try {
          if (SameText(FScheme, "https:") || SameText(FScheme, "wss:")) {
            if (FResumeSessionInfo) FSecureConnection->ResumeSession(FResumeSessionInfo.get());
            FSecureConnection->SetSecureMode(true);
          }
          FSavedMethod = FMethod;
          WriteRequest(Token);
          if (FAfterSendRequest) FAfterSendRequest(*this);
          if (FOnConnected) FOnConnected(*this);
          response->Method = FMethod;
          response->ReadHeaders(Token);
          if (FAfterRetrieveHeaders) FAfterRetrieveHeaders(*this);
        } catch (const SocketException&) {
          // A pooled connection the server gave up is retried; an aborted request is not.
          if (!pooled || FAborted) throw;
          pooledFailure = true;
          response->StatusCode = 504;
        }
      }
      const int32_t status = response->StatusCode;
      if (status == 502 || status == 503 || status == 504) {
        if (++reconnects > FMaximumAutomaticReconnections) {
          if (pooledFailure) FSecureConnection->RaiseLastError();
          throw fail(status);
        }
        if (status == 503) {
          if (response->RetryAfter < 1 || response->RetryAfter > FReadWriteTimeout)
            throw fail(status);
          Sleep(response->RetryAfter);
        } else {
          Sleep(reconnects);
        }
      } else if (status >= 300 && status <= 308 && status != 304) {
        // 304 answers a conditional request: nothing moved.
        if (++redirects > FMaximumAutomaticRedirections || response->Location.empty() ||
            response->Location == FAddress || HasControlChar(response->Location))
          throw fail(status);
        // The server does not choose this client's proxy.
        if (status == 305) throw fail(status);
        Redirect(*response);
        if (digestTried) {
          // The Digest answer names the old target and cannot serve the new one: the next
          // challenge is answered afresh.
          RemoveAll(*FHeaders, "Authorization");
          digestTried = false;
        }
      } else if (status >= 400) {
        if (response->GetContentLength() > 0 || response->GetChunked()) {
          TBytes text;
          uint8_t buf[4096];
          while (text.size() < static_cast<size_t>(cZqHttpMaxErrorText)) {
            const int32_t want = static_cast<int32_t>(
                std::min<size_t>(sizeof buf, cZqHttpMaxErrorText - text.size()));
            const int32_t n = response->ReadBody(buf, 0, want);
            if (n == 0) break;
            text.insert(text.end(), buf, buf + n);
          }
          errorText = Encoding::UTF8()->GetString(text);
        }
        // A proxy asks for its credentials with 407; its 401 is no challenge of the origin,
        // whose credentials must not answer it.
        if (status != 401 || proxyAnswer) throw fail(status);
        std::string authorization;
        const std::string uri = RequestTarget();  // the request names views of these texts
        const TZqDigestRequest digest{FCredentials.UserName, FCredentials.Password,
                                      ZqRequestMethodText(FMethod), uri, FCnonceSource};
        if (!digestTried &&
            ZqDigestAuthorization(authorization, response->WWWAuthenticate, digest)) {
          digestTried = true;
          FHeaders->SetValue("Authorization", authorization);
          FCredentials.AuthenticationType = watDigest;
        } else if (FOnAuthenticationNeeded) {
          FOnAuthenticationNeeded(*this);
        } else {
          throw fail(status);
        }
        errorText.clear();
      } else {
        break;
      }
      ReleaseConnection();
      response->DropConnection();
    }
  } catch (const Exception& e) {
    if (FOnConnected) FOnConnected(*this);
    FStatusCode = response->StatusCode;
    FStatusDescription =
        response->StatusDescription.empty() ? e.Message : response->StatusDescription;
    if (FStatusCode != 0 && FAllowedStatusCodes.Contains(ZqHttpStatusCodeOf(FStatusCode)))
      return response;
    ReleaseConnection();
    response.reset();
    if (!pooledFailure && FStatusCode != 0 && FStatusCode != 200)
      throw HttpException(FStatusCode, FStatusDescription, errorText);
    throw;
  }
  if (FOnConnected) FOnConnected(*this);
  response->ResponseUri = FAddress;
  return response;
}

}  // namespace tvx
