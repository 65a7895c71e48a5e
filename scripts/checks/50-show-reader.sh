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
. scripts/lib/install_missing.sh
. scripts/lib/check_setup.sh
install_missing "the reader test" "${missing[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build_programs "$work/build" tavelmor-show tavelmor-filter
bash tests/show/neomutt_test.sh "$work/build/tavelmor-show"
