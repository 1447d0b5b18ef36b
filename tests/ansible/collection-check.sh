#!/usr/bin/env bash
# The Ansible collection kt4initenv.admin against localhost (ansible-playbook -c local), with the
# built envadm and a sandbox of its own: the collection's POSIX playbook run twice (the first run
# changes, the second does not), then environment.yml, which goes through what the module does.
# Usage: collection-check.sh SOURCE_DIR ENVADM WORK_DIR. Exit status 77 (skipped) only where
# ansible-playbook is missing and cannot be installed from this machine's apt.
set -uo pipefail
src=$1 envadm=$2 work=$3

if ! command -v ansible-playbook >/dev/null 2>&1; then
  if command -v apt-cache >/dev/null 2>&1 && [ -n "$(apt-cache policy ansible-core 2>/dev/null |
      sed -n 's/^ *Candidate: *//p' | grep -v '(none)')" ]; then
    echo "ansible-playbook is missing: scripts/setup installs it (Debian's ansible-core)" >&2
    exit 1
  fi
  echo "SKIPPED: ansible-playbook is missing, and this machine's apt cannot install ansible-core"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/ansible/tmp" "$work/log"
# Ansible's own files go to the work folder too, and no configuration of the machine is read.
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/ansible/remote
export ANSIBLE_COLLECTIONS_PATH=$src/contrib/ansible ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_FORCE_COLOR=0
unset VELUserRoot VELMachineRoot VELProductLines VELLogPath VELOS VELFailChange
status=0

# The POSIX playbook, as an administrator runs it: the recap's changed count of each run.
example=$work/example
cat >"$work/example.json" <<JSON
{"kt4_envadm": "$envadm",
 "kt4_install_dirs": ["$src/examples/install/rootA", "$src/examples/install/rootB"],
 "kt4_storage_dir": "$example/envs",
 "ansible_python_interpreter": "{{ ansible_playbook_python }}",
 "kt4_settings": {"VELUserRoot": "$example/user", "VELMachineRoot": "$example/machine",
                  "VELProductLines": "$src/examples/productlines.json", "VELLogPath": "$work/log"}}
JSON
run_example() {
  ansible-playbook -i localhost, -c local kt4initenv.admin.posix -e "@$work/example.json" "$@" \
    >"$work/example.out" 2>&1
  local rc=$?
  sed -n 's/^localhost *: .*changed=\([0-9]*\).*failed=\([0-9]*\).*/\1 \2/p' "$work/example.out"
  return $rc
}
expect_example() {
  local what=$1 expected=$2
  shift 2
  local got
  got=$(run_example "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAILED: kt4initenv.admin.posix, $what: changed and failed counts '$got'," \
      "expected '$expected'"
    cat "$work/example.out"
    status=1
  else
    echo "ok: kt4initenv.admin.posix, $what"
  fi
}
expect_example "first run" "1 0"
expect_example "second run" "0 0"
expect_example "state absent" "1 0" -e kt4_state=absent
expect_example "state absent again" "0 0" -e kt4_state=absent

# What the module does, step by step.
administrator=false
[ "$(id -u)" -eq 0 ] && administrator=true
if ansible-playbook -i localhost, -c local "$src/tests/ansible/environment.yml" \
    -e "src=$src envadm=$envadm sandbox=$work/sandbox logs=$work/log administrator=$administrator" \
    >"$work/environment.out" 2>&1; then
  echo "ok: environment.yml"
else
  echo "FAILED: environment.yml"
  cat "$work/environment.out"
  status=1
fi

# The module's documentation reads (DOCUMENTATION and RETURN are YAML that ansible-doc parses).
if ansible-doc --json kt4initenv.admin.kt4initenv_environment >"$work/doc.json" 2>"$work/doc.err" &&
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))["kt4initenv.admin.kt4initenv_environment"]
assert set(d["doc"]["options"]) == {"name", "install_dirs", "storage_dir", "scope", "desktop",
                                    "menu", "tools", "server", "product_line", "refresh", "trace",
                                    "state", "envadm"}, sorted(d["doc"]["options"])
assert {"rc", "changes", "document", "differences", "messages"} <= set(d["return"]), sorted(d["return"])' "$work/doc.json"; then
  echo "ok: ansible-doc kt4initenv.admin.kt4initenv_environment"
else
  echo "FAILED: ansible-doc kt4initenv.admin.kt4initenv_environment"
  cat "$work/doc.err"
  status=1
fi

# The collection builds into an archive (its galaxy.yml is valid).
if ansible-galaxy collection build --output-path "$work" \
    "$src/contrib/ansible/ansible_collections/kt4initenv/admin" >"$work/build.out" 2>&1 &&
    [ -f "$work/kt4initenv-admin-1.0.0.tar.gz" ]; then
  echo "ok: ansible-galaxy collection build"
else
  echo "FAILED: ansible-galaxy collection build"
  cat "$work/build.out"
  status=1
fi

# ansible-test sanity, for the tests that run offline: it wants the collection in a folder
# ansible_collections/<namespace>/<name> that is a git tree. ansible-doc, import, pep8, pylint,
# runtime-metadata, validate-modules and yamllint install their requirements with pip into
# virtual environments of their own, which needs the network: they are not run (the README says
# so); ansible-doc is run above as Debian installs it.
if command -v ansible-test >/dev/null 2>&1 && command -v git >/dev/null 2>&1; then
  tree="$work/sanity/ansible_collections/kt4initenv/admin"
  mkdir -p "$tree"
  cp -r "$src/contrib/ansible/ansible_collections/kt4initenv/admin/." "$tree/"
  (cd "$tree" && git init -q && git add -A &&
     git -c user.name=kt4 -c user.email=kt4@kt4initenv.invalid commit -qm sanity) >"$work/git.out" 2>&1
  python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || echo 3)
  offline=()
  for t in action-plugin-docs changelog compile empty-init future-import-boilerplate ignores \
           line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems \
           no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames \
           no-main-display no-smart-quotes no-unicode-literals pslint replace-urlopen shebang \
           shellcheck symlinks use-argspec-type-path use-compat-six; do
    offline+=(--test "$t")
  done
  if (cd "$tree" && HOME="$work/home" ansible-test sanity --local --python "$python" "${offline[@]}") \
      >"$work/sanity.out" 2>&1; then
    echo "ok: ansible-test sanity (the tests that run offline)"
  else
    echo "FAILED: ansible-test sanity"
    cat "$work/git.out" "$work/sanity.out"
    status=1
  fi
else
  echo "FAILED: ansible-test or git is missing (scripts/setup installs ansible-core and git)"
  status=1
fi

[ $status -eq 0 ] && rm -rf "$work"
exit $status
