#!/usr/bin/env bash
# Installs Debian packages, only those that are missing: the given ones, or by default what the
# build needs.
set -euo pipefail
pkgs=(cmake g++ make libfmt-dev libcli11-dev libgtest-dev libbenchmark-dev clang-format pkg-config
  pybind11-dev python3-dev python3-numpy python3-pytest)
(($# > 0)) && pkgs=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
