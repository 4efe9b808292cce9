#!/usr/bin/env python3
# The soak's robot: for each message DV.$$$ lists that is not yet marked
# Received, it notes (configuration, subject) and sets the Received bit,
# two system calls apart, so that a KILL between them is all but
# impossible and what the soak counts is the cycle's doing, not the
# robot's.
import os
import random
import struct
import sys
import time

config = sys.argv[1][2:] if sys.argv[1].startswith("-C") else sys.argv[1]
case_dir = os.environ["CASE_DIR"]
netmail = os.environ["NETMAIL"]
with open("DV.$$$", "rb") as listed:
    entries = listed.read().decode("latin-1").split("\r\n")
for entry in entries:
    if not entry or entry == "NONE":
        continue
    name = entry.split("\\")[-1]
    path = os.path.join(netmail, name.lower())
    if not os.path.exists(path):
        path = os.path.join(netmail, name)
    try:
        message = os.open(path, os.O_RDWR | os.O_NOFOLLOW)
    except FileNotFoundError:
        with open(os.path.join(case_dir, "listed-but-missing"), "a") as note:
            note.write(f"{config} {entry}\n")
        continue
    header = os.pread(message, 190, 0)
    attribute = struct.unpack_from("<H", header, 186)[0]
    if attribute & 4:
        os.close(message)
        continue
    subject = header[72:144].split(b"\0")[0].decode("latin-1")
    record = os.open(os.path.join(case_dir, "handled", f"{config}.{subject}"),
                     os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.pwrite(message, struct.pack("<H", attribute | 4), 186)
    os.write(record, b"x\n")
    os.close(record)
    os.close(message)
    time.sleep(random.random() / 20)
