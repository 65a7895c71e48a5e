#!/usr/bin/env bash
# What `cmake --install` put under PREFIX: the programs in bin/, their
# manual pages in share/man/man1/ and nothing else; then the README's
# uninstall command removes every installed file again.
#   tests/delivery/install_test.sh BUILD PREFIX
set -uo pipefail
build=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

. "$(dirname "$0")/checks.sh"

installed_files() { (cd "$prefix" && find . -type f | sort); }
want_files=$(printf '%s\n' ./bin/tavelmor ./bin/tavelmor-filter ./bin/tavelmor-folder ./bin/tavelmor-show \
  ./share/man/man1/tavelmor-filter.1.gz ./share/man/man1/tavelmor-folder.1.gz \
  ./share/man/man1/tavelmor-show.1.gz ./share/man/man1/tavelmor.1.gz | sort)
check "install: exactly the programs and the manual pages" [ "$(installed_files)" = "$want_files" ]
for program in tavelmor tavelmor-filter tavelmor-folder tavelmor-show; do
  check "install: $program is executable" [ -x "$prefix/bin/$program" ]
  check "install: the manual page of $program is the source, compressed" \
    cmp -s <(gzip -dc "$prefix/share/man/man1/$program.1.gz") "$root/man/$program.1"
done
check "install: man finds the pages" bash -c 'MANPATH="$1/share/man" man -w tavelmor-filter >/dev/null' _ "$prefix"

# The README's uninstall, from the directory that holds the build directory.
# Only while the manifest names nothing outside PREFIX: cpack, for one,
# rewrites it with the package's /usr paths.
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt")
check "uninstall: the manifest names only installed files" [ -z "$outside" ]
if [ -z "$outside" ]; then
  (cd "$(dirname "$build")" && xargs rm -f <"$build/install_manifest.txt")
  check "uninstall: no installed file is left" [ -z "$(installed_files)" ]
fi

finish install
