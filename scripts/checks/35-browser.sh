#!/usr/bin/env bash
# Converted messages' HTML parts in a real browser: builds tavelmor and runs
# tests/browser/chromium_test.py, which loads each HTML part into headless
# Chromium with the charset its header declares and checks that a sender's
# script never runs. Installs Chromium and Python 3 from Debian's packages
# when they are missing and this runs as root; otherwise says what to
# install.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

missing=()
command -v chromium >/dev/null 2>&1 || missing+=(chromium)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
. scripts/lib/install_missing.sh
. scripts/lib/check_setup.sh
install_missing "the browser test" "${missing[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build_programs "$work/build" tavelmor
python3 tests/browser/chromium_test.py "$work/build/tavelmor"
