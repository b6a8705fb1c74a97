// The CREATE TABLE parser over fuzzed text. Besides "no crash" (the sanitizers catch a read past
// the text): every constraint column indexes an existing column, column names are no longer
// than the text, and every constraint's name starts with its kind's prefix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlite/LiteMetaData.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "CreateTableFuzz: %s\n", What);
  std::abort();
}

void Parse(const std::string& Text) {
  TTableMembers members;
  ParseCreateTable(Text, "T", members);
  for (const TColumnInfo& column : members.Columns)
    Check(column.Name.size() <= Text.size(), "a column name longer than the text");
  static constexpr const char* cPrefix[] = {"pk_t", "u_t", "c_t", "fk_t"};
  for (const TConstraintInfo& c : members.Constraints) {
    Check(c.Kind <= ctForeignKey, "an unknown constraint kind");
    Check(c.Name.rfind(cPrefix[c.Kind], 0) == 0, "a constraint name without its prefix");
    for (const TIndexColumnInfo& column : c.Columns)
      Check(column.ColumnIndex >= 0 &&
                static_cast<size_t>(column.ColumnIndex) < members.Columns.size(),
            "a constraint column outside the column list");
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  tvx::Parse(text);
  // The same text as the inside of a definition.
  tvx::Parse("CREATE TABLE t (" + text);
  return 0;
}
