#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application from the build tree.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
install_missing_packages
configure_and_build -DPELLUX_TESTS=OFF
exec "$BUILD_DIR/bin/Pellux" "$@"
