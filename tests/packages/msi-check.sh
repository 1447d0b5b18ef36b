#!/usr/bin/env bash
# The Windows installer, made from this build as scripts/package makes it, installed with msiexec
# into a fresh Wine prefix of its own:
#   msi-check.sh SOURCE_DIR BUILD_DIR WORK_DIR [WINDRES]
# "msiexec /i ... /qn" installs per machine into Program Files\KT4INITENV (bin\ with envadm.exe,
# the DLLs and the runtime DLLs, every one stripped, the three of the project with a version
# resource of the project's version; share\kt4initenv\ with the catalogs, the product lines and
# the schema of envadm's documents) and puts bin\ on the machine's PATH; the uninstall entry
# names the installation folder and an icon. The installed envadm.exe creates and removes the
# sample environment with its own data. A rebuilt MSI of the same version is the same product
# (never a second entry); a repair (REINSTALL=ALL) makes deleted files again; a newer MSI
# replaces the installed one and an older one does not go over it; "msiexec /x" leaves no file,
# folder, uninstall entry or PATH entry of the product behind. The runtime DLLs of the build tree
# are stripped too.
set -u
source_dir=$1
build_dir=$2
work=$3
windres=${4:-x86_64-w64-mingw32-windres}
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

# The MSI of this version, the same built again (another package of the same product), and one
# of a newer version.
build_msi() {
  local v=$1 folder=$2
  if ! cmake -DBUILD_DIR="$build_dir" -DOUTPUT_DIR="$work/$folder" -DVERSION="$v" \
       -P "$source_dir/cmake/WindowsInstaller.cmake" >"$work/wixl-$folder.txt" 2>&1; then
    echo "the MSI $v was not built: $(cat "$work/wixl-$folder.txt")"
    exit 1
  fi
  [ -f "$work/$folder/kt4initenv-$v-x64.msi" ] || { echo "no kt4initenv-$v-x64.msi: $(ls "$work/$folder")"; exit 1; }
}
build_msi "$version" "$version"
build_msi "$version" rebuilt
build_msi "$newer" "$newer"
msi=$(winpath "$work/$version/kt4initenv-$version-x64.msi")
msi_rebuilt=$(winpath "$work/rebuilt/kt4initenv-$version-x64.msi")
msi_newer=$(winpath "$work/$newer/kt4initenv-$newer-x64.msi")

# One version, one product: the product code comes from the version, the package code is the
# build's own.
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v p="$2" '$1 == p {print $2}'; }
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): //p'; }
product=$(property "$work/$version/kt4initenv-$version-x64.msi" ProductCode)
[ -n "$product" ] || fail "the MSI has no ProductCode"
[ "$(property "$work/rebuilt/kt4initenv-$version-x64.msi" ProductCode)" = "$product" ] ||
  fail "a rebuilt MSI of $version has another product code"
[ "$(property "$work/$newer/kt4initenv-$newer-x64.msi" ProductCode)" != "$product" ] ||
  fail "the MSI of $newer has the product code of $version"
[ "$(package_code "$work/rebuilt/kt4initenv-$version-x64.msi")" != \
  "$(package_code "$work/$version/kt4initenv-$version-x64.msi")" ] ||
  fail "two builds of the MSI have the same package code"

wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
trap 'wineserver -k 2>/dev/null' EXIT
drive="$WINEPREFIX/drive_c"
program_files=$(wine cmd /c echo %ProgramW6432% 2>/dev/null | tr -d '\r')
[ -n "$program_files" ] || program_files='C:\Program Files'
installed="$drive/${program_files#C:\\}/KT4INITENV"
# Wine makes C:\windows\Installer (the cache of installed packages) at the first installation
# and keeps it, as Windows does; it is not the product's.
snapshot() { (cd "$drive" && find . ! -path './windows/Installer*' | sort); }
snapshot >"$work/before.txt"
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key = $0} /DisplayName.*KT4INITENV/ {print key}'
}
# A value of a registry key (REG_SZ or REG_EXPAND_SZ, blanks included).
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]*SZ *//p"
}
display_version() { reg_value "$1" DisplayVersion; }
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environment_key" PATH)
bin_dir="$program_files\\KT4INITENV\\bin\\"
# How often bin\ is on the machine's PATH.
on_path() { reg_value "$environment_key" PATH | tr ';' '\n' | grep -cxF "$bin_dir"; }

wine msiexec /i "$msi" /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /i: exit status $code"
for file in bin/envadm.exe bin/KT4INITENV.dll bin/KT4GROUP.dll bin/libstdc++-6.dll \
            bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll share/kt4initenv/productlines.json \
            share/kt4initenv/envadm-document.schema.json \
            share/kt4initenv/catalogs/VELAdministration.msg; do
  [ -f "$installed/$file" ] || fail "the installation lacks $file"
done
for file in "$installed"/bin/*.dll "$installed"/bin/*.exe; do
  unstripped "$file" && fail "the installed $(basename "$file") is not stripped"
done
[ "$(entries | wc -l)" -eq 1 ] || fail "uninstall entries after the installation: $(entries)"
# The project's programs carry the project's version as file and product version.
for file in bin/envadm.exe bin/KT4INITENV.dll bin/KT4GROUP.dll; do
  resources=$("$windres" --input-format=coff -O rc -i "$installed/$file" 2>&1)
  for line in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"OriginalFilename\", \"$(basename "$file")\""; do
    grep -qF "$line" <<<"$resources" || fail "the installed $file lacks the version resource's $line: $resources"
  done
done
# The uninstall entry: the installation folder, and an icon that is there.
entry=$(entries)
location=$(reg_value "$entry" InstallLocation)
[ "$location" = "$program_files\\KT4INITENV\\" ] || fail "the uninstall entry's InstallLocation is \"$location\""
icon=$(reg_value "$entry" DisplayIcon)
[ "$icon" = "${bin_dir}envadm.exe,0" ] || fail "the uninstall entry's DisplayIcon is \"$icon\""
"$windres" --input-format=coff -O rc -i "$installed/bin/envadm.exe" 2>/dev/null | grep -q 'RT_GROUP_ICON' ||
  fail "envadm.exe carries no icon"
# bin\ is on the machine's PATH once, and a new process finds envadm there.
[ "$(on_path)" -eq 1 ] || fail "bin\\ is on the machine's PATH $(on_path) times: $(reg_value "$environment_key" PATH)"
out=$(wine cmd /c envadm --version 2>&1 | tr -d '\r')
[ "$out" = "envadm (KT4INITENV) $version" ] || fail "envadm on the PATH: \"$out\""

# The same version built again is the product that is installed: Windows refuses its
# installation beside it (1638, another version of this product is installed); Wine takes it
# for the installed product and changes nothing (0). Either way there is one entry.
wine msiexec /i "$msi_rebuilt" /qn
code=$?
[ $code -eq 1638 ] || [ $code -eq 0 ] || fail "msiexec /i of the rebuilt MSI: exit status $code"
[ "$(entries | wc -l)" -eq 1 ] || fail "uninstall entries after the rebuilt MSI: $(entries)"
[ "$(display_version "$(entries)")" = "$version" ] || fail "the rebuilt MSI changed the entry: $(entries)"

# A repair makes what was deleted again.
rm -f "$installed/bin/KT4GROUP.dll" "$installed/share/kt4initenv/catalogs/VELAdministration.msg"
wine msiexec /i "$msi" REINSTALL=ALL /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /i REINSTALL=ALL: exit status $code"
for file in bin/KT4GROUP.dll share/kt4initenv/catalogs/VELAdministration.msg; do
  cmp -s "$installed/$file" "$work/$version/_WiX/stage/$file" || fail "the repair did not make $file again"
done
[ "$(entries | wc -l)" -eq 1 ] || fail "uninstall entries after the repair: $(entries)"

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
[ -f "$installed/bin/envadm.exe" ] || fail "the upgrade lost bin\\envadm.exe"
[ "$(on_path)" -eq 1 ] || fail "after the upgrade bin\\ is on the machine's PATH $(on_path) times: $(reg_value "$environment_key" PATH)"
wine msiexec /i "$msi" /qn
code=$?
[ $code -ne 0 ] || fail "msiexec /i of the older MSI over the newer one succeeded"
[ "$(display_version "$(entries)")" = "$newer" ] || fail "the older MSI replaced the newer one: $(entries)"

wine msiexec /x "$msi_newer" /qn
code=$?
[ $code -eq 0 ] || fail "msiexec /x: exit status $code"
[ ! -e "$installed" ] || fail "msiexec /x left $(cd "$installed/.." && find KT4INITENV)"
[ -z "$(entries)" ] || fail "msiexec /x left the uninstall entry $(entries)"
# PATH is as it was; Wine leaves the separators it added (";" each time), which Windows takes
# away with the folder.
path_after=$(reg_value "$environment_key" PATH)
[ "$(on_path)" -eq 0 ] || fail "msiexec /x left bin\\ on the machine's PATH: $path_after"
path_trimmed=$path_after
while [ "${path_trimmed%;}" != "$path_trimmed" ]; do path_trimmed=${path_trimmed%;}; done
[ "$path_trimmed" = "$path_before" ] || fail "the machine's PATH after msiexec /x: \"$path_after\" instead of \"$path_before\""
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" >"$work/left.txt" || fail "the prefix's drive C: differs after msiexec /x: $(cat "$work/left.txt")"

[ $status -eq 0 ] && echo "msi check: kt4initenv-$version-x64.msi passed (upgrade to $newer)"
exit $status
