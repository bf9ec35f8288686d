#!/usr/bin/env bash
# Builds the application and runs it. Until the window lands this starts the demo service.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build
exec ./build/tests/integration/demo_service
