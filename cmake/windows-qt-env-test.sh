#!/usr/bin/env bash
# The kit script must not hand its caller's compilers, flags or make settings
# to OpenSSL's and Qt's configure (CMake starts it with CC and CXX set). Runs
# the script with such variables set and checks the environment its builds
# would see.
set -euo pipefail
script=$(dirname "${BASH_SOURCE[0]}")/windows-qt.sh
leaking=(CC CXX CPP LD AR RANLIB CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS MAKEFLAGS MFLAGS
         MAKELEVEL GNUMAKEFLAGS CROSS_COMPILE QMAKESPEC QTDIR PKG_CONFIG_PATH CPATH
         LIBRARY_PATH OPENSSL_CONF)
settings=()
for name in "${leaking[@]}"; do settings+=("$name=/leaked/$name"); done
seen=$(env "${settings[@]}" PATH="/leaked/bin:$PATH" TARNWICK_QT_JOBS=3 bash "$script" env)
failed=0
for name in "${leaking[@]}"; do
  if grep -q "^$name=" <<<"$seen"; then echo "FAIL: $name reaches the kit's builds"; failed=1; fi
done
grep -q '/leaked' <<<"$seen" && { echo "FAIL: a caller's value reaches the kit's builds"; failed=1; }
grep -qx 'TARNWICK_QT_JOBS=3' <<<"$seen" || { echo "FAIL: the kit's own setting TARNWICK_QT_JOBS is lost"; failed=1; }
[ $failed = 0 ] && echo "the kit's builds see none of the caller's ${#leaking[@]} compiler, flag and make variables"
exit $failed
