#!/usr/bin/python
# -*- coding: utf-8 -*-
# Keeps a KT4INITENV environment present (as asked for, and as it was made) or absent, by running
# envadm with -json. Every run of envadm gets its arguments as a list, never through a shell.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kt4initenv_environment
short_description: Keeps a KT4INITENV environment present or absent, with envadm
version_added: "1.0.0"
description:
  - Creates, repairs and removes an environment of the suite (its registry part, made from the
    installation's registry descriptor file, and its shortcuts on the desktop and in the start
    menu) by running the administration tool C(envadm) with C(-json).
  - For POSIX hosts (the native build of KT4INITENV, for instance its Debian package). Windows
    hosts run C(envadm.exe) through M(ansible.windows.win_command); the collection's playbook
    C(kt4initenv.admin.windows) shows how.
  - With I(state=present), an environment that is missing is created; one that C(envadm verify)
    finds as it was made, with the options asked for, is left as it is (changed is false); one
    that differs from what was made (a value changed, a shortcut deleted) is repaired with
    C(envadm repair); one made with other options (other installation directories, storage
    directory, shortcuts, descriptor, product line), or without a manifest, is removed and
    created again as asked for, after C(envadm plan) said that the creation would succeed.
  - With I(state=absent), the environment is removed with C(envadm remove) when it is there.
  - Check mode changes nothing; it runs C(envadm show), C(envadm verify) and C(envadm plan) only.
    Diff mode shows the environment's values and shortcuts before and after.
  - The settings of the library (C(VELUserRoot), C(VELMachineRoot), C(VELProductLines),
    C(VELLogPath), C(VELOS), ...) come from the task's environment (the C(environment) keyword).
  - A failure gives envadm's messages (those of the library included) in I(msg) and envadm's exit
    status in I(rc).
author:
  - KT4INITENV
options:
  name:
    description:
      - The name of the environment, for instance C(PRDX.R21.SP3).
    type: str
    required: true
  install_dirs:
    description:
      - The installation directories (absolute paths, as given), in order. Required with
        I(state=present).
      - The operating-system folder below each one comes from the setting C(VELOS).
    type: list
    elements: str
  storage_dir:
    description:
      - The storage directory of the environment (an absolute path, as given), given to its
        shortcuts.
    type: str
  scope:
    description:
      - C(user) for the current user's environment, C(global) for all users (which needs an
        administrator, on POSIX the effective user id 0).
    type: str
    choices: [user, global]
    default: user
  desktop:
    description: Whether the environment has its shortcut on the desktop.
    type: bool
    default: true
  menu:
    description: Whether the environment has its shortcut in the product line's start-menu folder.
    type: bool
    default: true
  tools:
    description:
      - Whether the product line's tools get their start-menu shortcuts, for all users (which
        needs an administrator).
    type: bool
    default: false
  server:
    description:
      - Whether the environment is made from the installation's server descriptor
        (C(FileTreeRegistryDescriptorServer), envadm's C(-server)) instead of the interactive one.
    type: bool
    default: false
  product_line:
    description:
      - The product line of the environment (envadm's C(-cs)), when it is not the first part of
        the name; it names the start-menu folder and the tools. Empty or not given, the name's
        first part.
    type: str
  refresh:
    description:
      - Whether a creation or repair leaves shortcuts that are there as they are (envadm's
        C(-refresh)). It is how the environment is made, not what it is made with, so it never
        makes an environment differ from what is asked for.
    type: bool
    default: false
  trace:
    description:
      - Whether envadm runs with its development traces on (envadm's C(-v yes)). They go to
        envadm's standard error, beside its JSON document; the task does the same as without
        them, and a failure's I(msg) holds envadm's own lines, not the traces. The setting
        C(VELDevelopmentStage) of the task's environment turns them on too.
    type: bool
    default: false
  state:
    description: Whether the environment is there, as asked for, or not.
    type: str
    choices: [present, absent]
    default: present
  envadm:
    description:
      - The program envadm, as an absolute path, or a name looked up on the PATH.
    type: str
    default: envadm
notes:
  - For POSIX hosts only.
  - Every value reaches envadm as given, as one argument of an argument list (no shell, no
    expansion of C(~) or C($NAME)); values that envadm would take for something else are refused
    (a name or directory that starts with C(-), a directory with C(;), a relative path).
  - Supports check mode and diff mode.
  - C(envadm verify) compares what the environment's manifest lists (what was made); values or
    shortcuts added by other means are not looked at. An environment whose manifest or registry
    store cannot be read fails the task; it is never taken for a missing one.
requirements:
  - envadm (KT4INITENV) with C(-json) on the host.
"""

EXAMPLES = r"""
- name: Keep the sample environment present for the current user
  kt4initenv.admin.kt4initenv_environment:
    name: PRDX.R21.SP3
    install_dirs:
      - /opt/morvane/PRDX/R21/rootA
      - /opt/morvane/PRDX/R21/rootB
    storage_dir: /srv/morvane/envs

- name: The same for all users, with the tool shortcuts, in a sandbox of its own
  kt4initenv.admin.kt4initenv_environment:
    name: PRDX.R21.SP3
    install_dirs: [/opt/morvane/PRDX/R21/rootA]
    scope: global
    tools: true
    envadm: /usr/bin/envadm
  environment:
    VELMachineRoot: /srv/kt4initenv/machine
  become: true

- name: Remove it again
  kt4initenv.admin.kt4initenv_environment:
    name: PRDX.R21.SP3
    state: absent
"""

RETURN = r"""
action:
  description:
    - What was done (in check mode, what would be done), one of C(none), C(create),
      C(recreate) (removed and created again as asked for), C(repair) or C(remove).
  returned: always
  type: str
  sample: repair
environment:
  description: The name of the environment.
  returned: always
  type: str
  sample: PRDX.R21.SP3
scope:
  description: The scope of the environment.
  returned: always
  type: str
  sample: user
differences:
  description:
    - What C(envadm verify) found different from what was made, as its JSON document gives them
      (C(what), C(item), C(detail), ...), before a repair.
  returned: when the environment was there with a manifest and the options asked for
  type: list
  elements: dict
changes:
  description:
    - The changes envadm made (or, in check mode, would make), as the C(changes) of its JSON
      document (C(op), C(root), C(key), C(name), C(data), C(path), C(link), ...).
  returned: when something changed, or would change
  type: list
  elements: dict
messages:
  description: The library's messages of envadm's runs.
  returned: always
  type: list
  elements: str
document:
  description:
    - The JSON document of the envadm run that failed, as envadm printed it with C(-json), with
      C(format), C(command), C(status) (its exit status), C(messages) (the library's messages) and the
      members of its command, for instance C(environment), C(scope), C(changes), C(undone),
      C(left) of a creation, C(differences) of a verification or repair. The schema
      C(envadm-document.schema.json) that is installed with envadm (in C(share/kt4initenv))
      describes every document.
  returned: failure, when the run printed a document
  type: dict
  sample:
    format: 1
    command: create
    environment: PRDX.R99.SP1
    scope: user
    status: 1
    undone: true
    left: 0
    changes: []
    messages: ["Can Not Find File: reffiles\\registry\\FileTreeRegistryDescriptor"]
rc:
  description: The exit status of the envadm run that failed.
  returned: failure
  type: int
  sample: 1
cmd:
  description: The envadm command line that failed, as the list it was run with.
  returned: failure
  type: list
  elements: str
stdout:
  description: The standard output of the envadm run that failed.
  returned: failure
  type: str
stderr:
  description: The standard error of the envadm run that failed.
  returned: failure
  type: str
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

# envadm's exit statuses the module acts on.
STATUS_DIFFERENCES = 5
STATUS_NOT_FOUND = 40

# The key below which the environment's values live (of the registry scope).
VARIABLES_KEY = "Software\\MORVANE\\VELVariables\\"

# The options of the creation the module asks for, as show -json gives them ("creation").
# "refresh" says how the shortcuts were made, not what: it is not compared.
ASKED = ("installPaths", "storageDir", "desktop", "menu", "tools", "server", "productLine")


class EnvadmFailure(Exception):
    """A run of envadm that failed, with what the task reports."""

    def __init__(self, msg, changing, **result):
        Exception.__init__(self, msg)
        self.msg = msg
        self.changing = changing  # a run that changes the system, when it does not fail
        self.result = result


class Envadm(object):
    """Runs envadm, always with an argument list, and reads its JSON documents."""

    def __init__(self, module, program, trace):
        self.module = module
        self.program = program
        self.trace = trace
        self.messages = []

    def run(self, verb, args, json_document=True):
        cmd = [self.program, verb] + list(args) + (["-json"] if json_document else [])
        if self.module.params["trace"]:
            cmd += ["-v", "yes"]
        # As given: no shell, and no expansion of "~" or "$NAME" in an argument either.
        rc, out, err = self.module.run_command(
            cmd, check_rc=False, use_unsafe_shell=False, expand_user_and_vars=False)
        doc = None
        if json_document:
            try:
                doc = json.loads(out)
            except ValueError:
                doc = None
            if not isinstance(doc, dict):
                doc = None
        if doc is not None:
            self.messages.extend(m for m in doc.get("messages", []) if m not in self.messages)
        return rc, doc, out, err, cmd

    def failure(self, what, rc, doc, out, err, cmd, changing=False):
        """The failure of a run: envadm's messages (the library's, its own notes on the standard
        error, the text it printed instead of a document) and its exit status."""
        parts = []
        if doc is not None:
            parts.extend(doc.get("messages", []))
        elif out.strip():
            parts.append(out.strip())
        # With the traces on, the standard error holds them too: only envadm's own lines say why.
        if self.trace:
            err_text = "\n".join(
                line for line in err.splitlines() if line.startswith("envadm: "))
        else:
            err_text = err
        if err_text.strip():
            parts.append(err_text.strip())
        text = "; ".join(p.replace("\n", " ").strip() for p in parts if p.strip())
        msg = "%s: envadm %s exited with status %d" % (what, cmd[1], rc)
        if text:
            msg += ": " + text
        result = dict(rc=rc, cmd=cmd, stdout=out, stderr=err)
        if doc is not None:
            result["document"] = doc
        return EnvadmFailure(msg, changing, **result)


def check_arguments(module):
    """Refuses what envadm would read as something else: a value that starts with "-" would be
    taken as an option (and the whole command line refused), a ";" in a directory would split it
    in two, and a relative path would depend on the folder the module happens to run in."""
    p = module.params
    problems = []
    if not p["name"] or p["name"].startswith("-"):
        problems.append("name must be given and must not start with '-'")
    for d in p["install_dirs"] or []:
        if not d or ";" in d or not os.path.isabs(d):
            problems.append("install_dirs: %r is not an absolute path without ';'" % d)
    if p["state"] == "present" and not p["install_dirs"]:
        problems.append("install_dirs must hold at least one directory with state=present")
    if p["product_line"] and p["product_line"].startswith("-"):
        problems.append("product_line: %r must not start with '-'" % p["product_line"])
    storage = p["storage_dir"]
    if storage is not None and (not storage or not os.path.isabs(storage)):
        problems.append("storage_dir: %r is not an absolute path" % p["storage_dir"])
    if problems:
        module.fail_json(msg="; ".join(problems))


def find_envadm(module):
    program = module.params["envadm"]
    if os.path.isabs(program):
        if not (os.path.isfile(program) and os.access(program, os.X_OK)):
            module.fail_json(msg="envadm: %s is not an executable file" % program)
        return program
    if os.sep in program:
        module.fail_json(msg="envadm: %s is neither an absolute path nor a program name" % program)
    found = module.get_bin_path(program)
    if not found:
        module.fail_json(msg="envadm: %s is not found on the PATH" % program)
    return found


def scope_args(p):
    return ["-e", p["name"], "-a", p["scope"]]


def product_line_args(p):
    return ["-cs", p["product_line"]] if p["product_line"] else []


def remove_args(p):
    # The tool shortcuts go with an environment whose manifest says it made them; -tools also
    # takes them where the task says the environment has them.
    return scope_args(p) + (["-tools"] if p["tools"] else []) + product_line_args(p)


def creation_args(p):
    args = scope_args(p) + ["-p", ";".join(p["install_dirs"])]
    if p["storage_dir"]:
        args += ["-d", p["storage_dir"]]
    args += ["-desktop", "yes" if p["desktop"] else "no", "-menu", "yes" if p["menu"] else "no"]
    if p["tools"]:
        args.append("-tools")
    if p["server"]:
        args.append("-server")
    if p["refresh"]:
        args.append("-refresh")
    return args + product_line_args(p)


def asked_creation(p):
    return {
        "installPaths": ";".join(p["install_dirs"]),
        "storageDir": p["storage_dir"] or "",
        "desktop": p["desktop"],
        "menu": p["menu"],
        "tools": p["tools"],
        "server": p["server"],
        "productLine": p["product_line"] or "",
    }


def made_as_asked(creation, p):
    """Whether the manifest's creation is the one the task asks for."""
    if not isinstance(creation, dict):
        return False
    asked = asked_creation(p)
    return all(creation.get(k) == asked[k] for k in ASKED)


LINK_FIELDS = ("target", "arguments", "icon", "iconIndex", "showCommand")


def link_fields(link):
    return dict((k, link.get(k)) for k in LINK_FIELDS)


def state_of_show(doc):
    """The environment as show -json gives it, for the diff: values and shortcuts."""
    if doc is None:
        return {}
    return {
        "values": dict((v["name"], v["data"]) for v in doc.get("values", [])),
        "shortcuts": dict((s["path"], link_fields(s)) for s in doc.get("shortcuts", [])),
    }


def state_of_plan(doc, name):
    """What the environment holds after the creation a plan describes."""
    key = VARIABLES_KEY + name
    values, shortcuts = {}, {}
    for c in doc.get("changes", []):
        if c.get("failed"):
            continue
        if c.get("op") == "set-value" and c.get("key") == key:
            values[c["name"]] = c["data"]
        elif c.get("op") == "delete-value" and c.get("key") == key:
            values.pop(c["name"], None)
        elif c.get("op") == "write-file" and "link" in c:
            shortcuts[c["path"]] = link_fields(c["link"])
    return {"values": values, "shortcuts": shortcuts}


def state_repaired(before, differences, planned_values=None):
    """The environment after a repair of what verify found: each difference as it was made.

    A manifest keeps of a value the digest of its data: verify then names no expected data, and
    the value is the one the creation's plan stores (planned_values), when there is one."""
    after = {
        "values": dict(before.get("values", {})),
        "shortcuts": dict(before.get("shortcuts", {})),
    }
    for d in differences:
        if d.get("item") == "value" and "expected" in d:
            after["values"][d["name"]] = d["expected"]
        elif d.get("item") == "value" and d.get("name") in (planned_values or {}):
            after["values"][d["name"]] = planned_values[d["name"]]
        elif d.get("item") == "shortcut" and isinstance(d.get("expected"), dict):
            after["shortcuts"][d["path"]] = link_fields(d["expected"])
    return after


def present(module, envadm, p, shown, result):
    exists = shown is not None
    if not exists:
        action = "create"
    elif not shown.get("manifest") or not made_as_asked(shown.get("creation"), p):
        action = "recreate"
    else:
        rc, doc, out, err, cmd = envadm.run("verify", scope_args(p))
        if rc not in (0, STATUS_DIFFERENCES) or doc is None:
            raise envadm.failure("the environment cannot be verified", rc, doc, out, err, cmd)
        result["differences"] = doc.get("differences", [])
        action = "none" if rc == 0 else "repair"
    result["action"] = action
    if action == "none":
        return None

    if action in ("create", "recreate"):
        # The plan says what the creation will make, and whether it would succeed: a creation
        # that would fail does not remove the environment that is there.
        rc, plan, out, err, cmd = envadm.run("plan", creation_args(p))
        if rc != 0 or plan is None:
            raise envadm.failure("the creation would fail", rc, plan, out, err, cmd)
        if module.check_mode:
            result["changed"] = True
            result["changes"] = plan.get("changes", [])
            return state_of_plan(plan, p["name"])
        if action == "recreate":
            rc, doc, out, err, cmd = envadm.run("remove", remove_args(p), json_document=False)
            if rc != 0:
                raise envadm.failure("the environment made otherwise cannot be removed",
                                     rc, doc, out, err, cmd, changing=True)
        rc, doc, out, err, cmd = envadm.run("create", creation_args(p))
        if rc != 0 or doc is None:
            what = "the creation failed"
            if action == "recreate":
                what += " (the environment made otherwise was removed before it)"
            raise envadm.failure(what, rc, doc, out, err, cmd, changing=True)
        result["changed"] = True
        result["changes"] = doc.get("changes", [])
        return None

    # repair
    if module.check_mode:
        result["changed"] = True
        planned_values = None
        if any(d.get("item") == "value" and "expected" not in d for d in result["differences"]):
            rc, plan, out, err, cmd = envadm.run("plan", creation_args(p))
            if rc == 0 and plan is not None:
                planned_values = state_of_plan(plan, p["name"])["values"]
        return state_repaired(state_of_show(shown), result["differences"], planned_values)
    rc, doc, out, err, cmd = envadm.run(
        "repair", scope_args(p) + (["-refresh"] if p["refresh"] else []))
    if rc != 0 or doc is None:
        what = "the repair failed"
        if rc == STATUS_DIFFERENCES and doc is not None:
            what = "the environment still differs from what was made after the repair"
            result["differences"] = doc.get("differences", [])
        raise envadm.failure(what, rc, doc, out, err, cmd, changing=True)
    result["changed"] = True
    result["changes"] = doc.get("changes", [])
    return None


def absent(module, envadm, p, shown, result):
    if shown is None:
        result["action"] = "none"
        return
    result["action"] = "remove"
    if module.check_mode:
        result["changed"] = True
        return
    rc, doc, out, err, cmd = envadm.run("remove", remove_args(p), json_document=False)
    if rc != 0:
        raise envadm.failure(
            "the environment cannot be removed", rc, doc, out, err, cmd, changing=True)
    result["changed"] = True
    for line in out.splitlines():
        if line.startswith("Left as it is: "):
            module.warn(line)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            name=dict(type="str", required=True),
            # Paths as given: no "~" or "$NAME" expansion, so that a value reaches envadm as it
            # is written (Ansible's templating happens before).
            install_dirs=dict(type="list", elements="str"),
            storage_dir=dict(type="str"),
            scope=dict(type="str", choices=["user", "global"], default="user"),
            desktop=dict(type="bool", default=True),
            menu=dict(type="bool", default=True),
            tools=dict(type="bool", default=False),
            server=dict(type="bool", default=False),
            product_line=dict(type="str"),
            refresh=dict(type="bool", default=False),
            trace=dict(type="bool", default=False),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            envadm=dict(type="str", default="envadm"),
        ),
        supports_check_mode=True,
    )
    check_arguments(module)
    p = module.params
    # The traces are on with trace, or with the setting VELDevelopmentStage (a non-zero number)
    # in the task's environment, which envadm reads.
    stage = os.environ.get("VELDevelopmentStage", "").strip()
    traced = p["trace"] or (stage.lstrip("-").isdigit() and int(stage) != 0)
    envadm = Envadm(module, find_envadm(module), traced)
    result = dict(changed=False, environment=p["name"], scope=p["scope"], action="none")
    try:
        rc, shown, out, err, cmd = envadm.run("show", scope_args(p))
        if rc == STATUS_NOT_FOUND:
            shown = None
        elif rc != 0 or shown is None:
            raise envadm.failure("the environment cannot be read", rc, shown, out, err, cmd)
        before = state_of_show(shown)
        if p["state"] == "present":
            planned = present(module, envadm, p, shown, result)
        else:
            absent(module, envadm, p, shown, result)
            planned = {}
        if module._diff and result["changed"]:
            if planned is None:
                rc, after, out, err, cmd = envadm.run("show", scope_args(p))
                if rc != 0 or after is None:
                    raise envadm.failure(
                        "the environment cannot be read after the change", rc, after, out, err, cmd)
                planned = state_of_show(after)
            header = "%s (%s scope)" % (p["name"], p["scope"])
            result["diff"] = dict(
                before=before, after=planned, before_header=header, after_header=header)
    except EnvadmFailure as failure:
        result.update(failure.result)
        # What a failed run of create, repair or remove left changed: the environment as show
        # reads it now against before (a failed create or repair takes back what it made).
        if failure.changing:
            rc, now, out, err, cmd = envadm.run("show", scope_args(p))
            if rc == STATUS_NOT_FOUND:
                now = None
            result["changed"] = rc not in (0, STATUS_NOT_FOUND) or (
                (now is None) != (shown is None) or state_of_show(now) != before)
        result["messages"] = envadm.messages
        module.fail_json(msg=failure.msg, **result)
    result["messages"] = envadm.messages
    module.exit_json(**result)


if __name__ == "__main__":
    main()
