#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Tests that need a session bus run under
# dbus-run-session; the scripts start it, since CI has neither a display nor a bus.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
install_missing_packages
configure_and_build -DPELLUX_TESTS=ON
cd "$BUILD_DIR"
dbus-run-session -- ctest --output-on-failure --timeout 300 -j "$(nproc)"
