#!/usr/bin/env bash
# The one-minute soak that `make test` runs (`make soak` runs ten minutes).
# Skips (77) without root, which the private network namespace needs.
set -euo pipefail
BUILD=${1:?build directory}
SRC=${2:-.}
SOAK_SECONDS=${SOAK_SECONDS:-60} exec bash "$SRC/scripts/soak.sh" "$BUILD" "$SRC"
