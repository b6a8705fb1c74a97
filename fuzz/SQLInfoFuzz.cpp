// The SQL dialect object over fuzzed text: the table and select-list analyses of a statement,
// and quoting, normalising and splitting of names. Besides "no crash": the tables list leaves
// its update mode and indexes every table it found; a quoted name reads back as the name;
// quoting every part is idempotent; the item walk over a ';'-list always moves on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/QVAccessSQLInfo.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "SQLInfoFuzz: %s\n", What);
  std::abort();
}

void Analyse(const TSQLInfo& Info, const std::string& SQL) {
  auto tables = TQVTablesInfo::Create();
  try {
    Info.ParseTablesInfo(SQL, *tables);
  } catch (const Exception&) {  // lexer errors pass out by design
  }
  Check(tables->GetUpdateCount() == 0, "the tables list stayed in its update mode");
  for (const auto& t : *tables) {
    Check(tables->IndexByName(t->GetTableName()) >= 0, "a table is missing from the name index");
    Check(tables->IndexByAlias(t->GetTableAlias()) >= 0, "a table is missing from the alias index");
    Check(tables->GetItem(t->GetIndex()) == t.get(), "a table's index is not its position");
  }
  auto columns = TQVColumnsInfo::Create();
  try {
    Info.ParseColumnsInfo(SQL, *columns);
  } catch (const Exception&) {
  }
  for (const auto& c : *columns) {
    Check(c->Expression.empty() || c->Name.empty(), "a column is both expression and name");
    Check(c->TableIndex == -1, "a parsed column is tied to a table");
  }
}

void Names(const TSQLInfo& Info, std::string_view Text) {
  const std::string quoted = Info.QuoteDefault(Text);
  Check(Info.IsQuoted(quoted), "a quoted name is not quoted");
  if (!Info.IsQuoted(Text))
    Check(Info.UnQuote(quoted) == Text, "a quoted name reads back as another");
  Check(Info.QuoteDefault(quoted) == quoted, "quoting a quoted name changed it");

  const std::string all = Info.NormalizeName(Text, true, false);
  Check(Info.NormalizeName(all, true, false) == all, "quoting every part is not idempotent");
  (void)Info.NormalizeName(Text, false, false);
  (void)Info.NormalizeName(Text, false, true);
  (void)Info.NormalizeName(Text, true, true);

  TSQLObjectInfo object;
  Info.SplitObjectName(Text, object);
  Check(object.Name.size() + object.Schema.size() + object.Catalog.size() <= Text.size(),
        "split parts longer than the name");

  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(Text.size())) {
    const int32_t before = pos;
    (void)ExtractNextItem(Text, pos);
    Check(pos > before, "ExtractNextItem did not move on");
  }
  std::vector<std::string> list;
  Info.NamesFromList(Text, list, true);
  for (const std::string& item : list) Check(!item.empty(), "an empty item in a name list");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  static const Owned<TSQLInfo> info = TSQLInfo::Create(&TParserClassOf<TSQLParser>::Instance());
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  Analyse(*info, text);
  if (Size <= 4096) Names(*info, text);
  return 0;
}
