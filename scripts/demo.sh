#!/usr/bin/env bash
# The README's main command: builds the driver, registers it in build/demo (never in /etc),
# makes a small database with Debian's sqlite3 and queries it through unixODBC's isql.
#
#   scripts/demo.sh           the demo: the rows of the fruit table
#   scripts/demo.sh --smoke   registration, loading and connecting: isql connects through the driver
#
# JOBS (default: all cores) may be set.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
smoke=false
case "${1:-}" in
  --smoke) smoke=true ;;
  "") ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac

fail() {
  echo "demo: $1" >&2
  [ -n "${2:-}" ] && printf '%s\n' "$2" >&2
  exit 1
}

"$root/scripts/setup.sh"

echo "== demo: build"
build=$root/build/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target torvexodbcsqlite
driver=$build/lib/libtorvexodbcsqlite.so
[ -f "$driver" ] || fail "no driver library at $driver"

echo "== demo: registration in build/demo"
demo=$root/build/demo
mkdir -p "$demo"
export ODBCSYSINI=$demo
export ODBCINI=$demo/odbc.ini
rm -f "$demo/odbcinst.ini" "$demo/odbc.ini" "$demo/demo.db"
touch "$ODBCINI"  # odbcinst -i -s needs the file to exist
cat >"$demo/driver.template" <<INI
[Torvex SQLite]
Description=Torvex ODBC driver for SQLite
Driver=$driver
INI
cat >"$demo/dsn.template" <<INI
[tvx-demo]
Driver=Torvex SQLite
Database=$demo/demo.db
INI
odbcinst -i -d -f "$demo/driver.template" >/dev/null
odbcinst -i -s -l -f "$demo/dsn.template" >/dev/null
drivers=$(odbcinst -q -d)
grep -qF '[Torvex SQLite]' <<<"$drivers" || fail "the driver is not registered" "$drivers"

sqlite3 "$demo/demo.db" <<'SQL'
CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO fruit (id, name) VALUES (1, 'apple'), (2, 'banana'), (3, 'cherry');
SQL

echo "== demo: SELECT id, name FROM fruit ORDER BY id"
# isql -b exits 0 even when it fails, so its output is what tells.
output=$(echo "SELECT id, name FROM fruit ORDER BY id" | isql -v -b tvx-demo 2>&1 || true)
if $smoke; then
  # The connect itself, with no statement: isql reports "Connected!" and no error of its own.
  output=$(isql -v tvx-demo </dev/null 2>&1 || true)
  grep -qF 'Connected!' <<<"$output" || fail "isql did not connect" "$output"
  if grep -qF '[ISQL]ERROR' <<<"$output"; then fail "isql reported an error" "$output"; fi
  if grep -qF '[unixODBC][Driver Manager]' <<<"$output"; then
    fail "the driver manager answered instead of the driver" "$output"
  fi
  printf '%s\n' "$output"
  echo "demo: smoke check passed: the driver is registered, loaded and connects"
else
  if grep -qE '\[ISQL\]ERROR|\[[0-9A-Z]{5}\]' <<<"$output"; then
    fail "the query failed" "$output"
  fi
  # The three rows, in order, and isql's own count of them.
  rows=$(grep -oE '\| *[0-9]+ *\| *[a-z]+ *\|' <<<"$output" | tr -d ' |' | tr '\n' ',')
  [ "$rows" = "1apple,2banana,3cherry," ] || fail "the rows are not apple, banana, cherry" "$output"
  grep -qF '3 rows fetched' <<<"$output" || fail "isql did not count three rows" "$output"
  printf '%s\n' "$output"
fi
echo
echo "To use the demo data source from this shell:"
echo "export ODBCSYSINI=$ODBCSYSINI"
echo "export ODBCINI=$ODBCINI"
