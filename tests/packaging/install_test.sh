#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the shipped C example
# against the installed copy twice: through pkg-config and through CMake's
# find_package. Arguments: <build dir> <source dir> [extra C flags], the flags
# being the sanitizer options the library was built with, if any.
set -euo pipefail
build=$1
src=$2
extra=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name 'libTARN_Preview_64.so' -printf '%h\n' | head -n 1)
test -n "$libdir"
test -f "$tmp/prefix/include/tarn/tarnusb.h"
test -f "$tmp/prefix/lib/udev/rules.d/70-tarn-scanner.rules"

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test "$(pkg-config --modversion tarn-preview)" = "$(sed -n 's/^project(TARN_Preview VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
cc -std=c11 -Wall -Wextra -Werror $extra -o "$tmp/device_info_pc" "$src/examples/c/device_info.c" \
  $(pkg-config --cflags --libs tarn-preview) -Wl,-rpath,"$libdir"
"$tmp/device_info_pc" --help >/dev/null

# CMake package
cmake -S "$src/examples/cmake" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DTARN_EXAMPLES_DIR="$src/examples/c" -DCMAKE_C_FLAGS="$extra" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$tmp/cmake-build/device_info" --help >/dev/null
echo "installed copy builds with pkg-config and find_package"
