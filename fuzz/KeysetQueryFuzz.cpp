// The shape check of queries a keyset-driven or dynamic cursor may read by key, over fuzzed
// SQL text. Besides "no crash": a text found keyable names a table that stands in the text as
// written, and the same text gives the same answer again.
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_Keyset.h"
#include "sqlite/LiteParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const TParserClass& Lexer = TParserClassOf<TLiteParser>::Instance();
  std::string Table;
  const bool Keyable = ParseKeyableQuery(Text, Lexer, Table);
  std::string Again;
  TVX_FUZZ_CHECK(ParseKeyableQuery(Text, Lexer, Again) == Keyable && Again == Table,
                 fuzz::Escaped(Text));
  if (Keyable)
    TVX_FUZZ_CHECK(!Table.empty() && Text.find(Table) != std::string::npos, fuzz::Escaped(Text));
  return 0;
}
