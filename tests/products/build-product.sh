#!/bin/sh
# Configures and builds one more installer from this source tree: build-product.sh <cmake> <source> <folder>
# <parallel jobs> [-D<variable>=<value> ...]. Its log is kept beside the folder and shown when a step fails.
set -u
cmake=$1 source=$2 folder=$3 jobs=$4
shift 4
log="$folder.log"
mkdir -p "$(dirname "$folder")"
if ! "$cmake" -S "$source" -B "$folder" "$@" >"$log" 2>&1; then
  cat "$log"
  echo "configuring $folder failed"
  exit 1
fi
if ! "$cmake" --build "$folder" --parallel "$jobs" --target bk_installer >>"$log" 2>&1; then
  tail -n 200 "$log"
  echo "building $folder failed"
  exit 1
fi
grep -E '^(-- Product:|\[[0-9]+/[0-9]+\] Linking CXX executable)' "$log"
