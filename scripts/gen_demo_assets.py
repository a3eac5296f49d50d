#!/usr/bin/env python3
"""Writes the binary files of the demo site, byte for byte the same on every run:

  examples/demo-site/sounds/chime.wav    a two-note chime, 16-bit mono PCM
  examples/demo-site/downloads/sample.zip a small ZIP archive (a file to save)

The outputs are checked in; run this again only to change them:
  python3 scripts/gen_demo_assets.py
"""
import io
import math
import os
import struct
import wave
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo-site")
RATE = 22050


def chime():
    """Two bell-like notes (E5, then A5) with a soft attack and an exponential
    decay; a quiet octave partial makes them ring. About 0.9 s, 40 KB."""
    notes = [(659.25, 0.0), (880.0, 0.28)]
    length = int(RATE * 0.9)
    samples = [0.0] * length
    for freq, start in notes:
        first = int(RATE * start)
        for i in range(length - first):
            t = i / RATE
            envelope = min(1.0, t / 0.008) * math.exp(-t * 5.5)
            tone = math.sin(2 * math.pi * freq * t) + 0.25 * math.sin(4 * math.pi * freq * t)
            samples[first + i] += 0.32 * envelope * tone
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)
    return buffer.getvalue()


def sample_zip():
    text = (
        "This archive was packed inside the Velmora demo.\r\n"
        "Links to .zip files are not shown in the window: the app offers to save them.\r\n"
    )
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo("sample/readme.txt", date_time=(2024, 5, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        archive.writestr(info, text)
    return buffer.getvalue()


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    print(f"{os.path.relpath(path)}: {len(data)} bytes")


if __name__ == "__main__":
    write("sounds/chime.wav", chime())
    write("downloads/sample.zip", sample_zip())
