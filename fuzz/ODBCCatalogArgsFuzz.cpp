// The catalog argument texts over fuzzed input: a condition's value never leaves its quoted
// literal, a quoted type list holds only whole quoted items, and the table-type parts carry no
// apostrophe and no outer blanks; read as a CREATE TABLE text, it gives a deferrability per
// foreign key. The first byte picks the condition's flags.
#include <cstdint>
#include <string>

#include "fuzz/FuzzTools.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_SQLiteMetaData.h"

namespace tvx {
namespace {

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

// The literal at the end of Text from position At: its value with doubled quotes made single,
// and whether the literal ends where Tail begins.
bool ReadLiteral(const std::string& Text, size_t At, std::string& Value, size_t& End) {
  if (At >= Text.size() || Text[At] != '\'') return false;
  Value.clear();
  for (size_t I = At + 1; I < Text.size(); ++I) {
    if (Text[I] != '\'') {
      Value += Text[I];
    } else if (I + 1 < Text.size() && Text[I + 1] == '\'') {
      Value += '\'';
      ++I;
    } else {
      End = I + 1;
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  if (Size == 0 || Size > 4096) return 0;
  const bool UseLike = (Data[0] & 1) != 0, MetadataId = (Data[0] & 2) != 0;
  const std::string Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);

  std::string Where;
  AddCondition(Where, "c", Text, UseLike, MetadataId, " ESCAPE '\\'");
  const std::string Head = MetadataId ? "UPPER(c) = " : (UseLike ? "c LIKE " : "c = ");
  TVX_FUZZ_CHECK(Where.rfind(Head, 0) == 0, Where);
  std::string Value;
  size_t End = 0;
  TVX_FUZZ_CHECK(ReadLiteral(Where, Head.size(), Value, End), Where);
  const std::string Tail = Where.substr(End);
  TVX_FUZZ_CHECK(Tail == (UseLike && !MetadataId ? " ESCAPE '\\'" : ""), Where);
  TVX_FUZZ_CHECK(Value.empty() || (!IsBlank(Value.front()) && !IsBlank(Value.back())), Value);

  std::string List;
  ToQuotedList(List, Text);
  if (!List.empty()) {
    // Items: quoted texts without quotes of their own, joined by commas.
    TVX_FUZZ_CHECK(List.front() == '\'' && List.back() == '\'', List);
    size_t Quotes = 0;
    for (char C : List) Quotes += C == '\'';
    size_t Commas = 0;
    for (size_t I = 1; I + 1 < List.size(); ++I)
      if (List[I] == ',' && List[I - 1] == '\'' && List[I + 1] == '\'') ++Commas;
    TVX_FUZZ_CHECK(Quotes == 2 * (Commas + 1), List);
  }

  for (const std::string& Part : SplitTableTypes(Text)) {
    TVX_FUZZ_CHECK(Part.find('\'') == std::string::npos, Part);
    TVX_FUZZ_CHECK(Part.empty() || (!IsBlank(Part.front()) && !IsBlank(Part.back())), Part);
  }
  (void)HasWildcards(Text);
  // The same text as a stored CREATE TABLE: one answer per key clause, each a deferrability.
  for (int16_t Value : ForeignKeyDeferrability(Text))
    TVX_FUZZ_CHECK(Value >= 5 && Value <= 7, Text);
  return 0;
}
