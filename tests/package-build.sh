#!/usr/bin/env bash
# The build the packages are made from: the package preset (no test hooks, no tests), configured
# into a folder of its own beside the test build and built there, as scripts/package builds it:
#   package-build.sh SOURCE_DIR PRESET BUILD_DIR
# KT4_JOBS sets the number of build jobs (default 2). The folder is kept between runs, so a run
# after a change only builds what changed.
set -u
source_dir=$1
preset=$2
build_dir=$3
jobs=${KT4_JOBS:-2}
cd "$source_dir" || exit 1
if ! cmake --preset "$preset" -B "$build_dir" >"$build_dir.configure.txt" 2>&1; then
  echo "configuring the preset $preset into $build_dir failed:"
  cat "$build_dir.configure.txt"
  exit 1
fi
if ! cmake --build "$build_dir" -j "$jobs" >"$build_dir.build.txt" 2>&1; then
  echo "building $build_dir failed:"
  tail -n 60 "$build_dir.build.txt"
  exit 1
fi
if ! grep -q '^KT4_TEST_HOOKS:BOOL=OFF$' "$build_dir/CMakeCache.txt"; then
  echo "the package build $build_dir has the test hooks"
  exit 1
fi
echo "package build $build_dir ready (preset $preset)"
