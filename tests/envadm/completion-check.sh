#!/usr/bin/env bash
# The bash completion of envadm, driven as bash drives it (COMP_WORDS, COMP_CWORD, COMPREPLY)
# against the built envadm:
#   completion-check.sh SOURCE_DIR ENVADM WORK_DIR
# The first word completes to every verb of "envadm -h"; after a verb come its options (those of
# its synopsis, and -v -h -help), never one it does not take or one already given; "-a" and
# "-desktop" complete to their choices, "-e" to the environments of the scope.
set -u
source_dir=$1
completion=$source_dir/tools/envadm/envadm.bash-completion
envadm=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
export VELUserRoot="$work/user" VELMachineRoot="$work/machine" VELLogPath="$work/log"
unset VELProductLines VELDevelopmentStage
status=0
fail() { echo "FAIL: $*"; status=1; }

# shellcheck source=/dev/null
source "$completion" || { echo "the completion file does not load"; exit 1; }
complete -p envadm >/dev/null 2>&1 || fail "the completion file does not register envadm"

# The words offered for a command line whose last word is the one being completed.
offered() {
  COMP_WORDS=("$envadm" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _envadm
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}
sorted() { printf '%s\n' "$@" | sort -u | tr '\n' ' ' | sed 's/ $//'; }

# The verbs, as the usage lists them: "  verb " at the start of a line.
verbs=$("$envadm" -h | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$verbs" ] || { echo "envadm -h lists no verb"; exit 1; }
# shellcheck disable=SC2086
[ "$(offered "")" = "$(sorted $verbs -h -help --version -version)" ] \
  || fail "the first word offers \"$(offered "")\", not the verbs of envadm -h: $verbs"

env=PRDX.R21.SP3
install="$source_dir/examples/install/rootA;$source_dir/examples/install/rootB"
"$envadm" create -e "$env" -p "$install" -d "$work/envs" -desktop no -menu no \
  >"$work/create.txt" 2>&1 || fail "envadm create: $(cat "$work/create.txt")"

# words before the completed one | the completed word | offered, among others | never offered.
# Every word offered must also start with the completed word and be an option ("-name") or a
# plain value: a piece of the usage's notation ("[-a", "user|global]") is a fault.
create="-a -cs -d -desktop -e -h -help -menu -new -p -refresh -server -tools -v"
cases=(
  "|cr|create|plan"
  "|l|lines list|create"
  "create|-|$create|-var -l -k -cn"
  "plan|-|$create|-var -l"
  "create -e X -p Y|-|-a -cs -d -desktop -menu -new -server -tools -v|-e -p"
  "remove|-|-a -cs -e -h -help -tools -v|-p -d -desktop"
  "get|-|-d -h -help -l -v -var|-e -p"
  "set -var A=1|-|-d -var|-l -e"
  "list|-|-a -h -help -v|-e"
  "create -a||global user|yes no"
  "create -a|g|global|user"
  "create -desktop||no yes|user global"
  "create -new|y|yes|no"
  "remove -e||$env|"
  "show -a user -e|P|$env|"
  "remove -e|Q||$env"
  "bogus|-||-e -h"
  "--version|-||-e -h"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r before word offer absent <<<"$entry"
  # shellcheck disable=SC2086
  got=" $(offered $before "$word") "
  shown="envadm $before [$word]: offered \"${got:1:-1}\""
  for w in $offer; do
    [[ $got == *" $w "* ]] || fail "$shown, without $w"
  done
  for w in $absent; do
    [[ $got == *" $w "* ]] && fail "$shown, with $w"
  done
  for w in $got; do
    [[ $w == "$word"* && $w =~ ^(-[a-z_]+|[A-Za-z0-9][A-Za-z0-9._]*|--version)$ ]] || fail "$shown: \"$w\""
  done
done

"$envadm" remove -e "$env" >/dev/null 2>&1
[ $status -eq 0 ] && echo "completion check: ${#cases[@]} command lines passed"
exit $status
