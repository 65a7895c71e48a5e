#!/usr/bin/env bash
# Makes sure the build needs are present: a C++20 compiler, CMake,
# GoogleTest, (for the reader tests) Python 3 and (for the access tests)
# setfacl. Installs what is missing
# from Debian's packages when run as root; otherwise says what to install.
set -euo pipefail

need_test_deps=${1:-tests}
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
if [ "$need_test_deps" = tests ]; then
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  # the reader tests parse converted messages with Python's email package
  command -v python3 >/dev/null 2>&1 || missing+=(python3)
  # the access tests set ACLs with the real setfacl and read them with getfacl
  command -v setfacl >/dev/null 2>&1 || missing+=(acl)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing: ${missing[*]}. Install them (Debian/Ubuntu: sudo apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi
