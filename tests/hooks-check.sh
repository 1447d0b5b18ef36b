#!/usr/bin/env bash
# What ships holds no test hook: the libraries of a package build export none of the test hooks,
# and neither they nor envadm hold the names of the settings by which the tests take rights away
# or make a change fail.
#   hooks-check.sh BUILD_DIR elf|pe LISTER
# LISTER: nm (ELF) or objdump (PE).
set -u
build_dir=$1
format=$2
lister=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

if [ "$format" = pe ]; then
  libraries=("$build_dir/bin/KT4GROUP.dll" "$build_dir/bin/KT4INITENV.dll")
  programs=("$build_dir/bin/envadm.exe")
else
  libraries=("$build_dir/lib/libKT4GROUP.so" "$build_dir/lib/libKT4INITENV.so")
  programs=("$build_dir/bin/envadm")
fi

hooks='VELTestRegistryCalls|VELTestRegistryAfterParallelRead|VELInjectAllocationFailure|VELOverrideVersionPlatform|VELTestFailChange|VELChangeRecordTestAccess|FailChange'
for library in "${libraries[@]}"; do
  [ -f "$library" ] || { fail "$library is missing"; continue; }
  if [ "$format" = pe ]; then
    # The export table: "[Ordinal/Name Pointer] Table" up to the next blank line.
    exports=$("$lister" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p')
  else
    exports=$("$lister" -D --defined-only "$library")
  fi
  [ -n "$exports" ] || fail "no exports listed for $library"
  found=$(grep -E "$hooks" <<<"$exports")
  [ -z "$found" ] || fail "$library exports test hooks: $found"
done

# The settings' names, as narrow text and as the UTF-16 that the W functions take.
for object in "${libraries[@]}" "${programs[@]}"; do
  [ -f "$object" ] || { fail "$object is missing"; continue; }
  for encoding in s l; do
    found=$(strings -a -e "$encoding" "$object" |
      grep -E 'VELTestAdministrator|VELTestFailRegistryWrite|VELTestEndAtRegistryChange|VELFailChange')
    [ -z "$found" ] || fail "$object reads a test setting: $found"
  done
done

[ $status -eq 0 ] && echo "no test hook in ${libraries[*]} ${programs[*]}"
exit $status
