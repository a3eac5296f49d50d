#!/usr/bin/env python3
"""Writes the hostile ZIP fixtures of this folder and its README.md.

Each file carries exactly one defect in an otherwise well-formed package as
the packer writes it: entries under the traditional PKWARE encryption with the
package password, flags 0x000B (encrypted, a Deflate option, data descriptor),
so the encryption header's check byte is the high byte of the DOS time.

The plain content of every entry is lines(40): 40 lines of the form
"hostile fixture line 0000\\n" (26 bytes each). A delivered count N in the
README means the first N bytes of that content.

Run it from anywhere: python3 make_hostile.py. The output is deterministic.
"""

import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = b"Vq7Rm2Kx9Lp4Tw8Nz3Cf6Hj1Ds5Gb0Ya=Eu"
NAME = b"site/index.html"
TIME = 0x6A3C
DATE = 0x5A8C

INVALID = "Invalid file - not a PKZip file"
LARGER = "Entry is larger than its declared size of %d bytes"
HOLDS = "Entry holds %d bytes, not its declared size of %d bytes"
READ_ERROR = "Stream read error"
SPANNED = "Spanned archives must be opened as file streams"


def lines(n):
    return b"".join(b"hostile fixture line %04d\n" % i for i in range(n))


CONTENT = lines(40)


# --- traditional PKWARE encryption ------------------------------------------

def _crc_step(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k0, k1, k2 = self.k
        k0 = _crc_step(k0, b)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = _crc_step(k2, k1 >> 24)
        self.k = [k0, k1, k2]

    def stream_byte(self):
        t = (self.k[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF


def encrypt(plain, password):
    keys = Keys(password)
    out = bytearray()
    for p in plain:
        out.append(p ^ keys.stream_byte())
        keys.update(p)
    return bytes(out)


# --- Deflate helpers -----------------------------------------------------------

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def deflate_prefix(data):
    """data as complete, non-final blocks ending on a byte boundary whose
    length is a multiple of 4: what follows is the next block header, and a
    decoder that pads its input with zeros up to 4 bytes gets no padding."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
    while len(out) % 4:
        out += b"\x00\x00\x00\xff\xff"  # an empty stored block
    return out


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):  # least significant bit first
        self.bits += [(value >> i) & 1 for i in range(count)]

    def put_code(self, code, length):  # Huffman codes go most significant bit first
        self.bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]

    def fixed_literal(self, sym):
        if sym < 144:
            self.put_code(0x30 + sym, 8)
        elif sym < 256:
            self.put_code(0x190 + sym - 144, 9)
        elif sym < 280:
            self.put_code(sym - 256, 7)
        else:
            self.put_code(0xC0 + sym - 280, 8)

    def tobytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))


def fixed_block_with_match(literals, distance_symbol, distance_extra, extra_bits):
    """One final fixed-code block: the literals, then a match of length 3
    with the given distance symbol and extra bits, then the end of block."""
    w = BitWriter()
    w.put(1, 1)  # BFINAL
    w.put(1, 2)  # BTYPE 1: fixed codes
    for b in literals:
        w.fixed_literal(b)
    w.fixed_literal(257)  # length 3
    w.put_code(distance_symbol, 5)
    w.put(distance_extra, extra_bits)
    w.fixed_literal(256)
    return w.tobytes()


def stored_prefix(data):
    """data as one non-final stored block; len(data) % 4 == 3 makes the whole
    block a multiple of 4 bytes."""
    assert len(data) % 4 == 3
    return b"\x00" + struct.pack("<HH", len(data), len(data) ^ 0xFFFF) + data


# --- archive writer --------------------------------------------------------------

class Entry:
    def __init__(self, name=NAME, data=CONTENT, **kw):
        self.name = name
        self.data = data
        self.method = kw.get("method", 8)
        self.raw = kw.get("raw")  # stored bytes before encryption
        self.password = kw.get("password", PASSWORD)
        self.flags = kw.get("flags", 0x000B if self.password is not None else 0x0000)
        self.version_needed = kw.get("version_needed", 20)
        self.crc = kw.get("crc")
        self.usize = kw.get("usize")
        self.csize = kw.get("csize")  # overrides the compressed size in both headers
        self.zip64 = kw.get("zip64")  # dict with usize/csize/offset: escaped, in a 0x0001 field
        self.local_extra_length = kw.get("local_extra_length")
        self.central_extra_length = kw.get("central_extra_length")
        self.offset = kw.get("offset")  # overrides the local-header offset
        self.local_signature = kw.get("local_signature", 0x04034B50)


def build(entries, *, eocd_disk=0, comment_length=None, cdir_signature=0x02014B50, cdir_offset=None,
          zip64_end=False, zip64_locator=True, zip64_record_signature=0x06064B50, zip64_record_offset=None,
          zip64_disks=1, zip64_entries=None, zip64_cdir_offset=None, directory_first=False, drop_eocd=False,
          seed=1):
    rng = random.Random(seed)
    out = bytearray()
    central = bytearray()
    # With directory_first the central directory goes to offset 0 and the
    # entries follow it: its size does not depend on the offsets it holds, so
    # a first pass gives the shift.
    base = 0
    if directory_first:
        plain = build(entries, seed=seed)
        end = struct.unpack_from("<IHHHHIIH", plain, len(plain) - 22)
        base = end[5]  # the directory's size
    for e in entries:
        crc = e.crc if e.crc is not None else zlib.crc32(e.data)
        body = e.raw if e.raw is not None else (deflate(e.data) if e.method == 8 else e.data)
        if e.password is not None:
            header = bytearray(rng.randrange(256) for _ in range(12))
            header[11] = (TIME >> 8) if e.flags & 0x0008 else (crc >> 24)
            body = encrypt(bytes(header) + body, e.password)
        offset = base + len(out)
        usize = e.usize if e.usize is not None else len(e.data)
        csize = e.csize if e.csize is not None else len(body)
        z64 = b""
        head_usize, head_csize, head_offset = usize, csize, offset
        if e.offset is not None:
            head_offset = e.offset
        if e.zip64:
            z = e.zip64
            fields = b""
            if "usize" in z:
                fields += struct.pack("<Q", z["usize"] & 0xFFFFFFFFFFFFFFFF)
                head_usize = 0xFFFFFFFF
            if "csize" in z:
                fields += struct.pack("<Q", z["csize"] & 0xFFFFFFFFFFFFFFFF)
                head_csize = 0xFFFFFFFF
            if "offset" in z:
                fields += struct.pack("<Q", z["offset"] & 0xFFFFFFFFFFFFFFFF)
                head_offset = 0xFFFFFFFF
            z64 = struct.pack("<HH", 1, len(fields)) + fields
        local_extra_length = e.local_extra_length if e.local_extra_length is not None else 0
        out += struct.pack("<IHHHHHIIIHH", e.local_signature, e.version_needed, e.flags, e.method, TIME, DATE, crc,
                           csize & 0xFFFFFFFF, usize & 0xFFFFFFFF, len(e.name), local_extra_length)
        out += e.name + body
        if e.flags & 0x0008:
            out += struct.pack("<IIII", 0x08074B50, crc, len(body), len(e.data))
        extra_length = e.central_extra_length if e.central_extra_length is not None else len(z64)
        central += struct.pack("<IHHHHHHIIIHHHHHII", cdir_signature, 0x0014, e.version_needed, e.flags, e.method,
                               TIME, DATE, crc, head_csize & 0xFFFFFFFF, head_usize & 0xFFFFFFFF, len(e.name),
                               extra_length, 0, 0, 0, 0x20, head_offset & 0xFFFFFFFF)
        central += e.name + z64
    if directory_first:
        assert len(central) == base
        out = central + out
        directory_offset = 0
    else:
        directory_offset = len(out)
        out += central
    count = len(entries)
    if zip64_end:
        record_offset = len(out)
        out += struct.pack("<IQHHIIQQQQ", zip64_record_signature, 44, 45, 45, 0, 0, count,
                           zip64_entries if zip64_entries is not None else count, len(central),
                           (zip64_cdir_offset if zip64_cdir_offset is not None else directory_offset)
                           & 0xFFFFFFFFFFFFFFFF)
        if zip64_locator:
            out += struct.pack("<IIQI", 0x07064B50, 0,
                               zip64_record_offset if zip64_record_offset is not None else record_offset, zip64_disks)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    elif not drop_eocd:
        out += struct.pack("<IHHHHIIH", 0x06054B50, eocd_disk, 0, count, count, len(central),
                           cdir_offset if cdir_offset is not None else directory_offset,
                           comment_length if comment_length is not None else 0)
    return bytes(out)


# --- the fixtures ----------------------------------------------------------------
# Each: file name, defect, outcome. An outcome is either ("open", message),
# ("entry", error class, code, message, delivered byte count), or
# ("overlap", first, second): the entry extracts whole, but the ranges of the
# two named entries share bytes.

def entry_failure(cls, code, message, delivered):
    return ("entry", cls, code, message, delivered)


FIXTURES = []


def fixture(name, defect, outcome, data):
    FIXTURES.append((name, defect, outcome, data))


prefix = CONTENT[:511]  # 511 % 4 == 3

fixture("eocd-missing.zip", "the end of central directory record is cut off",
        ("open", INVALID), build([Entry()], drop_eocd=True))
fixture("eocd-comment-too-long.zip", "the end record declares a 100-byte comment; no byte follows it",
        ("open", INVALID), build([Entry()], comment_length=100))
fixture("cdir-bad-signature.zip", "the central directory header's signature is PK 1 3",
        ("open", INVALID), build([Entry()], cdir_signature=0x03014B50))
fixture("cdir-offset-past-end.zip", "the end record puts the central directory at 0x7FFFFFF0",
        ("open", INVALID), build([Entry()], cdir_offset=0x7FFFFFF0))
fixture("cdir-extra-field-past-end.zip", "the central header's extra-field length is 65535",
        ("open", READ_ERROR), build([Entry(central_extra_length=0xFFFF)]))
fixture("zip64-locator-missing.zip", "the end record is escaped (Zip64) but no locator precedes it",
        ("open", INVALID), build([Entry()], zip64_end=True, zip64_locator=False))
fixture("zip64-record-bad-signature.zip", "the Zip64 end record's signature is PK 6 5",
        ("open", INVALID), build([Entry()], zip64_end=True, zip64_record_signature=0x05064B50))
fixture("zip64-record-past-end.zip", "the locator puts the Zip64 end record at 2^40",
        ("open", READ_ERROR), build([Entry()], zip64_end=True, zip64_record_offset=1 << 40))
fixture("zip64-locator-zero-disks.zip", "the locator counts 0 disks, so this disk is number 0xFFFFFFFF",
        ("open", SPANNED), build([Entry()], zip64_end=True, zip64_disks=0))
fixture("zip64-cdir-offset-negative.zip",
        "the central directory lies at offset 0, before the entries; the Zip64 end record puts it at -1",
        ("open", INVALID), build([Entry()], zip64_end=True, directory_first=True, zip64_cdir_offset=-1))
fixture("spanned-disk1.zip", "the end record says this is disk 1",
        ("open", SPANNED), build([Entry()], eocd_disk=1))
fixture("huge-entry-count.zip", "the Zip64 end record claims 2^62 entries; the directory holds 1",
        ("open", INVALID), build([Entry()], zip64_end=True, zip64_entries=1 << 62))

fixture("local-header-bad-signature.zip", "the local header's signature is PK 3 5",
        entry_failure("archive", 24, INVALID, 0), build([Entry(local_signature=0x05034B50)]))
fixture("local-extra-field-past-end.zip", "the local header's extra-field length is 65535",
        entry_failure("filer", 0, READ_ERROR, 0), build([Entry(local_extra_length=0xFFFF)]))
fixture("entry-offset-past-end.zip", "the central header puts the local header at 0x7FFFFFF0",
        entry_failure("archive", 24, INVALID, 0), build([Entry(offset=0x7FFFFFF0)]))
fixture("zip64-offset-negative.zip",
        "the entry's Zip64 field puts its local header at -1 (a first, sound entry starts at 0)",
        entry_failure("archive", 24, INVALID, 0),
        build([Entry(name=b"site/first.html"), Entry(zip64={"offset": -1})]))
fixture("zip64-negative-compressed-size.zip", "the entry's Zip64 field gives a compressed size of -1",
        entry_failure("filer", 0, READ_ERROR, 0), build([Entry(zip64={"csize": -1})]))
fixture("zip64-negative-uncompressed-size.zip",
        "the stored entry's Zip64 field gives an uncompressed size of -1",
        entry_failure("archive", 19, "Failed CRC Check", 0), build([Entry(method=0, zip64={"usize": -1})]))
fixture("truncated-deflate.zip", "the Deflate data ends after the blocks holding the first 700 bytes",
        entry_failure("other", 0, "Inflate error: unexpected end of data", 700),
        build([Entry(raw=deflate_prefix(CONTENT[:700]))]))
fixture("deflate-btype3.zip", "after blocks holding the first 700 bytes comes a block of type 3",
        entry_failure("other", 0, "Inflate error: invalid block type", 700),
        build([Entry(raw=deflate_prefix(CONTENT[:700]) + b"\x07\x00\x00\x00")]))
fixture("deflate-stored-length-mismatch.zip",
        "after blocks holding the first 700 bytes comes a stored block whose NLEN is not the complement of LEN",
        entry_failure("other", 0, "Inflate error: invalid stored block lengths", 700),
        build([Entry(raw=deflate_prefix(CONTENT[:700]) + b"\x01\x05\x00\x34\x12" + CONTENT[700:705])]))
fixture("deflate-distance-too-far.zip", "26 literals, then a match 100 bytes back",
        entry_failure("other", 0, "Inflate error: invalid distance too far back", 26),
        build([Entry(raw=fixed_block_with_match(CONTENT[:26], 13, 100 - 97, 5))]))
fixture("deflate-distance-code-30.zip", "26 literals, then a match with distance code 30 (Deflate64 only)",
        entry_failure("other", 0, "Inflate error: invalid distance code", 26),
        build([Entry(raw=fixed_block_with_match(CONTENT[:26], 30, 0, 14))]))
fixture("deflate64-truncated.zip", "Deflate64 (method 9) data that ends after a stored block of 511 bytes",
        entry_failure("other", 0, "Inflate error: unexpected end of data", 511),
        build([Entry(method=9, raw=stored_prefix(prefix))]))
fixture("deflate64-distance-too-far.zip", "Deflate64: 26 literals, then a match 40000 bytes back (code 30)",
        entry_failure("other", 0, "Inflate error: distance too far back", 26),
        build([Entry(method=9, raw=fixed_block_with_match(CONTENT[:26], 30, 40000 - 32769, 14))]))
fixture("stored-shorter-than-size.zip", "a stored entry of 1040 bytes whose data holds only the first 600",
        entry_failure("filer", 0, READ_ERROR, 600), build([Entry(method=0, raw=CONTENT[:600])]))
fixture("bad-crc.zip", "the CRC-32 in both headers is 0x12345678",
        entry_failure("archive", 19, "Failed CRC Check", len(CONTENT)), build([Entry(crc=0x12345678)]))
fixture("encryption-header-short.zip", "an encrypted entry whose data is 8 bytes, less than its 12-byte header",
        entry_failure("filer", 0, READ_ERROR, 0), build([Entry(csize=8)]))
fixture("version-needed-64.zip", "the entry needs version 6.4 to extract",
        entry_failure("archive", 1, "Cannot extract file - newer version required", 0),
        build([Entry(version_needed=64)]))
fixture("method-lzma.zip", "compression method 14 (LZMA)",
        entry_failure("archive", 2, "Cannot extract file - unsupported compression method", 0),
        build([Entry(method=14, raw=b"\x09\x14\x05\x00" + bytes(40))]))
fixture("size-larger-than-declared.zip",
        "the directory declares 100 bytes; the Deflate data holds the content 4,096 times (4.2 MB)",
        entry_failure("archive", 25, LARGER % 100, 100),
        build([Entry(raw=deflate(CONTENT * 4096), usize=100)]))
fixture("size-4gib-holds-5.zip",
        "the entry's Zip64 field declares 4 GiB; the Deflate data holds 5 bytes, whose CRC-32 the headers carry",
        entry_failure("archive", 25, HOLDS % (5, 1 << 32), 5),
        build([Entry(data=CONTENT[:5], zip64={"usize": 1 << 32})]))
fixture("stored-longer-than-size.zip", "a stored entry of 1040 bytes whose data holds 500 bytes more",
        entry_failure("archive", 25, LARGER % len(CONTENT), len(CONTENT)),
        build([Entry(method=0, raw=CONTENT + CONTENT[:500])]))
fixture("deflate64-larger-than-size.zip", "Deflate64 data of 1040 bytes in one stored block; 100 declared",
        entry_failure("archive", 25, LARGER % 100, 100),
        build([Entry(method=9, raw=b"\x01" + struct.pack("<HH", len(CONTENT), len(CONTENT) ^ 0xFFFF) + CONTENT,
                     usize=100)]))
fixture("overlapping-entries.zip",
        "a sound 'site/first.html' at offset 0, and 'site/index.html' whose central header points at the same "
        "local header",
        ("overlap", "site/first.html", "site/index.html"),
        build([Entry(name=b"site/first.html"), Entry(offset=0)]))
fixture("password-mismatch.zip", "the entry is encrypted with another password",
        entry_failure("archive", 4, "Cannot extract file - invalid password", 0),
        build([Entry(password=b"not the package password")]))


def describe(outcome):
    if outcome[0] == "open":
        return 'opening fails: "%s"' % outcome[1]
    if outcome[0] == "overlap":
        return "extracts whole; `%s` and `%s` overlap (`velmora-pack extract` refuses it)" % outcome[1:], \
            str(len(CONTENT))
    _, cls, code, message, delivered = outcome
    return '%s, code %d: "%s"' % (cls, code, message), str(delivered)


def main():
    rows = []
    for name, defect, outcome, data in FIXTURES:
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        if outcome[0] == "open":
            rows.append("| `%s` | %s | %s | - |" % (name, defect, describe(outcome)))
        else:
            failure, delivered = describe(outcome)
            rows.append("| `%s` | %s | %s | %s |" % (name, defect, failure, delivered))
    with open(os.path.join(HERE, "README.md"), "w") as f:
        f.write(
            "# Hostile archives\n\n"
            "Written by `make_hostile.py` (run it to re-make them; the output is deterministic). Each file\n"
            "holds one defect in a small package made as the packer makes it: entries named `%s`\n"
            "(and `site/first.html` where there are two), encrypted with the package password, flags 0x000B.\n"
            "The plain content of each entry is 40 lines `hostile fixture line NNNN` (1040 bytes).\n\n"
            "Outcome: either opening the archive fails with the message given, or the archive opens and\n"
            "extracting `%s` reports one failure to the item-failure hook, with the error class\n"
            "(archive, filer or other), code and message given, after writing the first *delivered* bytes\n"
            "of the content; or it extracts whole while two entries share their bytes in the archive.\n"
            "`tests/core/HostileArchiveTest.cpp` checks exactly this table.\n\n"
            "| File | Defect | Outcome | Delivered |\n|---|---|---|---|\n" % (NAME.decode(), NAME.decode())
            + "\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
