#!/usr/bin/env bash
# Delivery and packaging: builds Tavelmor and installs it into a temporary
# prefix, delivers mail through the installed tavelmor-filter with procmail
# and maildrop (and converts a Maildir with tavelmor), checks the installed
# files and the uninstall, builds the Debian package and checks it, and
# renders both manual pages with every groff warning on.
# Installs procmail, maildrop and the packaging tools from Debian's packages
# when they are missing and this runs as root; otherwise says what to install.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

missing=()
command -v procmail >/dev/null 2>&1 || missing+=(procmail)
command -v maildrop >/dev/null 2>&1 || missing+=(maildrop)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v man >/dev/null 2>&1 || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v file >/dev/null 2>&1 || missing+=(file)
command -v gzip >/dev/null 2>&1 || missing+=(gzip)
. scripts/lib/install_missing.sh
. scripts/lib/check_setup.sh
install_missing "the delivery tests" "${missing[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix
build_programs "$build"
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
bash tests/delivery/readme_recipes_test.sh "$root" || status=1
bash tests/delivery/delivery_test.sh "$prefix" || status=1
# before cpack runs in the same build directory: it rewrites the install
# manifest that the uninstall reads
bash tests/delivery/install_test.sh "$build" "$prefix" || status=1
bash tests/delivery/package_test.sh "$build" || status=1

# groff reports warnings on standard error but still exits 0
man_failed=0
for page in man/tavelmor.1 man/tavelmor-filter.1 man/tavelmor-show.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || man_failed=1
  if [ -n "$warnings" ]; then
    echo "FAIL: $page: groff warns:" >&2
    printf '%s\n' "$warnings" >&2
    man_failed=1
  fi
done
[ "$man_failed" -eq 0 ] && echo "manual pages: render without warnings" || status=1

exit "$status"
