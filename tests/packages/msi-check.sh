#!/usr/bin/env bash
# The Windows installer, made from this build as scripts/package makes it, installed with msiexec
# into a fresh Wine prefix of its own:
#   msi-check.sh SOURCE_DIR BUILD_DIR WORK_DIR
# "msiexec /i ... /qn" installs per machine into Program Files\KT4INITENV (bin\ with envadm.exe,
# the DLLs and the runtime DLLs, every one stripped; share\kt4initenv\ with the catalogs and the
# product lines); the installed envadm.exe creates and removes the sample environment with its own
# data; a newer MSI replaces the installed one and an older one does not go over it; "msiexec /x"
# leaves no file, folder or uninstall entry of the product behind. The runtime DLLs of the build
# tree are stripped too.
set -u
source_dir=$1
build_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" WINEDEBUG=-all WINEPREFIX="$work/prefix"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset VELAdmCatalogPath VELProductLines VELDevelopmentStage VELEnvName VELEnvDir VELOS VELLogPath
status=0
fail() { echo "FAIL: $*"; status=1; }
winpath() { local p; p="Z:$1"; echo "${p//\//\\}"; }

objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"

# Symbols and debug sections: a stripped PE file has neither.
unstripped() { "$objdump" -h "$1" 2>/dev/null | grep -q '\.debug_' || "$objdump" -t "$1" 2>/dev/null | grep -q '^\[ *[0-9]'; }
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  if [ ! -f "$build_dir/bin/$dll" ]; then
    fail "the build tree lacks $dll"
  elif unstripped "$build_dir/bin/$dll"; then
    fail "the build tree's $dll is not stripped"
  fi
done

for v in "$version" "$newer"; do
  if ! cmake -DBUILD_DIR="$build_dir" -DOUTPUT_DIR="$work/$v" -DVERSION="$v" \
       -P "$source_dir/cmake/WindowsInstaller.cmake" >"$work/wixl-$v.txt" 2>&1; then
    echo "the MSI $v was not built: $(cat "$work/wixl-$v.txt")"
    exit 1
  fi
  [ -f "$work/$v/kt4initenv-$v-x64.msi" ] || { echo "no kt4initenv-$v-x64.msi: $(ls "$work/$v")"; exit 1; }
done
msi=$(winpath "$work/$version/kt4initenv-$version-x64.msi")
msi_newer=$(winpath "$work/$newer/kt4initenv-$newer-x64.msi")

wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
trap 'wineserver -k 2>/dev/null' EXIT
drive="$WINEPREFIX/drive_c"
program_files=$(wine cmd /c echo %ProgramW6432% 2>/dev/null | tr -d '\r')
[ -n "$program_files" ] || program_files='C:\Program Files'
product="$drive/${program_files#C:\\}/KT4INITENV"
# Wine makes C:\windows\Installer (the cache of installed packages) at the first installation
# and keeps it, as Windows does; it is not the product's.
snapshot() { (cd "$drive" && find . ! -path './windows/Installer*' | sort); }
snapshot >"$work/before.txt"
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key = $0} /DisplayName.*KT4INITENV/ {print key}'
}
display_version() { wine reg query "$1" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $3}'; }

wine msiexec /i "$msi" /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /i: exit status $code"
for file in bin/envadm.exe bin/KT4INITENV.dll bin/KT4GROUP.dll bin/libstdc++-6.dll \
            bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll share/kt4initenv/productlines.json \
            share/kt4initenv/catalogs/VELAdministration.msg; do
  [ -f "$product/$file" ] || fail "the installation lacks $file"
done
for file in "$product"/bin/*.dll "$product"/bin/*.exe; do
  unstripped "$file" && fail "the installed $(basename "$file") is not stripped"
done
[ "$(entries | wc -l)" -eq 1 ] || fail "uninstall entries after the installation: $(entries)"

# The installed tool, with the data installed beside it (VELProductLines not set) and its log in
# the test's own folder.
envadm="$program_files\\KT4INITENV\\bin\\envadm.exe"
export VELLogPath
VELLogPath=$(winpath "$work/log")
install="$(winpath "$source_dir/examples/install/rootA");$(winpath "$source_dir/examples/install/rootB")"
env=PRDX.R21.SP3
out=$(wine "$envadm" --version 2>&1 | tr -d '\r')
[ "$out" = "envadm (KT4INITENV) $version" ] || fail "envadm.exe --version: $out"
out=$(wine "$envadm" create -e "$env" -p "$install" -d 'C:\envs' 2>&1 | tr -d '\r')
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "envadm.exe create: exit status $code: $out"
out=$(wine "$envadm" show -e "$env" 2>&1 | tr -d '\r')
grep -q 'VEL_BIN_PATH=' <<<"$out" || fail "envadm.exe show lacks the variables: $out"
# The start-menu folder carries the label of the installed product-line file.
grep -q 'Product_X Suite' <<<"$out" || fail "envadm.exe show lacks the installed product line's label: $out"
out=$(wine "$envadm" remove -e "$env" 2>&1 | tr -d '\r')
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "envadm.exe remove: exit status $code: $out"
out=$(wine "$envadm" list 2>&1 | tr -d '\r')
[ -z "$out" ] || fail "envadm.exe list after remove: $out"

# A newer version replaces the installed one; the older one is then refused.
wine msiexec /i "$msi_newer" /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /i of the newer MSI: exit status $code"
keys=$(entries)
if [ "$(wc -l <<<"$keys")" -ne 1 ] || [ "$(display_version "$keys")" != "$newer" ]; then
  fail "after the upgrade the uninstall entries are not the newer one alone: $keys"
fi
[ -f "$product/bin/envadm.exe" ] || fail "the upgrade lost bin\\envadm.exe"
wine msiexec /i "$msi" /qn
code=$?
[ $code -ne 0 ] || fail "msiexec /i of the older MSI over the newer one succeeded"
[ "$(display_version "$(entries)")" = "$newer" ] || fail "the older MSI replaced the newer one: $(entries)"

wine msiexec /x "$msi_newer" /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /x: exit status $code"
[ ! -e "$product" ] || fail "msiexec /x left $(cd "$product/.." && find KT4INITENV)"
[ -z "$(entries)" ] || fail "msiexec /x left the uninstall entry $(entries)"
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" >"$work/left.txt" || fail "the prefix's drive C: differs after msiexec /x: $(cat "$work/left.txt")"

[ $status -eq 0 ] && echo "msi check: kt4initenv-$version-x64.msi passed (upgrade to $newer)"
exit $status
