// The HTTP/1.1 client's text routines: URL splitting, header lines, comma lists, parameter
// lists such as an authentication challenge's, and the form encoding of values.
//
// A URL splits into separators that stay on their parts, nothing decoded and no default
// filled in ("http://u:pw@h:8080/d/f.html;p=1?q=2#x" gives "http:", "u", "pw", "h", ":8080",
// "/d/", "f.html", ";p=1", "?q=2", "#x"). The fragment is cut first, at the first "#" after
// the scheme, then the query, the authority, the parameters and the document; the authority
// splits at its last "@" and then at its first ":", so a bracketed IPv6 host is not known as
// one. Positions are 1-based where the routines take them.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClassesCancellation.h"
#include "core/CLRClassesEncoding.h"
#include "core/QVHashAlgorithm.h"
#include "core/QVTypes.h"
#include "core/RtlStreams.h"
#include "transport/http/ZqSecureConnection.h"
#include "transport/vio/ZqWebHandler.h"

namespace tvx {

class TZqHttpParser {
 public:
  TZqHttpParser() = delete;

  static void ParseURL(std::string_view URL, std::string& Scheme, std::string& User,
                       std::string& Password, std::string& Host, std::string& Port,
                       std::string& Path, std::string& Document, std::string& Params,
                       std::string& Query, std::string& Fragment);

  // The scheme with its colon ("http:") when ":/" follows scheme characters; removed from S.
  static void ExtractScheme(std::string& Result, std::string& S);
  // From the first "#" to the end, "#" included; removed from S.
  static void ExtractFragment(std::string& Result, std::string& S);
  // From the first "?" to the end, "?" included; removed from S.
  static void ExtractQuery(std::string& Result, std::string& S);
  // The authority after "//" up to the next "/", or the text before a first "/" past the
  // start; removed from S (the "//" with it).
  static void ExtractAuthority(std::string& Result, std::string& S);
  // From the first ";" to the end, ";" included; removed from S.
  static void ExtractParams(std::string& Result, std::string& S);
  // The last path segment when S holds a "." anywhere; S keeps the text up to its last "/".
  static void ExtractDocument(std::string& Result, std::string& S);
  // The text before the last "@" (the user information of an authority); it and the "@" are
  // removed from S.
  static void ExtractUserInfo(std::string& Result, std::string& S);
  // The text after the first ":"; it and the ":" are removed from S.
  static void ExtractPassword(std::string& Result, std::string& S);
  // From the first ":" to the end, ":" included; removed from S.
  static void ExtractPort(std::string& Result, std::string& S);
  // From the first Ch to the end (without Ch unless KeepChar); removed from S.
  static void ExtractFromChar(std::string& Result, char Ch, std::string& S, bool KeepChar);

  // The Index-th field (from 1) of S split at Separator; "" outside 1 .. CountFields.
  static void GetField(std::string& Result, std::string_view S, char Separator, int32_t Index);
  // 0 for an empty S, else 1 + the number of separators.
  static int32_t CountFields(std::string_view S, char Separator);
  // "Name: value": Name as it stands, Value trimmed; no colon gives the whole line as Name.
  static void SplitHeader(std::string_view Line, std::string& Name, std::string& Value);
  // The trimmed texts between separators; the text after the last separator only when it
  // is not empty ("a;" gives a, ";a" gives "" and a).
  static void SplitList(std::vector<std::string>& Parts, std::string_view Text, char Separator);
  // A part of the comma list equals Item, ignoring case.
  static bool ListContains(std::string_view Item, std::string_view List);
  // The comma list with the first element equal to Item (ignoring case) replaced by NewItem,
  // or removed for an empty NewItem; NewItem appended when no element matches.
  static void ReplaceListItem(std::string& Result, std::string_view List, std::string_view Item,
                              std::string_view NewItem);
  // The name/value pairs of "a=1, b="x,y", c" (also in braces, "=" or ":" between), quotes
  // around a name or value dropped; pairs without a name are left out.
  static std::unique_ptr<TStrValueStringList> ParseParams(std::string_view Text);
};

// The form encoding of Text: a space becomes "+", letters, digits and "*-._" stay, every
// other byte becomes "%" and two upper-case hex digits. With a code-page AEncoding (nullptr:
// UTF-8) each character is encoded in it, and one it cannot map becomes "&#code;".
void UrlEncode(std::string& Result, std::string_view Text, const Encoding* AEncoding);

// ---- The client's messages ----

inline constexpr TResString SZqHttpRequestExecuted{
    "zqhttp.srequestexecuted", "The operation is not allowed when the request is executed"};
inline constexpr TResString SZqHttpRequestNotExecuted{
    "zqhttp.srequestnotexecuted", "The operation is not allowed when the request is not executed"};
inline constexpr TResString SZqHttpSetProtectedHeader{
    "zqhttp.ssetprotectedheader",
    "The '%s' header must be modified using the appropriate property or method"};
inline constexpr TResString SZqHttpCannotSendContent{
    "zqhttp.scannotsendcontent", "Cannot send a content-body with the %s verb-type"};
inline constexpr TResString SZqHttpContentLengthNotSet{
    "zqhttp.scontentlengthnotset", "ContentLength must be set for POST or PUT requests"};
inline constexpr TResString SZqHttpRequestStreamIsNotAssigned{
    "zqhttp.srequeststreamisnotassigned", "RequestStream must be assigned when SendChunked is set"};
inline constexpr TResString SZqHttpBufferedDataIsWrote{
    "zqhttp.sbuffereddataiswrote", "Buffered data should not be wrote when SendChunked is set"};
inline constexpr TResString SZqHttpRequestStreamIsAssigned{
    "zqhttp.srequeststreamisassigned",
    "RequestStream should not be assigned when SendChunked is set"};
inline constexpr TResString SZqHttpInvalidContentBuffer{
    "zqhttp.sinvalidcontentbuffer",
    "You must write ContentLength bytes to the request buffer before calling GetResponse"};
inline constexpr TResString SZqHttpSendChunkedAndTransferEncoding{
    "zqhttp.ssendchunkedandtransferencoding",
    "SendChunked must be set when TransferEncoding is set"};
inline constexpr TResString SZqHttpCannotWriteDataWhenSendChunked{
    "zqhttp.scannotwritedatawhensendchunked",
    "You can not write buffered data when SendChunked is set"};
inline constexpr TResString SZqHttpBinaryTransferEncodingAndSendChunked{
    "zqhttp.sbinarytransferencodingandsendchunked",
    "TransferEncoding can not be 'binary' when SendChunked is set"};
inline constexpr TResString SZqHttpDataSendingCanceled{"zqhttp.sdatasendingcanceled",
                                                       "Data sending canceled"};
inline constexpr TResString SZqHttpLineBreakInHeader{
    "zqhttp.slinebreakinheader", "The '%s' header holds a line break or NUL character"};
inline constexpr TResString SZqHttpControlCharInAddress{
    "zqhttp.scontrolcharinaddress", "The request's address holds a control character"};
inline constexpr TResString SZqHttpHeaderFieldNotFound{"zqhttp.sheaderfieldnotfound",
                                                       "\"%s\" header field is not found"};
inline constexpr TResString SZqHttpDataReadingCanceled{"zqhttp.sdatareadingcanceled",
                                                       "Data reading canceled"};
inline constexpr TResString SZqHttpUnknownProtocol{"zqhttp.sunknownprotocol", "Unknown protocol"};
inline constexpr TResString SZqHttpInvalidMessage{"zqhttp.sinvalidmessage",
                                                  "Protocol error: message is invalid"};
inline constexpr TResString SZqHttpInvalidMessageLength{
    "zqhttp.sinvalidmessagelength", "Protocol error: message length is invalid"};

// ---- Status codes ----

// clang-format off
enum TZqHttpStatusCode : uint8_t {
  scAccepted, scAlreadyReported, scBadGateway, scBadRequest, scConflict, scContinue, scCreated,
  scEarlyHints, scExpectationFailed, scFailedDependency, scForbidden, scFound, scGatewayTimeout,
  scGone, scHttpVersionNotSupported, scIMUsed, scInsufficientStorage, scInternalServerError,
  scLengthRequired, scLocked, scLoopDetected, scMethodNotAllowed, scMisdirectedRequest,
  scMovedPermanently, scMultipleChoices, scMultiStatus, scNetworkAuthenticationRequired,
  scNoContent, scNonAuthoritativeInformation, scNotAcceptable, scNotExtended, scNotFound,
  scNotImplemented, scNotModified, scOK, scPartialContent, scPaymentRequired,
  scPermanentRedirect, scPreconditionFailed, scPreconditionRequired, scProcessing,
  scProxyAuthenticationRequired, scRedirect, scRedirectKeepVerb, scRedirectMethod,
  scRequestedRangeNotSatisfiable, scRequestEntityTooLarge, scRequestHeaderFieldsTooLarge,
  scRequestTimeout, scRequestUriTooLong, scResetContent, scSeeOther, scServiceUnavailable,
  scSwitchingProtocols, scTemporaryRedirect, scTooManyRequests, scUnauthorized,
  scUnavailableForLegalReasons, scUnprocessableEntity, scUnsupportedMediaType, scUnused,
  scUpgradeRequired, scUseProxy, scVariantAlsoNegotiates, scUnknown
};
// clang-format on

// A set of status codes (bit n = ordinal n).
class TZqHttpStatusCodes {
 public:
  TZqHttpStatusCodes() = default;
  TZqHttpStatusCodes(std::initializer_list<TZqHttpStatusCode> Codes) {
    for (auto c : Codes) Include(c);
  }
  void Include(TZqHttpStatusCode Code) { FBits.set(Code); }
  bool Contains(TZqHttpStatusCode Code) const { return FBits.test(Code); }
  bool Empty() const { return FBits.none(); }

 private:
  std::bitset<scUnknown + 1> FBits;
};

// The first enumeration value whose table code is Code; scUnknown when none.
TZqHttpStatusCode ZqHttpStatusCodeOf(int32_t Code);
// The table code of Status; 0 for scUnknown.
int32_t ZqHttpStatusCodeValue(TZqHttpStatusCode Status);

// The client's failure for statuses it does not handle and for broken messages. StatusCode
// is 0 when no status caused it; ServerMessage holds the error response's body text.
class HttpException : public Exception {
 public:
  static constexpr const char* StaticClassName = "HttpException";

  explicit HttpException(std::string AMessage) : Exception(std::move(AMessage)) {}
  explicit HttpException(const TResString& Res) : Exception(Res) {}
  HttpException(const TResString& Res, std::initializer_list<TFormatArg> Args)
      : Exception(Res, Args) {}
  HttpException(int32_t AStatusCode, std::string AMessage)
      : Exception(std::move(AMessage)), StatusCode(AStatusCode) {}
  HttpException(TZqHttpStatusCode Status, std::string AMessage)
      : Exception(std::move(AMessage)), StatusCode(ZqHttpStatusCodeValue(Status)) {}
  HttpException(int32_t AStatusCode, std::string AMessage, std::string AServerMessage)
      : Exception(std::move(AMessage)),
        StatusCode(AStatusCode),
        ServerMessage(std::move(AServerMessage)) {}

  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || Exception::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<HttpException>(*this);
  }
  TZqHttpStatusCode GetStatus() const { return ZqHttpStatusCodeOf(StatusCode); }

  int32_t StatusCode = 0;
  std::string ServerMessage;
};

// ---- Methods, ports and protected headers ----

enum TZqRequestMethod : uint8_t {
  rmGET,
  rmHEAD,
  rmOPTIONS,
  rmPOST,
  rmPUT,
  rmDELETE,
  rmTRACE,
  rmCONNECT,
  rmPATCH
};

const char* ZqRequestMethodText(TZqRequestMethod Method);
// OPTIONS, POST, PUT, DELETE, TRACE and PATCH carry a body.
bool ZqMethodHasBody(TZqRequestMethod Method);
// The default port of a scheme written with its colon ("https:" 443); 80 for any other.
int32_t ZqDefaultPort(std::string_view Scheme);
// One of the headers written from the request's own properties (ignoring case).
bool ZqIsProtectedHeader(std::string_view Name);

// ---- Limits of what a server may send ----

inline constexpr int32_t cZqHttpMaxLine = TQVWebHandler::cMaxLineLength;  // 64 KiB per line
inline constexpr int64_t cZqHttpMaxHeaderBlock = 1 << 20;                 // 1 MiB per block
inline constexpr int64_t cZqHttpMaxChunk = int64_t{1} << 40;
inline constexpr int32_t cZqHttpMaxErrorText = 65536;  // error body text kept
inline constexpr int64_t cZqHttpMaxDrain = 1 << 20;    // body left over that is still drained
inline constexpr size_t cZqHttpMaxCRL = 16 << 20;      // largest CRL downloaded

// ---- Status line and header blocks ----

// "HTTP/1.1 200 OK" gives Version "1.1", Code 200 and Description "OK". The code ends at a
// blank or the line end. A line that does not start with "HTTP/" (any case), or whose code
// is not three digits from 100 up, raises HttpException "Unknown protocol".
void ZqParseStatusLine(std::string_view Line, std::string& Version, int32_t& Code,
                       std::string& Description);

// Reads trimmed header lines up to an empty one into Headers, split by SplitHeader,
// duplicates kept in order; answers the bytes the block took. A line over 64 KiB, a block
// over 1 MiB, or a block that the channel's close or time-out cuts off before its empty line
// raises HttpException "Protocol error: message is invalid". With Cut, a block cut off
// ends there instead: the partial line is dropped and *Cut set.
int64_t ZqReadHeaderBlock(TQVWebHandler& Connection, TStrValueStringList& Headers,
                          const TZqCancellationToken* Token, bool* Cut = nullptr);
// One line as ReadLine gives it, with an over-long line raised as "message is invalid"; false
// when the channel closed or fell silent before the line's end.
bool ZqReadHttpLine(TQVWebHandler& Connection, std::string& Line,
                    const TZqCancellationToken* Token);

// The size of a chunk from its size line: the hexadecimal digits before any ";" (blanks
// around them ignored). Raises EConvertError for a size that is no hexadecimal number and
// HttpException "Protocol error: message is invalid" above 2^40.
int64_t ZqParseChunkSize(std::string_view Line);
// The size line of a chunk: upper-case hexadecimal without leading zeros, then CR LF.
std::string ZqChunkSizeLine(uint64_t Size);

// ---- Body reading ----

// Delivers a response body from its connection: Content-Length bytes, chunks (with their
// trailer appended to Trailers) or everything up to the peer's close. It records whether the
// body ended cleanly, which decides whether the connection may serve another request.
class TZqHttpBodyReader {
 public:
  using TProgressEvent = std::function<void(int64_t Total, int64_t Read, bool& Cancel)>;

  // No connection, nothing read, length unknown.
  void Reset(TQVWebHandler* AConnection);
  // A body that is known to be empty (HEAD, 1xx, 204, 304).
  void SetNoBody();
  // The framing is broken: the connection cannot serve again.
  void SetFailed() { FFailed = true; }

  // Up to Count bytes into Buffer (null discards); 0 at the end. One call never crosses a
  // chunk boundary. A body that ends early raises "Protocol error: message length is
  // invalid", a broken chunk frame "Protocol error: message is invalid", a time-out while
  // reading to the close the channel's time-out; each leaves the body failed.
  int32_t Read(uint8_t* Buffer, int32_t Count);

  // The body ended where its framing says (all of it read, or it was empty).
  bool Complete() const { return FComplete; }
  // A read failed or timed out: the connection's state is unknown.
  bool Failed() const { return FFailed; }
  // The last chunk came but the close or a time-out cut the trailer section: the body is
  // whole, the connection cannot serve again.
  bool TrailersCut() const { return FTrailersCut; }
  // Bytes still announced but not read (known length); -1 when unknown.
  int64_t Remaining() const;

  TQVWebHandler* Connection = nullptr;
  TStrValueStringList* Trailers = nullptr;
  const TZqCancellationToken* Token = nullptr;
  TProgressEvent OnProgress;
  int32_t TimeoutMs = 15000;  // reported with a time-out
  int64_t ContentLength = -1;
  int64_t BytesRead = 0;
  bool Chunked = false;

 private:
  int32_t ReadPlain(uint8_t* Buffer, int32_t Count);
  int32_t ReadChunk(uint8_t* Buffer, int32_t Count);
  // After a read of 0 that began at Since: the channel is open but had nothing within its
  // time-out.
  bool TimedOut(std::chrono::steady_clock::time_point Since);
  bool FComplete = false;
  bool FFailed = false;
  bool FTrailersCut = false;
};

// ---- Credentials ----

// "Basic " and the Base64 of the UTF-8 "UserName:Password".
std::string ZqBasicLine(std::string_view UserName, std::string_view Password);

// Gives the client nonce of one Digest answer; Hash is the challenge's algorithm.
using TZqCnonceSource = std::function<std::string(const THashAlgorithmClass& Hash)>;
// H of the lower-case hexadecimal of 16 bytes from the system's random source.
std::string ZqDefaultCnonce(const THashAlgorithmClass& Hash);

struct TZqDigestRequest {
  std::string_view UserName;
  std::string_view Password;
  std::string_view Method;  // the method text of the request line
  std::string_view Uri;     // the request target as the request line carries it
  TZqCnonceSource Cnonce;   // empty: ZqDefaultCnonce
};

// The Digest answer (RFC 7616, qop auth) to a WWW-Authenticate challenge, or false when the
// challenge is not Digest, offers no "auth" first, or names an unknown algorithm (MD5,
// SHA-256 and SHA-512-256 are known; no algorithm means MD5). The answer names the
// challenge's algorithm token when it had one, and ends ", userhash=true" when asked to.
bool ZqDigestAuthorization(std::string& Result, std::string_view Challenge,
                           const TZqDigestRequest& Request);

// ---- Requests and responses ----

enum TZqRequestCacheLevel : uint8_t { clDefault, clNoCacheNoStore, clReload };

class TZqRequestCachePolicy : public TPersistent {
 public:
  explicit TZqRequestCachePolicy(TZqRequestCacheLevel ALevel = clDefault) : Level(ALevel) {}
  const char* ClassName() const noexcept override { return "TZqRequestCachePolicy"; }
  void AssignTo(TPersistent& Dest) const override;
  TZqRequestCacheLevel Level;
};

// Ordered header pairs, looked up ignoring case (the first match wins).
class TZqWebHeaderCollection : public TStrValueStringList {
 public:
  using TCheckEvent = std::function<void(std::string_view Key, std::string_view Value)>;
  // Every pair as "Key: Value" CR LF.
  virtual std::string GetText();
  // Every pair as "Key=Value" CR LF.
  std::string GetNameValueText() const;
  // Clears, then adds each line split at its first "=".
  void SetText(std::string_view Text);
  TCheckEvent OnCheckNewStrValue;
};

class TZqHttpWebRequest;

// A request's further headers; its text is the request's whole header block.
class TZqWebRequestHeaderCollection : public TZqWebHeaderCollection {
 public:
  explicit TZqWebRequestHeaderCollection(TZqHttpWebRequest* AOwner) : FOwner(AOwner) {}
  std::string GetText() override;
  // The pairs alone, as the base writes them.
  std::string GetPairsText() { return TZqWebHeaderCollection::GetText(); }

 protected:
  // Headers the request writes from its own properties are refused.
  void Inserting(std::string_view Key, std::string_view Value) override;

 private:
  TZqHttpWebRequest* FOwner;
};

using TZqWebResponseHeaderCollection = TZqWebHeaderCollection;

// Closes a connection for good, also one that Abort closed while it was pooled. The caller
// holds a reference.
void ZqCloseConnection(TZqSecureConnection& Connection);

// Shared by a request and its response for one connection. Once the response is done with
// it (handed back to its pool, or closed), the request's Abort leaves it alone: the pool may
// already have given it to another request.
struct TZqConnectionLease {
  std::mutex Lock;
  bool HandedBack = false;  // under Lock
};

class TZqHttpWebResponse {
 public:
  using TProgressEvent = TZqHttpBodyReader::TProgressEvent;

  TZqHttpWebResponse();
  // Drains what is left of a short body and hands the connection back to its pool; a body
  // of unknown length, a large rest, a failed read or a peer that wants to close closes it.
  ~TZqHttpWebResponse();
  TZqHttpWebResponse(const TZqHttpWebResponse&) = delete;
  TZqHttpWebResponse& operator=(const TZqHttpWebResponse&) = delete;

  // The status line and header block, skipping interim 1xx answers (not 101). The interim
  // answers together may take 1 MiB; more raises "Protocol error: message is invalid".
  void ReadHeaders(const TZqCancellationToken* Token);

  // Up to Count body bytes into Buffer[Offset ..]; 0 at the end.
  int32_t ReadBody(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  std::string ReadAsString();
  TBytes ReadAsBytes();
  // Copies the body to Stream in reads of 32768 bytes, the final empty one too; the total.
  int32_t ReadToStream(TStream& Stream);
  bool WaitForData(int32_t Timeout);

  // The first value of Name; Exception "\"Name\" header field is not found" when absent.
  std::string GetHeader(std::string_view Name) const;
  std::string GetContentEncoding() const { return Headers->GetValue("Content-Encoding"); }
  std::string GetContentType() const { return Headers->GetValue("Content-Type"); }
  std::string GetServer() const { return Headers->GetValue("Server"); }
  TDateTime GetLastModified() const;
  TZqHttpStatusCode GetStatus() const { return ZqHttpStatusCodeOf(StatusCode); }
  bool IsSecure() const { return Connection && Connection->GetSecureMode(); }
  void Abort();

  int64_t GetContentLength() const { return FBody.ContentLength; }
  bool GetChunked() const { return FBody.Chunked; }
  int64_t GetBytesRead() const { return FBody.BytesRead; }
  void SetOnProgress(TProgressEvent Value) { FBody.OnProgress = std::move(Value); }
  // The channel's time-out, for the message of a body read that timed out.
  void SetReadTimeoutMs(int32_t Value) { FBody.TimeoutMs = Value; }

  // The connection the response reads (a reference is held); null releases it. Lease, when
  // given, is marked once the response hands the connection back.
  void SetConnection(TZqSecureConnection* Value,
                     std::shared_ptr<TZqConnectionLease> Lease = nullptr);
  TZqSecureConnection* GetConnection() const { return Connection; }
  // Closes and releases the connection at once.
  void DropConnection();
  // The connection may serve the next request once the body is read.
  bool Reusable() const;

  std::vector<std::string> Cookies;
  std::unique_ptr<TZqWebResponseHeaderCollection> Headers;
  TZqRequestMethod Method = rmGET;
  TZqVersion ProtocolVersion;
  std::string Location;
  std::string WWWAuthenticate;
  int32_t StatusCode = 0;
  std::string StatusDescription;
  std::string ResponseUri;
  int32_t RetryAfter = 0;

 private:
  // One status line and header block; answers the bytes they took.
  int64_t ReadHead(const TZqCancellationToken* Token);
  bool CanReuse(TZqSecureConnection* C) const;
  // The peer asked to close after this answer.
  bool PeerCloses() const;
  void MarkHandedBack();
  TZqHttpBodyReader FBody;
  TBytes ReadBuffer;
  TZqSecureConnection* Connection = nullptr;
  std::shared_ptr<TZqConnectionLease> FLease;
};

class TZqHttpWebRequest {
 public:
  using TNotifyEvent = std::function<void(TZqHttpWebRequest& Sender)>;
  using TBeforeSendDataEvent =
      std::function<void(TZqHttpWebRequest& Sender, int64_t Offset, int64_t Count, bool& Cancel)>;
  // Hands out the next piece of a chunked body; Count 0 ends it.
  using TGetNextChunkDataEvent =
      std::function<void(TZqHttpWebRequest& Sender, const uint8_t*& Buffer, int32_t& Count)>;
  // Waits between automatic retries.
  using TSleeper = std::function<void(int32_t Seconds)>;

  TZqHttpWebRequest();
  static std::unique_ptr<TZqHttpWebRequest> CreateForUrl(std::string_view Url);
  ~TZqHttpWebRequest();
  TZqHttpWebRequest(const TZqHttpWebRequest&) = delete;
  TZqHttpWebRequest& operator=(const TZqHttpWebRequest&) = delete;

  // Sends the request, follows redirects and retries, answers a Digest challenge once.
  std::unique_ptr<TZqHttpWebResponse> GetResponse(const TZqCancellationToken* Token = nullptr);

  void WriteBuffer(std::span<const uint8_t> Data);
  void WriteBuffer(TStream& Stream);
  // Items "name=value" (or a whole item without "="), form-encoded in AEncoding, joined by "&".
  void WriteFormData(const std::vector<std::string>& Items, const Encoding* AEncoding);
  TBytes GetRequestData() const;
  void Abort();
  void Disconnect();
  void ResumeSessionFrom(const TZqHttpWebRequest& Other);
  bool IsSecure() const { return FSecureConnection && FSecureConnection->GetSecureMode(); }
  bool IsExecuted() const { return FSecureConnection != nullptr; }
  TZqHttpStatusCode GetStatus() const { return ZqHttpStatusCodeOf(FStatusCode); }
  int32_t GetStatusCode() const { return FStatusCode; }
  const std::string& GetStatusDescription() const { return FStatusDescription; }

  // The whole header block as the next request line would be followed by it.
  std::string HeaderBlockText();

#define TVX_HTTP_PROPERTY(Type, Name)               \
  const Type& Get##Name() const { return F##Name; } \
  void Set##Name(const Type& Value) {               \
    CheckNotExecuted();                             \
    F##Name = Value;                                \
  }
  TVX_HTTP_PROPERTY(std::string, Accept)
  TVX_HTTP_PROPERTY(std::string, Connection)
  TVX_HTTP_PROPERTY(std::string, ConnectionGroupName)
  TVX_HTTP_PROPERTY(int64_t, ContentLength)
  TVX_HTTP_PROPERTY(std::string, ContentType)
  TVX_HTTP_PROPERTY(TDateTime, Date)
  TVX_HTTP_PROPERTY(std::string, Expect)
  TVX_HTTP_PROPERTY(std::string, From)
  TVX_HTTP_PROPERTY(std::string, Host)
  TVX_HTTP_PROPERTY(TDateTime, IfModifiedSince)
  TVX_HTTP_PROPERTY(TZqRequestMethod, Method)
  TVX_HTTP_PROPERTY(std::string, Range)
  TVX_HTTP_PROPERTY(std::string, Referer)
  TVX_HTTP_PROPERTY(std::string, Upgrade)
  TVX_HTTP_PROPERTY(std::string, UserAgent)
  TVX_HTTP_PROPERTY(TIPVersion, IPVersion)
  TVX_HTTP_PROPERTY(int32_t, MaximumAutomaticRedirections)
  TVX_HTTP_PROPERTY(int32_t, MaximumAutomaticReconnections)
  TVX_HTTP_PROPERTY(int32_t, SendBlockSize)
  TVX_HTTP_PROPERTY(TZqHttpStatusCodes, AllowedStatusCodes)
  TVX_HTTP_PROPERTY(TNotifyEvent, OnConnected)
  TVX_HTTP_PROPERTY(TNotifyEvent, OnAuthenticationNeeded)
  TVX_HTTP_PROPERTY(TNotifyEvent, BeforeSendRequest)
  TVX_HTTP_PROPERTY(TNotifyEvent, AfterSendRequest)
  TVX_HTTP_PROPERTY(TNotifyEvent, AfterRetrieveHeaders)
  TVX_HTTP_PROPERTY(TBeforeSendDataEvent, BeforeSendData)
  TVX_HTTP_PROPERTY(TGetNextChunkDataEvent, OnGetNextChunkData)
  TVX_HTTP_PROPERTY(TSleeper, Sleeper)
  TVX_HTTP_PROPERTY(TZqCnonceSource, CnonceSource)
#undef TVX_HTTP_PROPERTY

  const std::string& GetRequestUri() const { return FRequestUri; }
  void SetRequestUri(std::string_view Value);
  const std::string& GetAddress() const { return FAddress; }
  bool GetKeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool Value);
  int32_t GetReadWriteTimeout() const { return FReadWriteTimeout; }
  void SetReadWriteTimeout(int32_t Value);
  bool GetSendChunked() const { return FSendChunked; }
  void SetSendChunked(bool Value);
  const std::string& GetTransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const std::string& Value);
  TStream* GetRequestStream() const { return FRequestStream; }
  void SetRequestStream(TStream* Value);

  // Owned objects; changing them while executed is the caller's fault, as with any setter.
  TZqRequestCachePolicy& GetCachePolicy() { return FCachePolicy; }
  std::vector<std::string>& GetCookies() { return FCookies; }
  TZqNetworkCredential& GetCredentials() { return FCredentials; }
  TZqWebRequestHeaderCollection& GetHeaders() { return *FHeaders; }
  TZqVersion& GetProtocolVersion() { return FProtocolVersion; }
  TZqWebProxy& GetProxy() { return FProxy; }
  TZqSSLClientOptions& GetSSLOptions() { return FSSLOptions; }

 private:
  void CheckNotExecuted() const;
  void CheckRequest() const;
  void ParseAddress();
  void OpenConnection(TZqHttpWebResponse& Response, bool& Pooled,
                      const TZqCancellationToken* Token);
  void WriteRequest(const TZqCancellationToken* Token);
  void WriteChunkedBody(const TZqCancellationToken* Token);
  void SendPiece(const uint8_t* Data, int32_t Count, const TZqCancellationToken* Token);
  bool ThroughHttpProxy() const;
  std::string RequestTarget() const;
  void ReleaseConnection();
  void Sleep(int32_t Seconds);
  // Takes the next redirect target; credentials and cookies stay only on the same origin.
  void Redirect(TZqHttpWebResponse& Response);

  std::string FAccept;
  TZqRequestCachePolicy FCachePolicy;
  std::string FConnection;
  std::string FConnectionGroupName;
  int64_t FContentLength = -1;
  std::string FContentType;
  std::vector<std::string> FCookies;
  TZqNetworkCredential FCredentials;
  TDateTime FDate = 0;
  std::string FExpect;
  std::string FFrom;
  std::unique_ptr<TZqWebRequestHeaderCollection> FHeaders;
  std::string FHost;
  TDateTime FIfModifiedSince = 0;
  bool FKeepAlive = true;
  TZqRequestMethod FMethod = rmGET;
  TZqVersion FProtocolVersion{1, 1};
  TZqWebProxy FProxy;
  std::string FRange;
  int32_t FReadWriteTimeout = 15;
  std::string FReferer;
  std::string FRequestUri;
  std::string FTransferEncoding;
  std::string FUpgrade;
  std::string FUserAgent;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  int32_t FMaximumAutomaticRedirections = 50;
  int32_t FMaximumAutomaticReconnections = 10;
  bool FSendChunked = false;
  int32_t FSendBlockSize = 16384;
  TNotifyEvent FOnConnected, FOnAuthenticationNeeded, FBeforeSendRequest, FAfterSendRequest,
      FAfterRetrieveHeaders;
  TBeforeSendDataEvent FBeforeSendData;
  TGetNextChunkDataEvent FOnGetNextChunkData;
  TSleeper FSleeper;
  TZqCnonceSource FCnonceSource;
  TZqSSLClientOptions FSSLOptions;

  TZqRequestMethod FSavedMethod = rmGET;
  int64_t FSent = 0;
  int32_t FStatusCode = 0;
  std::string FStatusDescription;
  TZqHttpStatusCodes FAllowedStatusCodes;
  TStream* FRequestStream = nullptr;
  TBytes FRequestData;
  TZqSecureConnection* FSecureConnection = nullptr;  // written under FConnectionLock
  std::shared_ptr<TZqConnectionLease> FLease;        // written under FConnectionLock
  std::mutex FConnectionLock;                        // taken before a lease's lock
  bool FPooled = false;                              // the connection came from the pool
  std::atomic<bool> FAborted{false};
  TZqCancellationToken* FAcquiring = nullptr;  // under FConnectionLock: a pool wait under way
  std::unique_ptr<TZqSSLSessionInfo> FResumeSessionInfo;
  std::string FAddress;
  std::string FScheme, FPortText, FQuery, FDocument, FParams, FPath, FFragment, FHostName;
  int32_t FPort = 80;
};

// ---- The CRL download ----

// The body at Url (http: or https:) through Proxy (nullptr or no host: direct), at most
// 16 MiB; a failure raises. A TLS server is not itself checked against CRLs here.
TBytes ZqHttpDownloadCRL(const std::string& Url, const TProxyOptions* Proxy);
// Makes the CRL list download with ZqHttpDownloadCRL; the library's start and stop call
// these.
void ZqHttpRegisterCRLDownloader() noexcept;
void ZqHttpUnregisterCRLDownloader() noexcept;

}  // namespace tvx
