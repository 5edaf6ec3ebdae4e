#!/usr/bin/env python3
"""Packs an MPEG-4 Part 2 elementary stream (ffmpeg's -f m4v) and G.726
audio at 24 kbit/s (-f g726le) into the Brantisk camera's program stream:
14-byte pack headers; a sync pack (system header at 14, program stream map
with its CRC_32 at 32, PES at 56) for every intra picture; one PES per
other pack.

Pictures are cut from the elementary stream at each visual object sequence
and at each VOP that follows a VOP; an intra picture loses what comes ahead
of its video object start code, as the camera's do. A picture's first PES
(PTS and DTS, one stuffing byte, payload from byte 20) carries at most
<split> bytes of it, a continuation PES (payload from byte 10) the rest.
Audio goes out in PES of 48 bytes (128 samples, 16 ms; PTS and four
stuffing bytes, payload from byte 18), each ahead of the first picture
whose PTS is later.
    brantisk_pack.py <input.m4v> <input.g726> <output> <split> <first PTS>
"""
import struct
import sys

PICTURE_TICKS = 3600  # 25 pictures a second
BLOCK_BYTES = 48
BLOCK_TICKS = 1440  # 128 samples at 8000 Hz


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def start_codes(data):
    at = data.find(b"\x00\x00\x01")
    while 0 <= at and at + 3 < len(data):
        yield at, data[at + 3]
        at = data.find(b"\x00\x00\x01", at + 3)


def pictures(data):
    cuts = []
    previous = None
    for at, code in start_codes(data):
        if previous is None or (previous == 0xB6 and code in (0xB0, 0xB6)):
            cuts.append(at)
        previous = code
    cuts.append(len(data))
    out = []
    for begin, end in zip(cuts, cuts[1:]):
        picture = data[begin:end]
        vo = picture.find(b"\x00\x00\x01\x00")
        vop = picture.find(b"\x00\x00\x01\xb6")
        if 0 <= vo < vop:
            picture = picture[vo:]
        out.append(picture)
    return out


def timestamp(prefix, ticks):
    ticks &= (1 << 33) - 1
    return bytes([(prefix << 4) | ((ticks >> 29) & 0x0E) | 1, (ticks >> 22) & 0xFF,
                  ((ticks >> 14) & 0xFE) | 1, (ticks >> 7) & 0xFF, ((ticks << 1) & 0xFE) | 1])


def pack_header(scr):
    scr &= (1 << 33) - 1
    mux_rate = 25000  # 50-byte units: 10 Mbit/s
    b = bytes([0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03), (scr >> 20) & 0xFF,
               ((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03), (scr >> 5) & 0xFF,
               ((scr << 3) & 0xF8) | 0x04, 0x01,
               (mux_rate >> 14) & 0xFF, (mux_rate >> 6) & 0xFF, ((mux_rate << 2) & 0xFC) | 0x03, 0xF8])
    return b"\x00\x00\x01\xba" + b


def system_header():
    body = bytes([0x80, 0xC3, 0x51, 0x04, 0xE1, 0xFF,
                  0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x20])
    return b"\x00\x00\x01\xbb" + struct.pack(">H", len(body)) + body


def program_stream_map():
    entries = bytes([0x10, 0xE0, 0, 0, 0x90, 0xC0, 0, 0])
    body = bytes([0xE0, 0xFF]) + struct.pack(">H", 0) + struct.pack(">H", len(entries)) + entries
    head = b"\x00\x00\x01\xbc" + struct.pack(">H", len(body) + 4) + body
    return head + struct.pack(">I", crc32_mpeg(head))


def pes(stream_id, header, payload):
    length = len(header) + len(payload)
    if length > 0xFFFF:
        sys.exit("a PES of %d bytes does not fit" % length)
    return b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", length) + header + payload


def first_video_pes(pts, payload):
    return pes(0xE0, bytes([0x81, 0xC0, 11]) + timestamp(3, pts) + timestamp(1, pts) + b"\xff", payload)


def continuation_pes(payload):
    return pes(0xE0, bytes([0x81, 0x00, 1, 0xFF]), payload)


def audio_pes(pts, payload):
    return pes(0xC0, bytes([0x81, 0x80, 9]) + timestamp(2, pts) + b"\xff" * 4, payload)


def main():
    video = open(sys.argv[1], "rb").read()
    audio = open(sys.argv[2], "rb").read()
    target, split, first = sys.argv[3], int(sys.argv[4]), int(sys.argv[5], 0)
    assert len(first_video_pes(0, b"")) == 20 and len(continuation_pes(b"")) == 10
    assert len(audio_pes(0, b"")) == 18 and len(system_header()) == 18 and len(program_stream_map()) == 24
    blocks = [audio[at:at + BLOCK_BYTES] for at in range(0, len(audio), BLOCK_BYTES)]
    out = bytearray()
    block = 0
    for k, picture in enumerate(pictures(video)):
        pts = first + k * PICTURE_TICKS
        while block < len(blocks) and first + block * BLOCK_TICKS < pts:
            block_pts = first + block * BLOCK_TICKS
            out += pack_header(block_pts - 9000) + audio_pes(block_pts, blocks[block])
            block += 1
        head = pack_header(pts - 9000)
        if picture[3] == 0x00:
            head += system_header() + program_stream_map()
        out += head + first_video_pes(pts, picture[:split])
        if len(picture) > split:
            out += pack_header(pts - 9000) + continuation_pes(picture[split:])
    while block < len(blocks):
        block_pts = first + block * BLOCK_TICKS
        out += pack_header(block_pts - 9000) + audio_pes(block_pts, blocks[block])
        block += 1
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
