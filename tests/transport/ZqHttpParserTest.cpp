// URL splitting, fields, header lines, comma lists, parameter lists and the form encoding,
// each as a table of cases.
#include <gtest/gtest.h>

#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using P = TZqHttpParser;

// Checks the parser's static functions and UrlEncode against fixed tables, comparing each output
// exactly, with no server involved. ParseURL is tested on whole URLs first, then the single
// extractors, each of which cuts one piece out of a string. Field, header, list and parameter
// functions follow, and the form encoding comes last. Most outputs start with stale text, so a
// function that leaves one unset on empty or unmatched input fails its case.
struct TUrl {
  const char* Url;
  // Keeps its colon, and is found only where ":/" follows the scheme's characters.
  const char* Scheme;
  // The user information ends at the authority's last "@" and the user at the first ":" within it:
  // "u:p@ss:w@h:2" gives "u", "p@ss:w", "h" and ":2".
  const char* User;
  const char* Password;
  // Ends at the first ":" after the user information. A ";" before the first slash stays in the
  // host, as in "h;p".
  const char* Host;
  // Keeps its colon and isn't checked to be a number; a lone ":" is kept too.
  const char* Port;
  // "/" when the URL has none, so it is never empty.
  const char* Path;
  // Filled when the path has a dot anywhere, not just in its last segment: "/a.b/c" splits into
  // "/a.b/" and "c", while "/a/b" stays whole as the path.
  const char* Document;
  const char* Params;
  const char* Query;
  // Runs from the first "#" to the end, so a "?" after it doesn't start a query.
  const char* Fragment;
};

// clang-format off
const TUrl cUrls[] = {
    // URL                                 scheme    user   pw    host        port      path         doc          params  query   fragment
    {"http://h:8080/d/f.html;p=1?q=2#x",   "http:",  "",    "",   "h",        ":8080",  "/d/",       "f.html",    ";p=1", "?q=2", "#x"},
    {"http://h",                           "http:",  "",    "",   "h",        "",       "/",         "",          "",     "",     ""},
    {"h/x",                                "",       "",    "",   "h",        "",       "/x",        "",          "",     "",     ""},
    {"https://h?x=1",                      "https:", "",    "",   "h",        "",       "/",         "",          "",     "?x=1", ""},
    {"https://h",                          "https:", "",    "",   "h",        "",       "/",         "",          "",     "",     ""},
    {"/a.b/c",                             "",       "",    "",   "",         "",       "/a.b/",     "c",         "",     "",     ""},
    {"u:pw@h",                             "",       "u",   "pw", "h",        "",       "/",         "",          "",     "",     ""},
    {"http://u:p:w@h:1/",                  "http:",  "u",   "p:w", "h",       ":1",     "/",         "",          "",     "",     ""},
    {"http://user@h",                      "http:",  "user", "",  "h",        "",       "/",         "",          "",     "",     ""},
    {"http://a@b@c/",                      "http:",  "a@b", "",   "c",        "",       "/",         "",          "",     "",     ""},  // last "@"
    {"http://u:p@ss:w@h:2/x",              "http:",  "u",   "p@ss:w", "h",    ":2",     "/x",        "",          "",     "",     ""},
    {"http://h/a#f?x",                     "http:",  "",    "",   "h",        "",       "/a",        "",          "",     "",     "#f?x"},  // fragment first
    {"http://h/a?x#f",                     "http:",  "",    "",   "h",        "",       "/a",        "",          "",     "?x",   "#f"},
    {"http://h/#",                         "http:",  "",    "",   "h",        "",       "/",         "",          "",     "",     "#"},
    {"http://h/%7Eu/a%20b.txt",            "http:",  "",    "",   "h",        "",       "/%7Eu/",    "a%20b.txt", "",     "",     ""},  // nothing decoded
    {"http://h/dir.d/",                    "http:",  "",    "",   "h",        "",       "/dir.d/",   "",          "",     "",     ""},
    {"http://h/a/b",                       "http:",  "",    "",   "h",        "",       "/a/b",      "",          "",     "",     ""},
    {"http://h;p?q",                       "http:",  "",    "",   "h;p",      "",       "/",         "",          "",     "?q",   ""},
    {"http://[::1]:8080/x",                "http:",  "",    "",   "[",        "::1]:8080", "/x",     "",          "",     "",     ""},  // no IPv6 literals
    {"http://h:/",                         "http:",  "",    "",   "h",        ":",      "/",         "",          "",     "",     ""},
    {"http:/h",                            "http:",  "",    "",   "",         "",       "/h",        "",          "",     "",     ""},
    {"HTTP+x.y-1://h",                     "HTTP+x.y-1:", "", "", "h",        "",       "/",         "",          "",     "",     ""},
    {"mailto:x",                           "",       "",    "",   "mailto",   ":x",     "/",         "",          "",     "",     ""},  // no ":/": no scheme
    {"ab",                                 "",       "",    "",   "ab",       "",       "/",         "",          "",     "",     ""},
    {"a:/",                                "a:",     "",    "",   "",         "",       "/",         "",          "",     "",     ""},
    {"",                                   "",       "",    "",   "",         "",       "/",         "",          "",     "",     ""},
    {"//h/p",                              "",       "",    "",   "h",        "",       "/p",        "",          "",     "",     ""},
    {"http://",                            "http:",  "",    "",   "",         "",       "/",         "",          "",     "",     ""},
};
// clang-format on

TEST(ZqHttpParser, ParseURL) {
  for (const TUrl& t : cUrls) {
    SCOPED_TRACE(t.Url);
    // Outputs hold stale text first: every one must be set.
    std::string s = "x", u = "x", pw = "x", h = "x", port = "x", path = "x", doc = "x", par = "x",
                q = "x", f = "x";
    P::ParseURL(t.Url, s, u, pw, h, port, path, doc, par, q, f);
    EXPECT_EQ(s, t.Scheme);
    EXPECT_EQ(u, t.User);
    EXPECT_EQ(pw, t.Password);
    EXPECT_EQ(h, t.Host);
    EXPECT_EQ(port, t.Port);
    EXPECT_EQ(path, t.Path);
    EXPECT_EQ(doc, t.Document);
    EXPECT_EQ(par, t.Params);
    EXPECT_EQ(q, t.Query);
    EXPECT_EQ(f, t.Fragment);
  }
}

TEST(ZqHttpParser, Extractors) {
  struct TCase {
    const char* Name;
    // The first argument receives the piece; the second holds the text and is cut down in place to
    // what remains.
    void (*Extract)(std::string&, std::string&);
    const char* In;
    const char* Result;
    const char* Rest;
  };
  // Most cuts fall at the first separator, so "a#b#c" gives "#b#c", but the user information is
  // cut at the last "@". Fragment, query, parameters and port keep their separator, whereas the
  // password loses its colon and the authority its leading "//". Where nothing matches, the result
  // is emptied and the text stays unchanged.
  const TCase cases[] = {
      {"scheme", P::ExtractScheme, "ht:/x", "ht:", "/x"},
      {"scheme too short", P::ExtractScheme, "a:", "", "a:"},
      {"scheme char", P::ExtractScheme, "h_p://x", "", "h_p://x"},
      {"fragment", P::ExtractFragment, "a#b#c", "#b#c", "a"},
      {"no fragment", P::ExtractFragment, "abc", "", "abc"},
      {"query", P::ExtractQuery, "/p?a?b", "?a?b", "/p"},
      {"params", P::ExtractParams, "/p;a;b", ";a;b", "/p"},
      {"port", P::ExtractPort, "h:1:2", ":1:2", "h"},
      {"password", P::ExtractPassword, "u:p:q", "p:q", "u"},
      {"empty password", P::ExtractPassword, "u:", "", "u"},
      {"user info", P::ExtractUserInfo, "u@h@i", "u@h", "i"},
      {"no user info", P::ExtractUserInfo, "h", "", "h"},
      {"authority", P::ExtractAuthority, "//h/p/q", "h", "/p/q"},
      {"bare authority", P::ExtractAuthority, "h", "h", ""},
      {"no authority", P::ExtractAuthority, "/p", "", "/p"},
      {"empty authority", P::ExtractAuthority, "///p", "", "/p"},
      {"document", P::ExtractDocument, "/a/b.c", "b.c", "/a/"},
      {"dotted directory", P::ExtractDocument, "/a.b/c", "c", "/a.b/"},
      {"no dot", P::ExtractDocument, "/a/b", "", "/a/b"},
      {"dot, no slash", P::ExtractDocument, "a.b", "", "a.b"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    std::string result = "stale", rest = t.In;
    t.Extract(result, rest);
    EXPECT_EQ(result, t.Result);
    EXPECT_EQ(rest, t.Rest);
  }
}

TEST(ZqHttpParser, FieldsAndHeaders) {
  struct TField {
    const char* S;
    // Counts from 1. Zero, negative and too large indexes all give an empty result, which looks
    // the same as an empty field.
    int32_t Index;
    const char* Result;
  };
  const TField fields[] = {
      {"a,b", 1, "a"}, {"a,b", 2, "b"},   {"a,b", 3, ""}, {"a,b", 0, ""}, {"a,b", -1, ""},
      {"", 1, ""},     {",", 1, ""},      {",", 2, ""},   {",", 3, ""},   {"a,,c", 3, "c"},
      {"a,,c", 2, ""}, {"abc", 1, "abc"}, {"abc", 2, ""},
  };
  for (const TField& t : fields) {
    SCOPED_TRACE(std::string(t.S) + " #" + std::to_string(t.Index));
    std::string r = "stale";
    P::GetField(r, t.S, ',', t.Index);
    EXPECT_EQ(r, t.Result);
  }
  // Empty text has no fields, yet a single separator makes two empty ones.
  EXPECT_EQ(P::CountFields("", ','), 0);
  EXPECT_EQ(P::CountFields(",", ','), 2);
  EXPECT_EQ(P::CountFields("a", ','), 1);
  EXPECT_EQ(P::CountFields("a;b;c", ';'), 3);

  struct THeader {
    const char* Line;
    // Everything before the first colon, untrimmed: "X :  v" gives "X " with its space. A line
    // without a colon is all name.
    const char* Name;
    // Trimmed at both ends, including the "\r" left from the line ending; later colons belong to
    // it.
    const char* Value;
  };
  const THeader headers[] = {
      {"Content-Type: text/html \r", "Content-Type", "text/html"},
      {"X :  v", "X ", "v"},
      {"NoColon", "NoColon", ""},
      {"A:", "A", ""},
      {"A: b: c", "A", "b: c"},
      {":v", "", "v"},
  };
  for (const THeader& t : headers) {
    SCOPED_TRACE(t.Line);
    std::string name = "stale", value = "stale";
    P::SplitHeader(t.Line, name, value);
    EXPECT_EQ(name, t.Name);
    EXPECT_EQ(value, t.Value);
  }
}

TEST(ZqHttpParser, Lists) {
  using V = std::vector<std::string>;
  struct TSplit {
    const char* Text;
    V Parts;
  };
  // An empty tail makes no part, so "a;" gives one part where CountFields would count two fields.
  // The tail is judged before trimming: in "a; " it holds a space, so it becomes an empty part.
  // Trimming also removes control characters such as "\x01".
  const TSplit splits[] = {
      {"a; b", {"a", "b"}},
      {";a", {"", "a"}},
      {"a;", {"a"}},
      {"", {}},
      {"a", {"a"}},
      {" a ;; b ", {"a", "", "b"}},
      {"a; ", {"a", ""}},
      {";", {""}},
      {"\ta\x01;b", {"a", "b"}},
  };
  for (const TSplit& t : splits) {
    SCOPED_TRACE(t.Text);
    // The old element must vanish, as SplitList replaces the vector's content rather than adding
    // to it.
    V parts{"stale"};
    P::SplitList(parts, t.Text, ';');
    EXPECT_EQ(parts, t.Parts);
  }

  // Items match whole, without regard to case or surrounding spaces.
  EXPECT_TRUE(P::ListContains("close", "keep-alive, Close"));
  EXPECT_TRUE(P::ListContains("b", "a, B , c"));
  EXPECT_FALSE(P::ListContains("d", "a,b"));
  EXPECT_FALSE(P::ListContains("", "a,"));  // the empty tail is no part
  EXPECT_TRUE(P::ListContains("", "a,,b"));
  EXPECT_FALSE(P::ListContains("a", ""));

  struct TReplace {
    const char* List;
    const char* Item;
    // Empty means remove the item. Otherwise it replaces the item, or is appended when the item
    // isn't in the list.
    const char* NewItem;
    const char* Result;
  };
  // Removing a later item takes the comma before it, so "a, b, c" without "b" is "a, c". Removing
  // the first takes the comma after it and leaves the next item's space, giving " b, c". Only one
  // of two equal items goes: "a, b, b" becomes "a, b". Appending to an empty list adds no comma.
  const TReplace replaces[] = {
      {"a, b, c", "b", "", "a, c"},
      {"a, b, c", "b", "x", "a, x, c"},
      {"a, b, c", "c", "", "a, b"},
      {"a, b, c", "d", "d", "a, b, c, d"},
      {"a, b, c", "a", "", " b, c"},
      {"a, b, c", "a", "x", "x, b, c"},
      {"a, b, c", "c", "x", "a, b, x"},
      {"a, b, c", "B", "x", "a, x, c"},
      {"a, b, c", "d", "", "a, b, c"},
      {"a", "a", "", ""},
      {"a", "A", "x", "x"},
      {"", "a", "x", "x"},
      {"", "a", "", ""},
      {"a, b, b", "b", "", "a, b"},
      {"chunked, gzip", "gzip", "", "chunked"},
  };
  for (const TReplace& t : replaces) {
    SCOPED_TRACE(std::string(t.List) + " / " + t.Item + " -> " + t.NewItem);
    std::string r = "stale";
    P::ReplaceListItem(r, t.List, t.Item, t.NewItem);
    EXPECT_EQ(r, t.Result);
  }
}

TEST(ZqHttpParser, ParseParams) {
  using V = std::vector<std::pair<std::string, std::string>>;
  struct TCase {
    const char* Text;
    V Pairs;
  };
  // One enclosing pair of braces is dropped, but a lone "{" is a name. The first "=" or ":" ends
  // the name, so "a=b=c:d" gives "a" and "b=c:d". Spaces are skipped before a name or value but
  // kept after it, as in "a " and "1 ". Commas inside quotes don't split, and an entry with an
  // empty name is left out.
  const TCase cases[] = {
      {"realm=\"a b\", nonce=\"x,y\", qop=auth",
       {{"realm", "a b"}, {"nonce", "x,y"}, {"qop", "auth"}}},
      {"{a=1}", {{"a", "1"}}},
      {" { a = 1 , b:2 } ", {{"a ", "1 "}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"=1", {}},
      {"", {}},
      {" \t\r\n", {}},
      {"{}", {}},
      {"{ }", {}},
      {"{", {{"{", ""}}},
      {"a =b", {{"a ", "b"}}},
      {"a: 1", {{"a", "1"}}},
      {"\"q\"=\"v\"", {{"q", "v"}}},
      {"a=1,,b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=b=c:d", {{"a", "b=c:d"}}},
      {"a=\"open, b=2", {{"a", "open, b=2"}}},  // an open quote runs to the end
      {"\"", {}},
      {"a=\"\"", {{"a", ""}}},
      {"x=1, x=2", {{"x", "1"}, {"x", "2"}}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Text);
    auto list = P::ParseParams(t.Text);
    // Even empty text must give a list, and the loop below dereferences it, so a null has to end
    // the test here.
    ASSERT_NE(list, nullptr);
    V pairs;
    // Reading by index shows the order and both entries of a repeated name, which a lookup by name
    // could hide.
    for (int32_t i = 0; i < list->Count(); ++i)
      pairs.emplace_back(list->GetKey(i), list->GetValueFromIndex(i));
    EXPECT_EQ(pairs, t.Pairs);
  }
}

TEST(ZqHttpParser, UrlEncode) {
  struct TCase {
    // A std::string, since one case holds a NUL, at which a C string would end.
    std::string Text;
    // With null the text's bytes are encoded as they stand; otherwise the text is first converted
    // to this encoding.
    const Encoding* Enc;
    const char* Result;
  };
  const Encoding* latin1 = Encoding::GetEncoding(28591);
  // In Latin-1 the two bytes C3 A9 become the single byte E9, hence "%E9". A character the
  // encoding lacks becomes a decimal reference: E2 82 AC is U+20AC, so "&#8364;". The reference's
  // own "&", "#" and ";" stay unescaped, although "&" and "#" from the text become "%26" and
  // "%23".
  const TCase cases[] = {
      {"a b~*-._\xC3\xA9", nullptr, "a+b%7E*-._%C3%A9"},
      {"", nullptr, ""},
      {"AZaz09", nullptr, "AZaz09"},
      {"a+b&c=d/e?f#g", nullptr, "a%2Bb%26c%3Dd%2Fe%3Ff%23g"},
      {"100%\r\n", nullptr, "100%25%0D%0A"},
      {std::string("a\0b", 3), nullptr, "a%00b"},  // NUL is encoded like any control
      {"\xFF\x80", Encoding::UTF8(), "%FF%80"},    // every byte on its own
      {"a \xC3\xA9?", latin1, "a+%E9%3F"},
      {"\xE2\x82\xAC", latin1, "&#8364;"},  // not in Latin-1
      {"\xF0\x9F\x98\x80", latin1, "&#128512;"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Result);
    std::string r = "stale";
    UrlEncode(r, t.Text, t.Enc);
    EXPECT_EQ(r, t.Result);
  }
}

}  // namespace
}  // namespace tvx
