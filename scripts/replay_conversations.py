#!/usr/bin/env python3
"""Replays recorded server conversations into cardroll binaries and prints what each did.

Usage: scripts/replay_conversations.py [--corpus DIR] [--wrap 'CMD ARGS'] [--many-rows N] BINARY...

Each input of the corpus (default fuzz/seeds/conversation) is one settings byte, as the
conversation fuzzer reads it (fuzz/conversation_knobs.h), then the raw bytes a server sends. For
every binary and input, a throwaway listener on loopback (or on a unix socket in a temporary
folder, for the unix-socket knob) writes those bytes to each connection the program makes, ends
the stream, and records what the program sent back. The program runs with a config.json holding
the same settings. Printed per input: the exit status, the names (a count and a digest when
long), standard error with time stamps and source positions blanked, and per connection the
packets the program sent (sequence number, length, first byte) and whether it sent the quit
command. With two binaries, the inputs whose outcome differs are listed at the end; the exit
status is 1 when any differs.
"""

import argparse
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

KNOB_UNIX = 0x01
KNOBS = [
    (0x02, "AllowNativePasswords"),
    (0x04, "AllowCleartextPasswords"),
    (0x08, "AllowOldPasswords"),
    (0x10, "ParseTime"),
    (0x20, "ColumnsWithAlias"),
    (0x80, "RejectReadOnly"),
]
KNOB_ASK_PACKET_LIMIT = 0x40
TIME_LIMIT = 600  # seconds; a run under valgrind is slow
MAX_CONNECTIONS = 4  # the program makes at most three attempts; one more shows a fourth
STAMP = re.compile(rb"^(\[mysql\] )?\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
POSITION = re.compile(rb"^(\[mysql\] <stamp> )[A-Za-z0-9_./-]+\.(cpp|h):\d+: ")


def config_for(knobs, address, unix):
    config = {
        "User": "cards",
        "Passwd": "secret",
        "Net": "unix" if unix else "tcp",
        "Addr": address,
        "DBName": "cards",
        "ReadTimeout": 1000000000,
        "WriteTimeout": 1000000000,
    }
    for bit, key in KNOBS:
        if knobs & bit:
            config[key] = True
    if not knobs & KNOB_ASK_PACKET_LIMIT:
        config["MaxAllowedPacket"] = 4 << 20
    return config


def describe_sent(data):
    """The client's packets, and whether a quit went out.

    A command (sequence number 0) and an empty packet as seq/length/first byte; the handshake
    response as seq/response, since its length follows the process number in its attributes;
    other login packets as seq/length, since an encrypted password differs from run to run."""
    packets = []
    quit_sent = False
    at = 0
    while at + 4 <= len(data):
        length = data[at] | data[at + 1] << 8 | data[at + 2] << 16
        sequence = data[at + 3]
        payload = data[at + 4 : at + 4 + length]
        if sequence == 0 and payload == b"\x01":
            quit_sent = True
        if sequence == 0 or not payload:
            packets.append("%d/%d/%s" % (sequence, length, "%02x" % payload[0] if payload else "--"))
        elif not packets:
            packets.append("%d/response" % sequence)
        else:
            packets.append("%d/%d" % (sequence, length))
        at += 4 + length
    if at != len(data):
        packets.append("+%d stray bytes" % (len(data) - at))
    return "sent [%s]%s" % (" ".join(packets), ", quit" if quit_sent else "")


class Server:
    """Serves the same bytes to every connection and keeps what each sent back."""

    def __init__(self, conversation, unix_path=None):
        self.conversation = conversation
        if unix_path:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.bind(unix_path)
            self.address = unix_path
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.bind(("127.0.0.1", 0))
            self.address = "127.0.0.1:%d" % self.sock.getsockname()[1]
        self.sock.listen(MAX_CONNECTIONS)
        self.received = []
        self.threads = []
        self.accepter = threading.Thread(target=self.accept, daemon=True)
        self.accepter.start()

    def accept(self):
        for _ in range(MAX_CONNECTIONS):
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            slot = len(self.received)
            self.received.append(b"")
            writer = threading.Thread(target=self.write, args=(conn,), daemon=True)
            reader = threading.Thread(target=self.read, args=(conn, slot), daemon=True)
            writer.start()
            reader.start()
            self.threads += [writer, reader]

    def write(self, conn):
        try:
            conn.sendall(self.conversation)
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def read(self, conn, slot):
        chunks = []
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        self.received[slot] = b"".join(chunks)
        conn.close()

    def finish(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepter
        except OSError:
            pass
        self.sock.close()
        self.accepter.join(timeout=5)
        for thread in list(self.threads):
            thread.join(timeout=5)


def normalise_err(err):
    lines = []
    for line in err.split(b"\n"):
        if not line:
            continue
        line = STAMP.sub(lambda m: (m.group(1) or b"") + b"<stamp> ", line)
        line = POSITION.sub(rb"\1<position>: ", line)
        lines.append(line.decode("utf-8", "backslashreplace"))
    return lines


def describe_out(out):
    names = out.split(b"\n")[:-1] if out.endswith(b"\n") else out.split(b"\n")
    if not out:
        return "names: none"
    if len(names) <= 5:
        return "names: %s" % [n.decode("utf-8", "backslashreplace") for n in names]
    return "names: %d, sha256 %s" % (len(names), hashlib.sha256(out).hexdigest()[:16])


def replay(binary, data, wrapper=()):
    knobs, conversation = data[0], data[1:]
    unix = bool(knobs & KNOB_UNIX)
    with tempfile.TemporaryDirectory() as folder:
        server = Server(conversation, os.path.join(folder, "s.sock") if unix else None)
        with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as out:
            json.dump(config_for(knobs, server.address, unix), out)
        env = dict(os.environ, TZ="UTC", LC_ALL="C")
        try:
            run = subprocess.run(
                [*wrapper, binary], cwd=folder, env=env, capture_output=True, timeout=TIME_LIMIT, check=False
            )
            status, out, err = "exit %d" % run.returncode, run.stdout, run.stderr
        except subprocess.TimeoutExpired as expired:
            status, out, err = "timed out", expired.stdout or b"", expired.stderr or b""
        server.finish()
    lines = [status, describe_out(out)]
    lines += ["stderr: " + line for line in normalise_err(err)]
    lines += ["connection %d: %s" % (i + 1, describe_sent(sent)) for i, sent in enumerate(server.received)]
    return lines


def packets_of(conversation):
    packets, at = [], 0
    while at + 4 <= len(conversation):
        length = conversation[at] | conversation[at + 1] << 8 | conversation[at + 2] << 16
        packets.append((conversation[at + 3], conversation[at + 4 : at + 4 + length]))
        at += 4 + length
    return packets


def with_many_rows(data, count):
    """The seed's conversation up to the card query's column definitions, then `count` card-like
    names of 5 to 40 bytes (some with two-byte characters) and the closing EOF: a long listing
    for timing or instruction counts, the same bytes for every binary."""
    packets = packets_of(data[1:])
    heads = [i for i, (seq, payload) in enumerate(packets) if seq == 1 and payload == b"\x01"]
    kept = packets[: heads[-1] + 3]
    first = ["Goblin", "Elder", "Serra", "Llanowar", "J\u00f6tun", "Shivan", "Ancient", "Mox", "Grim", "\u00c6ther"]
    second = ["Angel", "Dragon", "Elves", "Vault", "Grunt", "Lotus", "Tutor", "Bolt", "S\u00e9ance", "Wurm"]
    third = ["of", "from", "beyond", "under", "of the", "against"]
    fourth = ["the Storm", "Urborg", "Dominaria", "Phyrexia", "the Forgotten Vale", "Zendikar", "Ravnica"]
    out = bytearray(data[:1])

    def put(sequence, payload):
        out.extend(bytes([len(payload) & 255, len(payload) >> 8 & 255, len(payload) >> 16, sequence & 255]))
        out.extend(payload)

    for sequence, payload in kept:
        put(sequence, payload)
    sequence = 4
    for i in range(1, count + 1):
        words = [first[i * 7919 % 10], second[i * 104729 % 10], third[i * 1299709 % 6], fourth[i * 15485863 % 7]]
        name = " ".join(words).encode()[:40]
        put(sequence, bytes([len(name)]) + name)
        sequence += 1
    put(sequence, b"\xfe\x00\x00\x02\x00")
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "fuzz", "seeds", "conversation"))
    parser.add_argument("--wrap", default="", help="a command line to run each binary under, e.g. valgrind")
    parser.add_argument("--many-rows", type=int, default=0, metavar="N",
                        help="replace each input's card rows by N generated names (e.g. with --corpus holding fast_path)")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    inputs = sorted(os.listdir(args.corpus))
    differing = []
    for name in inputs:
        with open(os.path.join(args.corpus, name), "rb") as f:
            data = f.read()
        if not data:
            continue
        if args.many_rows:
            data = with_many_rows(data, args.many_rows)
        wrapper = args.wrap.split()
        outcomes = [replay(os.path.abspath(binary), data, wrapper) for binary in args.binaries]
        print("== %s (settings byte 0x%02x)" % (name, data[0]))
        for binary, outcome in zip(args.binaries, outcomes):
            if len(args.binaries) > 1:
                print("  -- %s" % binary)
            for line in outcome:
                print("    " + line)
        if any(outcome != outcomes[0] for outcome in outcomes[1:]):
            differing.append(name)
    if len(args.binaries) > 1:
        print("differing: %s" % (", ".join(differing) if differing else "none"))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
