#!/usr/bin/env python3
"""Generates the engine's built-in double-byte code-page tables.

The tables are compiled into the program (engine/base/code_page_tables.cpp) and
never read from disk. They are derived from Python's cp936 codec plus a fixed
set of private-use additions, '?' fillers and one-way reverse mappings; every
section layout and code count is checked before anything is written, so a
codec that drifts fails loudly here rather than silently changing the tables.

Usage:
  gen_code_page_tables.py --output engine/base/code_page_tables.cpp
  gen_code_page_tables.py --check  engine/base/code_page_tables.cpp
"""
import argparse
import struct
import sys
import unicodedata

VERSION = 0x0200


def fail(msg):
    sys.exit("code page tables: " + msg)


def expect(name, got, want):
    if got != want:
        fail(f"{name}: got {got}, expected {want}")


# Private-use runs for codes the code page leaves unassigned: (first code,
# last code, first character); consecutive codes map to consecutive characters.
PUA_RUNS = [
    (0xA2AB, 0xA2B0, 0xE766), (0xA2E3, 0xA2E4, 0xE76C), (0xA2EF, 0xA2F0, 0xE76E),
    (0xA2FD, 0xA2FE, 0xE770), (0xA4F4, 0xA4FE, 0xE772), (0xA5F7, 0xA5FE, 0xE77D),
    (0xA6B9, 0xA6C0, 0xE785), (0xA6D9, 0xA6DF, 0xE78D), (0xA6EC, 0xA6ED, 0xE794),
    (0xA6F3, 0xA6F3, 0xE796), (0xA6F6, 0xA6FE, 0xE797), (0xA767, 0xA770, 0xE72D),
    (0xA7C2, 0xA7D0, 0xE7A0), (0xA7F2, 0xA7FE, 0xE7AF), (0xA896, 0xA8A0, 0xE7BC),
    (0xA8BC, 0xA8BC, 0xE7C7), (0xA8BF, 0xA8BF, 0xE7C8), (0xA8C1, 0xA8C4, 0xE7C9),
    (0xA8EA, 0xA8FE, 0xE7CD), (0xA958, 0xA958, 0xE7E2), (0xA95B, 0xA95B, 0xE7E3),
    (0xA95D, 0xA95F, 0xE7E4), (0xA989, 0xA995, 0xE7E7), (0xA997, 0xA9A3, 0xE7F4),
    (0xA9F0, 0xA9FE, 0xE801), (0xD7FA, 0xD7FE, 0xE810), (0xFE50, 0xFE7E, 0xE815),
    (0xFE80, 0xFEA0, 0xE844),
]

# Sections of the reverse table: (first character, key count).
WM_SECTIONS = [
    (0x00A2, 91), (0x0101, 107), (0x01C1, 28), (0x0251, 17), (0x02C7, 19),
    (0x0391, 57), (0x0401, 81), (0x2010, 44), (0x2103, 31), (0x2160, 26),
    (0x2190, 10), (0x2208, 184), (0x2312, 1), (0x2460, 60), (0x2500, 116),
    (0x2581, 21), (0x25A0, 70), (0x2605, 62), (0x3000, 42), (0x3041, 94),
    (0x30A1, 94), (0x3105, 37), (0x3220, 132), (0x338E, 72), (0x4E00, 20902),
    (0xE72D, 312), (0xF92C, 254), (0xFE30, 32), (0xFE50, 28), (0xFF01, 229),
]

COMPAT_IDEOGRAPH_RUNS = [
    (0xF92D, 0xF978), (0xF97A, 0xF994), (0xF996, 0xF9E6), (0xF9E8, 0xF9F0),
    (0xF9F2, 0xFA0B), (0xFA10, 0xFA10), (0xFA12, 0xFA12), (0xFA15, 0xFA17),
    (0xFA19, 0xFA1E), (0xFA22, 0xFA22), (0xFA25, 0xFA26),
]
# Fixed targets that win over the derived ones.
COMPAT_OVERRIDES = {0xFA16: 0xD869}

ENCLOSED_RUNS = [(0x322A, 0x3230), (0x3232, 0x3243), (0x3280, 0x329D), (0x329F, 0x32A2)]
# Enclosed traditional forms that go to the code of their simplified form.
ENCLOSED_OVERRIDES = {
    0x3236: 0xB2C6, 0x3296: 0xB2C6, 0x3238: 0xC0CD, 0x3298: 0xC0CD,
    0x323C: 0xBCE0, 0x323E: 0xD7CA, 0x323F: 0xD0AD, 0x329C: 0xCACA,
    0x329D: 0xD3C5, 0x32A0: 0xCFEE,
}

CAPITALS = "ÀÁÈÉÊÌÍÒÓÙÚÜĒĚĪŌŪǍǏǑǓǕǗǙǛ"

SINGLE_ONE_WAY = {
    0x00A2: 0xA1E9, 0x00A3: 0xA1EA, 0x00A5: 0xA3A4, 0x00AF: 0xA1A5, 0x00B4: 0xA1E4,
    0x00B5: 0xA6CC, 0x01C1: 0xA1CE, 0x2218: 0xA1E3, 0x223C: 0xA1AB,
}


def mm_sections():
    rows = []
    for lead in range(0x81, 0xFF):
        if 0xA1 <= lead <= 0xA7:
            rows.append((lead << 8 | 0xA1, 94))
        elif 0xAA <= lead <= 0xAF or lead >= 0xF8:
            rows.append((lead << 8 | 0x40, 97))
        else:
            rows.append((lead << 8 | 0x40, 191))
    rows.append((0xA767, 10))
    return sorted(rows)


def decode_cp936(code):
    try:
        text = bytes([code >> 8, code & 0xFF]).decode("cp936")
    except UnicodeDecodeError:
        return None
    if len(text) != 1:
        return None
    return ord(text)


def encode_cp936(ch):
    b = chr(ch).encode("cp936")
    if len(b) != 2:
        fail(f"U+{ch:04X} is not a two-byte character")
    return b[0] << 8 | b[1]


def build_mm():
    pua = {}
    for first, last, ch in PUA_RUNS:
        for i, code in enumerate(range(first, last + 1)):
            pua[code] = ch + i
    sections = mm_sections()
    expect("forward section count", len(sections), 127)
    codes = []
    counts = {"cp936": 0, "?": 0, "private": 0}
    for first, count in sections:
        codes_of_section = []
        for key in range(first, first + count):
            ch = decode_cp936(key)
            if key & 0xFF == 0x7F:
                if ch is not None or key in pua:
                    fail(f"{key:04X} is both a filler and assigned")
                ch = 0x3F
                counts["?"] += 1
            elif key in pua:
                if ch is not None:
                    fail(f"{key:04X} is assigned by the codec and a private run")
                ch = pua[key]
                counts["private"] += 1
            elif ch is not None:
                counts["cp936"] += 1
            else:
                fail(f"{key:04X} inside a section has no code")
            codes_of_section.append(ch)
        codes.append(codes_of_section)
    expect("two-byte characters", counts["cp936"], 21791)
    expect("'?' fillers", counts["?"], 119)
    expect("private-use codes", counts["private"], 265)
    expect("forward codes", sum(len(c) for c in codes), 22175)
    return sections, codes


def one_way_mappings():
    out = {}

    def put(ch, code):
        if ch in out:
            fail(f"U+{ch:04X} mapped twice")
        out[ch] = code

    code = 0xA771
    for ch in range(0xE737, 0xE766):
        if code & 0xFF == 0x7F:
            code += 1
        put(ch, code)
        code += 1
    expect("private run end", code - 1, 0xA7A0)
    for first, last in COMPAT_IDEOGRAPH_RUNS:
        for ch in range(first, last + 1):
            if ch in COMPAT_OVERRIDES:
                put(ch, COMPAT_OVERRIDES[ch])
                continue
            target = unicodedata.normalize("NFC", chr(ch))
            if len(target) != 1 or ord(target) == ch:
                fail(f"U+{ch:04X} has no canonical ideograph")
            put(ch, encode_cp936(ord(target)))
    for first, last in ENCLOSED_RUNS:
        for ch in range(first, last + 1):
            if ch in ENCLOSED_OVERRIDES:
                put(ch, ENCLOSED_OVERRIDES[ch])
                continue
            inner = unicodedata.normalize("NFKC", chr(ch)).strip("()")
            if len(inner) != 1:
                fail(f"U+{ch:04X} does not enclose one ideograph")
            put(ch, encode_cp936(ord(inner)))
    for cap in CAPITALS:
        put(ord(cap), encode_cp936(ord(cap.lower())))
    for ch, code in SINGLE_ONE_WAY.items():
        put(ch, code)
    expect("one-way mappings", len(out), 373)
    return out


def build_wm(mm_sections_, mm_codes):
    reverse = {}
    for (first, _), codes in zip(mm_sections_, mm_codes):
        for i, ch in enumerate(codes):
            if ch == 0x3F:
                continue
            if ch in reverse:
                fail(f"U+{ch:04X} produced by two codes")
            reverse[ch] = first + i
    expect("reverse characters", len(reverse), 22056)
    one_way = one_way_mappings()
    for ch in one_way:
        if ch in reverse:
            fail(f"one-way U+{ch:04X} is also produced by the forward table")
    wanted = dict(reverse)
    wanted.update(one_way)
    codes = []
    placed = 0
    unmapped = 0
    for first, count in WM_SECTIONS:
        section = []
        for ch in range(first, first + count):
            code = wanted.get(ch)
            if code is None:
                section.append(0xFFFF)
                unmapped += 1
            else:
                # Stored with the first output byte in the low 8 bits.
                section.append((code >> 8) | ((code & 0xFF) << 8))
                placed += 1
        codes.append(section)
    expect("reverse section count", len(WM_SECTIONS), 30)
    expect("reverse mappings placed", placed, len(wanted))
    expect("reverse gaps", unmapped, 824)
    expect("reverse codes", sum(len(c) for c in codes), 23253)
    return WM_SECTIONS, codes


def pack(tag, sections, codes):
    out = bytearray(tag.encode("ascii"))
    out += struct.pack("<HHH", VERSION, len(sections), 0)
    for first, count in sections:
        out += struct.pack("<HH", first, count)
    for section in codes:
        out += struct.pack(f"<{len(section)}H", *section)
    return bytes(out)


def c_array(name, data):
    lines = [f"extern const unsigned char {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def render():
    mm_s, mm_c = build_mm()
    wm_s, wm_c = build_wm(mm_s, mm_c)
    mm = pack("MM", mm_s, mm_c)
    wm = pack("WM", wm_s, wm_c)
    return "\n".join([
        "// Generated by tools/codepage/gen_code_page_tables.py; do not edit.",
        "// The built-in double-byte code page: \"MM\" maps byte pairs to UTF-16,",
        "// \"WM\" maps UTF-16 back to byte pairs (little-endian 16-bit words).",
        '#include "engine/base/code_page_tables.h"',
        "",
        "namespace _korva_vi {",
        "",
        c_array("g_codePageTableMB2WC", mm),
        "",
        c_array("g_codePageTableWC2MB", wm),
        "",
        "}  // namespace _korva_vi",
        "",
    ])


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output")
    group.add_argument("--check")
    args = parser.parse_args()
    text = render()
    if args.output:
        with open(args.output, "w", encoding="ascii") as f:
            f.write(text)
        return
    with open(args.check, encoding="ascii") as f:
        if f.read() != text:
            fail(f"{args.check} differs from the generated tables; regenerate it")
    print("code page tables: up to date")


if __name__ == "__main__":
    main()
