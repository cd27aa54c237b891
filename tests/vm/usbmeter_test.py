#!/usr/bin/env python3
"""Host-side tests of usbmeter, the USB adapter's meter of the VM lane.

They run usbmeter.py against a real qemu-system-x86_64 that has the adapter
but no guest (started paused, no disk), and stand in for the guest's command
port themselves: plugging and unplugging through QEMU's monitor, and the
answers, are checked in a second or two instead of a VM run.

    python3 tests/vm/usbmeter_test.py
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = "usb-serial,chardev=meter,id=adapter"


def wait_for(path, seconds=30):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear")
        time.sleep(0.02)


class UsbMeterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="usbmeter-test.")
        # usbmeter connects to control.sock: here the test listens there, in the guest's place.
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.dir, "control.sock"))
        self.listener.listen(1)
        self.qemu_log = open(os.path.join(self.dir, "qemu.log"), "w")
        self.qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-S", "-accel", "tcg", "-nodefaults", "-display", "none",
             "-device", "qemu-xhci",
             "-chardev", f"socket,id=meter,path={self.dir}/adapter.sock,server=on,wait=off",
             "-device", DEVICE,
             "-monitor", f"unix:{self.dir}/monitor.sock,server=on,wait=off"],
            stdin=subprocess.DEVNULL, stderr=self.qemu_log)
        self.trace = open(os.path.join(self.dir, "trace"), "w+")
        self.meter = subprocess.Popen([sys.executable, os.path.join(HERE, "usbmeter.py"), self.dir, DEVICE],
                                      stderr=self.trace)
        self.listener.settimeout(30)
        self.control, _ = self.listener.accept()
        self.control.settimeout(30)
        self.answers = b""
        self.seq = 0

    def tearDown(self):
        self.control.close()
        self.listener.close()
        for p in (self.meter, self.qemu):
            p.terminate()
            p.wait(timeout=10)
        self.trace.close()
        self.qemu_log.close()
        shutil.rmtree(self.dir)

    def ask(self, verb, *commands):
        """Sends the commands, then "VERB TOKEN"; returns the answer after the token."""
        self.seq += 1
        token = f"t{self.seq}"
        self.control.sendall("".join(c + "\n" for c in commands + (f"{verb} {token}",)).encode())
        while b"\n" not in self.answers:
            chunk = self.control.recv(4096)
            self.assertTrue(chunk, "usbmeter closed the control channel")
            self.answers += chunk
        line, self.answers = self.answers.split(b"\n", 1)
        text = line.decode()
        self.assertTrue(text.startswith(token + " "), text)
        return text[len(token) + 1:]

    def test_unplug_and_plug_again_at_once(self):
        # device_add right after device_del finds the chardev still in use for a moment:
        # usbmeter must wait for it, every time.
        for _ in range(5):
            self.assertEqual(self.ask("ack", "unplug", "plug"), "OK")

    def test_each_ack_answers_for_the_commands_before_it(self):
        cases = [
            (["send 37 2e 30 30 0d 0a", "send 4142", "# a comment", "", "sleep 20"], "OK"),
            (["plug"], "ERR plug: device_add: Error: Duplicate device ID 'adapter'"),
            (["unplug", "unplug"], "ERR unplug: device_del: Error: Device 'adapter' not found"),
            (["send 4"], "ERR send 4: bad hex: 4"),
            (["send zz", "send 41"], "ERR send zz: bad hex: zz"),
            (["frob"], "ERR frob: bad command"),
            (["sleep x"], "ERR sleep x: bad command"),
        ]
        for commands, answer in cases:
            with self.subTest(commands=commands):
                self.assertEqual(self.ask("ack", *commands), answer)
                self.assertEqual(self.ask("ack"), "OK", "a failure is reported once")
                self.ask("ack", "plug")  # plugged in again, whatever the case left
        # Nothing here writes to the port in the guest's place.
        self.assertEqual(self.ask("written"), "OK 0")

if __name__ == "__main__":
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromTestCase(UsbMeterTest))
    failed = {str(t).split(" ")[0] for t, _ in result.failures + result.errors}
    print(f"usbmeter: {max(result.testsRun - len(failed), 0)} passed, {len(failed)} failed")
    sys.exit(0 if result.wasSuccessful() else 1)
