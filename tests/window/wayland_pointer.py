"""A pointer for a headless Wayland compositor, through its virtual-pointer protocol (wlroots'
zwlr_virtual_pointer_manager_v1, which sway offers): the compositor takes the events as if a mouse had sent
them, and hands them to the window under the pointer, an Xwayland window included. A headless session has
no input device of its own, and XTEST events sent to Xwayland never reach the compositor.

The Wayland wire format is small enough to speak directly: each message is the object id, the message size
and opcode in one word, then the arguments, all in the host's byte order."""

import os
import socket
import struct
import time

WL_DISPLAY = 1
BTN_LEFT = 0x110


class WaylandPointer:
    def __init__(self, runtime_dir, wayland_display):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(runtime_dir, wayland_display))
        self.next_id = 2
        self.buffer = b""
        self.globals = {}
        self.registry = self._new_id()
        self._send(WL_DISPLAY, 1, struct.pack("=I", self.registry))  # wl_display.get_registry
        self._roundtrip()
        manager_name = self._global("zwlr_virtual_pointer_manager_v1")
        self.manager = self._bind(manager_name, "zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self._new_id()
        # create_virtual_pointer(seat: none, the compositor's default; id)
        self._send(self.manager, 0, struct.pack("=II", 0, self.pointer))
        self._roundtrip()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, target, opcode, payload):
        self.sock.sendall(struct.pack("=II", target, (8 + len(payload)) << 16 | opcode) + payload)

    @staticmethod
    def _string(text):
        data = text.encode() + b"\0"
        return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)

    def _bind(self, name, interface, version):
        new = self._new_id()
        self._send(self.registry, 0, struct.pack("=I", name) + self._string(interface)
                   + struct.pack("=II", version, new))
        return new

    def _global(self, interface):
        for name, (found, _) in self.globals.items():
            if found == interface:
                return name
        raise AssertionError(f"the compositor does not offer {interface}")

    def _roundtrip(self, timeout=10.0):
        """wl_display.sync: once its callback is done, the compositor has handled everything sent before."""
        callback = self._new_id()
        self._send(WL_DISPLAY, 0, struct.pack("=I", callback))
        self.sock.settimeout(timeout)
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from("=I", self.buffer, 4)[0] >> 16):
                data = self.sock.recv(65536)
                if not data:
                    raise AssertionError("the compositor closed the connection")
                self.buffer += data
            sender, word = struct.unpack_from("=II", self.buffer)
            size, opcode = word >> 16, word & 0xFFFF
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if sender == WL_DISPLAY and opcode == 0:  # wl_display.error
                _, code = struct.unpack_from("=II", body)
                message = body[12:].split(b"\0")[0].decode(errors="replace")
                raise AssertionError(f"Wayland protocol error {code}: {message}")
            if sender == self.registry and opcode == 0:  # wl_registry.global(name, interface, version)
                name, length = struct.unpack_from("=II", body)
                interface = body[8:8 + length - 1].decode()
                version = struct.unpack_from("=I", body, 8 + length + (-length % 4))[0]
                self.globals[name] = (interface, version)
            if sender == callback and opcode == 0:  # wl_callback.done
                return

    @staticmethod
    def _time():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move_to(self, x, y, extent):
        """Moves the pointer to (x, y) of the layout `extent` (width, height) wide."""
        self._send(self.pointer, 1, struct.pack("=IIIII", self._time(), int(x), int(y), *extent))
        self._send(self.pointer, 4, b"")  # frame
        self._roundtrip()

    def button(self, pressed, button=BTN_LEFT):
        self._send(self.pointer, 2, struct.pack("=III", self._time(), button, 1 if pressed else 0))
        self._send(self.pointer, 4, b"")
        self._roundtrip()

    def click(self, x, y, extent):
        self.move_to(x, y, extent)
        time.sleep(0.1)
        self.button(True)
        time.sleep(0.05)
        self.button(False)

    def close(self):
        self._send(self.pointer, 8, b"")  # destroy
        self.sock.close()
