#!/usr/bin/env bash
# Installs what the build and the tests need, each package only when it is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst python3-pyodbc libdbd-odbc-perl libsqliteodbc
  npm openssl libssl-dev python3 python3-pycryptodome python3-cryptography python3-bcrypt
  sqlite3 libsqlite3-0 tzdata valgrind locales
  tinyproxy dante-server microsocks lighttpd lighttpd-mod-openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # npm may come with a Node.js installation of its own.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Locales a host process may run under, for the encoding, date and host-locale tests.
ensure_locales() {
  local wanted=(de_DE ru_RU ja_JP) missing=() l
  for l in "${wanted[@]}"; do
    locale -a 2>/dev/null | grep -qix "$l.utf8" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: generating the locales ${missing[*]} (UTF-8)"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for l in "${missing[@]}"; do
    "${sudo_cmd[@]}" localedef -i "$l" -c -f UTF-8 "$l.UTF-8"
  done
}
ensure_locales
