#!/usr/bin/env bash
# The static Qt 5 and OpenSSL for Windows (MinGW-w64) that Tarnwick.exe links,
# built from the source packages of the very Qt and OpenSSL Debian ships, once
# per machine, into a cache folder outside every build tree.
#
#   windows-qt.sh ensure   build it unless it is there, then print its folder
#   windows-qt.sh openssl  build only its OpenSSL unless it is there, then
#                          print that folder (the launcher needs no more, so
#                          its build goes on while Qt's is still running)
#   windows-qt.sh prefix   print its folder if it is there, else fail
#   windows-qt.sh env      print the environment the builds run in
#
# TARNWICK_WINDOWS_ARCH=i686 selects the 32-bit kit (it needs Debian's
# g++-mingw-w64-i686-posix); the default is x86_64. The cache root is
# $TARNWICK_QT_CACHE, else $XDG_CACHE_HOME/korvane, else ~/.cache/korvane.
# A folder is taken as complete only when its stamp, written last, is there:
# an interrupted build is removed and started again by the next run.
set -euo pipefail

# The caller's compilers, flags and make settings must never reach OpenSSL's
# or Qt's configure: CMake runs this during its own configure with CC and CXX
# naming the cross compilers by full path, which OpenSSL's Configure would put
# the cross prefix in front of; make passes its jobserver in MAKEFLAGS. So the
# script runs again in an environment of its own that holds only what it
# needs, whoever starts it.
if [ -z "${KORVANE_KIT_OWN_ENV:-}" ]; then
  own_env=(KORVANE_KIT_OWN_ENV=1 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
           "HOME=${HOME:-/root}" LANG=C.UTF-8 LC_ALL=C.UTF-8)
  for name in TERM TMPDIR USER LOGNAME TARNWICK_WINDOWS_ARCH TARNWICK_QT_JOBS TARNWICK_QT_CACHE \
              XDG_CACHE_HOME http_proxy https_proxy no_proxy; do
    [ -n "${!name:-}" ] && own_env+=("$name=${!name}")
  done
  exec env -i "${own_env[@]}" bash "${BASH_SOURCE[0]}" "$@"
fi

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
# Every module, plug-in and feature that nothing links is switched off: each
# costs build time on every new machine. What stays: Core, Gui, Widgets,
# Network and Test; the Windows platform plug-in, the Vista style (which
# needs the item views) and the ICO plug-in; PNG, HarfBuzz and style sheets.
QT_OPTIONS=(
  -opensource -confirm-license -release -static -silent
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-fontconfig -no-direct2d
  -no-feature-sql -no-feature-tabletevent
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz
  -openssl-linked
  -no-freetype -no-libjpeg -no-gif -no-vulkan
  -no-feature-xml -no-feature-concurrent -no-feature-printer -no-feature-pdf
  -no-feature-textodfwriter -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
  -no-feature-movie -no-feature-systemtrayicon -no-feature-tuiotouch
  -no-feature-bearermanagement -no-feature-ftp -no-feature-networkdiskcache -no-feature-dtls
  -no-feature-ocsp -no-feature-localserver
  -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget
  -no-feature-datetimeedit -no-feature-dockwidget -no-feature-wizard -no-feature-undocommand
  -no-feature-dial -no-feature-lcdnumber -no-feature-keysequenceedit -no-feature-splashscreen
  -no-feature-syntaxhighlighter -no-feature-style-fusion -no-feature-toolbox
)
# The program runs as administrator, and a path compiled into OpenSSL is
# taken on Windows on the current drive, where any signed-in user may create
# folders: so this OpenSSL reads no configuration file unless told to (the
# program never tells it), and has no code to load a module, a provider or
# an engine from disk at all. Algorithms that neither program uses (and that
# TLS offers only as rare alternatives to AES and ChaCha20) are left out.
OPENSSL_OPTIONS=(no-shared no-tests no-autoload-config no-dso no-module no-dynamic-engine
  no-legacy no-aria no-bf no-camellia no-cast no-cmp no-cms no-ct no-ec2m no-gost no-idea no-md4
  no-mdc2 no-ocsp no-rc2 no-rc4 no-rmd160 no-seed no-siphash no-sm2 no-sm3 no-sm4 no-srp no-srtp
  no-ssl-trace no-ts no-whirlpool)
# The folders OpenSSL would otherwise name (configuration, certificates,
# engines, modules): "<" and ">" make names that Windows refuses on every
# drive, so nothing can ever be created there, and no build machine's path
# lands in the program.
OPENSSL_NOWHERE='<none>'
# Qt's own install prefix, compiled into the program in place of the kit's
# folder; the program searches no plug-in folder, so nothing is read there.
QT_RUNTIME_PREFIX=/korvane-qt

# KIT_LAYOUT counts changes to how the kit is built that the options do not
# show (the folders compiled in, the source paths mapped away, OpenSSL in a
# folder of its own).
KIT_LAYOUT=3
# Our own changes to Qt's source, applied over Debian's (kit-patches/qtbase-*):
# part of the folder's name too.
KIT_PATCHES=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/kit-patches
SSL_TAG=$(printf '%s\n' "${OPENSSL_OPTIONS[@]}" "$OPENSSL_NOWHERE" "layout $KIT_LAYOUT" |
          sha256sum | cut -c1-10)
OPTIONS_TAG=$( { printf '%s\n' "${QT_OPTIONS[@]}" "$SSL_TAG" "$QT_RUNTIME_PREFIX" "layout $KIT_LAYOUT"
                 cat "$KIT_PATCHES"/qtbase-*.patch; } | sha256sum | cut -c1-10)

log() { echo "windows-qt: $*" >&2; }
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
safe() { printf '%s' "$1" | tr -c 'A-Za-z0-9.+-' '_'; }
# The folders, named by the versions built and the options: OpenSSL's own,
# and the kit, which holds Qt and a link "openssl" to the OpenSSL it links.
ssl_name() { echo "openssl-$(safe "$1")-$TRIPLE-$SSL_TAG"; }
kit_name() { echo "qt-$(safe "$1")-openssl-$(safe "$2")-$TRIPLE-$OPTIONS_TAG"; }

# The newest version the archive offers of a binary package; for these two
# the source package has the same version.
archive_version() {
  apt-cache policy "$1" 2>/dev/null | awk '/^  Candidate:/ { print $2 }'
}

# A complete folder for the versions the archive offers now, if one was built
# ("$CACHE_ROOT/<wanted name>.current" names it): the stamp inside is written
# last, so an interrupted build never counts.
complete_folder() {
  local want=$1 name
  [ -f "$CACHE_ROOT/$want.current" ] || return 1
  name=$(cat "$CACHE_ROOT/$want.current")
  [ -f "$CACHE_ROOT/$name/.complete" ] || return 1
  echo "$CACHE_ROOT/$name"
}

cmd=${1:-}
case "$cmd" in
  prefix|ensure|openssl) ;;
  env) env; exit 0 ;;
  *) echo "usage: windows-qt.sh prefix|ensure|openssl|env" >&2; exit 2 ;;
esac

QT_WANTED=$(archive_version qtbase5-dev) || true
SSL_WANTED=$(archive_version libssl-dev) || true
if [ -z "$QT_WANTED" ] || [ "$QT_WANTED" = "(none)" ] || [ -z "$SSL_WANTED" ] || [ "$SSL_WANTED" = "(none)" ]; then
  log "the archive offers no qtbase5-dev or libssl-dev (run apt-get update)"
  exit 1
fi
SSL_WANTED_NAME=$(ssl_name "$SSL_WANTED")
WANTED=$(kit_name "$QT_WANTED" "$SSL_WANTED")

if [ "$cmd" = openssl ]; then
  if ssl=$(complete_folder "$SSL_WANTED_NAME"); then echo "$ssl"; exit 0; fi
else
  if kit=$(complete_folder "$WANTED"); then echo "$kit"; exit 0; fi
  [ "$cmd" = prefix ] && { log "no complete kit yet: run windows-qt.sh ensure"; exit 1; }
fi

mkdir -p "$CACHE_ROOT/sources"
STARTED=$SECONDS
stage() { log "[$(( (SECONDS - STARTED) / 60 )) min] $*"; }
# Work folders of this run, removed however it ends.
WORKS=()
trap 'rm -rf "${WORKS[@]}"' EXIT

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

# The first version of a source package that the archive serves whole, from
# the given ones on (the wanted one, then older ones: a mirror may lag on
# security sources). Prints it.
fetch_debian_source() {
  local package=$1 version
  shift
  for version in "$@"; do
    if (cd "$CACHE_ROOT/sources" &&
        apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1); then
      echo "$version"
      return 0
    fi
  done
  return 1
}

# The upstream tarball of a Debian version ("openssl_3.0.22.orig.tar.gz") if
# it is in the sources folder and its SHA-256 is the one that the archive's
# signed index gives for that version: apt checks what it fetches, and this
# checks it again, since a failed fetch leaves the rest of the files behind.
verified_orig_tarball() {
  local package=$1 version=$2 upstream file listed
  upstream=${version#*:}
  upstream=${upstream%-*}
  listed=$(apt-cache showsrc "$package" 2>/dev/null |
           awk -v version="$version" -v name="${package}_${upstream}.orig.tar" '
             /^Package:/ { mine = 0 }
             /^Version:/ { mine = ($2 == version) }
             /^Checksums-Sha256:/ { on = 1; next }
             /^[^ ]/ { on = 0 }
             mine && on && index($3, name) == 1 && $3 !~ /\.asc$/ { print $1, $3; exit }')
  [ -n "$listed" ] || return 1
  file=$CACHE_ROOT/sources/${listed#* }
  [ -f "$file" ] || return 1
  [ "$(sha256sum "$file" | cut -d' ' -f1)" = "${listed%% *}" ] || return 1
  echo "$file"
}

# Fetches a source package and prints "debian VERSION" or, where upstream
# tarballs may stand in (OpenSSL: its upstream releases are its security
# releases), "upstream VERSION TARBALL". Debian's source at the wanted version
# comes first. When the archive cannot serve it whole but its upstream
# tarball arrived, the newer of that release and the newest Debian source the
# archive does serve is built: a statically linked OpenSSL that stays on an
# older release misses its security fixes in every copy of the program.
fetch_source() {
  local package=$1 wanted=$2 upstream_allowed=$3 older version tarball upstream
  if fetch_debian_source "$package" "$wanted" >/dev/null; then
    log "$package: Debian's source package $wanted"
    echo "debian $wanted"
    return 0
  fi
  older=$(apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ { print $2 }' |
          sort -u -r -V | while read -r version; do
            dpkg --compare-versions "$version" lt "$wanted" && echo "$version"; done)
  version=$(fetch_debian_source "$package" $older) || version=
  if [ "$upstream_allowed" = yes ] && tarball=$(verified_orig_tarball "$package" "$wanted"); then
    upstream=${wanted#*:}
    upstream=${upstream%-*}
    if [ -z "$version" ] || dpkg --compare-versions "$upstream" gt "${version%-*}"; then
      log "$package: the upstream release $upstream from its original tarball, checked against the archive's index," \
          "without Debian's patches: the archive does not serve Debian's files for $wanted whole," \
          "and the newest Debian source it serves is ${version:-none}"
      echo "upstream $upstream $tarball"
      return 0
    fi
  fi
  if [ -n "$version" ]; then
    log "$package: Debian's source package $version: the archive does not serve $wanted whole"
    echo "debian $version"
    return 0
  fi
  log "no version of the source package $package could be fetched"
  return 1
}

# Unpacks what fetch_source chose into the folder given.
unpack_source() {
  local package=$1 kind=$2 version=$3 tarball=$4 into=$5
  if [ "$kind" = debian ]; then
    # Unpacked with Debian's patches, which carry its security fixes.
    (cd "$WORK" && dpkg-source --no-check -x "$CACHE_ROOT/sources/${package}_${version#*:}.dsc" "$into" >/dev/null)
  else
    mkdir -p "$WORK/$into"
    tar -xf "$tarball" -C "$WORK/$into" --strip-components=1
  fi
}

# The cross compilers as the build systems call them (<triple>-gcc, ...), the
# posix-thread variants so that std::thread works in the same runtime as Qt,
# in $WORK/toolbin. Every compile maps the folders given ("FOLDER=NAME") to
# fixed names, so that no source path of this machine (assertions, __FILE__)
# lands in a program, and two machines build the same bytes.
make_toolbin() {
  local toolbin=$WORK/toolbin maps="" map tool
  for map in "$@"; do maps="$maps -ffile-prefix-map=\"${map%%=*}\"=${map#*=}"; done
  mkdir -p "$toolbin"
  for tool in gcc g++; do
    cat >"$toolbin/$TRIPLE-$tool" <<WRAPPER
#!/bin/sh
exec "$(command -v "$TRIPLE-$tool-posix")"$maps "\$@"
WRAPPER
    chmod +x "$toolbin/$TRIPLE-$tool"
  done
  for tool in ar ranlib windres strip objcopy nm ld dlltool; do
    ln -s "$(command -v "$TRIPLE-$tool")" "$toolbin/$TRIPLE-$tool"
  done
  PATH=$toolbin:$BASE_PATH
}
BASE_PATH=$PATH

# The time the sources were released, not the time of this build, where
# OpenSSL writes its "built on" line.
source_epoch() {
  local dir=$WORK/$1
  if [ -f "$dir/debian/changelog" ]; then
    dpkg-parsechangelog -l "$dir/debian/changelog" -STimestamp
  else
    find "$dir" -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1
  fi
}

# Sets SSL_DIR to a complete OpenSSL for the version the archive offers,
# building it first unless it is there. One builder at a time; a second run
# waits for the first and then finds its folder.
ensure_openssl() {
  local kind version tarball name
  if SSL_DIR=$(complete_folder "$SSL_WANTED_NAME"); then return 0; fi
  exec 8>"$CACHE_ROOT/$SSL_WANTED_NAME.lock"
  flock 8
  if SSL_DIR=$(complete_folder "$SSL_WANTED_NAME"); then exec 8>&-; return 0; fi
  ensure_deb_src
  stage "fetching the source package openssl"
  read -r kind version tarball < <(fetch_source openssl "$SSL_WANTED" yes; echo)
  [ -n "$version" ] || exit 1
  name=$(ssl_name "$version")
  SSL_DIR=$CACHE_ROOT/$name
  if [ ! -f "$SSL_DIR/.complete" ]; then
    stage "OpenSSL $version: configure and build libcrypto and libssl (about 3 minutes) into $SSL_DIR"
    rm -rf "$SSL_DIR"
    WORK=$CACHE_ROOT/work-$name
    WORKS+=("$WORK")
    rm -rf "$WORK"
    mkdir -p "$WORK"
    make_toolbin "$WORK=/korvane-kit-src" "$SSL_DIR=/korvane-kit/openssl"
    unpack_source openssl "$kind" "$version" "${tarball:-}" openssl-src
    local dirs=(OPENSSLDIR="$OPENSSL_NOWHERE" ENGINESDIR="$OPENSSL_NOWHERE" MODULESDIR="$OPENSSL_NOWHERE")
    (export SOURCE_DATE_EPOCH
     SOURCE_DATE_EPOCH=$(source_epoch openssl-src)
     cd "$WORK/openssl-src" &&
     ./Configure "$OPENSSL_TARGET" "${OPENSSL_OPTIONS[@]}" --cross-compile-prefix="$TRIPLE-" \
         --prefix="$SSL_DIR" --libdir=lib >"$WORK/openssl-configure.log" 2>&1 &&
     make -j"$JOBS" build_libs "${dirs[@]}" >"$WORK/openssl-build.log" 2>&1 &&
     make install_dev "${dirs[@]}" >"$WORK/openssl-install.log" 2>&1) || {
       log "OpenSSL failed; the last lines of its log:"; tail -n 30 "$WORK"/openssl-*.log >&2; exit 1; }
    printf 'openssl %s (%s)\ntarget %s\n' "$version" "$kind" "$TRIPLE" >"$SSL_DIR/.complete"
    rm -rf "$WORK"
  fi
  echo "$name" >"$CACHE_ROOT/$SSL_WANTED_NAME.current"
  exec 8>&-
}

if [ "$cmd" = openssl ]; then
  stage "the kit's OpenSSL for $TRIPLE, built once for this machine (about 3 minutes on two cores)"
else
  stage "building the Windows kit for $TRIPLE once for this machine (about 35 minutes on two cores); every later build reuses it"
fi
ensure_openssl
if [ "$cmd" = openssl ]; then echo "$SSL_DIR"; exit 0; fi

# One builder of the kit at a time; a second run waits and then finds it.
exec 9>"$CACHE_ROOT/$WANTED.lock"
flock 9
if kit=$(complete_folder "$WANTED"); then echo "$kit"; exit 0; fi

ensure_deb_src
stage "fetching the source package qtbase-opensource-src"
# Qt 5.15's security fixes exist only as Debian's patches: no upstream tarball.
read -r QT_KIND QT_VERSION QT_TARBALL < <(fetch_source qtbase-opensource-src "$QT_WANTED" no; echo)
[ -n "$QT_VERSION" ] || exit 1
SSL_VERSION=$(awk '$1 == "openssl" { print $2 }' "$SSL_DIR/.complete")
SSL_KIND=$(awk '$1 == "openssl" { print $3 }' "$SSL_DIR/.complete" | tr -d '()')
NAME=$(kit_name "$QT_VERSION" "$SSL_VERSION")
DEST=$CACHE_ROOT/$NAME
if [ -f "$DEST/.complete" ]; then
  echo "$NAME" >"$CACHE_ROOT/$WANTED.current"
  echo "$DEST"
  exit 0
fi
stage "Qt $QT_VERSION with OpenSSL $SSL_VERSION into $DEST"

rm -rf "$DEST"
WORK=$CACHE_ROOT/work-$NAME
WORKS+=("$WORK")
rm -rf "$WORK"
mkdir -p "$WORK" "$DEST"
# The kit names its OpenSSL by a link beside Qt, so that the kit is one folder
# to the builds that use it.
ln -s "../$(basename "$SSL_DIR")" "$DEST/openssl"
make_toolbin "$WORK=/korvane-kit-src" "$DEST=/korvane-kit" "$SSL_DIR=/korvane-kit/openssl"

unpack_source qtbase-opensource-src "$QT_KIND" "$QT_VERSION" "${QT_TARBALL:-}" qtbase-src
for qt_patch in "$KIT_PATCHES"/qtbase-*.patch; do
  patch -d "$WORK/qtbase-src" -p1 --quiet --forward <"$qt_patch" ||
    { log "the Qt source does not take $(basename "$qt_patch")"; exit 1; }
done

# Where Qt's build writes a time, the time its sources were released.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(source_epoch qtbase-src)

stage "Qt: configure (about 3 minutes)"
WIN_LIBS="-lws2_32 -lcrypt32 -luser32 -ladvapi32 -lgdi32"
mkdir -p "$WORK/qtbase-build"
# MAKEFLAGS: configure builds qmake first with a bare "make".
(cd "$WORK/qtbase-build" &&
  MAKEFLAGS=-j"$JOBS" "$WORK/qtbase-src/configure" -prefix "$QT_RUNTIME_PREFIX" -extprefix "$DEST" \
      -platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE="$TRIPLE-" \
      "${QT_OPTIONS[@]}" \
      OPENSSL_INCDIR="$DEST/openssl/include" OPENSSL_LIBDIR="$DEST/openssl/lib" \
      OPENSSL_LIBS="-lssl -lcrypto $WIN_LIBS" \
      >"$WORK/qt-configure.log" 2>&1) || {
    log "Qt configure failed; the last lines of its log:"; tail -n 40 "$WORK/qt-configure.log" >&2; exit 1; }

stage "Qt: build qtbase (about 25 minutes)"
(cd "$WORK/qtbase-build" && make -j"$JOBS" >"$WORK/qt-build.log" 2>&1) || {
  log "Qt build failed; the last lines of its log:"; tail -n 40 "$WORK/qt-build.log" >&2; exit 1; }

stage "Qt: install"
(cd "$WORK/qtbase-build" && make -j"$JOBS" install >"$WORK/qt-install.log" 2>&1) || {
  log "Qt install failed; the last lines of its log:"; tail -n 40 "$WORK/qt-install.log" >&2; exit 1; }

printf 'qtbase %s (%s)\nopenssl %s (%s)\ntarget %s\n' "$QT_VERSION" "$QT_KIND" "$SSL_VERSION" "$SSL_KIND" "$TRIPLE" >"$DEST/.complete"
echo "$NAME" >"$CACHE_ROOT/$WANTED.current"
stage "done: $DEST"
echo "$DEST"
