#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

The seeds of the targets that talk to a meter follow the input layout of fuzz_backend.h:
a 2-byte length of the control stream, the control stream, then the replies. Within the
control stream the fuzzer's data provider reads numbers from the end backwards (most
significant byte first) and texts from the front; Seed mirrors that. A control stream that
runs out reads as zeros, which is the ordinary device, so most seeds give only the target's
own choices and the replies. Run it again after changing what a target reads:

    python3 tests/fuzz/make_corpus.py
"""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def escaped(text: bytes) -> bytes:
    """A text as the data provider's random-length string reads it: backslashes doubled,
    ended by a backslash and another byte."""
    return text.replace(b"\\", b"\\\\") + b"\\;"


class Seed:
    def __init__(self):
        self._front = b""  # texts of the control stream
        self._numbers = []  # bytes of the control stream's numbers, in the order read
        self._replies = b""

    def number(self, value: int, lo: int, hi: int) -> "Seed":
        span = hi - lo
        offset = value - lo
        assert 0 <= offset <= span
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        for i in reversed(range(width)):
            self._numbers.append((offset >> (8 * i)) & 0xFF)
        return self

    def u8(self, v: int) -> "Seed":
        return self.number(v, 0, 0xFF)

    def u16(self, v: int) -> "Seed":
        return self.number(v, 0, 0xFFFF)

    def u32(self, v: int) -> "Seed":
        return self.number(v, 0, 0xFFFFFFFF)

    def flag(self, b: bool) -> "Seed":
        return self.u8(1 if b else 0)

    def text(self, t: bytes) -> "Seed":
        self._front += escaped(t)
        return self

    def reply(self, *replies: bytes) -> "Seed":
        for r in replies:
            self._replies += escaped(r)
        return self

    def bytes(self) -> bytes:
        control = self._front + bytes(reversed(self._numbers))
        assert len(control) < 0x10000
        return len(control).to_bytes(2, "little") + control + self._replies


# Per-call decisions of the fuzzing backend (0 = the ordinary device).
OK = 0
IO_ERROR = 0xF3  # a failing status: the top sixteen values fail
QUEUE_ARBITRARY = 2


def send_and_read(seed: Seed, shape=0, queue=(OK,), read_status=OK, dribble=0) -> Seed:
    """One command with a wait and a read of its reply: purge, write, queue status, read."""
    seed.u8(OK)  # purge
    seed.u8(OK).u8(shape)  # write, and how the reply is put on the wire
    seed.u8(OK)  # queue status
    for v in queue:
        seed.u8(v) if v <= 0xFF else seed.u32(v)
    return seed.u8(read_status).u16(dribble)


# ---------------------------------------------------------------- sample replies

def raw_reflectogram(m1: int, m2: int) -> bytes:
    """A handheld meter's 2052-byte reply: a falling trace with a rise, then two markers."""
    out = bytearray()
    for i in range(1024):
        v = 32900 - i // 4 + (300 if 400 < i < 520 else 0)
        raw = 65000 - v
        out += raw.to_bytes(2, "big")
    return bytes(out + m1.to_bytes(2, "big") + m2.to_bytes(2, "big"))


HANDHELD_GRAPH = raw_reflectogram(2345, 6789)
HEX_GRAPH = HANDHELD_GRAPH.hex().upper().encode()

TEMP_ID = b"28AB12340000007A"
PRESSURE_ID = b"55CD56780000001F"


def module_listing():
    yield "three-modules", (Seed().u8(0).u8(OK).u32(1).reply(b"USB <-> TDR meter", b"USB <-> TDR meter",
                                                         b"H12345FET12345F1G12345A2"))
    # A listing that is not whole records, behind a device whose description fills the buffer.
    yield "partial-record", (Seed().u8(0).u8(OK).u32(2)
                             .reply(b"D" * 63, b"USB <-> TDR meter", b"D" * 63, b"T1234"))
    # Records read a few bytes at a time, and a queue count that does not match the listing.
    seed = Seed().u8(1).u8(OK).u32(3)
    seed.u8(OK).u8(OK).u8(OK).u8(OK)  # the three descriptions, then the one of the device chosen
    seed.u8(OK)  # open
    seed.u8(OK).u8(OK).u8(OK).u8(OK).u8(OK)  # reset, timeouts, baud rate, data characteristics, flow control
    seed.u8(OK).u8(OK).u8(0).u8(OK).u8(1).number(8, -128, 127)  # "B": purge, write, queue count 8 too many
    for _ in range(4):
        seed.u8(OK).u16(4)  # each read gives 3 bytes
    yield "dribbled-records", seed.reply(b"A", b"USB <-> TDR meter", b"C", b"USB <-> TDR meter",
                                         b"T12345F1H12345FE")


def channel_config():
    yield "good", Seed().reply(b"3A")
    yield "lower-case-then-zero", Seed().reply(b"a5\0trailing")
    yield "not-hex", Seed().reply(b"G1")
    yield "read-fails", send_and_read(Seed(), read_status=IO_ERROR).reply(b"FF")


def one_wire_search():
    yield "two-sensors", Seed().reply(b"", TEMP_ID, PRESSURE_ID, b"FFFFFFFFFFFFFFFF")
    yield "no-devices", Seed().reply(b"", b"000000000000000E")
    yield "search-error", Seed().reply(b"", TEMP_ID, b"0000000000000000")
    # More sensors than a search keeps, some with ids too short to label.
    yield "many-sensors", Seed().reply(b"", *[b"28%014X" % i for i in range(70)], b"2", b"5")


def measurement():
    def request(kind, channel, moisture=True, salinity=True, temperature=True, permittivity=False,
                temp_sensor=None, pressure_sensor=None):
        s = Seed().number(kind, 0, 3).number(channel, 0, 9)
        for b in (moisture, salinity, temperature, permittivity):
            s.flag(b)
        for sensor in (temp_sensor, pressure_sensor):
            s.flag(sensor is not None)
            if sensor is not None:
                s.text(sensor)
        return s

    yield "handheld", request(1, 1).reply(b"00", b"", b"15.3", HANDHELD_GRAPH, b"", b"0.45", b"", b"21.5")
    yield "multiplexed-sensors", (request(2, 3, permittivity=True, temp_sensor=TEMP_ID, pressure_sensor=PRESSURE_ID)
                                  .reply(b"0F", b"", b"12.5", HEX_GRAPH, b"", b"0.2", b"", b"20.1",
                                         b"", b"21.0", b"", b"1013"))
    yield "unreadable-configuration", request(1, 8).reply(b"ZZ")
    yield "short-graph", request(1, 2, salinity=False, temperature=False).reply(b"01", b"", b"9.9",
                                                                               HANDHELD_GRAPH[:-1])


def reflectogram():
    yield "handheld", bytes([0]) + HANDHELD_GRAPH
    yield "multiplexed", bytes([1]) + HEX_GRAPH
    yield "not-hex", bytes([3]) + HEX_GRAPH[:100] + b"G" + HEX_GRAPH[101:]
    # Marker 1 just past the last sample (10235 rounds to 1024), marker 2 on the last one.
    yield "markers-at-the-end", bytes([0]) + raw_reflectogram(10235, 10234)


def calibration():
    LENGTH, FIRST, SECOND, APPLY = 0, 1, 2, 3

    def plan(multiplexed, channel, *ops):
        s = Seed().flag(multiplexed).number(channel, 1, 8).number(len(ops), 1, 6)
        for op in ops:
            s.u8(op[0])
            if op[0] == SECOND:
                s.number(op[1], 0, 2)
                if op[1] == 1:
                    s.number(op[2], -50, 150)
                elif op[1] == 2:
                    s.text(op[2])
        return s

    yield "handheld-standard", (plan(False, 2, (LENGTH,), (FIRST,), (SECOND, 1, 20), (APPLY,))
                                .reply(b"", b"1.52", b"", b"OK", HANDHELD_GRAPH, b"", b"", b"OK", HANDHELD_GRAPH,
                                       b"OK"))
    yield "multiplexed-sensor", (plan(True, 1, (FIRST,), (SECOND, 2, TEMP_ID), (APPLY,))
                                 .reply(b"", b"OK", HEX_GRAPH, b"", b"21.3", b"", b"OK", HEX_GRAPH, b"OK"))
    yield "failing-verdicts", plan(False, 8, (LENGTH,), (FIRST,), (APPLY,)).reply(b"", b"", b"", b"E9", b"E1")


def waveform_file():
    values = [str(32900 - i // 4) for i in range(1024)] + ["2345", "6789"]
    yield "good.grf", "".join(v + "\r\n" for v in values).encode()
    yield "lf-no-final-break.grf", "\n".join(values).encode()
    yield "not-an-integer.grf", "".join(v + "\r\n" for v in values[:500] + ["12a"] + values[501:]).encode()
    yield "marker-past-the-end.grf", "".join(v + "\r\n" for v in values[:1024] + ["10235", "0"]).encode()
    yield "too-few-lines.grf", "".join(v + "\r\n" for v in values[:1025]).encode()


def smtp_trace():
    """Pieces of the mail connection's debug stream: a kind (0-7), the piece, and for what the
    client sends (kind 2) where the target puts its marker byte."""

    def stream(*pieces):
        front, numbers = b"", []
        for kind, text in pieces:
            seed = Seed().number(kind, 0, 7)
            front += escaped(text)
            numbers += seed._numbers
            if kind == 2:
                numbers += Seed().number(len(text), 0, len(text))._numbers
        return front + bytes(reversed(numbers))

    tls = [(0, b"Connected to mail.example (127.0.0.1) port 465 (#0)\n"),
           (0, b"SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n")]
    yield "sent", stream(*tls, (1, b"220 hi\r\n"), (2, b"EHLO x\r\n"), (1, b"250-x\r\n250 AUTH PLAIN\r\n"),
                         (2, b"AUTH PLAIN AHUAcA==\r\n"), (1, b"235 ok\r\n"), (2, b"MAIL FROM:<a@b>\r\n"),
                         (1, b"250 ok\r\n"), (2, b"DATA\r\n"), (1, b"354 go\r\n"), (4, b"body\r\n"),
                         (1, b"250 taken\r\n"), (2, b"QUIT\r\n"), (1, b"221 bye\r\n"),
                         (0, b"Closing connection 0\n"))
    yield "login-refused", stream(*tls, (1, b"220 hi\r\n"), (2, b"AUTH LOGIN\r\n"), (1, b"334 VXNlcm5hbWU6\r\n"),
                                  (2, b"dQ==\r\n"), (1, b"334 UGFzc3dvcmQ6\r\n"), (2, b"cA==\r\n"),
                                  (1, b"535 no\r\n"))
    yield "split-lines", stream((1, b"25"), (1, b"0-a\r"), (1, b"\n250 b"), (2, b"QU"), (2, b"IT\r\n"), (1, b"\r\n"))


TARGETS = {
    "module_listing": module_listing,
    "channel_config": channel_config,
    "one_wire_search": one_wire_search,
    "measurement": measurement,
    "reflectogram": reflectogram,
    "calibration": calibration,
    "waveform_file": waveform_file,
    "smtp_trace": smtp_trace,
}


def main():
    for target, seeds in TARGETS.items():
        # Seeds of the same name are rewritten; other files (regression seeds of faults found
        # by fuzzing) are kept.
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, seed in seeds():
            data = seed.bytes() if isinstance(seed, Seed) else seed
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
