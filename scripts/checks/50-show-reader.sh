#!/usr/bin/env bash
# tavelmor-show under a real mail reader: builds it and runs
# tests/show/neomutt_test.sh, which shows an enriched message in neomutt
# (inside tmux) through a mailcap entry. Installs neomutt and tmux from
# Debian's packages when they are missing and this runs as root; otherwise
# says what to install.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

missing=()
command -v neomutt >/dev/null 2>&1 || missing+=(neomutt)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}" >&2
    if ! { apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
      echo "Could not install ${missing[*]} from Debian's packages; the reader test needs them." >&2
      exit 1
    fi
  else
    echo "Missing: ${missing[*]}. Install them (Debian/Ubuntu: sudo apt-get install ${missing[*]}) and run again." >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVELMOR_WERROR=ON >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target tavelmor-show >/dev/null
bash tests/show/neomutt_test.sh "$work/build/tavelmor-show"
