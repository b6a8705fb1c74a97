// The SQLite lexer: quoted identifiers, the added keywords and LIMIT as a clause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/LiteParser.h"

namespace tvx {
namespace {

std::vector<std::pair<int32_t, std::string>> Tokens(const std::string& SQL) {
  auto parser = TParser::Create<TLiteParser>(SQL);
  std::vector<std::pair<int32_t, std::string>> tokens;
  std::string lexem;
  for (int32_t code; (code = parser->GetNext(lexem)) != lcEnd;) tokens.emplace_back(code, lexem);
  return tokens;
}

TEST(LiteParser, QuotedIdentifiersAreOneToken) {
  for (const char* text : {"[my col]", "`my col`", "\"my col\""}) {
    SCOPED_TRACE(text);
    const auto tokens = Tokens(std::string("SELECT ") + text + " FROM t");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[1].first, lcIdent);
    EXPECT_EQ(tokens[1].second, text);
  }
  // A '"' inside brackets does not end the name; an unclosed bracket runs to the end.
  auto tokens = Tokens("[a\"b] x");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].second, "[a\"b]");
  tokens = Tokens("[open");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].first, lcIdent);
}

TEST(LiteParser, KeywordCodes) {
  const auto tokens = Tokens("CREATE TABLE t (x) index INDEX Pragma alter DROP trigger order");
  const std::vector<int32_t> codes = {lxCREATE, lxTABLE,   lcIdent, 8,        lcIdent,
                                      9,        lxINDEX,   lxINDEX, lxPRAGMA, lxALTER,
                                      lxDROP,   lxTRIGGER, lxORDER};
  ASSERT_EQ(tokens.size(), codes.size());
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(tokens[i].first, codes[i]) << tokens[i].second;
  EXPECT_EQ(lxCREATE, 1001);
  EXPECT_EQ(lxTABLE, 1008);
  EXPECT_EQ(lxINDEX, 1006);
  // The core's keywords stay.
  EXPECT_EQ(Tokens("select")[0].first, lxSELECT);
}

TEST(LiteParser, LimitIsAClause) {
  auto parser = TParser::Create<TLiteParser>("");
  EXPECT_TRUE(parser->IsClause(lxLIMIT));
  EXPECT_TRUE(parser->IsClause(lxWHERE));
  EXPECT_TRUE(parser->IsClause(lxORDER));
  EXPECT_FALSE(parser->IsClause(lxSELECT));
  EXPECT_EQ(parser->CompareClauses(lxORDER, lxLIMIT), -1);
  // The core SQL lexer is unchanged.
  auto core = TParser::Create<TSQLParser>("");
  EXPECT_FALSE(core->IsClause(lxLIMIT));
}

}  // namespace
}  // namespace tvx
