#!/usr/bin/env bash
set -euo pipefail
build=${1:-build}
echo "demo: nothing to show yet"
