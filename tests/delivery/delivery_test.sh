#!/usr/bin/env bash
# Real deliveries with the README's recipes (tests/delivery/recipes/) and the
# installed programs: procmail and maildrop pass text/enriched and
# text/richtext mail through
# tavelmor-filter into an mbox, and tavelmor-folder converts a stored
# Maildir. Every delivered or rewritten message is compared byte for byte
# with what tavelmor makes of the message on its own (or with the message
# itself, where the rules leave it alone), and delivered mail is read by
# Python's email package.
#   tests/delivery/delivery_test.sh PREFIX    (the programs are in PREFIX/bin)
# procmail and maildrop must be installed; scripts/checks/40-delivery.sh
# installs them.
set -uo pipefail

prefix=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
recipes=$here/recipes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in procmail maildrop; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "delivery tests: $program is not installed" >&2
    exit 1
  fi
done

. "$(dirname "$0")/checks.sh"
# check_same NAME WANT GOT: the two files hold the same bytes.
check_same() {
  if cmp -s "$2" "$3"; then
    pass
  else
    fail "$1"
    diff <(cat -A "$2") <(cat -A "$3") | head -20 >&2
  fi
}

# The test messages. Each ends with an empty line, as mbox messages do:
# procmail adds one to a message that lacks it before handing it on.
mkdir -p "$work/in"
printf 'From alice@example.org Mon Jan  5 10:00:00 2026\nSubject: Greetings\nContent-Type: text/enriched; charset=us-ascii\n\n<bold>Hello</bold>, <italic>enriched</italic> world.\n<<not a tag>\n\n' \
  >"$work/in/envelope"
printf 'Subject: Greetings\nMIME-Version: 1.0\nContent-Type: text/enriched; charset=us-ascii\n\n<bold>Hello</bold>,\n\n<excerpt>quoted</excerpt>\n\n' \
  >"$work/in/enriched"
printf 'Subject: richtext\nMIME-Version: 1.0\nContent-Type: text/richtext\n\n<bold>Old</bold> mail<nl><nl>\nfrom <italic>1993</italic><lt>\n\n' \
  >"$work/in/richtext"
printf 'Subject: lower case\ncontent-type: TEXT/ENRICHED\n\n<underline>x</underline> <color><param>red</param>y</color>\n\n' \
  >"$work/in/lower_case"
printf 'Subject: crlf\r\nContent-Type: text/enriched\r\n\r\n<bold>x</bold>\r\n\r\n' \
  >"$work/in/crlf"
# the condition looks at the header only
printf 'Subject: plain\nContent-Type: text/plain\n\nContent-Type: text/enriched\n<bold>not enriched</bold>\n\n' \
  >"$work/in/plain"
printf 'Subject: no type\n\n<bold>no Content-Type field</bold>\n\n' \
  >"$work/in/no_type"
printf 'Subject: tab\nContent-Type:\ttext/enriched\n\n<bold>tab</bold>\n\n' \
  >"$work/in/tab"
# a MIME message whose part is enriched: the part is converted in its place
printf 'MIME-Version: 1.0\nSubject: mixed\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n<bold>hi</bold>\n--XX--\n\n' \
  >"$work/in/mime_mixed"
# the same part in a signed multipart: left alone, or the signature breaks
printf 'MIME-Version: 1.0\nSubject: signed\nContent-Type: multipart/signed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n<bold>hi</bold>\n--XX\nContent-Type: application/pgp-signature\n\nsig\n--XX--\n\n' \
  >"$work/in/mime_signed"
# mail that was converted on its way before, delivered again
{ "$prefix/bin/tavelmor-filter" <"$work/in/enriched" && printf '\n'; } >"$work/in/converted_before"
printf 'MIME-Version: 1.0\nSubject: qp\nContent-Type: text/enriched; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n<bold>Gr=FC=DFe</bold>, enc=\noder =3D x  \n\n' \
  >"$work/in/quoted_printable"
printf 'MIME-Version: 1.0\nSubject: b64\nContent-Type: text/enriched; charset=us-ascii\nContent-Transfer-Encoding: base64\n\nPGl0YWxpYz5IZWxsbzwv\naXRhbGljPg0KPGJvbGQ+\nYmFzZTY0PC9ib2xkPiB3\nb3JsZA0KDQo=\n\n' \
  >"$work/in/base64"

# Left alone by the rules: delivered byte for byte as they came.
unchanged_type() {
  case $1 in
    plain | no_type) echo text/plain ;;
    mime_signed) echo multipart/signed ;;
    converted_before) echo multipart/alternative ;;
    *) return 1 ;;
  esac
}
# What the plain part of a converted message holds, decoded by Python.
plain_text() {
  case $1 in
    quoted_printable) echo 'GRüßE, encoder = x' ;;
    base64) echo 'HELLO BASE64 world' ;;
    tab) echo TAB ;;
    richtext) echo 'OLD mail' ;;
    crlf) echo X ;;
    lower_case) echo 'X y' ;;
    mime_mixed) echo HI ;;
    *) echo HELLO ;;
  esac
}
# Converted inside a MIME tree: the message's own content type.
nested_type() {
  case $1 in
    mime_mixed) echo multipart/mixed ;;
    *) return 1 ;;
  esac
}
# check_read NAME FILE: Python's email reads the delivered message as the
# rules say, without defects.
check_read() {
  local type
  if type=$(unchanged_type "$1"); then
    check "$2: Python reads it unchanged" python3 "$here/read_delivered.py" "$3" unchanged "$type"
  elif type=$(nested_type "$1"); then
    check "$2: Python reads a converted part in it" python3 "$here/read_delivered.py" "$3" nested "$type" \
      "$(plain_text "$1")"
  else
    check "$2: Python reads it converted" python3 "$here/read_delivered.py" "$3" converted "$(plain_text "$1")"
  fi
}

# converted MESSAGE: what tavelmor makes of the message in place, with bare
# line feeds (the messages hold no CR of their own but at line ends); an
# mbox envelope line stays in front, unconverted.
converted() {
  local copy=$work/copy.eml
  if [ "$(head -c 5 "$1")" = "From " ]; then
    head -n 1 "$1"
    tail -n +2 "$1" >"$copy"
  else
    cp "$1" "$copy"
  fi
  "$prefix/bin/tavelmor" "$copy" || return 1
  tr -d '\r' <"$copy"
}

# ---- procmail: ~/.procmailrc with the README recipe, then an mbox delivery
mbox=$work/mbox
procmailrc=$work/procmailrc
{
  printf 'PATH=%s/bin:/usr/bin:/bin\nMAILDIR=%s\nLOGFILE=%s/procmail.log\n' "$prefix" "$work" "$work"
  cat "$recipes/procmailrc"
  printf ':0:\n%s\n' "$mbox"
} >"$procmailrc"

for name in envelope enriched richtext lower_case tab plain no_type mime_mixed mime_signed converted_before \
  quoted_printable base64; do
  message=$work/in/$name
  rm -f "$mbox" "$work/procmail.log"
  if ! procmail -m "$procmailrc" <"$message"; then
    fail "procmail $name: delivery failed"
    continue
  fi
  if unchanged_type "$name" >/dev/null; then
    cp "$message" "$work/want"
  elif nested_type "$name" >/dev/null; then
    # it ends as it came, with an empty line
    converted "$message" >"$work/want"
  else
    # procmail ends the stored message with an empty line
    { converted "$message" && printf '\n'; } >"$work/want"
  fi
  check_same "procmail $name: the mbox holds the message as the rules say" "$work/want" "$mbox"
  check_read "$name" "procmail $name" "$mbox"
  check "procmail $name: no trouble logged" \
    bash -c '! grep -q "^procmail:" "$1"' _ "$work/procmail.log"
done

# ---- maildrop: ~/.mailfilter with the README recipe, then an mbox delivery.
# maildrop writes its own envelope line (with the time of delivery) first
# and ends the message with an empty line.
mailfilter=$work/mailfilter
{
  printf 'PATH="%s/bin:/usr/bin:/bin"\n' "$prefix"
  cat "$recipes/mailfilter"
  printf 'to "%s"\n' "$mbox"
} >"$mailfilter"
chmod 600 "$mailfilter"

for name in enriched richtext lower_case crlf tab plain no_type mime_mixed mime_signed converted_before \
  quoted_printable base64; do
  message=$work/in/$name
  rm -f "$mbox"
  if ! maildrop "$mailfilter" <"$message"; then
    fail "maildrop $name: delivery failed"
    continue
  fi
  if unchanged_type "$name" >/dev/null; then
    cp "$message" "$work/want"
  else
    converted "$message" >"$work/want"
  fi
  printf '\n' >>"$work/want"
  check "maildrop $name: an envelope line first" bash -c 'head -n 1 "$1" | grep -q "^From "' _ "$mbox"
  tail -n +2 "$mbox" >"$work/got"
  check_same "maildrop $name: the mbox holds the message as the rules say" "$work/want" "$work/got"
  check_read "$name" "maildrop $name" "$mbox"
done

# ---- what the README says of maildrop's header patterns: in a MIME message
# they match the headers of its parts too, ":h" or not, so a condition on
# the Content-Type would pick mail that is not enriched itself
for flags in "" ":h"; do
  sieve=$work/sieve
  printf 'if (/^Content-Type: *text\\/enriched/%s)\n{\n  to "%s"\n}\nto "%s"\n' \
    "$flags" "$work/matched" "$work/unmatched" >"$sieve"
  chmod 600 "$sieve"
  for name in mime_mixed converted_before plain; do
    rm -f "$work/matched" "$work/unmatched"
    maildrop "$sieve" <"$work/in/$name"
    case $name in
      plain) want=unmatched ;;
      *) want=matched ;;
    esac
    check "maildrop pattern$flags on $name: $want" test -s "$work/$want"
  done
done

# ---- a stored Maildir, converted by the README's tavelmor-folder line
home=$work/home
maildir=$home/Maildir
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp" "$maildir/.Sent/cur" "$maildir/.Sent/new" "$maildir/.Sent/tmp"
cp "$work/in/crlf" "$maildir/cur/1700000001.1.host:2,S"
cp "$work/in/lower_case" "$maildir/new/1700000002.2.host"
cp "$work/in/enriched" "$maildir/.Sent/cur/1700000003.3.host:2,S"
cp "$work/in/plain" "$maildir/cur/1700000004.4.host:2,S"
cp "$work/in/no_type" "$maildir/cur/1700000005.5.host:2,"
cp "$work/in/enriched" "$maildir/tmp/1700000006.6.host"
# converted before, outside the Maildir (in one, tavelmor gives it a new name)
cp "$work/in/enriched" "$work/converted_7"
"$prefix/bin/tavelmor" "$work/converted_7"
cp "$work/converted_7" "$maildir/cur/1700000007.7.host:2,S"
cp "$work/in/richtext" "$maildir/cur/1700000008.8.host:2,RS"
cp -a "$maildir" "$work/before"

run_folder() {
  (cd "$work" && HOME=$home PATH="$prefix/bin:$PATH" bash "$recipes/maildir-folder.sh")
}
check "maildir: the tavelmor-folder line runs" run_folder
# each converted message keeps its line ends: tavelmor's own output (CR LF)
# for the CR LF message, that without its CRs for the others
for pair in cur/1700000001.1.host:2,S=cur/1700000001.1.host.tavelmor:2,S \
  new/1700000002.2.host=new/1700000002.2.host.tavelmor \
  .Sent/cur/1700000003.3.host:2,S=.Sent/cur/1700000003.3.host.tavelmor:2,S \
  cur/1700000008.8.host:2,RS=cur/1700000008.8.host.tavelmor:2,RS; do
  old=${pair%%=*}
  new=${pair#*=}
  cp "$work/before/$old" "$work/want"
  "$prefix/bin/tavelmor" "$work/want"
  if ! grep -q $'\r' "$work/before/$old"; then tr -d '\r' <"$work/want" >"$work/want.lf" && mv "$work/want.lf" "$work/want"; fi
  check_same "maildir $old: converted as $new" "$work/want" "$maildir/$new"
  check "maildir $old: the old name is gone" [ ! -e "$maildir/$old" ]
  check "maildir $old: the modification time is kept" [ "$(stat -c %Y "$work/before/$old")" = "$(stat -c %Y "$maildir/$new")" ]
done
for file in cur/1700000004.4.host:2,S cur/1700000005.5.host:2, tmp/1700000006.6.host cur/1700000007.7.host:2,S; do
  check_same "maildir $file: left alone" "$work/before/$file" "$maildir/$file"
done
cp -a "$maildir" "$work/after"
check "maildir: the tavelmor-folder line runs again" run_folder
check "maildir: a second run changes nothing" diff -r "$work/after" "$maildir"
check "maildir: no temporary file is left" \
  bash -c '[ -z "$(find "$1/tmp" "$1/.Sent/tmp" -type f ! -name 1700000006.6.host)" ]' _ "$maildir"

finish delivery
