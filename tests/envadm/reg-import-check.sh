#!/usr/bin/env bash
# The registry file of "envadm export", imported with reg import into a fresh Wine prefix, gives,
# read back with reg query, the same values as the creation wrote in the prefix it ran in.
#   reg-import-check.sh ENVADM_EXE SOURCE_DIR WORK_DIR
# Two prefixes of its own (made: where envadm creates; fresh: where the file is imported), so it
# never touches the prefix of the test run. The environments cover both scopes, the sample
# installation and one whose paths and values hold what a registry file must escape or encode:
# backslashes (a trailing one, a leading pair), blanks, "=", "%", a tab and letters outside ASCII.
set -u
envadm=$1
source_dir=$2
work=$3
rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
status=0
fail() { echo "FAIL: $*"; status=1; }
winpath() { local p; p="Z:$1"; echo "${p//\//\\}"; }

made="$work/made"
fresh="$work/fresh"
for prefix in "$made" "$fresh"; do
  WINEPREFIX="$prefix" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed for $prefix"; exit 1; }
done
stop() { for prefix in "$made" "$fresh"; do WINEPREFIX="$prefix" wineserver -k 2>/dev/null; done; }
trap stop EXIT

# A second installation: a root whose name holds a blank and letters outside ASCII, and a
# descriptor whose values need escaping or encoding in a registry file.
odd="$work/Inställ ation €"
mkdir -p "$odd/win64/reffiles/registry" "$odd/win64/code/bin"
cp "$source_dir/examples/install/rootA/win64/code/bin/"*.EXE "$odd/win64/code/bin/"
printf '%s\n' \
  '\FileTree\VEL_INSTALL_PATH=""' \
  '\FileTree\code\bin\VEL_BIN_PATH=""' \
  '\FileTree\données\VEL_DATA_PATH=""' \
  '\Reference Variables\VEL_CITY="Zürich – Ørsted"' \
  '\Reference Variables\VEL_EQUATION="a=b;c=d"' \
  '\Reference Variables\VEL_TEMP="%TEMP%\MORVANE\"' \
  '\Reference Variables\VEL_SHARE="\\server\share\dir\\"' \
  '\Reference Variables\VEL_EMPTY=""' \
  '\Reference Variables\VEL_TABBED="one	two"' \
  > "$odd/win64/reffiles/registry/FileTreeRegistryDescriptor"

export VELProductLines
VELProductLines=$(winpath "$source_dir/examples/productlines.json")
sample="$(winpath "$source_dir/examples/install/rootA");$(winpath "$source_dir/examples/install/rootB")"
# name|scope|installation
cases=(
  "PRDX.R21.SP3|user|$sample"
  "Global Env|global|$sample"
  "Zürich Test|user|$(winpath "$odd")"
)

checked=0
for entry in "${cases[@]}"; do
  IFS='|' read -r env scope install <<<"$entry"
  root=HKCU
  [ "$scope" = global ] && root=HKLM
  key="$root\\Software\\MORVANE\\VELVariables\\$env"
  out="$work/$checked"
  mkdir -p "$out"

  if ! WINEPREFIX="$made" wine "$envadm" create -e "$env" -p "$install" -d 'C:\envs' -a "$scope" \
       -desktop no -menu no >"$out/create.txt" 2>&1; then
    fail "$env: create failed: $(cat "$out/create.txt")"
    continue
  fi
  WINEPREFIX="$made" wine reg query "$key" >"$out/made.txt" 2>/dev/null
  WINEPREFIX="$made" wine "$envadm" export -e "$env" -a "$scope" >"$out/export.reg" 2>"$out/export.err" \
    || fail "$env: export failed: $(cat "$out/export.err")"
  if [ "$(grep -c 'REG_SZ' "$out/made.txt")" -lt 2 ]; then
    fail "$env: the creation wrote no values: $(cat "$out/made.txt")"
    continue
  fi

  if WINEPREFIX="$fresh" wine reg query "$key" >/dev/null 2>&1; then
    fail "$env: the fresh prefix holds the key before the import"
  fi
  cp "$out/export.reg" "$work/import.reg"
  WINEPREFIX="$fresh" wine reg import "$(winpath "$work/import.reg")" >"$out/import.txt" 2>&1 \
    || fail "$env: reg import refused the file: $(cat "$out/import.txt")"
  WINEPREFIX="$fresh" wine reg query "$key" >"$out/imported.txt" 2>/dev/null
  if ! diff -u "$out/made.txt" "$out/imported.txt"; then
    fail "$env: reg query after the import differs from what the creation wrote"
  fi
  # reg query shows characters outside ASCII in the console's code page, where several become
  # "?"; reg export writes UTF-16, so both prefixes' exports of the key must be the same bytes.
  for prefix in made fresh; do
    WINEPREFIX="$work/$prefix" wine reg export "$key" "$(winpath "$out/$prefix.reg")" /y \
      >/dev/null 2>&1 || fail "$env: reg export failed in the $prefix prefix"
  done
  cmp -s "$out/made.reg" "$out/fresh.reg" \
    || fail "$env: reg export after the import differs from the one of the creation"
  echo "$env ($scope): $(grep -c 'REG_SZ' "$out/made.txt") values, the same after reg import"
  checked=$((checked + 1))
done

# The characters outside ASCII came through as themselves.
if ! iconv -f UTF-16 -t UTF-8 "$work/2/export.reg" 2>/dev/null | grep -q 'Zürich – Ørsted'; then
  fail "the export does not hold VEL_CITY as written"
fi
[ $status -eq 0 ] && echo "reg import check: $checked environments passed"
exit $status
