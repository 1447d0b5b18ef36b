#!/usr/bin/env bash
# The Debian packages, made from this build as scripts/package makes them, checked as an
# administrator and a tool author meet them:
#   deb-check.sh SOURCE_DIR BUILD_DIR WORK_DIR CXX_COMPILER
# libkt4initenv1 (the libraries and their data), libkt4initenv-dev (headers, development links,
# CMake package, kt4initenv.pc), kt4initenv (envadm, manual page, completion, schema) and the
# -dbgsym packages of the first and the last: lintian --pedantic reports nothing; each file is in
# its package; the objects are stripped and their symbols are in the -dbgsym packages, found by
# build id. Unpacked with dpkg-deb -x into a folder of their own, envadm runs from there with no
# LD_LIBRARY_PATH, finds its libraries by their run paths and its data beside them, and creates
# and removes the sample environment in a sandbox; programs built with find_package(KT4INITENV)
# and with pkg-config against that folder run. Installed with dpkg -i into a root and database
# of their own (the machine's own dpkg database is copied for the dependencies, and the machine
# is not changed), upgraded by the packages of a newer version and purged with dpkg -P, they
# leave nothing behind.
set -u
source_dir=$1
build_dir=$2
work=$3
cxx=$4
rm -rf "$work"
mkdir -p "$work"
unset LD_LIBRARY_PATH VELAdmCatalogPath VELProductLines VELDevelopmentStage VELEnvName VELEnvDir VELOS
status=0
fail() { echo "FAIL: $*"; status=1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
multiarch=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -n "$multiarch" ] || multiarch=$(gcc -print-multiarch)
arch=$(dpkg --print-architecture)

packages=(libkt4initenv1 libkt4initenv-dev kt4initenv)
dbgsym=(libkt4initenv1-dbgsym kt4initenv-dbgsym)
# Builds the packages of a version into a folder.
build_packages() {
  local folder=$1
  shift
  if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$folder" "$@" >"$folder.txt" 2>&1; then
    echo "cpack failed: $(cat "$folder.txt")"
    exit 1
  fi
}
build_packages "$work/packages"
debs=()
for p in "${packages[@]}"; do debs+=("$work/packages/${p}_${version}_${arch}.deb"); done
for p in "${dbgsym[@]}"; do debs+=("$work/packages/${p}_${version}_${arch}.ddeb"); done
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "no package $deb: $(ls "$work/packages")"; exit 1; }
done
deb="$work/packages/kt4initenv_${version}_${arch}.deb"

if command -v lintian >/dev/null; then
  if ! lintian --pedantic --fail-on error,warning,pedantic --tag-display-limit 0 "${debs[@]}" \
       >"$work/lintian.txt" 2>&1 || grep -q '^[EWP]: ' "$work/lintian.txt"; then
    fail "lintian --pedantic reports: $(grep -v 'running with root' "$work/lintian.txt")"
  fi
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

# Each file in its package.
libdir="usr/lib/$multiarch"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's#^\./#/#' | grep -v '/$' | sort; }
expect_in() {
  local package=$1 file=$2
  contents "$work/packages/${package}_${version}_${arch}.deb" | grep -qxF "$file" ||
    fail "$package lacks $file"
}
for file in "/$libdir/libKT4INITENV.so.1" "/$libdir/libKT4GROUP.so.1" \
            /usr/share/kt4initenv/productlines.json /usr/share/kt4initenv/catalogs/VELAdministration.msg \
            /usr/share/doc/libkt4initenv1/copyright /usr/share/doc/libkt4initenv1/changelog.gz; do
  expect_in libkt4initenv1 "$file"
done
for file in "/$libdir/libKT4INITENV.so" "/$libdir/libKT4GROUP.so" /usr/include/kt4initenv/KT4INITENV.h \
            "/$libdir/cmake/KT4INITENV/KT4INITENVConfig.cmake" "/$libdir/pkgconfig/kt4initenv.pc" \
            /usr/share/doc/libkt4initenv-dev/copyright; do
  expect_in libkt4initenv-dev "$file"
done
for file in /usr/bin/envadm /usr/share/man/man1/envadm.1.gz /usr/share/bash-completion/completions/envadm \
            /usr/share/kt4initenv/envadm-document.schema.json /usr/share/doc/kt4initenv/copyright; do
  expect_in kt4initenv "$file"
done
# No file in two packages.
for p in "${packages[@]}"; do contents "$work/packages/${p}_${version}_${arch}.deb"; done | sort | uniq -d >"$work/twice.txt"
[ ! -s "$work/twice.txt" ] || fail "files in more than one package: $(cat "$work/twice.txt")"
# The dependencies: the development files and the tool on the libraries of their version.
for p in libkt4initenv-dev kt4initenv; do
  dpkg-deb -f "$work/packages/${p}_${version}_${arch}.deb" Depends | grep -qF "libkt4initenv1 (= $version)" ||
    fail "$p does not depend on libkt4initenv1 (= $version)"
done
dpkg-deb --ctrl-tarfile "$work/packages/libkt4initenv1_${version}_${arch}.deb" | tar -t >"$work/control.txt"
grep -qx './shlibs' "$work/control.txt" || fail "libkt4initenv1 has no shlibs file"
grep -qx './triggers' "$work/control.txt" || fail "libkt4initenv1 does not activate the ldconfig trigger"
! grep -qE '^\./(postinst|postrm)$' "$work/control.txt" || fail "libkt4initenv1 has maintainer scripts: $(cat "$work/control.txt")"

root="$work/root"
for p in "${packages[@]}"; do
  dpkg-deb -x "$work/packages/${p}_${version}_${arch}.deb" "$root" || { echo "dpkg-deb -x $p failed"; exit 1; }
done
symbols="$work/dbgsym"
for p in "${dbgsym[@]}"; do
  dpkg-deb -x "$work/packages/${p}_${version}_${arch}.ddeb" "$symbols" || { echo "dpkg-deb -x $p failed"; exit 1; }
done
# Stripped objects, whose symbols the -dbgsym packages hold under their build ids.
for object in usr/bin/envadm "$libdir/libKT4INITENV.so.1" "$libdir/libKT4GROUP.so.1"; do
  if readelf -S "$root/$object" | grep -qE '\.debug_info|\.symtab'; then
    fail "/$object is not stripped"
  fi
  id=$(readelf -n "$root/$object" | sed -n 's/.*Build ID: *//p')
  debug="$symbols/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  if [ -z "$id" ] || [ ! -f "$debug" ]; then
    fail "no debug symbols for /$object (build id \"$id\")"
  elif ! readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info'; then
    fail "the debug symbols of /$object hold no .debug_info"
  fi
done
for lib in KT4INITENV KT4GROUP; do
  soname=$(readelf -d "$root/$libdir/lib$lib.so.1" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so.1 has the SONAME \"$soname\""
done
# The manual page is one a reader gets without warnings.
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/envadm.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "envadm(1) gives warnings: $warnings"
fi

# The run paths find the unpacked libraries: the program's its own two, and KT4INITENV's KT4GROUP
# (which a caller of KT4INITENV alone relies on).
for object in usr/bin/envadm "$libdir/libKT4INITENV.so.1"; do
  ldd "$root/$object" >"$work/ldd.txt" 2>&1
  for lib in KT4INITENV KT4GROUP; do
    [ "$object" = "$libdir/libKT4INITENV.so.1" ] && [ $lib = KT4INITENV ] && continue
    found=$(sed -n "s/^[[:space:]]*lib$lib\.so\.1 => \([^ ]*\).*/\1/p" "$work/ldd.txt")
    case $(realpath -m "$found") in
      "$(realpath "$root")"/*) ;;
      *) fail "/$object finds lib$lib.so.1 at \"$found\", not in the unpacked package: $(cat "$work/ldd.txt")" ;;
    esac
  done
done

# The unpacked copy reads its own data: one catalog text of it is changed, and the product-line
# file is the unpacked one (VELProductLines is not set).
catalog="$root/usr/share/kt4initenv/catalogs/VELAdministration.msg"
sed -i 's/^BadOptions\.Text=.*/BadOptions.Text=Text of the unpacked package./' "$catalog"
grep -q '^BadOptions.Text=Text of the unpacked package.$' "$catalog" || fail "the catalog could not be changed"
envadm="$root/usr/bin/envadm"
sandbox="$work/sandbox"
export VELUserRoot="$sandbox/user" VELMachineRoot="$sandbox/machine" VELLogPath="$sandbox/log"
install="$source_dir/examples/install/rootA;$source_dir/examples/install/rootB"
env=PRDX.R21.SP3

out=$("$envadm" --version 2>&1)
[ "$out" = "envadm (KT4INITENV) $version" ] || fail "envadm --version: $out"
out=$("$envadm" bogus 2>&1)
code=$?
[ $code -eq 8 ] || fail "envadm bogus: exit status $code"
grep -qx 'Text of the unpacked package.' <<<"$out" || fail "envadm did not read the unpacked catalog: $out"

out=$("$envadm" create -e "$env" -p "$install" -d "$sandbox/envs" 2>&1)
code=$?
[ $code -eq 0 ] || fail "envadm create: exit status $code: $out"
out=$("$envadm" list 2>&1)
[ "$out" = "$env" ] || fail "envadm list after create: $out"
out=$("$envadm" show -e "$env" 2>&1)
grep -q 'VEL_BIN_PATH=' <<<"$out" || fail "envadm show lacks the variables: $out"
# The label comes from the unpacked product-line file.
shortcuts=$(find "$sandbox/user" -name '*.lnk' | wc -l)
[ "$shortcuts" -ge 2 ] || fail "create made $shortcuts shortcuts: $(find "$sandbox")"
find "$sandbox/user/Start Menu" -type d -name 'Product_X Suite*' | grep -q . \
  || fail "the start-menu folder does not carry the unpacked product line's label: $(find "$sandbox/user")"
out=$("$envadm" remove -e "$env" 2>&1)
code=$?
[ $code -eq 0 ] || fail "envadm remove: exit status $code: $out"
out=$("$envadm" list 2>&1)
[ -z "$out" ] || fail "envadm list after remove: $out"
left=$(find "$sandbox/user" -name '*.lnk')
[ -z "$left" ] || fail "remove left shortcuts: $left"

# A tool author's program, built against the unpacked package alone.
expected="version=$version
message=Text of the unpacked package.
concat=0 C:\\a\\bin;C:\\b\\bin"
consumer="$work/consumer"
if cmake -S "$source_dir/tests/packages/consumer" -B "$consumer" -G Ninja \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
     >"$work/consumer.txt" 2>&1 &&
   cmake --build "$consumer" >>"$work/consumer.txt" 2>&1; then
  out=$("$consumer/kt4consumer" 2>&1)
  [ "$out" = "$expected" ] || fail "the program built with find_package(KT4INITENV) printed:
$out
instead of:
$expected"
else
  fail "the program built with find_package(KT4INITENV) did not build: $(cat "$work/consumer.txt")"
fi

# A tool author's program built with pkg-config against the unpacked package.
pc_dir="$root/$libdir/pkgconfig"
if flags=$(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs kt4initenv 2>&1) &&
   pc_libdir=$(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --variable=libdir kt4initenv) &&
   [ "$(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --modversion kt4initenv)" = "$version" ] &&
   # shellcheck disable=SC2086
   "$cxx" -std=c++20 -o "$work/pcconsumer" "$source_dir/tests/packages/consumer/main.cpp" $flags \
     -Wl,-rpath,"$pc_libdir" >"$work/pcconsumer.txt" 2>&1; then
  out=$("$work/pcconsumer" 2>&1)
  [ "$out" = "$expected" ] || fail "the program built with pkg-config printed: $out"
  [ "$(realpath "$pc_libdir")" = "$(realpath "$root/$libdir")" ] || fail "kt4initenv.pc names the libdir $pc_libdir"
else
  fail "the program built with pkg-config kt4initenv did not build: $flags $(cat "$work/pcconsumer.txt" 2>/dev/null)"
fi

# dpkg -i, an upgrade and dpkg -P, into a root and a database of their own.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i, the upgrade and dpkg -P (dpkg needs root)"
else
  IFS=. read -r major minor patch <<<"$version"
  newer="$major.$minor.$((patch + 1))"
  build_packages "$work/newer" -D CPACK_PACKAGE_VERSION="$newer"
  admin="$work/dpkg" installed="$work/installed"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$installed"
  cp /var/lib/dpkg/status "$admin/status"
  : >"$admin/available"
  dpkg_sandbox() { dpkg --admindir="$admin" --instdir="$installed" --force-script-chrootless "$@"; }
  state() { dpkg-query --admindir="$admin" -W -f '${Package} ${Version} ${db:Status-Abbrev}\n' "${packages[@]}" "${dbgsym[@]}" 2>/dev/null | sort; }
  files_of() { (cd "$installed" && find . -mindepth 1 | sort); }
  expected_state() { for p in "${dbgsym[@]}" "${packages[@]}"; do echo "$p $1 ii "; done | sort; }
  install_set() {
    local folder=$1 v=$2 list=()
    for p in "${packages[@]}"; do list+=("$folder/${p}_${v}_${arch}.deb"); done
    for p in "${dbgsym[@]}"; do list+=("$folder/${p}_${v}_${arch}.ddeb"); done
    dpkg_sandbox -i "${list[@]}" >"$work/dpkg-$v.txt" 2>&1
  }
  if ! install_set "$work/packages" "$version"; then
    fail "dpkg -i of the packages: $(cat "$work/dpkg-$version.txt")"
  else
    [ "$(state)" = "$(expected_state "$version")" ] || fail "after dpkg -i: $(state)"
    out=$("$installed/usr/bin/envadm" --version 2>&1)
    [ "$out" = "envadm (KT4INITENV) $version" ] || fail "the installed envadm --version: $out"
    files_of >"$work/files-$version.txt"
    if ! install_set "$work/newer" "$newer"; then
      fail "dpkg -i of the packages of $newer: $(cat "$work/dpkg-$newer.txt")"
    else
      [ "$(state)" = "$(expected_state "$newer")" ] || fail "after the upgrade: $(state)"
      files_of >"$work/files-$newer.txt"
      diff -u "$work/files-$version.txt" "$work/files-$newer.txt" >"$work/files-upgrade.txt" ||
        fail "the upgrade left or lost files: $(cat "$work/files-upgrade.txt")"
    fi
  fi
  if ! dpkg_sandbox -P "${dbgsym[@]}" "${packages[@]}" >"$work/dpkg-purge.txt" 2>&1; then
    fail "dpkg -P: $(cat "$work/dpkg-purge.txt")"
  fi
  left=$(files_of)
  [ -z "$left" ] || fail "dpkg -P left: $left"
  [ -z "$(state | grep -v ' n $' | grep -v 'un *$')" ] || fail "after dpkg -P: $(state)"
  left=$(cd "$admin/info" && ls | grep -E '^(libkt4initenv|kt4initenv)' || true)
  [ -z "$left" ] || fail "dpkg -P left in the database: $left"
fi

[ $status -eq 0 ] && echo "deb check: the packages of $version passed"
exit $status
