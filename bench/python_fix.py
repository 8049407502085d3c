#!/usr/bin/env python3
# The script a user might write for the same repair: read each message whole, change the century of
# its Date line, write it back. The benchmark times it beside emldatefix-cli.
import glob
import os
import sys

folder = sys.argv[1]
for path in glob.glob(os.path.join(folder, "*.eml")):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    if len(lines) < 4 or not (lines[0].startswith(b"From:") and lines[1].startswith(b"Subject:")
                              and lines[2].startswith(b"Date:")
                              and lines[3].startswith(b"Message-Id:")):
        continue
    rest = lines[2][5:]
    colon = rest.find(b":")
    if colon >= 7 and rest[colon - 7:colon - 5] == b"20" and rest[colon - 5:colon - 3] >= b"80":
        lines[2] = b"Date:" + rest[:colon - 7] + b"19" + rest[colon - 5:]
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))
