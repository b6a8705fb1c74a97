/*
 * Checks the tokenizer in its base and SQL dialects, from single tokens up to streams and threads.
 * Most tests create a parser over a text, pull tokens until lcEnd and compare codes, texts and
 * positions with written-out values. Negative codes stand for token classes such as identifiers
 * and strings, positive ones for entries of the symbol and keyword tables, and 0 for the end. The
 * stream tests put tokens across a block edge and shorten the reads, expecting the same tokens as
 * from memory. Parsers share the lexeme tables, so the last test scans on several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/TestTools.h"
#include "core/CLRClassesEncoding.h"
#include "core/Rtl.h"
#include "core/RtlStreams.h"
#include "memdata/QVParser.h"

namespace tvx {
namespace {

using TTokens = std::vector<std::pair<int32_t, std::string>>;

// Collects the tokens up to and including the end token. The setup function runs before the first
// GetNext, so its options hold for the whole text. The guard turns a scan that never reaches lcEnd
// into a failed comparison instead of a hang.
template <typename T = TSQLParser>
TTokens Scan(const std::string& text, void (*setup)(TParser&) = nullptr) {
  auto p = TParser::Create<T>(text);
  if (setup) setup(*p);
  TTokens out;
  for (int guard = 0; guard < 1000; ++guard) {
    std::string lexem;
    const int32_t code = p->GetNext(lexem);
    out.emplace_back(code, lexem);
    if (code == lcEnd) break;
  }
  return out;
}

TEST(QVParserTest, SqlTokens) {
  // The doubled quote in 'x''y' is not joined into one string: the scan gives two string tokens, x
  // and y.
  const TTokens expected = {{147, "SELECT"}, {-103, "a"},    {14, "."},   {-103, "b"},
                            {12, ","},       {-106, "x"},    {-106, "y"}, {116, "FROM"},
                            {-103, "t"},     {-108, "-- c"}, {0, ""}};
  EXPECT_EQ(Scan("SELECT a.b, 'x''y' FROM t -- c"), expected);
  TTokens omitted = expected;
  // The comment is the last token but one, just before the end token.
  omitted.erase(omitted.end() - 2);
  EXPECT_EQ(Scan("SELECT a.b, 'x''y' FROM t -- c", [](TParser& p) { p.OmitComment = true; }),
            omitted);
}

TEST(QVParserTest, TokenTable) {
  struct TCase {
    const char* Text;
    TTokens Tokens;  // without the final end token
  };
  const TCase cases[] = {
      {"select", {{147, "SELECT"}}},
      {"12.5", {{-105, "12.5"}}},
      {"12.", {{-105, "12"}, {14, "."}}},
      {"1e5", {{-105, "1"}, {-103, "e5"}}},
      {"\"Order\"", {{-103, "\"Order\""}}},
      {"Order", {{135, "ORDER"}}},
      {"<=", {{-102, "<"}, {19, "="}}},
      {"<>", {{-102, "<"}, {-102, ">"}}},
      {"/*/ x */", {{-108, "/*/ x */"}}},
      {"a /* open", {{-103, "a"}, {-108, "/* open"}}},
      {"#tmp $x a$b", {{-103, "#tmp"}, {-103, "$x"}, {-103, "a$b"}}},
      {"'unterminated", {{-106, "unterminated"}}},
      {"x\r\n-- one\ny", {{-103, "x"}, {-108, "-- one"}, {-103, "y"}}},
      {"{", {{-102, "{"}}},
      {"a // not a comment",
       {{-103, "a"}, {15, "/"}, {15, "/"}, {130, "NOT"}, {-103, "a"}, {-103, "comment"}}},
      {"\xC3\xA9t\xC3\xA9", {{-103, "\xC3\xA9t\xC3\xA9"}}},
      {"", {}},
      {"   \t\r\n ", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
    TTokens expected = c.Tokens;
    expected.emplace_back(0, "");
    EXPECT_EQ(Scan(c.Text), expected);
  }
  // Uppercase off keeps a keyword's text; QuotedString keeps the quotes of a string.
  EXPECT_EQ(Scan("select 'q'",
                 [](TParser& p) {
                   p.Uppercase = false;
                   p.QuotedString = true;
                 }),
            TTokens({{147, "select"}, {-106, "'q'"}, {0, ""}}));
  // Blanks as tokens.
  EXPECT_EQ(Scan("a  b", [](TParser& p) { p.OmitBlank = false; }),
            TTokens({{-103, "a"}, {-107, "  "}, {-103, "b"}, {0, ""}}));
}

TEST(QVParserTest, BaseParserTables) {
  // The base dialect: both quotes are string quotes, "//" comments, AND/NOT/OR keywords, every
  // symbol character in the table.
  const TTokens expected = {{-106, "s"}, {-106, "d"},       {30, "NOT"}, {-103, "x"},
                            {6, "&"},    {-108, "// rest"}, {0, ""}};
  // NOT has code 30 here and 130 in the SQL dialect, so keyword codes are comparable only within
  // one dialect.
  EXPECT_EQ(Scan<TParser>("'s' \"d\" not x & // rest"), expected);
  auto p = TParser::Create("");
  EXPECT_TRUE(TParser::IsSymbolCode(1));
  EXPECT_TRUE(TParser::IsSymbolCode(28));
  // Symbol codes run from 1 to 28. A code outside the table gives an empty text below, not an
  // exception.
  EXPECT_FALSE(TParser::IsSymbolCode(29));
  EXPECT_EQ(p->GetSymbolText(24), "\\");
  EXPECT_EQ(p->GetSymbolText(99), "");
}

TEST(QVParserTest, ClassReferenceCreatesTheDialect) {
  const TParserClass& sqlClass = TParserClassOf<TSQLParser>::Instance();
  // The class object picks the dialect at run time while the caller sees only TParser. The same
  // text "x" in double quotes is an identifier here and a string in the base dialect below.
  std::unique_ptr<TParser> p = sqlClass.Create("\"x\" -- c");
  std::string lexem;
  EXPECT_EQ(p->GetNext(lexem), lcIdent);  // the dialect's identifier quote
  EXPECT_EQ(lexem, "\"x\"");
  EXPECT_EQ(p->GetNext(lexem), lcComment);
  std::unique_ptr<TParser> base = TParserClassOf<TParser>::Instance().Create("\"x\"");
  EXPECT_EQ(base->GetNext(lexem), lcString);
  // Built directly, the SQL parser has its keywords and symbols too.
  TSQLParser direct("select a <");
  EXPECT_EQ(direct.GetNext(lexem), lxSELECT);
  EXPECT_EQ(direct.GetNext(lexem), lcIdent);
  EXPECT_EQ(direct.GetNext(lexem), lcSymbol);
  EXPECT_NE(direct.ClauseList, nullptr);
}

TEST(QVParserTest, UnknownSymbol) {
  // The character \x01 stands at offset 2, after "a" and a blank. The failing call skips the blank
  // but does not step over the character, so the position still names it.
  auto p = TParser::Create<TSQLParser>(std::string("a \x01", 3));
  EXPECT_EQ(p->GetNextCode(), lcIdent);
  try {
    p->GetNextCode();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Parser: The unknown symbol $01  '\x01'");
  }
  EXPECT_EQ(p->GetCurrPos(), 2);  // still on the character
}

TEST(QVParserTest, ToLexemAndClauses) {
  struct TCase {
    const char* Text;
    int32_t Code;
    bool Skip;
    int32_t Result;
    int64_t PosAfter;
  };
  // Code 9 is the closing bracket. With Skip, the bracket that closes "(a" is found and the
  // position is 3, but in "a) b)" no bracket was opened, so neither one matches and the scan ends
  // at 5 with 0. Without Skip the first closing bracket is taken, at position 2.
  const TCase cases[] = {
      {"(a) b)", 9, true, 9, 3},
      {"a) b)", 9, true, 0, 5},
      {"a) b)", 9, false, 9, 2},
      {"x FROM (SELECT y FROM z) FROM w", lxFROM, true, lxFROM, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = TParser::Create<TSQLParser>(c.Text);
    EXPECT_EQ(p->ToLexem(c.Code, c.Skip), c.Result);
    EXPECT_EQ(p->GetCurrPos(), c.PosAfter);
  }
  auto any = TParser::Create<TSQLParser>("a) FROM");
  // With true as second argument, a closing bracket without an opening one stops the search, and
  // its code 9 is returned although only lxFROM was asked for.
  EXPECT_EQ(any->ToLexemAny({lxFROM}, true), 9);
  auto nested = TParser::Create<TSQLParser>("(x FROM y) WHERE z FROM");
  // The FROM inside the brackets is passed over, so WHERE is the first match.
  EXPECT_EQ(nested->ToLexemAny({lxFROM, lxWHERE}), lxWHERE);
  auto none = TParser::Create<TSQLParser>("a b c");
  EXPECT_EQ(none->ToLexemAny({lxFROM}), 0);

  auto s = TParser::Create<TSQLParser>("");
  // The result follows the order of the clause list, not of the numbers: 135 comes after 155. -2
  // reports a code that is no clause, here 116 for FROM.
  EXPECT_EQ(s->CompareClauses(135, 155), 1);
  EXPECT_EQ(s->CompareClauses(155, 135), -1);
  EXPECT_EQ(s->CompareClauses(155, 155), 0);
  EXPECT_EQ(s->CompareClauses(116, 155), -2);
  EXPECT_EQ(s->CompareClauses(122, 129), -1);
  EXPECT_TRUE(s->IsClause(lxHAVING));
  EXPECT_FALSE(s->IsClause(lxFROM));
  EXPECT_TRUE(s->IsTableSeparator(lxJOIN));
  EXPECT_FALSE(s->IsTableSeparator(lxON));
  EXPECT_TRUE(s->IsSelectModifier(lxDISTINCT));
  EXPECT_TRUE(s->IsNullKeyword("NULL"));
  // The comparison is case-sensitive, which fits the upper-case text that keywords get by default.
  EXPECT_FALSE(s->IsNullKeyword("null"));
  EXPECT_FALSE(s->IsNotStringLiteral(lcString));
}

TEST(QVParserTest, PositionsLinesAndBack) {
  auto p = TParser::Create<TSQLParser>("a\n  bc\r\n d");
  EXPECT_EQ(p->GetNextCode(), lcIdent);
  EXPECT_EQ(p->GetCurrLine(), 0);
  EXPECT_EQ(p->GetNextCode(), lcIdent);  // bc
  EXPECT_EQ(p->GetLexem(), "bc");
  // Lines count from 0. The second line starts at offset 2 and "bc" ends at 6, so the column is 6
  // - 2 = 4.
  EXPECT_EQ(p->GetCurrLine(), 1);
  EXPECT_EQ(p->GetCurrPos(), 6);
  EXPECT_EQ(p->GetCurrCol(), 4);
  EXPECT_EQ(p->GetPrevPos(), 1);  // where the scan for bc began
  p->Back();
  EXPECT_EQ(p->GetCurrPos(), 1);
  std::string lexem;
  EXPECT_EQ(p->GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "bc");
  EXPECT_EQ(p->GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "d");
  EXPECT_EQ(p->GetCurrLine(), 2);
  EXPECT_EQ(p->GetCurrCol(), 2);
  p->SetText("x");
  EXPECT_EQ(p->GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "x");
}

TEST(QVParserTest, ContainsLexem) {
  struct TCase {
    const char* Text;
    const char* Search;
    bool Found;
  };
  // The search compares whole tokens without regard to case: "ab" does not contain "a", and words
  // inside strings or comments do not count.
  const TCase cases[] = {
      {"select a from t", "FROM", true},
      {"select a from t", "from", true},
      {"x = 'from'", "FROM", false},
      {"x -- from", "from", false},
      {"a = 12", "12", true},
      {"a < b", "<", true},
      {"a, b", ",", true},
      {"ab", "a", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto p = TParser::Create<TSQLParser>(c.Text);
    EXPECT_EQ(p->ContainsLexem(c.Search), c.Found);
  }
}

TEST(QVParserTest, StreamMode) {
  // A text longer than one block, with a token across the block edge.
  std::string text;
  while (text.size() < 65530) text += "word ";
  // The filler is exactly 65530 characters long, so the ten letters of "acrossedge" run past the
  // block edge at 65536.
  text.resize(65530, ' ');
  text += "acrossedge 'str' \xC3\xA9l\xC3\xA8ve end";
  test::TTempDir dir;
  const std::string path = (dir / "sql.txt").string();
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  auto expect = [&](const Encoding* enc, const std::string& fileText) {
    {
      TFileStream f(path, fmCreate);
      f.WriteBuffer(fileText.data(), static_cast<int64_t>(fileText.size()));
    }
    TFileStream f(path, fmOpenRead);
    auto p = TParser::CreateFromStream<TSQLParser>(f, -1, enc);
    std::vector<std::string> words;
    std::string lexem;
    int32_t code;
    int64_t acrossPos = -1;
    while ((code = p->GetNext(lexem)) != lcEnd) {
      if (lexem == "acrossedge") acrossPos = p->GetPrevPos();
      if (lexem != "word") words.push_back(lexem);
    }
    EXPECT_EQ(words, std::vector<std::string>({"acrossedge", "str", "\xC3\xA9l\xC3\xA8ve", "END"}));
    // In the UTF-8 text the scan for "acrossedge" begins at 65529, on the blank after the last
    // filler word. A position that restarted with each block would be far below the limit.
    EXPECT_GE(acrossPos, 65520);
  };
  expect(nullptr, text);
  expect(Encoding::UTF8(), text);
  const TBytes utf16 = Encoding::Unicode()->GetBytes(text);
  expect(Encoding::Unicode(), std::string(utf16.begin(), utf16.end()));

  // A text taken after a stream was read past dropped blocks counts its positions from 0.
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  TFileStream f(path, fmOpenRead);
  auto p = TParser::CreateFromStream<TSQLParser>(f);
  while (p->GetNextCode() != lcEnd) {
  }
  ASSERT_GT(p->GetCurrPos(), 65536);
  // SetText also lets go of the stream, so later reads cannot go on from the file, and the offset
  // of the dropped blocks must not be added to the new positions.
  p->SetText("ab cd");
  std::string lexem;
  EXPECT_EQ(p->GetNext(lexem), lcIdent);
  EXPECT_EQ(p->GetCurrPos(), 2);
  EXPECT_EQ(p->GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "cd");
  EXPECT_EQ(p->GetPrevPos(), 2);
  EXPECT_EQ(p->GetPrevPrevPos(), 0);
  EXPECT_EQ(p->GetCurrPos(), 5);
  EXPECT_EQ(p->GetStream(), nullptr);
}

// A stream in memory whose Read answers at most Chunk bytes at a time, as a pipe may.
class TShortReadStream : public TStream {
 public:
  TShortReadStream(std::string data, int64_t chunk) : FData(std::move(data)), FChunk(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    // The count is the smallest of the request, the chunk and what is left. At or past the end it
    // is zero or negative, and Read answers 0.
    const int64_t n = std::min({count, FChunk, static_cast<int64_t>(FData.size()) - FPos});
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset
           : origin == soCurrent ? FPos + offset
                                 : static_cast<int64_t>(FData.size()) + offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

 private:
  std::string FData;
  int64_t FChunk;
  int64_t FPos = 0;
};

TEST(QVParserTest, StreamShortReads) {
  // Reads that answer fewer bytes than asked must neither split a character nor recurse
  // once per read (65528 blanks of UTF-16 read one byte at a time overflowed the stack).
  const std::string text = std::string(65528, ' ') + "select '\xC3\xA9t\xC3\xA9' from t";
  // The scan of the same text from memory is the reference for every encoding and chunk size.
  const TTokens expected = Scan(text);
  const TBytes utf16 = Encoding::Unicode()->GetBytes(text);
  const struct {
    const Encoding* Enc;
    std::string Data;
  } cases[] = {{Encoding::Unicode(), std::string(utf16.begin(), utf16.end())},
               {Encoding::UTF8(), text}};
  for (const auto& c : cases) {
    // All three sizes are odd, so reads end in the middle of a two-byte UTF-16 unit; size 1 also
    // splits the two bytes of an accented UTF-8 letter.
    for (int64_t chunk : {1, 3, 4095}) {
      SCOPED_TRACE(chunk);
      TShortReadStream s(c.Data, chunk);
      auto p = TParser::CreateFromStream<TSQLParser>(s, -1, c.Enc);
      TTokens got;
      for (int guard = 0; guard < 1000; ++guard) {
        std::string lexem;
        const int32_t code = p->GetNext(lexem);
        got.emplace_back(code, lexem);
        if (code == lcEnd) break;
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(QVParserTest, StreamMultiByteCodePage) {
  // A double-byte character across the block edge: its lead byte ends the first block.
  const std::string text = std::string(65534, ' ') + "'\xE6\x97\xA5\xE6\x9C\xAC' x";
  for (int32_t codePage : {932, 936, 949, 950}) {
    SCOPED_TRACE(codePage);
    Encoding* enc = nullptr;
    try {
      enc = Encoding::GetEncoding(codePage);
    } catch (const EEncodingError&) {
      GTEST_SKIP() << "the C library has no converter for code page " << codePage;
    }
    const TBytes bytes = enc->GetBytes(text);
    // Chunks of the full block size keep the cut exactly at the block edge.
    TShortReadStream s(std::string(bytes.begin(), bytes.end()), TParser::StreamBlockSize);
    auto p = TParser::CreateFromStream<TSQLParser>(s, -1, enc);
    std::string lexem;
    EXPECT_EQ(p->GetNext(lexem), lcString);
    EXPECT_EQ(lexem, "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(p->GetNext(lexem), lcIdent);
    EXPECT_EQ(lexem, "x");
    EXPECT_EQ(p->GetNext(lexem), lcEnd);
  }
}

TEST(QVParserTest, LexemTables) {
  const TLexemList& kw = SQLKeywordLexems();
  EXPECT_TRUE(kw.GetSorted());
  EXPECT_EQ(kw.MaxLength(), 11);  // TRANSACTION
  // The length index lists the positions of all keys of one length, in key order.
  const std::vector<int32_t>* two = kw.GetLengthIndex(2);
  ASSERT_NE(two, nullptr);
  std::vector<std::string> keys;
  for (int32_t i : *two) keys.push_back(kw.GetKey(i));
  EXPECT_EQ(keys, std::vector<std::string>({"AS", "BY", "IS", "ON", "OR", "TO"}));
  EXPECT_EQ(kw.GetLengthIndex(12), nullptr);
  // Length 0 is within the index and gives an empty list, while a length above MaxLength gives
  // null.
  EXPECT_TRUE(kw.GetLengthIndex(0)->empty());
  EXPECT_EQ(BaseSymbolLexems().Count(), 28);
  EXPECT_EQ(SQLSymbolLexems().MaxLength(), 1);
  EXPECT_EQ(SQLClauseList().Count(), 7);
  EXPECT_EQ(SQLClauseList().GetItem(4), 122);
  // A list that changes drops its index.
  TLexemList l;
  l.Add("AB", 1);
  // Asking for MaxLength here builds the index, so the Add that follows has something to drop; a
  // stale index would still answer 2.
  EXPECT_EQ(l.MaxLength(), 2);
  l.Add("ABCD", 2);
  EXPECT_EQ(l.MaxLength(), 4);
  l.Delete(1);
  EXPECT_EQ(l.MaxLength(), 2);
}

// Parsers on several threads share the lexeme tables, whose length indexes the first of them
// builds; every thread gets the same tokens.
TEST(QVParserTest, SharedTablesAcrossThreads) {
  const std::string text = "SELECT a.b, 'x' FROM t WHERE c = ? AND d <> 1 -- c";
  std::atomic<int> bad{0};
  std::vector<TTokens> first(4);
  test::RunTogether(4, [&](int t) {
    for (int i = 0; i < 200; ++i) {
      // Odd threads scan with the SQL dialect and even ones with the base dialect, so both sets of
      // tables are used at the same time.
      TTokens tokens = (t % 2) ? Scan(text) : Scan<TParser>(text);
      // Each thread writes only its own slot, so no lock is needed; the shared counter is atomic.
      // A token list holds at least the end token, so the slot is empty only in the first round.
      if (first[t].empty()) first[t] = tokens;
      if (tokens != first[t]) ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
  // Equal rounds could still be equally wrong, so one result of each dialect is compared with a
  // scan made after the threads are done.
  EXPECT_EQ(first[1], Scan(text));
  EXPECT_EQ(first[0], Scan<TParser>(text));
}

}  // namespace
}  // namespace tvx
