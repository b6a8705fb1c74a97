// The SQLite escape translator over fuzzed SQL text. Besides "no crash": a text without "{"
// comes back unchanged, the translation is deterministic, it keeps the number of "?" markers
// (an escape's arguments never add, drop or duplicate a parameter), and only lexer failures and
// the nesting limit are raised.
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_Macros.h"
#include "sqlite/LiteParser.h"

namespace tvx {
namespace {

int32_t CountMarkers(const TODBCMacros& Macros, const std::string& Text) {
  auto Lexer = Macros.CreateLexer(Text);
  std::string Lexem;
  int32_t Count = 0;
  for (int32_t Code; (Code = Lexer->GetNext(Lexem)) != lcEnd;)
    if (Code == 21) ++Count;
  return Count;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  if (Size > 4096) return 0;
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TODBCSqliteMacros Macros(nullptr, TParserClassOf<TLiteParser>::Instance());
  std::string First, Second;
  try {
    First = Macros.TranslateSQL(Text);
  } catch (const EEscapeDepth&) {
    return 0;
  } catch (const Exception& E) {
    TVX_FUZZ_CHECK(std::string_view(E.what()).starts_with("Parser: The unknown symbol"), E.what());
    return 0;
  } catch (const std::exception& E) {
    TVX_FUZZ_CHECK(false, E.what());
  }
  Second = Macros.TranslateSQL(Text);
  TVX_FUZZ_CHECK(First == Second, "not deterministic");
  if (Text.find('{') == std::string::npos) {
    // Returned without being read, so its markers are not counted (it may not even lex).
    TVX_FUZZ_CHECK(First == Text, "changed without escape");
    return 0;
  }
  TVX_FUZZ_CHECK(CountMarkers(Macros, First) == CountMarkers(Macros, Text),
                 "parameter markers changed: " + fuzz::Escaped(First));
  return 0;
}
