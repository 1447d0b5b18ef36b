#!/usr/bin/python3
"""The JSON documents that envadm printed during the envadm tests, checked against the schema
that the packages install (data/envadm-document.schema.json):

    document-schema-check.py SCHEMA FOLDER

FOLDER holds the standard output of every run with -json that printed a document or succeeded
(the test fixture keeps them, one file a run, named after the test). Each must be UTF-8, one line
(the document alone: no trace or message before or after it) and valid against the schema. The
schema itself is shown to refuse what it must: of the first document of each command, a copy
without "status", one with a member of no format-1 document, and one with a wrong "format".
Needs Debian's python3-jsonschema (scripts/setup installs it).
"""

import copy
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    print("FAIL: python3-jsonschema is missing (scripts/setup installs it)")
    sys.exit(1)


def errors_of(validator, document):
    out = []
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
        where = "/".join(str(p) for p in error.absolute_path) or "(document)"
        out.append("%s: %s" % (where, error.message))
    return out


def main():
    if len(sys.argv) != 3:
        print("usage: document-schema-check.py SCHEMA FOLDER")
        return 2
    schema_path, folder = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    names = sorted(n for n in os.listdir(folder) if n.endswith(".json")) \
        if os.path.isdir(folder) else []
    if not names:
        print("FAIL: no documents in %s: the envadm tests keep them (ctest -R '^envadm' runs "
              "both)" % folder)
        return 1

    failures = 0
    first_of = {}
    counts = {}
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            print("FAIL: %s is not UTF-8: %s" % (name, e))
            failures += 1
            continue
        if not text.endswith("\n") or text.count("\n") != 1:
            print("FAIL: %s is not one line (the document alone): %r" % (name, text[:300]))
            failures += 1
            continue
        try:
            document = json.loads(text)
        except ValueError as e:
            print("FAIL: %s is not JSON: %s: %r" % (name, e, text[:300]))
            failures += 1
            continue
        problems = errors_of(validator, document)
        if problems:
            print("FAIL: %s does not follow the schema:" % name)
            for p in problems[:20]:
                print("  " + p)
            failures += 1
            continue
        command = document["command"]
        counts[command] = counts.get(command, 0) + 1
        first_of.setdefault(command, document)

    # The schema refuses what no document of format 1 may be.
    for command, document in sorted(first_of.items()):
        without_status = copy.deepcopy(document)
        del without_status["status"]
        extra = copy.deepcopy(document)
        extra["unknownMember"] = True
        later = copy.deepcopy(document)
        later["format"] = 2
        for what, wrong in (("without status", without_status), ("with a member of its own", extra),
                            ("of format 2", later)):
            if not errors_of(validator, wrong):
                print("FAIL: the schema takes a %s document %s" % (command, what))
                failures += 1

    summary = ", ".join("%s %d" % (c, n) for c, n in sorted(counts.items()))
    if failures:
        print("%d of %d documents fail (valid: %s)" % (failures, len(names), summary or "none"))
        return 1
    print("%d documents follow the schema (%s)" % (len(names), summary))
    return 0


if __name__ == "__main__":
    sys.exit(main())
