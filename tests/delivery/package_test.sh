#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` makes from BUILD: its name as the
# README gives it, its file list (the programs, their manual pages, nothing
# else), its control fields, and programs that run when unpacked.
#   tests/delivery/package_test.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/checks.sh"

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "package: cpack failed" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/tavelmor_1.2_$arch.deb
check "package: tavelmor_1.2_$arch.deb was made" [ -f "$deb" ]
[ -f "$deb" ] || {
  finish package
  exit 1
}

files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $6 }' | sort)
want_files=$(printf '%s\n' ./usr/bin/tavelmor ./usr/bin/tavelmor-filter ./usr/bin/tavelmor-folder ./usr/bin/tavelmor-show \
  ./usr/share/man/man1/tavelmor-filter.1.gz ./usr/share/man/man1/tavelmor-folder.1.gz \
  ./usr/share/man/man1/tavelmor-show.1.gz ./usr/share/man/man1/tavelmor.1.gz | sort)
check "package: exactly the programs and the manual pages" [ "$files" = "$want_files" ]
if [ "$files" != "$want_files" ]; then printf '%s\n' "$files" >&2; fi

field() { dpkg-deb -f "$deb" "$1"; }
check "package: name" [ "$(field Package)" = tavelmor ]
check "package: version" [ "$(field Version)" = 1.2 ]
check "package: architecture" [ "$(field Architecture)" = "$arch" ]
check "package: section" [ "$(field Section)" = mail ]
check "package: maintainer" [ "$(field Maintainer)" = "Tavelmor Authors <tavelmor@example.org>" ]
check "package: a summary and a long description" [ "$(field Description | wc -l)" -gt 1 ]
# the package depends on the run-time libraries the programs load: always
# the C library; the C++ library exactly when it is not linked in
check "package: depends on the C library" bash -c '[[ "$1" == *libc6* ]]' _ "$(field Depends)"
if objdump -p "$build"/tavelmor "$build"/tavelmor-filter "$build"/tavelmor-folder "$build"/tavelmor-show | grep -q 'NEEDED *libstdc++'; then
  check "package: depends on the C++ library" bash -c '[[ "$1" == *libstdc++6* ]]' _ "$(field Depends)"
else
  check "package: no C++ library dependency, as it is linked in" bash -c '[[ "$1" != *libstdc++6* ]]' _ "$(field Depends)"
fi
check "package: its dependencies are met here" dpkg --dry-run -i "$deb" >/dev/null

dpkg-deb -x "$deb" "$work/root"
message='Subject: x\nContent-Type: text/enriched\n\n<bold>Hello</bold>\n'
check "package: the unpacked filter writes what the built one writes" \
  cmp -s <(printf "$message" | "$work/root/usr/bin/tavelmor-filter") <(printf "$message" | "$build/tavelmor-filter")
printf "$message" >"$work/mail.eml"
check "package: the unpacked tavelmor converts a file" "$work/root/usr/bin/tavelmor" "$work/mail.eml"
check "package: the unpacked tavelmor-show renders a body" \
  cmp -s <(printf '<bold>Hi</bold>\n' | "$work/root/usr/bin/tavelmor-show" -ansi) <(printf '\033[1mHi\033[0m\n')
mkdir -p "$work/Maildir/cur" "$work/Maildir/new" "$work/Maildir/tmp"
printf "$message" >"$work/Maildir/cur/1.M1P1.host:2,S"
check "package: the unpacked tavelmor-folder converts a Maildir" "$work/root/usr/bin/tavelmor-folder" "$work/Maildir"
check "package: ... under the converted name" [ -f "$work/Maildir/cur/1.M1P1.host.tavelmor:2,S" ]
check "package: the programs are stripped" \
  bash -c '! file "$1"/usr/bin/* | grep -q "not stripped"' _ "$work/root"

finish package
