// URL splitting, header values and comma lists, parameter lists and the form encoding.
#include <algorithm>
#include <array>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlStrings.h"
#include "transport/http/ZqHttp.h"

namespace tvx {

namespace {

using TCharTable = std::array<bool, 256>;

// The cast to uint8_t matters because char may be signed: a byte such as 0xE9 would otherwise
// become a negative index.
constexpr TCharTable MakeTable(std::string_view Members) {
  TCharTable t{};
  for (char c : Members) t[static_cast<uint8_t>(c)] = true;
  return t;
}

constexpr std::string_view cAlphaNumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr TCharTable cSchemeChars = [] {
  TCharTable t = MakeTable(cAlphaNumeric);
  for (char c : std::string_view("+-.")) t[static_cast<uint8_t>(c)] = true;
  return t;
}();
// What UrlEncode passes through unchanged: letters, digits and "*-._". NUL is not among
// them: a raw NUL in a form value would end the value early for many servers.
constexpr TCharTable UrlSafeChars = [] {
  TCharTable t = MakeTable(cAlphaNumeric);
  for (char c : std::string_view("*-._")) t[static_cast<uint8_t>(c)] = true;
  return t;
}();

bool IsSchemeChar(char C) { return cSchemeChars[static_cast<uint8_t>(C)]; }
bool IsWhiteSpace(char C) { return C == '\t' || C == '\n' || C == '\r' || C == ' '; }
// One double quote off each end.
std::string_view Unquote(std::string_view S) {
  // Each end is tested on its own, so an unpaired quote is removed too. The second empty check
  // covers a lone quote, which the first step has already used up.
  if (!S.empty() && S.front() == '"') S.remove_prefix(1);
  if (!S.empty() && S.back() == '"') S.remove_suffix(1);
  return S;
}

constexpr char cHexDigits[] = "0123456789ABCDEF";

// The high four bits come first, so 0x2F is written as %2F.
void AppendPercent(std::string& Out, uint8_t Byte) {
  Out += '%';
  Out += cHexDigits[Byte >> 4];
  Out += cHexDigits[Byte & 15];
}

}  // namespace

// ---- URL parts ----

void TZqHttpParser::ExtractFromChar(std::string& Result, char Ch, std::string& S, bool KeepChar) {
  Result.clear();
  if (S.empty()) return;
  // The first occurrence decides. With '?' and KeepChar, "a?b?c" leaves "a" in S and puts "?b?c"
  // in Result; without KeepChar, Result is "b?c". When Ch is absent, S stays whole and Result is
  // empty.
  const size_t i = S.find(Ch);
  if (i == std::string::npos) return;
  Result.assign(S, KeepChar ? i : i + 1);
  S.resize(i);
}

void TZqHttpParser::ExtractScheme(std::string& Result, std::string& S) {
  Result.clear();
  if (S.size() < 3) return;
  size_t i = 0;  // 0-based: the first character that is not a scheme character
  while (i < S.size() - 2 && IsSchemeChar(S[i])) ++i;
  // The slash after the colon tells a scheme from a host with a port: in "host:80/x" the scan
  // stops at the colon, sees '8' next and extracts nothing.
  if (S[i] == ':' && S[i + 1] == '/') {
    Result.assign(S, 0, i + 1);
    S.erase(0, i + 1);
  }
}

void TZqHttpParser::ExtractFragment(std::string& Result, std::string& S) {
  ExtractFromChar(Result, '#', S, true);
}

void TZqHttpParser::ExtractQuery(std::string& Result, std::string& S) {
  ExtractFromChar(Result, '?', S, true);
}

void TZqHttpParser::ExtractParams(std::string& Result, std::string& S) {
  ExtractFromChar(Result, ';', S, true);
}

void TZqHttpParser::ExtractPort(std::string& Result, std::string& S) {
  ExtractFromChar(Result, ':', S, true);
}

// Splits at the first colon and drops it, so a password may itself contain colons: "u:p:q" leaves
// "u" in S and gives "p:q".
void TZqHttpParser::ExtractPassword(std::string& Result, std::string& S) {
  ExtractFromChar(Result, ':', S, false);
}

void TZqHttpParser::ExtractAuthority(std::string& Result, std::string& S) {
  Result.clear();
  if (S.empty()) return;
  if (S.starts_with("//")) {
    const size_t slash = S.find('/', 2);
    if (slash == std::string::npos) {
      Result.assign(S, 2);
      S.clear();
    } else {
      // The count leaves out the two leading slashes, and the slash that ends the authority stays
      // in S as the start of the path: "//h/a" gives "h" and "/a".
      Result.assign(S, 2, slash - 2);
      S.erase(0, slash);
    }
    return;
  }
  // Without a leading "//", the text up to the first slash is taken as the authority. Text that
  // begins with a slash is a bare path, so Result stays empty and S is unchanged.
  const size_t slash = S.find('/');
  if (slash == std::string::npos) {
    Result = std::move(S);
    S.clear();
  } else if (slash > 0) {
    Result.assign(S, 0, slash);
    S.erase(0, slash);
  }
}

// Moves the text after the last slash out of S, but only if S has a dot somewhere: "/a/b.txt"
// becomes "/a/" and "b.txt", while "/a/b" stays whole. Path and document joined again give the
// same text, which is what RequestTarget relies on.
void TZqHttpParser::ExtractDocument(std::string& Result, std::string& S) {
  Result.clear();
  if (S.find('.') == std::string::npos) return;
  const size_t slash = S.rfind('/');
  if (slash == std::string::npos) return;
  Result.assign(S, slash + 1);
  S.resize(slash + 1);
}

void TZqHttpParser::ExtractUserInfo(std::string& Result, std::string& S) {
  Result.clear();
  // The host follows the last "@" (RFC 3986 3.2): a raw "@" in a password must not carry the
  // rest of it into the host name, the connect and the Host line.
  const size_t at = S.rfind('@');
  if (at == std::string::npos) return;
  Result.assign(S, 0, at);
  S.erase(0, at + 1);
}

void TZqHttpParser::ParseURL(std::string_view URL, std::string& Scheme, std::string& User,
                             std::string& Password, std::string& Host, std::string& Port,
                             std::string& Path, std::string& Document, std::string& Params,
                             std::string& Query, std::string& Fragment) {
  // These three are cleared here because their extractors run only when a host was found;
  // otherwise values from an earlier call would remain.
  User.clear();
  Password.clear();
  Port.clear();
  Path.assign(URL);
  ExtractScheme(Scheme, Path);
  ExtractFragment(Fragment, Path);
  ExtractQuery(Query, Path);
  ExtractAuthority(Host, Path);
  ExtractParams(Params, Path);
  ExtractDocument(Document, Path);
  if (Path.empty()) Path = "/";
  if (!Host.empty()) {
    // User info must leave Host before the port is looked for: in "u:p@h:81" the first colon
    // belongs to the password, not the port.
    ExtractUserInfo(User, Host);
    ExtractPassword(Password, User);
    ExtractPort(Port, Host);
  }
}

// ---- Fields, headers and lists ----

void TZqHttpParser::GetField(std::string& Result, std::string_view S, char Separator,
                             int32_t Index) {
  Result.clear();
  // Index counts from 1, and empty fields count as well: in "a;;c" field 2 is empty and field 3 is
  // "c".
  if (S.empty() || Index < 1) return;
  size_t start = 0;
  for (int32_t field = 1; field < Index; ++field) {
    const size_t sep = S.find(Separator, start);
    if (sep == std::string_view::npos) return;  // fewer fields than Index
    start = sep + 1;
  }
  const size_t end = S.find(Separator, start);
  Result.assign(S.substr(start, end == std::string_view::npos ? end : end - start));
}

// One more than the number of separators, which is the highest Index that GetField can find; empty
// text has no fields.
int32_t TZqHttpParser::CountFields(std::string_view S, char Separator) {
  if (S.empty()) return 0;
  int32_t n = 1;
  for (char c : S) n += c == Separator ? 1 : 0;
  return n;
}

void TZqHttpParser::SplitHeader(std::string_view Line, std::string& Name, std::string& Value) {
  // Only the first colon separates, so "Host: h:80" keeps "h:80" as its value.
  const size_t colon = Line.find(':');
  if (colon == std::string_view::npos) {
    Name.assign(Line);
    Value.clear();
    return;
  }
  Name.assign(Line.substr(0, colon));
  Value.assign(Trim(Line.substr(colon + 1)));
}

void TZqHttpParser::SplitList(std::vector<std::string>& Parts, std::string_view Text,
                              char Separator) {
  Parts.clear();
  size_t start = 0;
  for (size_t sep = Text.find(Separator); sep != std::string_view::npos;
       sep = Text.find(Separator, start)) {
    Parts.emplace_back(Trim(Text.substr(start, sep - start)));
    start = sep + 1;
  }
  // Text that ends in a separator adds no final empty part, though empty parts in the middle are
  // kept: "a,,b," gives "a", "" and "b".
  if (start < Text.size()) Parts.emplace_back(Trim(Text.substr(start)));
}

bool TZqHttpParser::ListContains(std::string_view Item, std::string_view List) {
  std::vector<std::string> parts;
  SplitList(parts, List, ',');
  for (const auto& p : parts)
    if (AnsiSameText(p, Item)) return true;
  return false;
}

// Replaces the first matching element, removes it when NewItem is empty, and appends NewItem when
// nothing matches. HeaderBlockText uses both effects: it removes the opposite connection option,
// then passes the wanted one as Item and NewItem so that it is added only if absent.
void TZqHttpParser::ReplaceListItem(std::string& Result, std::string_view List,
                                    std::string_view Item, std::string_view NewItem) {
  // Elements run from just after a comma (or the start) to the next comma (or the end).
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t comma = List.find(',', start);
    const bool last = comma == std::string_view::npos;
    const size_t end = last ? List.size() : comma;
    if (AnsiSameText(Trim(List.substr(start, end - start)), Item)) {
      std::string out;
      if (first && last) {
        out.assign(NewItem);
      } else if (first) {
        if (NewItem.empty())
          out.assign(List.substr(comma + 1));
        else
          out.append(NewItem).append(List.substr(comma));
      } else if (!last && NewItem.empty()) {
        // The comma before the element stays and the one after it goes: removing "b" from "a, b,
        // c" joins "a," and " c".
        out.assign(List.substr(0, start)).append(List.substr(comma + 1));
      } else if (!last) {
        out.assign(List.substr(0, start)).append(" ").append(NewItem).append(List.substr(comma));
      } else if (NewItem.empty()) {
        out.assign(List.substr(0, start - 1));  // up to the comma before it
      } else {
        out.assign(List.substr(0, start)).append(" ").append(NewItem);
      }
      // The new text is built in a separate string, so Result changes only after List and NewItem
      // have been read.
      Result = std::move(out);
      return;
    }
    if (last) break;
    start = comma + 1;
    first = false;
  }
  if (NewItem.empty())
    Result.assign(List);
  else if (List.empty())
    Result.assign(NewItem);
  else
    Result.assign(List).append(", ").append(NewItem);
}

// Splits comma-separated name=value or name:value pairs, optionally wrapped in braces. Commas and
// separators inside quotes do not split: realm="a,b", qop=auth gives two pairs. Blank text gives
// an empty list, not null.
std::unique_ptr<TStrValueStringList> TZqHttpParser::ParseParams(std::string_view Text) {
  auto list = std::make_unique<TStrValueStringList>();
  // Indexes are 0-based; Last is inclusive.
  size_t last = Text.size();
  while (last > 0 && IsWhiteSpace(Text[last - 1])) --last;
  // Blank text must leave here, because the decrement below would wrap around at zero.
  if (last == 0) return list;
  --last;
  size_t pos = 0;
  while (pos <= last && IsWhiteSpace(Text[pos])) ++pos;
  if (Text[pos] == '{' && Text[last] == '}' && pos < last) {
    // From here pos is at least 1, so last, which stops at pos - 1 at the lowest, cannot wrap
    // below zero. For "{}" it ends below pos and the pair loop does not run.
    ++pos;
    --last;
    while (last >= pos && IsWhiteSpace(Text[last])) --last;
    while (pos <= last && IsWhiteSpace(Text[pos])) ++pos;
  }
  while (pos <= last) {
    const size_t nameStart = pos;
    size_t nameEnd = 0;  // one past the name
    size_t valueStart = 0;
    bool hasValue = false;
    size_t i = pos;
    while (i <= last && Text[i] != ',') {
      if (Text[i] == '"') {
        // A quoted pair (a backslash and the character after it) does not end the quotes.
        size_t close = i + 1;
        while (close <= last && Text[close] != '"') close += Text[close] == '\\' ? 2 : 1;
        // An unclosed quote takes the rest of the text. The limit is needed because stepping over
        // a backslash pair can carry close beyond last + 1.
        i = close > last ? last + 1 : close + 1;
      } else if (!hasValue && (Text[i] == '=' || Text[i] == ':')) {
        // Only the first separator outside quotes counts, so nonce=ab== keeps "ab==" as its value.
        hasValue = true;
        nameEnd = i++;
        while (i <= last && IsWhiteSpace(Text[i])) ++i;
        valueStart = i;
      } else {
        ++i;
      }
    }
    const size_t pairEnd = i;  // a ',' or last + 1
    // An item without a separator is all name, and is added with an empty value.
    if (!hasValue) nameEnd = pairEnd;
    const std::string_view name = Unquote(Text.substr(nameStart, nameEnd - nameStart));
    const std::string_view value =
        hasValue ? Unquote(Text.substr(valueStart, pairEnd - valueStart)) : std::string_view();
    if (!name.empty()) list->Add(name, value);
    // Steps over the comma; after the final pair this passes last and ends the loop.
    pos = pairEnd + 1;
    while (pos <= last && IsWhiteSpace(Text[pos])) ++pos;
  }
  return list;
}

// ---- Form encoding ----

void UrlEncode(std::string& Result, std::string_view Text, const Encoding* AEncoding) {
  // Clearing first lets WriteFormData reuse one string for every name and value.
  Result.clear();
  if (Text.empty()) return;
  if (!AEncoding || AEncoding == Encoding::UTF8()) {
    // The bytes are the encoding's own: each one stands alone.
    for (char c : Text) {
      if (c == ' ')
        Result += '+';
      else if (UrlSafeChars[static_cast<uint8_t>(c)])
        Result += c;
      else
        AppendPercent(Result, static_cast<uint8_t>(c));
    }
    return;
  }
  const std::u16string wide = DecodeUtf8(Text);
  // Room for the two UTF-16 units of a surrogate pair, and at least 8 bytes.
  TBytes buffer(static_cast<size_t>(std::max(AEncoding->GetMaxByteCount(2), 8)));
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c == u' ') {
      Result += '+';
      continue;
    }
    // The range test comes first because c can be far beyond the table's 256 entries.
    if (c < 0x80 && UrlSafeChars[c]) {
      Result += static_cast<char>(c);
      continue;
    }
    // A surrogate pair is one character.
    const int32_t units = c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() &&
                                  wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000
                              ? 2
                              : 1;
    int32_t n = 0;
    try {
      n = AEncoding->GetBytesWideRange(wide, static_cast<int32_t>(i) + 1, units, buffer, 0);
    } catch (const Exception&) {
      n = 0;  // not convertible: written as a character reference below
    }
    // A '?' in the output is read as the encoder's substitute for a character it lacks, unless the
    // character really is '?'.
    bool mapped = n > 0;
    for (int32_t b = 0; mapped && b < n && c != u'?'; ++b)
      mapped = buffer[static_cast<size_t>(b)] != '?';
    if (mapped) {
      for (int32_t b = 0; b < n; ++b) AppendPercent(Result, buffer[static_cast<size_t>(b)]);
    } else {
      // Joins a surrogate pair into its code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, or 128512 in decimal.
      const uint32_t code =
          units == 2 ? 0x10000 + ((c - 0xD800u) << 10) + (wide[i + 1] - 0xDC00u) : c;
      Result += "&#" + std::to_string(code) + ";";
    }
    // Skips the low surrogate of a pair, which has been handled together with the high one.
    i += static_cast<size_t>(units - 1);
  }
}

}  // namespace tvx
