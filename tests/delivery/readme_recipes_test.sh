#!/usr/bin/env bash
# The recipes that the delivery tests run (tests/delivery/recipes/) must stand
# in README.md exactly as they are, each as a code block of its own, so the
# README shows what is tested.
#   tests/delivery/readme_recipes_test.sh [REPOSITORY]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
readme="$(cat "$root/README.md")"$'\n\n'
shopt -s nullglob
recipes=("$root"/tests/delivery/recipes/*)
if [ ${#recipes[@]} -eq 0 ]; then
  echo "FAIL: no recipes in tests/delivery/recipes/" >&2
  exit 1
fi
passed=0
failed=0
for recipe in "${recipes[@]}"; do
  # a code block: the lines indented by four blanks (an empty line stays
  # empty), an empty line around it
  block=$(sed 's/^./    &/' "$recipe")
  if [[ "$readme" == *$'\n\n'"$block"$'\n\n'* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: README.md lacks the recipe ${recipe#"$root"/} as a code block:" >&2
    printf '%s\n' "$block" >&2
  fi
done
echo "recipes: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
