#!/usr/bin/env bash
# The static Qt 5 and OpenSSL for Windows (MinGW-w64) that Tarnwick.exe links,
# built from the source packages of the very Qt and OpenSSL Debian ships, once
# per machine, into a cache folder outside every build tree.
#
#   windows-qt.sh ensure   build it unless it is there, then print its folder
#   windows-qt.sh prefix   print its folder if it is there, else fail
#
# TARNWICK_WINDOWS_ARCH=i686 selects the 32-bit kit (it needs Debian's
# g++-mingw-w64-i686-posix); the default is x86_64. The cache root is
# $TARNWICK_QT_CACHE, else $XDG_CACHE_HOME/korvane, else ~/.cache/korvane.
# A folder is taken as complete only when its stamp, written last, is there:
# an interrupted build is removed and started again by the next run.
set -euo pipefail

ARCH=${TARNWICK_WINDOWS_ARCH:-x86_64}
case "$ARCH" in
  x86_64) OPENSSL_TARGET=mingw64 ;;
  i686)   OPENSSL_TARGET=mingw ;;
  *) echo "windows-qt: TARNWICK_WINDOWS_ARCH must be x86_64 or i686, not '$ARCH'" >&2; exit 2 ;;
esac
TRIPLE=$ARCH-w64-mingw32
JOBS=${TARNWICK_QT_JOBS:-$(nproc)}
CACHE_ROOT=${TARNWICK_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane}

# What Tarnwick needs and nothing more. Part of the folder's name, so a change
# here makes a new folder instead of reusing one built differently.
QT_OPTIONS=(
  -opensource -confirm-license -release -static -silent
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-fontconfig -no-direct2d
  -no-feature-sql -no-feature-tabletevent
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
  -openssl-linked
)
OPENSSL_OPTIONS=(no-shared no-tests)

OPTIONS_TAG=$(printf '%s\n' "${QT_OPTIONS[@]}" "${OPENSSL_OPTIONS[@]}" | sha256sum | cut -c1-10)
LOCK=$CACHE_ROOT/$TRIPLE-$OPTIONS_TAG.lock
# Which kit was built for the versions the archive offered: the folder's name.
RESOLVED=$CACHE_ROOT/$TRIPLE-$OPTIONS_TAG.current

log() { echo "windows-qt: $*" >&2; }
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
safe() { printf '%s' "$1" | tr -c 'A-Za-z0-9.+-' '_'; }
kit_name() { echo "qt-$(safe "$1")-openssl-$(safe "$2")-$TRIPLE-$OPTIONS_TAG"; }

# The newest version the archive offers of a binary package; for these two
# the source package has the same version.
archive_version() {
  apt-cache policy "$1" 2>/dev/null | awk '/^  Candidate:/ { print $2 }'
}

# A complete kit for the versions the archive offers now, if one was built:
# the stamp inside is written last, so an interrupted build never counts.
complete_kit() {
  local want=$1 name
  [ -f "$RESOLVED.$want" ] || return 1
  name=$(cat "$RESOLVED.$want")
  [ -f "$CACHE_ROOT/$name/.complete" ] || return 1
  echo "$CACHE_ROOT/$name"
}

cmd=${1:-}
case "$cmd" in
  prefix|ensure) ;;
  *) echo "usage: windows-qt.sh prefix|ensure" >&2; exit 2 ;;
esac

QT_WANTED=$(archive_version qtbase5-dev) || true
SSL_WANTED=$(archive_version libssl-dev) || true
if [ -z "$QT_WANTED" ] || [ "$QT_WANTED" = "(none)" ] || [ -z "$SSL_WANTED" ] || [ "$SSL_WANTED" = "(none)" ]; then
  log "the archive offers no qtbase5-dev or libssl-dev (run apt-get update)"
  exit 1
fi
WANTED=$(kit_name "$QT_WANTED" "$SSL_WANTED")

if kit=$(complete_kit "$WANTED"); then echo "$kit"; exit 0; fi
[ "$cmd" = prefix ] && { log "no complete kit yet: run windows-qt.sh ensure"; exit 1; }

mkdir -p "$CACHE_ROOT/sources"
# One builder at a time; a second run waits and then finds the kit.
exec 9>"$LOCK"
flock 9
if kit=$(complete_kit "$WANTED"); then echo "$kit"; exit 0; fi

STARTED=$SECONDS
stage() { log "[$(( (SECONDS - STARTED) / 60 )) min] $*"; }

# Debian's source packages come from the same archive and suites as the
# machine's binary packages: a deb-src twin of every deb entry.
ensure_deb_src() {
  apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep -q '^Version:' && return 0
  local list=/etc/apt/sources.list.d/korvane-deb-src tmp f
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list.sources" ] || continue
    # deb822 stanzas, every one typed as deb-src.
    grep -qE '^Types:.*\<deb\>' "$f" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  [ -s "$tmp" ] && as_root install -m 644 "$tmp" "$list.sources"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$tmp"
    [ -s "$tmp" ] && as_root install -m 644 "$tmp" "$list.list"
  fi
  rm -f "$tmp"
  as_root apt-get update -qq
}

# Fetches the source package at the wanted version, else at the newest
# version the archive still serves (a mirror may lag on security sources).
# Prints the version it got.
fetch_source() {
  local package=$1 wanted=$2 version
  for version in "$wanted" $(apt-cache showsrc "$package" 2>/dev/null |
                             awk '/^Version:/ { print $2 }' | sort -u -r -V); do
    if (cd "$CACHE_ROOT/sources" &&
        apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1); then
      echo "$version"
      return 0
    fi
  done
  log "no version of the source package $package could be fetched"
  return 1
}

stage "building Qt and OpenSSL for $TRIPLE once for this machine (about 50 minutes on two cores); every later build reuses it"
ensure_deb_src
stage "fetching the source packages qtbase-opensource-src and openssl"
QT_VERSION=$(fetch_source qtbase-opensource-src "$QT_WANTED")
SSL_VERSION=$(fetch_source openssl "$SSL_WANTED")
NAME=$(kit_name "$QT_VERSION" "$SSL_VERSION")
DEST=$CACHE_ROOT/$NAME
if [ -f "$DEST/.complete" ]; then
  echo "$NAME" >"$RESOLVED.$WANTED"
  echo "$DEST"
  exit 0
fi
stage "Qt $QT_VERSION, OpenSSL $SSL_VERSION into $DEST"

rm -rf "$DEST"
WORK=$CACHE_ROOT/work-$NAME
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# The cross compilers as the build systems call them (<triple>-gcc, ...), the
# posix-thread variants so that std::thread works in the same runtime as Qt.
TOOLBIN=$WORK/toolbin
mkdir -p "$TOOLBIN"
for tool in gcc g++; do
  ln -s "$(command -v "$TRIPLE-$tool-posix")" "$TOOLBIN/$TRIPLE-$tool"
done
for tool in ar ranlib windres strip objcopy nm ld dlltool; do
  ln -s "$(command -v "$TRIPLE-$tool")" "$TOOLBIN/$TRIPLE-$tool"
done
export PATH=$TOOLBIN:$PATH

# Unpacked with Debian's patches, which carry its security fixes.
(cd "$WORK" &&
  dpkg-source --no-check -x "$CACHE_ROOT"/sources/openssl_"${SSL_VERSION#*:}".dsc openssl-src >/dev/null &&
  dpkg-source --no-check -x "$CACHE_ROOT"/sources/qtbase-opensource-src_"${QT_VERSION#*:}".dsc qtbase-src >/dev/null)

stage "OpenSSL: configure and build libcrypto and libssl (about 10 minutes)"
(cd "$WORK/openssl-src" &&
  ./Configure "$OPENSSL_TARGET" "${OPENSSL_OPTIONS[@]}" --cross-compile-prefix="$TRIPLE-" \
      --prefix="$DEST/openssl" --libdir=lib >"$WORK/openssl-configure.log" 2>&1 &&
  make -j"$JOBS" build_libs >"$WORK/openssl-build.log" 2>&1 &&
  make install_dev >"$WORK/openssl-install.log" 2>&1) || {
    log "OpenSSL failed; the last lines of its log:"; tail -n 30 "$WORK"/openssl-*.log >&2; exit 1; }

stage "Qt: configure (about 2 minutes)"
WIN_LIBS="-lws2_32 -lcrypt32 -luser32 -ladvapi32 -lgdi32"
mkdir -p "$WORK/qtbase-build"
(cd "$WORK/qtbase-build" &&
  "$WORK/qtbase-src/configure" -prefix "$DEST" -platform linux-g++ \
      -xplatform win32-g++ -device-option CROSS_COMPILE="$TRIPLE-" \
      "${QT_OPTIONS[@]}" \
      OPENSSL_INCDIR="$DEST/openssl/include" OPENSSL_LIBDIR="$DEST/openssl/lib" \
      OPENSSL_LIBS="-lssl -lcrypto $WIN_LIBS" \
      >"$WORK/qt-configure.log" 2>&1) || {
    log "Qt configure failed; the last lines of its log:"; tail -n 40 "$WORK/qt-configure.log" >&2; exit 1; }

stage "Qt: build qtbase (about 35 minutes)"
(cd "$WORK/qtbase-build" && make -j"$JOBS" >"$WORK/qt-build.log" 2>&1) || {
  log "Qt build failed; the last lines of its log:"; tail -n 40 "$WORK/qt-build.log" >&2; exit 1; }

stage "Qt: install"
(cd "$WORK/qtbase-build" && make -j"$JOBS" install >"$WORK/qt-install.log" 2>&1) || {
  log "Qt install failed; the last lines of its log:"; tail -n 40 "$WORK/qt-install.log" >&2; exit 1; }

printf 'qtbase %s\nopenssl %s\ntarget %s\n' "$QT_VERSION" "$SSL_VERSION" "$TRIPLE" >"$DEST/.complete"
echo "$NAME" >"$RESOLVED.$WANTED"
stage "done: $DEST"
echo "$DEST"
