#!/usr/bin/env bash
# Installs what is missing, builds Vistagon (Release) and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-dependencies >&2

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/vistagon-ccache}
# Build output goes to standard error: with --mcp, standard output belongs to the MCP session.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTAGON_TESTS=OFF -DVISTAGON_BENCH=OFF >&2
cmake --build build/release -j "$(nproc)" --target Vistagon >&2
exec build/release/bin/Vistagon "$@"
