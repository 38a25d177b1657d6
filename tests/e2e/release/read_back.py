"""Reads what the release tools made with python's own readers and prints it as JSON, for
release_test.cpp:

  read_back.py plist FILE      the property list (plistlib)
  read_back.py package FILE    the gzip header and every tar member (gzip, tarfile)
"""
import json
import plistlib
import sys
import tarfile


def plist(path):
    with open(path, "rb") as f:
        return plistlib.load(f, fmt=plistlib.FMT_XML)


def package(path):
    with open(path, "rb") as f:
        head = f.read(10)
    kinds = {tarfile.REGTYPE: "file", tarfile.AREGTYPE: "file", tarfile.DIRTYPE: "dir",
             tarfile.SYMTYPE: "symlink", tarfile.LNKTYPE: "hardlink"}
    members = []
    with tarfile.open(path, "r:gz") as tar:
        for m in tar.getmembers():
            members.append({"name": m.name, "kind": kinds.get(m.type, repr(m.type)),
                            "mode": m.mode, "uid": m.uid, "gid": m.gid, "uname": m.uname,
                            "gname": m.gname, "mtime": m.mtime, "link": m.linkname,
                            "size": m.size})
    return {
        "gzip": {"magic": head[:2] == b"\x1f\x8b", "has_name": bool(head[3] & 0x08),
                 "mtime": int.from_bytes(head[4:8], "little")},
        "members": members,
    }


command, path = sys.argv[1], sys.argv[2]
json.dump({"plist": plist, "package": package}[command](path), sys.stdout)
