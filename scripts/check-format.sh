#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what clang-format makes of it with the
# repo's .clang-format. Build folders and the fetched engine are not checked.
#
#   scripts/check-format.sh [ROOT]     (default: the repo holding this script)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

skip='^(build[^/]*|out)/|(^|/)sqlite3(ext)?\.[ch]$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.h' '*.cpp' '*.hpp' |
                         grep -Ev "$skip" || true)
else
  mapfile -t files < <(find . -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \
                         -o -name '*.hpp' \) | sed 's|^\./||' | grep -Ev "$skip" || true)
fi

[ ${#files[@]} -gt 0 ] || { echo "format: no sources"; exit 0; }
# In batches, JOBS (default: all cores) at once; xargs fails when any batch does.
printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "${JOBS:-$(nproc)}" clang-format --dry-run -Werror
echo "format: ${#files[@]} files as clang-format writes them"
