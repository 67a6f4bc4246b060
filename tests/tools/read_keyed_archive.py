#!/usr/bin/env python3
"""Reads a keyed archive with plistlib alone, as any standard reader would, and prints JSON:

    {"layout": "ok", "root": {"class": "ExportParameters", "keys": {"originalSourceFilename": "str", ...}}}

"layout" is "ok" when the $archiver/$version/$top/$objects layout holds, else what is wrong.
"keys" lists the root object's coder keys in archive order (without "$class"), each with the
type of its resolved value: a Python type name for inline and plain values ("str", "bool",
"int", "float", "bytes"), "null" for the $null reference, "list" / "dict" / "str" / "bytes"
for the collection and value classes, or the class name of any other archived object.
A root that is a plain value gets its type as "class" and no keys.
Exit status: 0 when the layout holds, 1 when it does not, 2 when the file is unreadable.
"""
import json
import plistlib
import sys

VALUE_CLASSES = {
    "NSArray": "list", "NSMutableArray": "list",
    "NSDictionary": "dict", "NSMutableDictionary": "dict",
    "NSString": "str", "NSMutableString": "str",
    "NSData": "bytes", "NSMutableData": "bytes",
}


def layout_problem(archive):
    if not isinstance(archive, dict):
        return "the property list is not a dictionary"
    if archive.get("$archiver") != "NSKeyedArchiver":
        return "$archiver is not NSKeyedArchiver"
    version = archive.get("$version")
    if type(version) is not int or version != 100000:
        return "$version is not 100000"
    objects = archive.get("$objects")
    if not isinstance(objects, list) or not objects or objects[0] != "$null":
        return "$objects does not begin with $null"
    top = archive.get("$top")
    if not isinstance(top, dict) or not isinstance(top.get("root"), plistlib.UID):
        return "$top has no root reference"
    if top["root"].data >= len(objects):
        return "the root reference is out of range"
    return None


def class_name(objects, entry):
    uid = entry.get("$class")
    if not isinstance(uid, plistlib.UID) or uid.data >= len(objects):
        return None
    described = objects[uid.data]
    return described.get("$classname") if isinstance(described, dict) else None


def type_of(objects, value):
    if not isinstance(value, plistlib.UID):
        return type(value).__name__
    if value.data == 0:
        return "null"
    if value.data >= len(objects):
        return "out of range"
    target = objects[value.data]
    if isinstance(target, dict) and "$class" in target:
        name = class_name(objects, target)
        return VALUE_CLASSES.get(name, name)
    return type(target).__name__


def coder_key(stored):
    # Keys beginning with '$' are stored with one more.
    return stored[1:] if stored.startswith("$$") else stored


def describe(archive):
    problem = layout_problem(archive)
    if problem:
        return {"layout": problem}
    objects = archive["$objects"]
    root_uid = archive["$top"]["root"].data
    if root_uid == 0:
        return {"layout": "ok", "root": {"class": "null", "keys": {}}}
    root = objects[root_uid]
    if isinstance(root, dict) and "$class" in root:
        keys = {coder_key(k): type_of(objects, v) for k, v in root.items() if k != "$class"}
        return {"layout": "ok", "root": {"class": class_name(objects, root), "keys": keys}}
    return {"layout": "ok", "root": {"class": type(root).__name__, "keys": {}}}


def main():
    if len(sys.argv) != 2:
        print("usage: read_keyed_archive.py <archive file>", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            archive = plistlib.load(f)
    except Exception as error:  # plistlib raises several types for bad input
        print(json.dumps({"layout": "unreadable: %s" % error}))
        return 2
    result = describe(archive)
    print(json.dumps(result))
    return 0 if result["layout"] == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
