#!/usr/bin/env bash
# Regenerates Tarnwick's skin images in the folder above from ArtGenerator.cpp.
# Needs qtbase5-dev, pkg-config, g++ and fonts-liberation (Debian). The
# program links the committed images; the test suite checks that this
# generator still paints them (test tst_art_generator).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O2 -fPIC "$here/ArtGenerator.cpp" -o "$work/ArtGenerator" $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$work/ArtGenerator" "$here/.."
