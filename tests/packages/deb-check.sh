#!/usr/bin/env bash
# The Debian package, made from this build as scripts/package makes it, checked as an
# administrator and a tool author meet it:
#   deb-check.sh SOURCE_DIR BUILD_DIR WORK_DIR CXX_COMPILER
# lintian reports no error; the files are where Debian wants them; unpacked with dpkg-deb -x into a
# folder of its own, envadm runs from there with no LD_LIBRARY_PATH, finds its libraries by their
# run paths and its data (catalogs, product lines) beside them, and creates and removes the sample
# environment in a sandbox; a program built with find_package(KT4INITENV) against that folder
# runs with the unpacked libraries and data.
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

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.txt" 2>&1; then
  echo "cpack failed: $(cat "$work/cpack.txt")"
  exit 1
fi
deb="$work/packages/kt4initenv_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no package $deb: $(ls "$work/packages")"; exit 1; }

if command -v lintian >/dev/null; then
  if ! lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
    fail "lintian reports errors: $(grep -v 'running with root' "$work/lintian.txt")"
  fi
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root" || { echo "dpkg-deb -x failed"; exit 1; }
libdir="usr/lib/$multiarch"
for file in usr/bin/envadm "$libdir/libKT4INITENV.so.1" "$libdir/libKT4GROUP.so.1" \
            usr/include/kt4initenv/KT4INITENV.h "$libdir/cmake/KT4INITENV/KT4INITENVConfig.cmake" \
            usr/share/kt4initenv/productlines.json usr/share/kt4initenv/catalogs/VELAdministration.msg \
            usr/share/man/man1/envadm.1.gz usr/share/bash-completion/completions/envadm \
            usr/share/doc/kt4initenv/copyright; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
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
consumer="$work/consumer"
if cmake -S "$source_dir/tests/packages/consumer" -B "$consumer" -G Ninja \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
     >"$work/consumer.txt" 2>&1 &&
   cmake --build "$consumer" >>"$work/consumer.txt" 2>&1; then
  out=$("$consumer/kt4consumer" 2>&1)
  expected="version=$version
message=Text of the unpacked package.
concat=0 C:\\a\\bin;C:\\b\\bin"
  [ "$out" = "$expected" ] || fail "the program built with find_package(KT4INITENV) printed:
$out
instead of:
$expected"
else
  fail "the program built with find_package(KT4INITENV) did not build: $(cat "$work/consumer.txt")"
fi

[ $status -eq 0 ] && echo "deb check: $(basename "$deb") passed"
exit $status
