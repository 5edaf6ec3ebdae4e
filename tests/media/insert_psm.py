#!/usr/bin/env python3
"""Inserts a program stream map into an MPEG program stream made by ffmpeg,
whose muxer writes none: right after the first pack's system header, with
the video stream 0xE0 of the given stream type (0x10 MPEG-4 Part 2, 0x02
MPEG-2 video) and the audio stream 0xC0 of type 0x03 (MPEG-1 audio), and its
CRC_32 (ISO/IEC 13818-1 annex A).
    insert_psm.py <input.vob> <output.vob> <video stream type>
"""
import struct
import sys


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def program_stream_map(video_type):
    entries = bytes([video_type, 0xE0, 0, 0, 0x03, 0xC0, 0, 0])
    body = bytes([0xE0, 0xFF]) + struct.pack(">H", 0) + struct.pack(">H", len(entries)) + entries
    length = len(body) + 4
    head = b"\x00\x00\x01\xbc" + struct.pack(">H", length) + body
    return head + struct.pack(">I", crc32_mpeg(head))


def main():
    source, target, video_type = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
    data = open(source, "rb").read()
    if data[:4] != b"\x00\x00\x01\xba":
        sys.exit("no pack header at the start of " + source)
    at = data.find(b"\x00\x00\x01\xbb")
    if at < 0 or at > 32:
        sys.exit("no system header in the first pack of " + source)
    end = at + 6 + struct.unpack(">H", data[at + 4:at + 6])[0]
    with open(target, "wb") as out:
        out.write(data[:end] + program_stream_map(video_type) + data[end:])


if __name__ == "__main__":
    main()
