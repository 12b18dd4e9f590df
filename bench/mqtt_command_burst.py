#!/usr/bin/env python3
"""Commands from the broker toward a module that reads slowly, and a flood of
messages the gateway ignores, against the gateway as built.

    bench/mqtt_command_burst.py [path/to/mirad-ascii-gateway]

Starts mosquitto on a free port of 127.0.0.1, the gateway with
--mqtt-commands and an audit log, and a module of its own that reads 20 KB/s
through a 2 KiB receive buffer and answers every command as a module does.
Then:

  1. publishes 10,000 alternating P/output/1/set (OFF, ON, ..., ending in ON)
     as fast as mosquitto_pub takes them, and tells how long after the last
     one the module has output 1 ON for good, how many switch commands it got,
     the most bytes the gateway had queued toward it (ss's Send-Q), and the
     polls it answered meanwhile;
  2. publishes 30,000 bad payloads on a command topic and tells how much the
     audit log grew.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

BURST = 10_000
FLOOD = 30_000
READ_RATE = 20_000  # bytes a second the module reads
RECEIVE_BUFFER = 2048
PREFIX = "bench/burst"
QUIET_END = 3.0  # no switch command for this long: the module has settled
LONGEST = 90.0  # seconds watched after the last /set at most

COMMAND = re.compile(rb"GET /(?:(outputaccess)\?PW=[^&]*&Mask=([0-9A-F]{4})&State=([0-9A-F]{4})|(output|input|counter)\?PW=[^&]*)&")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SlowModule(threading.Thread):
    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.outputs = 0
        self.switches = []  # (time, output 1 on)
        self.polls = []  # times of the inputs' and counters' reads answered
        self.stop = False

    def run(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        pending = b""
        step = 0.01
        while not self.stop:
            time.sleep(step)
            try:
                chunk = s.recv(int(READ_RATE * step))
            except BlockingIOError:
                continue
            if not chunk:
                return
            pending += chunk
            replies = b""
            while True:
                match = COMMAND.match(pending)
                if not match:
                    break
                pending = pending[match.end():]
                what = match.group(1) or match.group(4)
                now = time.monotonic()
                if what == b"outputaccess":
                    mask, state = int(match.group(2), 16), int(match.group(3), 16)
                    self.outputs = (self.outputs & ~mask) | (state & mask)
                    self.switches.append((now, bool(self.outputs & 2)))
                    replies += b"output;%04X\r" % self.outputs
                elif what == b"output":
                    replies += b"output;%04X\r" % self.outputs
                elif what == b"input":
                    self.polls.append(now)
                    replies += b"input;0000\r"
                else:
                    self.polls.append(now)
                    replies += b"counter" + b";0" * 12 + b"\r"
            if replies:
                s.sendall(replies)


def send_q(port):
    """Bytes the gateway has queued toward the module, as ss tells."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"sport = :{port}"],
                         capture_output=True, text=True).stdout
    return max((int(line.split()[1]) for line in out.splitlines() if line.strip()), default=0)


def publish(broker_port, topic, payloads):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker_port), "-q", "0", "-t", topic, "-l"],
                   input=("\n".join(payloads) + "\n").encode(), check=True)


def folder_size(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def main():
    gateway = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/gateway/mirad-ascii-gateway")
    work = tempfile.mkdtemp(prefix="mqtt-burst-")
    broker_port, module_port = free_port(), free_port()
    with open(os.path.join(work, "mosquitto.conf"), "w") as conf:
        conf.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    logs = os.path.join(work, "log")
    os.mkdir(logs, 0o700)
    broker = subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    server = subprocess.Popen([gateway, "--no-settings", "--port", str(module_port), "--poll", "inputs,counters",
                               "--interval", "250", "--log", logs, "--mqtt-broker", f"127.0.0.1:{broker_port}",
                               "--mqtt-prefix", PREFIX, "--mqtt-commands"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port), "-t", f"{PREFIX}/status",
                        "-C", "1", "-W", "10"], capture_output=True, check=True)
        module = SlowModule(module_port)
        module.start()
        time.sleep(2)

        sampling = True
        most_queued = 0

        def sample():
            nonlocal most_queued
            while sampling:
                most_queued = max(most_queued, send_q(module_port))
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        first = time.monotonic()
        publish(broker_port, f"{PREFIX}/output/1/set", ["OFF" if i % 2 == 0 else "ON" for i in range(BURST)])
        last = time.monotonic()
        while time.monotonic() - last < LONGEST:
            time.sleep(0.1)
            done = module.switches and time.monotonic() - module.switches[-1][0] >= QUIET_END
            if done and time.monotonic() - last >= QUIET_END:
                break
        sampling = False
        sampler.join()
        switches = list(module.switches)
        settled = [t for t, on in switches if t >= first]
        on_at = settled[-1] - last if settled and switches[-1][1] else None
        polls = [t for t in module.polls if first <= t <= last + 2]
        gaps = [b - a for a, b in zip(polls, polls[1:])]
        print(f"{BURST} alternating /set published in {last - first:.2f} s")
        print(f"output 1 ON for good {on_at:+.2f} s after the last /set" if on_at is not None
              else f"output 1 not ON for good within {LONGEST:.0f} s")
        print(f"switch commands the module got: {len(settled)}; most bytes queued toward it: {most_queued}")
        print(f"polls answered from the first /set to 2 s after the last: {len(polls)}, "
              f"longest gap {max(gaps, default=float('nan')):.2f} s")

        time.sleep(1)
        before = folder_size(logs)
        publish(broker_port, f"{PREFIX}/output/3/set", ["TOGGLE"] * FLOOD)
        time.sleep(3)
        print(f"{FLOOD} ignored messages added {folder_size(logs) - before} bytes to the audit log")
        module.stop = True
    finally:
        server.terminate()
        server.wait()
        broker.terminate()
        broker.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
