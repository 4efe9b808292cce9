#!/usr/bin/env python3
"""Writes the bundled sample netmail directory, examples/sample-netmail/.

Run it from anywhere: python3 examples/make-sample-netmail.py
It always writes the same bytes, so the checked-in files can be remade.
"""
import os
import struct

PRIVATE, RECEIVED, SENT, LOCAL = 1, 4, 8, 256
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample-netmail")


def field(text, size):
    data = text.encode("ascii")
    assert len(data) < size
    return data + b"\0" * (size - len(data))


def message(sender, to, subject, attributes, text, orig_node=10, dest_node=1):
    # The stored-message header: 190 bytes, 16-bit fields little-endian.
    header = (field(sender, 36) + field(to, 36) + field(subject, 72) + field("05 Jan 24  21:14:02", 20)
              + struct.pack("<6H", 0, dest_node, orig_node, 0, 250, 250) + b"\0" * 8
              + struct.pack("<3H", 0, attributes, 0))
    assert len(header) == 190
    body = "\x01INTL 2:250/%d 2:250/%d\r\x01MSGID: 2:250/%d 5f3a%04x\r%s\r--- \r\0" % (
        dest_node, orig_node, orig_node, attributes, text)
    return header + body.encode("ascii")


MESSAGES = {
    "1.msg": message("Ann Sysop", "Vorn", "%LIST", PRIVATE, "Please send the area list."),
    "2.msg": message("Vorn", "Ann Sysop", "Re: %LIST", LOCAL | SENT, "Areas: NETMAIL, LOCAL.",
                     orig_node=1, dest_node=10),
    "3.msg": message("Bob Point", "VORN", "%HELP", PRIVATE | RECEIVED, "Handled in an earlier cycle."),
    "4.msg": message("Ann Sysop", "vorn", "%PING", PRIVATE | SENT, "Sent on already."),
    "5.msg": message("Sysop", "Vorn", "%RESCAN", LOCAL, "Written on this system."),
    "7.msg": message("Cid User", "Vorn Robot", "hello", 0, "Not the robot's name."),
    "10.msg": message("Bob Point", " vorn ", "%QUERY", 0, "Blanks around the name still match."),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in MESSAGES.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
    # A message cut short in transfer: 120 bytes, so its attribute word
    # is missing and reads as clear.
    with open(os.path.join(HERE, "12.msg"), "wb") as out:
        out.write(message("Dee Node", "Vorn", "%LIST", 0, "cut")[:120])


if __name__ == "__main__":
    main()
