#!/usr/bin/env bash
# Installs what `make bench` needs beyond the build (gnuplot for the plot, GNU time for peak
# memory), only when missing. Never part of `make test`.
set -euo pipefail
pkgs=(gnuplot-nox time)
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
