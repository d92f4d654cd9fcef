#!/usr/bin/env bash
# Starts the program.
set -euo pipefail
build=${1:-build}
exec "$build/quarvel31"
