#!/usr/bin/env bash
# The collection's playbook for Windows hosts, checked with ansible-playbook --syntax-check, which
# resolves every module it names: it needs the collection ansible.windows, which Debian's package
# ansible installs (ansible-core, enough for the module's own check, does not). No Windows host
# runs it here. Usage: windows-playbook-check.sh SOURCE_DIR WORK_DIR. Exit status 77 (skipped)
# when ansible-playbook or ansible.windows is missing.
set -uo pipefail
src=$1 work=$2
if ! command -v ansible-playbook >/dev/null 2>&1; then
  echo "SKIPPED: ansible-playbook is missing (scripts/setup installs Debian's ansible)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/ansible/tmp"
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_COLLECTIONS_PATH=$src/contrib/ansible
export ANSIBLE_NOCOLOR=1
# ansible-doc exits 0 for a module it does not find (it only warns), and so does
# "ansible-galaxy collection list" for a collection it does not find: what tells is whether the
# JSON document of ansible-doc describes every module of the collection that the playbook uses.
modules=(ansible.windows.win_copy ansible.windows.win_package ansible.windows.win_command)
if ! ansible-doc --json -t module "${modules[@]}" 2>"$work/doc.err" >"$work/doc.json"; then
  echo "FAILED: ansible-doc ${modules[*]}"
  cat "$work/doc.err"
  exit 1
fi
if ! missing=$(python3 -c 'import json, sys
found = json.load(open(sys.argv[1]))
print(" ".join(m for m in sys.argv[2:] if not found.get(m)))' "$work/doc.json" "${modules[@]}"); then
  echo "FAILED: the answer of ansible-doc ${modules[*]} is no JSON document"
  cat "$work/doc.json"
  exit 1
fi
if [ -n "$missing" ]; then
  echo "SKIPPED: the collection ansible.windows is missing (ansible-doc finds no $missing;"
  echo "Debian's package ansible has it): the playbook kt4initenv.admin.windows is not checked"
  rm -rf "$work"
  exit 77
fi
if ansible-playbook --syntax-check -i localhost, kt4initenv.admin.windows >"$work/out" 2>&1; then
  echo "ok: kt4initenv.admin.windows passes ansible-playbook --syntax-check"
  rm -rf "$work"
  exit 0
fi
echo "FAILED: ansible-playbook --syntax-check kt4initenv.admin.windows"
cat "$work/out"
exit 1
