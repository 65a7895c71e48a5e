#!/usr/bin/env bash
# Today's delivery and sync paths with real servers: Dovecot's LMTP with
# the README's Sieve recipe runs tavelmor-filter on delivery, and isync's
# mbsync takes mail from an IMAP server, tavelmor-folder converts it and
# mbsync puts it back, also from a Dovecot whose INBOX is an mbox (which
# tavelmor-folder leaves alone while the server indexes it). Each test starts a Dovecot of its own on 127.0.0.1
# at free ports (configuration and mail under a temporary directory).
# Builds its own Release tree; installs Dovecot's IMAP and LMTP servers,
# Pigeonhole Sieve, isync and Python 3 from Debian's packages when they
# are missing and this runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

missing=()
command -v dovecot >/dev/null 2>&1 && command -v doveadm >/dev/null 2>&1 &&
  [ -x /usr/lib/dovecot/imap ] || missing+=(dovecot-imapd)
[ -x /usr/lib/dovecot/lmtp ] || missing+=(dovecot-lmtpd)
command -v sievec >/dev/null 2>&1 &&
  [ -e /usr/lib/dovecot/modules/sieve/lib90_sieve_extprograms_plugin.so ] || missing+=(dovecot-sieve)
command -v mbsync >/dev/null 2>&1 || missing+=(isync)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
. scripts/lib/install_missing.sh
. scripts/lib/check_setup.sh
install_missing "the server checks" "${missing[@]}"
needs_root "The server checks" "run Dovecot for a mail user of its own"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
build_programs "$build" tavelmor-filter tavelmor-folder

status=0
python3 tests/servers/lmtp_sieve_test.py "$build/tavelmor-filter" || status=1
python3 tests/servers/mbsync_test.py "$build/tavelmor-folder" "$build/tavelmor-filter" || status=1
python3 tests/servers/mbox_server_test.py "$build/tavelmor-folder" "$build/tavelmor-filter" || status=1
exit "$status"
