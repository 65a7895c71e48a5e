# Sourced by the checks that run the built programs among real mail
# software.

# needs_root WHO WHY: ends the check, saying so, unless it runs as root.
needs_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1 $2 and need root." >&2
    exit 1
  fi
}

# build_programs DIR [TARGET...]: a Release tree without the tests in DIR,
# warnings as errors, with the targets named (every program when none is);
# a failed build shows its errors and ends the check.
build_programs() {
  local dir=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  local log
  log=$(cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVELMOR_WERROR=ON 2>&1 &&
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" 2>&1) || {
    printf '%s\n' "$log" | grep -a -v -E '^\[ *[0-9]+%\] ' >&2
    echo "The programs do not build; the check cannot run." >&2
    exit 1
  }
}
