#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the shipped C example
# against the installed copy twice: through pkg-config and through CMake's
# find_package; runs them, and the installed Python package with its examples,
# against the virtual scanner. Arguments: <build dir> <source dir> [extra C
# flags], the flags being the sanitizer options the library was built with,
# if any. The installed launcher runs the virtual scanner.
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
launcher=$tmp/prefix/bin/tarn-virtual-scanner
# The tools carry no run path: outside the loader's folders they need one.
for tool in tarn-virtual-scanner tarn-demo; do
  LD_LIBRARY_PATH="$libdir" "$tmp/prefix/bin/$tool" --help > "$tmp/help.txt"
  grep -q "^usage: .*$tool" "$tmp/help.txt"
done

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test "$(pkg-config --modversion tarn-preview)" = "$(sed -n 's/^project(TARN_Preview VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
# One version: the CMake project's, in the .pc file, the capture tool and the soname.
version=$(pkg-config --modversion tarn-preview)
test "$("$build/tools/capture/tarn-capture" --version)" = "tarn-capture $version"
test -L "$libdir/libTARN_Preview_64.so.${version%%.*}"
dynamic=$(readelf -d "$libdir/libTARN_Preview_64.so")
grep -q "SONAME.*\[libTARN_Preview_64\.so\.${version%%.*}\]" <<< "$dynamic"
examples="device_info capture presence"
for example in $examples; do
  cc -std=c11 -Wall -Wextra -Werror $extra -o "$tmp/${example}_pc" "$src/examples/c/$example.c" \
    $(pkg-config --cflags --libs tarn-preview) -Wl,-rpath,"$libdir"
  "$tmp/${example}_pc" --help >/dev/null
done

# CMake package, from the examples as installed
docdir=$tmp/prefix/share/doc/TARN_Preview/examples
cmake -S "$docdir/cmake" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_C_FLAGS="$extra" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
for example in $examples; do
  "$tmp/cmake-build/$example" --help >/dev/null
done

# The installed copies against the installed virtual scanner.
cd "$tmp"
"$launcher" -- "$tmp/device_info_pc" > out.txt
grep -q '^serial number   TVS' out.txt
"$launcher" -- "$tmp/cmake-build/capture" c.pgm > out.txt
grep -q '^fingerprint 500 x 500' out.txt

# Python: the package finds the library installed with it, without TARN_LIBRARY.
pydir=$(find "$tmp/prefix" -type d -name dist-packages | head -n 1)
test -f "$pydir/tarn/__init__.py"
unset TARN_LIBRARY LD_LIBRARY_PATH
export PYTHONPATH="$pydir"
# A sanitized library needs its runtime loaded before the interpreter.
case $extra in
*address*)
  export LD_PRELOAD="$(cc -print-file-name=libasan.so):$(cc -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ;;
esac
test "$(/usr/bin/python3 -c 'import tarn, tarn._library as l; print(l.default()._name)')" \
  = "$libdir/libTARN_Preview_64.so.0"
test "$(/usr/bin/python3 -c 'import tarn; print(tarn.__version__)')" = "$(pkg-config --modversion tarn-preview)"
"$launcher" -- /usr/bin/python3 "$docdir/python/capture.py" py.pgm > out.txt
grep -q '^fingerprint 500 x 500' out.txt
cmp -n 15 c.pgm py.pgm
"$launcher" -- /usr/bin/python3 "$docdir/python/device_info.py" > out.txt
grep -q '^serial number   TVS' out.txt
echo "installed copy builds with pkg-config and find_package; it and the Python package run"
