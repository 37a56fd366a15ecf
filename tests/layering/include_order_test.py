#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every #include in the tree, checked against the layer order.

Each folder is a layer; a unit may include its own layer and those below it:

    platform, wire, imaging, dialog     (the bottom: none knows another)
      <- link <- commands <- acquire <- preview      (preview: + dialog)
    dialog/<toolkit>/   a dialog back end: the dialog layer only
    lib/                the shared library itself: every layer
    include/tarn/       the public headers: nothing internal

Outside the library, the virtual scanner (vscanner/) may use wire/ and
platform/ and nothing else of it; image_io/ (the image files of the tools
and the virtual scanner) uses nothing of the library, and both may use it; the tools use the library only through its
public headers, and the examples only the public headers. Tests, benchmarks and fuzz targets may include anything;
a folder not named here is not checked.

    include_order_test.py ROOT     checks the tree under ROOT
    include_order_test.py --self-test
"""

import os
import re
import sys
import tempfile

BOTTOM = ("platform", "wire", "imaging", "dialog")
LINK = {"platform", "wire", "public"}
COMMANDS = LINK | {"link"}
ACQUIRE = COMMANDS | {"commands", "imaging"}
PREVIEW = ACQUIRE | {"acquire", "dialog"}

# Layer -> the layers it may include besides itself.
ALLOWED = {
    "platform": set(),
    "wire": set(),
    "imaging": set(),
    "dialog": set(),
    "link": LINK,
    "commands": COMMANDS,
    "acquire": ACQUIRE,
    "preview": PREVIEW,
    "dialog-backend": {"dialog"},
    "lib": PREVIEW | {"preview"},
    "public": set(),
    "image_io": set(),
    # The image files: one PNG writer and one PGM reader for both.
    "vscanner": {"wire", "platform", "image_io"},
    "tools": {"public", "image_io"},
    "examples": {"public"},
}

# (including file, included file) -> why it may.
EXCEPTIONS = {
    ("tools/capture/capture_main.cpp", "imaging/image_mark.h"):
        "tarn-capture --check-mark verifies the output image's mark with the "
        "library's own checker, which no public function offers",
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer of a file given by its path under the root, or None."""
    parts = path.split("/")
    top = parts[0]
    if top == "include":
        return "public"
    if top == "dialog" and len(parts) > 2:
        return "dialog-backend"
    if top in ALLOWED:
        return top
    return None


def resolve(root, includer, kind, name):
    """The included file's path under the root, or None for a system header."""
    places = []
    if kind == '"':
        places.append(os.path.dirname(includer))
    places += ["", "include"]
    for place in places:
        path = os.path.normpath(os.path.join(place, name))
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path.replace(os.sep, "/")
    return None


def violations(root, used_exceptions=None):
    found = []
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d in ALLOWED or d == "include"]
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            includer = os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")
            layer = layer_of(includer)
            if layer is None:
                continue
            with open(os.path.join(root, includer), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    included = resolve(root, includer, m.group(1), m.group(2))
                    if included is None:
                        continue
                    target = layer_of(included)
                    if target is None:
                        found.append(f"{includer}:{number}: includes {included}, which no layer holds")
                        continue
                    same = target == layer and (layer != "dialog-backend" or
                                                 included.split("/")[1] == includer.split("/")[1])
                    if same or target in ALLOWED[layer]:
                        continue
                    if (includer, included) in EXCEPTIONS:
                        if used_exceptions is not None:
                            used_exceptions.add((includer, included))
                        continue
                    may = ", ".join(sorted(ALLOWED[layer])) or "nothing"
                    found.append(f"{includer}:{number}: includes {included}: "
                                 f"{layer} may use only itself and {may}")
    return found


def self_test():
    """A table of small trees and the verdicts they must get."""
    cases = [
        ("an upward include", {"link/layers.h": '#include "commands/capture.h"\n',
                               "commands/capture.h": ""}, ["link/layers.h:1: includes commands/capture.h"]),
        ("a downward include", {"acquire/a.cpp": '#include "commands/capture.h"\n#include "imaging/q.h"\n',
                                "commands/capture.h": "", "imaging/q.h": ""}, []),
        ("in angle brackets", {"imaging/q.cpp": "#include <acquire/a.h>\n", "acquire/a.h": ""},
         ["imaging/q.cpp:1: includes acquire/a.h"]),
        ("beside the includer", {"imaging/q.cpp": '#include "q.h"\n', "imaging/q.h": ""}, []),
        ("through a parent folder", {"wire/w.cpp": '#include "../link/layers.h"\n', "link/layers.h": ""},
         ["wire/w.cpp:1: includes link/layers.h"]),
        ("a system header", {"link/l.cpp": "#include <libusb.h>\n#include <vector>\n"}, []),
        ("the public header", {"link/l.cpp": '#include "tarn/tarnusb.h"\n', "include/tarn/tarnusb.h": ""}, []),
        ("imaging knows no device", {"imaging/q.cpp": "#include <tarn/tarnusb.h>\n",
                                     "include/tarn/tarnusb.h": ""},
         ["imaging/q.cpp:1: includes include/tarn/tarnusb.h"]),
        ("the virtual scanner and wire", {"vscanner/f.cpp": '#include "wire/codec.h"\n', "wire/codec.h": ""}, []),
        ("the virtual scanner and link", {"vscanner/f.cpp": '#include "link/layers.h"\n', "link/layers.h": ""},
         ["vscanner/f.cpp:1: includes link/layers.h"]),
        ("a tool and the virtual scanner", {"tools/soak/s.cpp": '#include "vscanner/testbed.h"\n',
                                            "vscanner/testbed.h": ""},
         ["tools/soak/s.cpp:1: includes vscanner/testbed.h"]),
        ("a tool and an internal header", {"tools/demo/d.c": '#include "acquire/a.h"\n', "acquire/a.h": ""},
         ["tools/demo/d.c:1: includes acquire/a.h"]),
        ("the listed exception", {"tools/capture/capture_main.cpp": '#include "imaging/image_mark.h"\n',
                                  "imaging/image_mark.h": ""}, []),
        ("a back end and the dialog", {"dialog/gtk/w.cpp": '#include "dialog/dialog_window.h"\n',
                                       "dialog/dialog_window.h": ""}, []),
        ("the dialog and its back end", {"dialog/dialog.cpp": '#include "dialog/gtk/w.h"\n',
                                         "dialog/gtk/w.h": ""},
         ["dialog/dialog.cpp:1: includes dialog/gtk/w.h"]),
        ("two back ends", {"dialog/gtk/w.cpp": '#include "dialog/win32/w.h"\n', "dialog/win32/w.h": ""},
         ["dialog/gtk/w.cpp:1: includes dialog/win32/w.h"]),
        ("the public header and internals", {"include/tarn/tarn.h": '#include "link/log.h"\n',
                                             "link/log.h": ""},
         ["include/tarn/tarn.h:1: includes link/log.h"]),
        ("tests are free", {"tests/link/t.cpp": '#include "preview/p.h"\n', "preview/p.h": ""}, []),
    ]
    failed = 0
    for name, files, want in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            got = violations(root)
            ok = len(got) == len(want) and all(g.startswith(w) for g, w in zip(got, want))
            if not ok:
                failed += 1
                print(f"FAIL {name}: want {want}, got {got}")
    print(f"{len(cases) - failed} of {len(cases)} cases as expected")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    used = set()
    found = violations(argv[1], used)
    for includer, included in sorted(set(EXCEPTIONS) - used):
        found.append(f"{includer}: no longer includes {included}; drop it from the exceptions")
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} include(s) against the layer order")
        return 1
    print("every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
