#!/usr/bin/env bash
# Starts Zelvoro from its portable folder, or explains how when there is no screen.
set -euo pipefail
dist_dir=${1:?portable folder}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
No display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so Zelvoro's window cannot open.
To run it without a screen, under a virtual X server:
    xvfb-run -a $dist_dir/zelvoro
or start an X server yourself (Xvfb :1 &) and run: DISPLAY=:1 $dist_dir/zelvoro
MSG
  exit 1
fi
exec "$dist_dir/zelvoro"
