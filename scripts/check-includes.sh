#!/usr/bin/env bash
# Fails when a source file includes a folder above its own, or names a header of its own
# folder without the folder ("Rtl.h" for "core/Rtl.h"). The include root is the repo, so an
# upward include compiles; the layering is core <- memdata <- typemap <- access <- sqlite
# <- odbc, and transport builds on core and access only.
#
#   scripts/check-includes.sh [ROOT]     (default: the repo holding this script)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A allowed=(
  [core]="core"
  [memdata]="core memdata"
  [typemap]="core memdata typemap"
  [access]="core memdata typemap access"
  [sqlite]="core memdata typemap access sqlite"
  [odbc]="core memdata typemap access sqlite odbc transport"
  [transport]="core memdata typemap access transport"
)
layers=" ${!allowed[*]} "

# The folder of a rooted include ("core" of "core/Rtl.h") and the name of an unrooted one;
# matched in the shell, as a sed per line would fork thousands of times.
rooted='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)/'
unrooted='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'

bad=0
for folder in "${!allowed[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS=: read -r file line text; do
    [[ $text =~ $rooted ]] || continue
    target=${BASH_REMATCH[1]}
    [[ $layers == *" $target "* ]] || continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "${file#"$root"/}:$line: $folder must not include $target/ (a folder above it)"
      bad=1
    fi
  done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/$folder" || true)
  while IFS=: read -r file line text; do
    [[ $text =~ $unrooted ]] || continue
    name=${BASH_REMATCH[1]}
    if [ -f "$(dirname "$file")/$name" ]; then
      echo "${file#"$root"/}:$line: include \"$folder/$name\", rooted at the repo"
      bad=1
    fi
  done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+"' "$root/$folder" || true)
done

if [ "$bad" -ne 0 ]; then
  echo "include check failed" >&2
  exit 1
fi
echo "includes: rooted and layered"
