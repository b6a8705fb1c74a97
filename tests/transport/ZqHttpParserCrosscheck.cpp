// The URL split and the form encoding against Python's urllib.parse: urlsplit's scheme,
// netloc, path, query and fragment for URLs where both rules agree (the parameters and the
// document are parts of urlsplit's path), and quote_plus(s, safe='*') with "~" as "%7E".
#include <gtest/gtest.h>

#include <sstream>

#include "common/TestTools.h"
#include "core/QVFunctionsHex.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using namespace test;

// Runs tables of inputs through a Python child process and compares its answers with what ZqHttp's
// own functions give. Inputs go to the child's standard input one per line and answers come back
// one per line, so rows are matched by position alone. Urlsplit builds the script for the two URL
// tests, while the encoding test runs its own. When the interpreter is absent the tests skip.
const char* cPython = "/usr/bin/python3";

// The newline that ends the text adds no empty last entry, but blank lines inside it are kept:
// "a\n\nb\n" gives three entries. That keeps an empty answer at its input's position.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Python's urlsplit over each URL, one tab-separated line of `Fields` (a Python list
// expression over the split result `s`) per URL.
std::vector<std::string> Urlsplit(const std::vector<std::string>& Urls, const std::string& Fields) {
  std::string input;
  // A URL must not contain a line break, or it would count as two inputs and shift all later
  // answers.
  for (const auto& u : Urls) input += u + "\n";
  // Fields lands inside the double-quoted -c argument, so its own strings need single quotes.
  const auto r = RunCommandWithInput(std::string(cPython) +
                                         " -c \"import sys; from urllib.parse import urlsplit\n"
                                         "for l in sys.stdin.read().splitlines():\n"
                                         "  s = urlsplit(l); print('\\t'.join(" +
                                         Fields + "))\"",
                                     input);
  // EXPECT, as gtest's ASSERT macros return without a value and so don't compile in a function
  // that returns one.
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  auto lines = Lines(r.Output);
  EXPECT_EQ(lines.size(), Urls.size()) << r.Output;
  // After a count mismatch the callers still index by URL, so missing answers become empty strings
  // that fail the comparison instead of reads past the end.
  lines.resize(Urls.size());
  return lines;
}

TEST(ZqHttpParserCrosscheck, SplitAgreesWithUrlsplit) {
  if (!HaveTool(cPython)) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> urls = {
      "http://u:pw@h:8080/d/f.html;p=1?q=2#x",
      "http://h",
      "https://h?x=1",
      "https://h/a/b.c",
      "http://h/a.b/c",
      "http://user@h/x",
      "http://h:80/%7Euser/a%20b.txt?k=%20v",
      "http://h/a?x#f",
      "http://h/a#f?x",
      "ftp://files.example.test/pub/file.tar.gz",
      "http://h/dir.d/",
      "http://h/a;b/c",
      "https://h:8443",
      "http://a.b.c.example.test:1/x/y/z.html",
      "https://h/search?q=a+b&lang=en#top",
      "http://h/#frag",
      "http://h/p?q=1;2",
      "http+unix://sock/p",
      "http://h/%2F.x",
      "svn+ssh://u@h/repo",
  };
  const auto lines = Urlsplit(urls, "[s.scheme, s.netloc, s.path, s.query, s.fragment]");
  for (size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    std::vector<std::string> theirs;
    std::string field;
    std::istringstream in(lines[i]);
    while (std::getline(in, field, '\t')) theirs.push_back(field);
    theirs.resize(5);
    std::string s, u, pw, h, port, path, doc, par, q, f;
    TZqHttpParser::ParseURL(urls[i], s, u, pw, h, port, path, doc, par, q, f);
    const std::string userInfo = u.empty() ? "" : u + (pw.empty() ? "" : ":" + pw) + "@";
    EXPECT_EQ(s, theirs[0] + ":");
    EXPECT_EQ(userInfo + h + port, theirs[1]);
    // ParseURL gives "/" for a missing path where urlsplit gives an empty one.
    EXPECT_EQ(path + doc + par, theirs[2].empty() ? "/" : theirs[2]);
    // ParseURL keeps the leading "?" and "#", which urlsplit strips, so they are put back before
    // comparing.
    EXPECT_EQ(q, theirs[3].empty() ? "" : "?" + theirs[3]);
    EXPECT_EQ(f, theirs[4].empty() ? "" : "#" + theirs[4]);
  }
}

TEST(ZqHttpParserCrosscheck, UserInfoAgreesWithUrlsplit) {
  // urlsplit takes the host after the authority's last "@" and the password after the user
  // information's first ":".
  if (!HaveTool(cPython)) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> urls = {
      "http://u:p@ss@h:81/x", "http://a@b@c/", "http://u:p:w@h/", "http://@h/",
      "http://u:@h/",         "http://h/a@b",  "http://u@h?x=@y",
  };
  // urlsplit tells an absent part (None) from an empty one, ParseURL doesn't, so None is printed
  // as empty text.
  const auto lines = Urlsplit(
      urls, "['' if v is None else str(v) for v in [s.username, s.password, s.hostname, s.port]]");
  for (size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    std::string s, u, pw, h, port, path, doc, par, q, f;
    TZqHttpParser::ParseURL(urls[i], s, u, pw, h, port, path, doc, par, q, f);
    // The port loses its colon to match Python's number; the check for empty is needed because
    // substr(1) throws on an empty string. Whole lines are compared, as in "u\tp@ss\th\t81", so
    // trailing empty fields need no padding.
    EXPECT_EQ(u + "\t" + pw + "\t" + h + "\t" + (port.empty() ? "" : port.substr(1)), lines[i]);
  }
}

TEST(ZqHttpParserCrosscheck, UrlEncodeAgreesWithQuotePlus) {
  if (!HaveTool(cPython)) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> texts = {
      "a b~*-._\xC3\xA9",
      "a+b&c=d/e?f#g",
      "100%",
      "\r\n\t",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "!'()[]{}<>\"\\|^`@$,;:",
      std::string("\x00\x7F\x80\xFF", 4),
      "AZaz09",
      " ",
      "~~",
  };
  std::string input;
  // Hex keeps line breaks, NUL and bytes that are not UTF-8 from splitting or spoiling the
  // line-based input.
  for (const auto& t : texts) input += BytesToHex(TBytes(t.begin(), t.end())) + "\n";
  const auto r = RunCommandWithInput(
      std::string(cPython) +
          " -c \"import sys; from urllib.parse import quote_plus\n"
          "for l in sys.stdin.read().splitlines():\n"
          "  print(quote_plus(bytes.fromhex(l), safe='*').replace('~', '%7E'))\"",
      input);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto lines = Lines(r.Output);
  ASSERT_EQ(lines.size(), texts.size()) << r.Output;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The trace shows the encoded form because the raw text may hold control bytes.
    SCOPED_TRACE(lines[i]);
    std::string ours;
    UrlEncode(ours, texts[i], nullptr);
    EXPECT_EQ(ours, lines[i]);
  }
}

}  // namespace
}  // namespace tvx
