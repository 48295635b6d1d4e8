"""A JPEG file taken apart into its marker segments and put together again, to make pictures
that lack a table, have one in another place, or are crafted to cost the check much."""

SOI, EOI = b"\xff\xd8", b"\xff\xd9"
SOF0, SOF2, DHT, SOS, DQT, COM = 0xC0, 0xC2, 0xC4, 0xDA, 0xDB, 0xFE


def split(jpeg):
    """[marker, contents, data]: each segment after SOI up to EOI, with the entropy-coded data
    that follow a scan's header (empty for other segments)."""
    out, p = [], 2
    while jpeg[p + 1] != 0xD9:
        marker, length = jpeg[p + 1], int.from_bytes(jpeg[p + 2:p + 4], "big")
        contents, p = jpeg[p + 4:p + 2 + length], p + 2 + length
        data = b""
        if marker == SOS:
            q = p
            while True:
                q = jpeg.index(b"\xff", q)
                if jpeg[q + 1] == 0 or 0xD0 <= jpeg[q + 1] <= 0xD7:
                    q += 2
                    continue
                break
            data, p = jpeg[p:q], q
        out.append([marker, contents, data])
    return out


def segment(marker, contents):
    return b"\xff" + bytes([marker]) + (len(contents) + 2).to_bytes(2, "big") + contents


def join(parts):
    return SOI + b"".join(segment(m, c) + d for m, c, d in parts) + EOI


def without(parts, keep_out):
    """The parts less those for which keep_out(marker, contents) holds."""
    return [p for p in parts if not keep_out(p[0], p[1])]


def moved_after_scans(parts, marker):
    """The segments of that kind moved after the last scan."""
    return [p for p in parts if p[0] != marker] + [p for p in parts if p[0] == marker]


def moved_after_frame(parts, marker):
    """The segments of that kind moved between the frame header and the first scan."""
    rest = [p for p in parts if p[0] != marker]
    at = next(i for i, p in enumerate(rest) if p[0] in (SOF0, SOF2)) + 1
    return rest[:at] + [p for p in parts if p[0] == marker] + rest[at:]


def with_scan_tables(parts, dc, ac):
    """Every scan's components read Huffman tables dc and ac."""
    out = []
    for m, c, d in parts:
        if m == SOS:
            c = bytearray(c)
            for i in range(c[0]):
                c[2 + 2 * i] = dc << 4 | ac
            c = bytes(c)
        out.append([m, c, d])
    return out


def with_frame_tables(parts, tq):
    """Every component of the frame reads quantisation table tq."""
    out = []
    for m, c, d in parts:
        if m in (SOF0, SOF2):
            c = bytearray(c)
            for i in range(c[5]):
                c[8 + 3 * i] = tq
            c = bytes(c)
        out.append([m, c, d])
    return out


def with_scan_component(parts, cid):
    """The first scan's first component is cid."""
    out, done = [], False
    for m, c, d in parts:
        if m == SOS and not done:
            c, done = c[:1] + bytes([cid]) + c[2:], True
        out.append([m, c, d])
    return out


def repeated(unit, n):
    return (unit * (n // len(unit) + 1))[:n]
