#!/usr/bin/env python3
"""usbmeter: the meter behind the VM's emulated USB serial adapter, run on the host.

    usbmeter.py DIR DEVICE

QEMU gives the guest an FTDI USB serial adapter (`-device DEVICE`, a
usb-serial whose chardev is a socket); the guest's ftdi_sio driver makes it
/dev/ttyUSBn. This program is the other end of that adapter, and the hand
that plugs and unplugs it. It connects to three sockets that QEMU listens on
in DIR (retrying while QEMU starts):

    adapter.sock   the adapter's chardev: bytes written here arrive at the
                   guest's ttyUSBn; bytes the guest writes to it come out here
    monitor.sock   the QEMU human monitor: device_del and device_add
    control.sock   a virtio-serial port: commands from the guest come in
                   here, one a line, and answers go back

Commands, carried out strictly in order:

    send HEX...    the meter sends these bytes (hex pairs, blanks allowed)
    unplug         device_del the adapter; returns once QEMU no longer lists it
    plug           device_add DEVICE again (retried while QEMU still holds the
                   chardev of the device just removed); returns once listed
    sleep MS       wait MS milliseconds
    written TOKEN  answers "TOKEN OK N": N bytes came from the guest through
                   the adapter since the start (a receive-only program writes none)
    ack TOKEN      answers "TOKEN OK" once everything before it is done, or
                   "TOKEN ERR REASON" if a command since the last ack failed
    # ...          comment; blank lines are ignored

"Done" for send means handed to QEMU: the bytes reach the guest's tty only
while the adapter is plugged in and the port is open (QEMU keeps a few
hundred bytes meanwhile, as the adapter's chip does). A trace of everything,
with times, goes to stderr.
"""
import os
import re
import select
import socket
import sys
import time

CONNECT_SECONDS = 60
MONITOR_SECONDS = 10
PLUG_SECONDS = 10

t0 = time.monotonic()


def trace(text):
    sys.stderr.write(f"[{(time.monotonic() - t0) * 1000:8.0f} ms] {text}\n")
    sys.stderr.flush()


def connect(path):
    deadline = time.monotonic() + CONNECT_SECONDS
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() > deadline:
                raise SystemExit(f"usbmeter: nothing listens on {path} after {CONNECT_SECONDS} s")
            time.sleep(0.05)


class Monitor:
    """The QEMU human monitor: one command at a time, its output as text."""

    PROMPT = b"(qemu) "

    def __init__(self, path):
        self.sock = connect(path)
        self.sock.settimeout(MONITOR_SECONDS)
        self._until_prompt()

    def _until_prompt(self):
        out = b""
        while not out.endswith(self.PROMPT):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("usbmeter: the QEMU monitor closed")
            out += chunk
        return out[:-len(self.PROMPT)]

    def run(self, command):
        self.sock.sendall(command.encode() + b"\n")
        out = self._until_prompt().decode(errors="replace")
        # The monitor echoes the command with terminal line-editing codes; the output
        # proper starts after the echo's line end.
        out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
        out = out.split("\r\n", 1)[1] if "\r\n" in out else ""
        return out.replace("\r", "").strip()

    def listed(self, device_id):
        return any(line.endswith(f"ID: {device_id}") for line in self.run("info usb").splitlines())


def parse_hex(text):
    digits = re.sub(r"[ \t]", "", text)
    if len(digits) % 2 or not re.fullmatch(r"[0-9A-Fa-f]*", digits):
        raise ValueError(f"bad hex: {text[:40]}")
    return bytes.fromhex(digits)


class Meter:
    def __init__(self, directory, device):
        self.device = device
        self.id = re.search(r"(?:^|,)id=([^,]+)", device).group(1)
        self.adapter = connect(os.path.join(directory, "adapter.sock"))
        self.monitor = Monitor(os.path.join(directory, "monitor.sock"))
        self.control = connect(os.path.join(directory, "control.sock"))
        self.written = 0
        self.error = ""
        trace(f"connected; adapter {self.id} {'listed' if self.monitor.listed(self.id) else 'NOT listed'}")

    def take_from_adapter(self):
        data = self.adapter.recv(4096)
        if not data:
            return False
        self.written += len(data)
        trace(f"the guest wrote {len(data)} byte(s) to the adapter: {data.hex(' ')}")
        return True

    def unplug(self):
        out = self.monitor.run(f"device_del {self.id}")
        if out:
            raise RuntimeError(f"device_del: {out}")
        deadline = time.monotonic() + PLUG_SECONDS
        while self.monitor.listed(self.id):
            if time.monotonic() > deadline:
                raise RuntimeError(f"still listed {PLUG_SECONDS} s after device_del")
            time.sleep(0.02)

    def plug(self):
        # device_del completes a moment after the device leaves "info usb": until then
        # device_add finds the chardev still in use.
        deadline = time.monotonic() + PLUG_SECONDS
        while True:
            out = self.monitor.run(f"device_add {self.device}")
            if not out and self.monitor.listed(self.id):
                return
            if "in use" not in out or time.monotonic() > deadline:
                raise RuntimeError(f"device_add: {out or 'not listed afterwards'}")
            time.sleep(0.05)

    def answer(self, text):
        trace(f"answer: {text}")
        self.control.sendall(text.encode() + b"\n")

    def run(self, line):
        verb, _, arg = line.partition(" ")
        trace(f"command: {line if len(line) < 200 else line[:200] + '...'}")
        if verb in ("", "#") or line.startswith("#"):
            return
        if verb == "send":
            self.adapter.sendall(parse_hex(arg))
        elif verb == "unplug" and not arg:
            self.unplug()
        elif verb == "plug" and not arg:
            self.plug()
        elif verb == "sleep" and arg.isdigit():
            time.sleep(int(arg) / 1000)
        elif verb == "written" and arg:
            self.answer(f"{arg} OK {self.written}")
        elif verb == "ack" and arg:
            self.answer(f"{arg} ERR {self.error}" if self.error else f"{arg} OK")
            self.error = ""
        else:
            raise ValueError("bad command")

    def serve(self):
        pending = b""
        while True:
            ready = select.select([self.control, self.adapter], [], [])[0]
            if self.adapter in ready and not self.take_from_adapter():
                trace("the adapter's chardev closed")  # QEMU exits
                return
            if self.control not in ready:
                continue
            data = self.control.recv(4096)
            if not data:
                trace("the control channel closed")  # QEMU exits
                return
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode(errors="replace").rstrip("\r")
                try:
                    self.run(line)
                except (RuntimeError, ValueError, OSError) as e:
                    trace(f"error: {line[:60]}: {e}")
                    if not self.error:
                        self.error = f"{line[:60]}: {e}"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: usbmeter.py DIR DEVICE")
    Meter(sys.argv[1], sys.argv[2]).serve()


if __name__ == "__main__":
    main()
