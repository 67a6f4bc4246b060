#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
install_missing_packages
configure_and_build -DPELLUX_TESTS=OFF
if [ -x "$BUILD_DIR/bin/Pellux" ]; then
    exec "$BUILD_DIR/bin/Pellux" "$@"
fi
echo "Everything that exists so far is built in $BUILD_DIR, but the application (Pellux) is not built yet: its window does not exist yet."
