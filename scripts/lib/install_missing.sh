# Sourced by the scripts that need Debian packages. install_missing WHO
# PACKAGE... installs the packages named (nothing when none is) from
# Debian's packages when run as root, or says what to install and exits 1.
# WHO names what needs them, for the message when the install fails.
install_missing() {
  local who=$1
  shift
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: $*" >&2
    if ! { apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }; then
      echo "Could not install $* from Debian's packages; $who needs them." >&2
      exit 1
    fi
  else
    echo "Missing: $*. Install them (Debian/Ubuntu: sudo apt-get install $*) and run again." >&2
    exit 1
  fi
}
