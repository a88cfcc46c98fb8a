#!/usr/bin/env bash
# Installs the Debian packages that the build needs; with the argument `test`
# also those that only the tests and the benchmarks need (Octave for the
# plug-ins in a real MATLAB-compatible host, the Python readers).
# Idempotent: does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build make
  libfftw3-dev libsleef-dev
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-numpy python3-scipy python3-vtk9
  octave liboctave-dev
)

if [ "${1:-}" = "test" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
