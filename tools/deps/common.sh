# Shared by tools/build-linux-deps and tools/build-windows-deps, which build
# the static libraries of a program from Debian's source packages into a
# cached prefix. Sourced, not run. The caller sets `name` (the prefix's name
# before its key) before sourcing, and `key_material` (a function printing
# every input that decides the prefix's content) before calling
# open_prefix.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cache=${LUMEPORT_CACHE:-/var/cache/lumeport}
jobs=${LUMEPORT_JOBS:-2}

say() { echo "$name: $*" >&2; }
die() { say "$*"; exit 1; }

# The .dsc name of the source that `apt-get source NAME` would fetch, which
# carries the exact version.
source_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | grep -o "[^/' ]*\.dsc'" | head -n1 | tr -d "'"
}
deb_version() { dpkg-query -W -f='${Package} ${Version}\n' "$1" 2>/dev/null; }

# The source versions of the given packages, dying when one has no source.
source_versions() {
  local p v
  for p in "$@"; do
    v=$(source_version "$p")
    [ -n "$v" ] || die "no source package for $p (is the deb-src entry there? run tools/install-deps)"
    echo "$v"
  done
}

# Sets `prefix` from the key of key_material's output. A finished prefix is
# printed and the script ends; otherwise the cache is locked (a second
# caller waits and then finds the prefix done) and a work folder is made:
# `work`, `staging` (the prefix being built), `log`.
open_prefix() {
  material=$(key_material)
  key=$(printf '%s\n' "$material" | sha256sum | cut -c1-16)
  prefix=$cache/$name-$key
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
  mkdir -p "$cache"
  exec 9>"$cache/$name.lock"
  flock 9
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
  fi
  work=$(mktemp -d "$cache/$name-work.XXXXXX")
  staging=$work/prefix
  log=$work/build.log
  trap 'rm -rf "$work"' EXIT
  # apt-get source drops root rights to the _apt user for downloading.
  chmod 0755 "$work"
  mkdir -p "$work/src" "$staging/include" "$staging/lib"
  say "building into $prefix (a few minutes; log in $log while it runs)"
}

run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "failed: $*"
  fi
}

# Unpacks Debian's source package NAME below $work/src and prints its folder.
fetch() {
  (cd "$work/src" && run apt-get source -qq "$1")
  echo "$work"/src/"$1"-*/
}

cmake_build() {  # source folder, build folder, extra cmake options...
  local src=$1 build=$2
  shift 2
  run cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$staging" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  run cmake --build "$build" -j "$jobs"
  run cmake --install "$build"
}

# The single-header cpp-httplib of Debian's source (Debian's binary package
# has a header that needs its shared library), with caps on the request head
# that this version lacks: at most 100 header lines of at most 16 KB each
# (a longer line or more lines answer 400), so that a flood of header lines
# cannot fill the memory of the manual's viewer.
install_httplib() {
  local src
  src=$(fetch cpp-httplib)
  run patch --directory="$src" --strip=1 --input="$repo/tools/deps/httplib-header-limits.patch"
  install -m 0644 "${src}httplib.h" "$staging/include/httplib.h"
}

# Moves the finished prefix into place and prints it.
close_prefix() {
  printf '%s\n' "$material" >"$staging/versions.txt"
  touch "$staging/.complete"
  rm -rf "$prefix"
  mv "$staging" "$prefix"
  say "done: $prefix"
  echo "$prefix"
}
