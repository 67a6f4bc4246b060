#!/usr/bin/env python3
"""Reads a keyed archive with plistlib alone and prints its root object as JSON, every reference
resolved, one line per key of the root object ("key<TAB>json"): dictionaries and arrays of the collection classes as JSON objects and lists, strings
and numbers as themselves, data as lower-case hex, $null as null, and any other archived object
as {"$class": name, key: value, ...} in archive order."""
import json
import plistlib
import sys

COLLECTIONS = {"NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary"}


def resolve(objects, value, depth=0):
    if depth > 64:
        raise ValueError("nested too deeply")
    if isinstance(value, plistlib.UID):
        if value.data == 0:
            return None
        return resolve(objects, objects[value.data], depth + 1)
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, list):
        return [resolve(objects, v, depth + 1) for v in value]
    if isinstance(value, dict):
        uid = value.get("$class")
        name = objects[uid.data].get("$classname") if isinstance(uid, plistlib.UID) else None
        if name in ("NSDictionary", "NSMutableDictionary"):
            keys = [resolve(objects, k, depth + 1) for k in value["NS.keys"]]
            return {k: resolve(objects, v, depth + 1) for k, v in zip(keys, value["NS.objects"])}
        if name in ("NSArray", "NSMutableArray"):
            return [resolve(objects, v, depth + 1) for v in value["NS.objects"]]
        out = {"$class": name}
        for key, item in value.items():
            if key != "$class":
                out[key] = resolve(objects, item, depth + 1)
        return out
    return value


def main():
    with open(sys.argv[1], "rb") as f:
        archive = plistlib.load(f)
    objects = archive["$objects"]
    root = resolve(objects, archive["$top"]["root"])
    for key, value in root.items():
        print(key + "\t" + json.dumps(value, sort_keys=True))


main()
