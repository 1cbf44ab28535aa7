#!/usr/bin/env bash
# Builds the tool and starts it in run/, a working directory that holds
# resource/ (a link to the project's resource folder). The tool reads its
# resources, and writes its pictures, relative to that working directory.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvik

if [ -z "${DISPLAY:-}" ]; then
  echo "tools/run.sh: no display (DISPLAY is not set); start it from a desktop session" >&2
  exit 1
fi

mkdir -p run
ln -sfn ../resource run/resource
cd run
exec ../"$build"/app/tarvik
