#!/usr/bin/env bash
# The collection's playbook for Windows hosts, checked with ansible-playbook --syntax-check, which
# resolves every module it names: it needs the collection ansible.windows, which Debian's package
# ansible installs (ansible-core, enough for the module's own check, does not). No Windows host
# runs it here. Usage: windows-playbook-check.sh SOURCE_DIR WORK_DIR. Exit status 77 (skipped)
# when ansible-playbook or ansible.windows is missing.
set -uo pipefail
src=$1 work=$2
if ! command -v ansible-playbook >/dev/null 2>&1; then
  echo "SKIPPED: ansible-playbook is missing (scripts/setup installs Debian's ansible-core)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/ansible/tmp"
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_COLLECTIONS_PATH=$src/contrib/ansible
export ANSIBLE_NOCOLOR=1
if ! ansible-doc -t module ansible.windows.win_command >/dev/null 2>&1; then
  echo "SKIPPED: the collection ansible.windows is missing (Debian's package ansible has it);"
  echo "the playbook kt4initenv.admin.windows is not checked"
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
