#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet on the machine: Debian packages
# (when running as root or with sudo) and a project-local Python virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(cmake pkg-config libre2-dev libabsl-dev libicu-dev libfmt-dev libgtest-dev libbenchmark-dev libedit-dev tmux)
# The fuzzers need clang 16: clang 14 cannot compile libstdc++'s <expected>.
if [[ "${LORVANE_WITH_FUZZ:-0}" == 1 ]]; then
  debian_packages+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for pkg in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# mypy checks the type stub in the tests.
python_packages=(pytest scikit-build-core mypy)
if [[ ! -x .venv/bin/python ]]; then
  echo "setup: creating .venv"
  python3 -m venv .venv
fi
if ! .venv/bin/python -c 'import pytest, scikit_build_core, mypy' 2>/dev/null; then
  echo "setup: installing Python packages: ${python_packages[*]}"
  .venv/bin/python -m pip install -q --disable-pip-version-check "${python_packages[@]}"
fi
