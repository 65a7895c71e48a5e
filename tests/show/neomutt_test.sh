#!/usr/bin/env bash
# tavelmor-show -ansi under a real mail reader: neomutt, inside tmux, opens
# an mbox that holds a text/enriched message and shows it through its
# mailcap entry (auto_view), and the captured pane must show the words with
# their attributes and no raw tag. The same rendering printed straight into
# a tmux pane, as a pager passes it on, must show italic and the 24-bit
# colour too. Everything lives under a temporary directory with its own
# HOME, muttrc and mailcap; tmux runs on a socket of its own. Last, a
# converted message without a mailcap entry: neomutt's own renderer and
# alternative_order, as the README's "Mail readers" section describes them.
#   tests/show/neomutt_test.sh TAVELMOR_SHOW (tavelmor-filter beside it)
set -uo pipefail
show=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
. "$(dirname "$0")/../delivery/checks.sh"
for program in neomutt tmux; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "neomutt test: $program is missing (scripts/checks/50-show-reader.sh installs it)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
socket=tavelmor-show-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/mbox" <<'MBOX'
From ada@example.org Thu Dec 17 04:00:00 2026
From: Ada <ada@example.org>
To: Team <team@example.org>
Subject: Enriched for the reader
Date: Thu, 17 Dec 2026 04:00:00 +0000
MIME-Version: 1.0
Content-Type: text/enriched; charset=us-ascii

<bold>Boldword</bold> then <underline>Underword</underline> then
<italic>Italicword</italic> and <color><param>red</param>Redword</color>
and 1 << 2.

<excerpt>Quotedline</excerpt>
MBOX
printf 'text/enriched; %s -ansi -charset '"'"'%%{charset}'"'"' %%s; copiousoutput\n' "$show" >"$work/mailcap"
# the colour objects make this neomutt show SGR bold and underline that come
# without a colour
cat >"$work/muttrc" <<MUTTRC
set mailcap_path="$work/mailcap"
auto_view text/enriched
set allow_ansi=yes
set folder="$work"
set spoolfile="$work/mbox"
set header_cache=""
set message_cachedir=""
set pager_index_lines=0
set move=no
set mark_old=no
set help=no
set wait_key=no
color bold bold default default
color underline underline default default
MUTTRC

# wait_for PATTERN: the pane shows PATTERN within ten seconds
wait_for() {
  for _ in $(seq 100); do
    tmux -L "$socket" capture-pane -p 2>/dev/null | grep -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

# the message is opened by a command pushed at start-up, not by a key that
# could arrive before neomutt reads keys
tmux -L "$socket" -f /dev/null new-session -d -x 250 -y 30 \
  "HOME='$work/home' TERM=tmux-256color neomutt -n -F '$work/muttrc' -f '$work/mbox' -e 'push <display-message>'"
check "neomutt: the message is shown through the mailcap entry" wait_for "Autoview using $show -ansi"
pane=$(tmux -L "$socket" capture-pane -p -e)
esc=$'\e'
# the body's lines, ESC written as \e
printf '%s\n' "$pane" | sed -n '/Autoview using/,$p' | sed '1d' | sed "s/$esc/\\\\e/g" >"$work/pane.txt"
# sgr_before P WORD FILE: an SGR sequence that holds the parameter P, maybe
# more SGR, then the word
sgr_before() { grep -qE "\\\\e\[([0-9]+;)*$1(;[0-9]+)*m(\\\\e\[[0-9;]*m)*$2" "$3"; }
check "neomutt: the bold word is bold" sgr_before 1 Boldword "$work/pane.txt"
check "neomutt: the underlined word is underlined" sgr_before 4 Underword "$work/pane.txt"
check "neomutt: the words between are plain" grep -qE "Boldword(\\\\e\[[0-9;]*m)* then" "$work/pane.txt"
check "neomutt: italic and coloured words are there" grep -q "Italicword.* and .*Redword" "$work/pane.txt"
check "neomutt: \"<<\" shows as \"<\"" grep -q "and 1 < 2\." "$work/pane.txt"
check "neomutt: the excerpt is quoted" grep -q "^> Quotedline" "$work/pane.txt"
check "neomutt: no raw tag" bash -c '! grep -qiE "<(/?[a-z]+)>|<<|param" "$1"' _ "$work/pane.txt"
check "neomutt: no escape shown as text" bash -c '! grep -qF "^[" "$1"' _ "$work/pane.txt"
if [ "$failed" -gt 0 ]; then
  echo "the captured pane, ESC as \\e:" >&2
  cat "$work/pane.txt" >&2
fi
tmux -L "$socket" kill-server 2>/dev/null

# The rendering printed into a pane as it stands, as a pager passes it on.
sed '1,/^$/d' "$work/mbox" >"$work/body.txt"
tmux -L "$socket" -f /dev/null new-session -d -x 250 -y 30 \
  "'$show' -ansi '$work/body.txt'; echo END-OF-OUTPUT; sleep 60"
check "terminal: the rendering is printed" wait_for END-OF-OUTPUT
tmux -L "$socket" capture-pane -p -e | sed "s/$esc/\\\\e/g" >"$work/terminal.txt"
check "terminal: bold" sgr_before 1 Boldword "$work/terminal.txt"
check "terminal: italic" grep -qE "\\\\e\[([0-9]+;)*3(;[0-9]+)*mItalicword" "$work/terminal.txt"
check "terminal: the 24-bit colour" grep -qE "\\\\e\[([0-9]+;)*38[;:]2[;:]+255[;:]0[;:]0(;[0-9]+)*mRedword" "$work/terminal.txt"
check "terminal: no attribute left after the last line" grep -qE "^END-OF-OUTPUT" "$work/terminal.txt"
if [ "$failed" -gt 0 ]; then cat "$work/terminal.txt" >&2; fi

# A converted message, as tavelmor-filter delivers it, without a mailcap
# entry: neomutt renders text/enriched itself and shows the last
# alternative, the original part; with "alternative_order text/plain
# text/html" it shows the text/plain part (emphasis in capitals). What the
# README's "Mail readers" section says.
filter=$(dirname "$show")/tavelmor-filter
{ head -1 "$work/mbox"; sed '1d' "$work/mbox" | "$filter"; echo; } >"$work/converted.mbox"
: >"$work/empty-mailcap"
# shown_with EXTRA-MUTTRC-LINE: the converted message's pane, as text
shown_with() {
  sed -e "s|^set mailcap_path=.*|set mailcap_path=\"$work/empty-mailcap\"|" -e '/^auto_view/d' "$work/muttrc" >"$work/muttrc2"
  printf '%s\n' "$1" >>"$work/muttrc2"
  tmux -L "$socket" -f /dev/null new-session -d -x 250 -y 30 \
    "HOME='$work/home' TERM=tmux-256color neomutt -n -F '$work/muttrc2' -f '$work/converted.mbox' -e 'push <display-message>'"
  wait_for "Quotedline" >/dev/null
  tmux -L "$socket" capture-pane -p
  tmux -L "$socket" kill-server 2>/dev/null
}
shown_with "" >"$work/own.txt"
check "neomutt: without alternative_order the original part is shown, by neomutt's own renderer" \
  bash -c 'grep -q "^> Quotedline" "$1" && grep -q "Boldword then" "$1" && ! grep -q BOLDWORD "$1"' _ "$work/own.txt"
shown_with "alternative_order text/plain text/html" >"$work/ordered.txt"
check "neomutt: with alternative_order text/plain first the text/plain part is shown" \
  bash -c 'grep -q "BOLDWORD then" "$1" && grep -q "\"\.\.\.Quotedline\.\.\.\"" "$1"' _ "$work/ordered.txt"
if [ "$failed" -gt 0 ]; then cat "$work/own.txt" "$work/ordered.txt" >&2; fi

finish neomutt
