#!/usr/bin/env bash
# Installs what `make bench` needs beyond the build (gnuplot for the plot, GNU time for peak
# memory), only when missing. Never part of `make test`.
exec "$(dirname "$0")/install_deps.sh" gnuplot-nox time
