#!/usr/bin/env bash
# tavelmor-folder against the real programs around a mail folder: Dovecot
# indexes a Maildir before and after a run (and after tavelmor converts one
# of its messages), Python's mailbox and email read the converted folders,
# procmail delivers into an mbox during a run, writers that take fcntl,
# flock or dot locks append during a run, and runs killed at random moments
# lose no message (procmail delivering before the next run); its manual
# page renders without a groff warning. Builds its own Release tree;
# installs Dovecot (dovecot-imapd), procmail and Python 3 from Debian's
# packages when they are missing and this runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

missing=()
command -v dovecot >/dev/null 2>&1 && command -v doveadm >/dev/null 2>&1 || missing+=(dovecot-imapd)
command -v procmail >/dev/null 2>&1 || missing+=(procmail)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
. scripts/lib/install_missing.sh
. scripts/lib/check_setup.sh
install_missing "the folder checks" "${missing[@]}"
needs_root "The folder checks" "run Dovecot for a mail user of its own"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
build_programs "$build" tavelmor-folder tavelmor-filter tavelmor

status=0
# groff reports warnings on standard error but still exits 0
warnings=$(groff -man -ww -z man/tavelmor-folder.1 2>&1) || status=1
if [ -n "$warnings" ]; then
  echo "FAIL: man/tavelmor-folder.1: groff warns:" >&2
  printf '%s\n' "$warnings" >&2
  status=1
fi
python3 tests/folder/dovecot_test.py "$build/tavelmor-folder" "$build/tavelmor-filter" "$build/tavelmor" || status=1
python3 tests/folder/python_mailbox_test.py "$build/tavelmor-folder" || status=1
python3 tests/folder/procmail_parallel_test.py "$build/tavelmor-folder" || status=1
python3 tests/folder/mbox_writers_test.py "$build/tavelmor-folder" || status=1
python3 tests/folder/kill_test.py "$build/tavelmor-folder" 8 || status=1

# the workers, the progress line and the shared tally under ThreadSanitizer:
# a Maildir with a subfolder and an mbox in one run, at a pseudo-terminal
tsan=$work/build-tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTAVELMOR_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan" -j"$(nproc)" --target tavelmor-folder >/dev/null
mail=$work/tsan-mail
mkdir -p "$mail/Maildir/cur" "$mail/Maildir/new" "$mail/Maildir/tmp" "$mail/Maildir/.Sub/cur" "$mail/Maildir/.Sub/new" "$mail/Maildir/.Sub/tmp"
for i in $(seq 1 300); do
  case $((i % 3)) in
    0) type=text/enriched ;;
    1) type=text/plain ;;
    *) type="multipart/mixed; boundary=X" ;;
  esac
  message=$(printf 'Subject: %d\nContent-Type: %s\n\n<bold>body</bold> %d\n' "$i" "$type" "$i")
  printf '%s\n' "$message" >"$mail/Maildir/cur/$i.M1P1.host:2,S"
  printf '%s\n' "$message" >"$mail/Maildir/.Sub/new/$i.M2P2.host"
  printf 'From a@example.org Mon Jan  5 10:00:00 2026\n%s\n\n' "$message" >>"$mail/mbox"
done
cp -a "$mail" "$mail.plain"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1}
if script -qec "$tsan/tavelmor-folder -j 8 $mail/Maildir $mail/mbox" /dev/null >"$work/tsan.log" 2>&1 &&
  "$build/tavelmor-folder" -j 8 "$mail.plain/Maildir" "$mail.plain/mbox" 2>/dev/null &&
  diff -r "$mail" "$mail.plain" >/dev/null && ! grep -q "ThreadSanitizer" "$work/tsan.log"; then
  echo "folder: clean under ThreadSanitizer, the same result as the Release build"
else
  echo "FAIL: tavelmor-folder under ThreadSanitizer" >&2
  tail -40 "$work/tsan.log" >&2
  status=1
fi
exit "$status"
