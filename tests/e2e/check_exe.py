#!/usr/bin/env python3
"""Checks the built VelmoModemConfig.exe without running it.

Usage: check_exe.py PATH/VelmoModemConfig.exe

A 32-bit PE for the Windows GUI subsystem that imports system DLLs only
and no registry function, and the resources as the program needs them: the
main dialog template and its initialisation data, the icon group, the About
string and the version record. Standard library only.
"""
import struct
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll",
               "comctl32.dll"}
RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_DLGINIT = 3, 5, 6, 14, 16, 240
RUSSIAN, US_ENGLISH = 0x0419, 0x0409

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_SYSMENU, WS_VSCROLL = 0x00C00000, 0x00080000, 0x00200000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
DS_MODALFRAME, DS_SETFONT = 0x80, 0x40
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_GROUPBOX = 0, 1, 7
CBS_DROPDOWNLIST, SS_LEFT, SS_CENTER = 3, 0, 1
BUTTON, STATIC, COMBOBOX = 0x80, 0x82, 0x85
CHILD = WS_CHILD | WS_VISIBLE
LIST = CHILD | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST
LABEL = CHILD | WS_GROUP | SS_LEFT
FRAME = CHILD | BS_GROUPBOX

MAIN_CONTROLS = [  # id, class, x, y, w, h, style, text
    (1, BUTTON, 388, 53, 50, 14, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, "Старт"),
    (2, BUTTON, 388, 83, 50, 14, CHILD | WS_TABSTOP | BS_PUSHBUTTON, "Отмена"),
    (1169, COMBOBOX, 252, 63, 50, 150, LIST, ""),
    (1170, COMBOBOX, 252, 107, 50, 66, LIST, ""),
    (1171, STATIC, 34, 65, 213, 8, LABEL, "COM-порт, к которому подключен модем для настройки:"),
    (1172, STATIC, 34, 109, 213, 8, LABEL, "Скорость обмена данными между модемом и вычислителем:"),
    (0xFFFF, BUTTON, 7, 49, 336, 35, FRAME, ""),
    (0xFFFF, BUTTON, 8, 94, 335, 35, FRAME, ""),
    (0xFFFF, STATIC, 306, 109, 16, 8, LABEL, "бод"),
    (0xFFFF, STATIC, 14, 15, 418, 17, CHILD | WS_GROUP | SS_CENTER,
     "Перед запуском настройки следует вставить в модем SIM-карту с отключенным "
     "PIN-кодом, подключить\nмодем к COM-порту компьютера, включить модем и "
     "дождаться, когда он \"поймает\" сигнал сотовой сети."),
    (0xFFFF, BUTTON, 7, 4, 431, 35, FRAME, ""),
]

VERSION_STRINGS = [
    ("CompanyName", ""),
    ("FileDescription", "VelmoModemConfig MFC Application"),
    ("FileVersion", "1, 0, 0, 1"),
    ("InternalName", "VelmoModemConfig"),
    ("LegalCopyright", None),  # the maker's notice: any non-empty text
    ("LegalTrademarks", ""),
    ("OriginalFilename", "VelmoModemConfig.EXE"),
    ("ProductName", "VelmoModemConfig Application"),
    ("ProductVersion", "1, 0, 0, 1"),
]

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Pe:
    def __init__(self, data):
        self.data = data
        expect(data[:2] == b"MZ", "no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        expect(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
        self.machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        ndirs = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            s = opt + optsize + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %#x outside the sections" % rva)

    def cstr(self, rva):
        o = self.off(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii")

    def imports(self):
        rva = self.dirs[1][0]
        out = {}
        while True:
            lookup, _, _, name, thunk = struct.unpack_from("<IIIII", self.data, self.off(rva))
            if not name:
                return out
            funcs = []
            t = self.off(lookup or thunk)
            while True:
                entry = struct.unpack_from("<I", self.data, t)[0]
                if not entry:
                    break
                funcs.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000
                             else self.cstr(entry + 2))
                t += 4
            out[self.cstr(name).lower()] = funcs
            rva += 20

    def resources(self):
        """{(type, id, language): bytes}; names given as strings."""
        base = self.dirs[2][0]
        out = {}
        if not base:
            return out

        def entries(rva):
            o = self.off(base + rva)
            named, numbered = struct.unpack_from("<HH", self.data, o + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, o + 16 + 8 * i)
                if key & 0x80000000:
                    n = self.off(base + (key & 0x7FFFFFFF))
                    length = struct.unpack_from("<H", self.data, n)[0]
                    key = self.data[n + 2:n + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        for rtype, t in entries(0):
            for rid, i in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(i & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, self.off(base + leaf))
                    o = self.off(rva)
                    out[(rtype, rid, lang)] = self.data[o:o + size]
        return out


def sz_or_ord(data, at):
    """A dialog template's name-or-ordinal field: (value, next offset)."""
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def check_dialog(t):
    style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", t, 0)
    expect(style == WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
           "dialog style %#x" % style)
    expect(exstyle == 0, "dialog extended style %#x" % exstyle)
    expect((x, y, cx, cy) == (0, 0, 445, 137), "dialog position %r" % ((x, y, cx, cy),))
    menu, at = sz_or_ord(t, 18)
    cls, at = sz_or_ord(t, at)
    caption, at = sz_or_ord(t, at)
    expect(menu == "" and cls == "", "dialog menu/class %r %r" % (menu, cls))
    expect(caption == "ВЕЛМО - Конфигуратор модема  (версия 1.01)", "caption %r" % caption)
    points = struct.unpack_from("<H", t, at)[0]
    font, at = sz_or_ord(t, at + 2)
    expect((points, font) == (8, "MS Sans Serif"), "font %r" % ((points, font),))
    controls = []
    for _ in range(count):
        at = (at + 3) & ~3  # each item starts on a DWORD boundary
        cstyle, cex, x, y, w, h, cid = struct.unpack_from("<IIhhhhH", t, at)
        cls, at = sz_or_ord(t, at + 18)
        text, at = sz_or_ord(t, at)
        extra = struct.unpack_from("<H", t, at)[0]
        at += 2 + extra
        # The system's own classes go in by their ordinals, as a resource
        # compiler writes them for BUTTON, STATIC and COMBOBOX.
        controls.append((cid, cls, x, y, w, h, cstyle, text))
    expect(len(controls) == len(MAIN_CONTROLS), "%d controls" % len(controls))
    for n, (got, want) in enumerate(zip(controls, MAIN_CONTROLS), 1):
        expect(got == want, "control %d: %r, want %r" % (n, got, want))


def check_dlginit(d):
    records = []
    at = 0
    while at + 2 <= len(d) and struct.unpack_from("<H", d, at)[0]:
        expect(at + 8 <= len(d), "dialog init record cut short at %d" % at)
        cid, msg, length = struct.unpack_from("<HHI", d, at)
        expect(at + 8 + length <= len(d), "dialog init data cut short at %d" % at)
        records.append((cid, msg, d[at + 8:at + 8 + length]))
        at += 8 + length
    expect(at + 2 <= len(d), "dialog init data without its terminating 0")
    want = [(1170, 0x0403, t) for t in (b" 2400\0", b" 4800\0", b" 9600\0")]
    expect(records == want, "dialog init records %r" % records)


def check_icons(res):
    groups = {k: v for k, v in res.items() if k[0] == RT_GROUP_ICON}
    expect(list(groups) == [(RT_GROUP_ICON, 128, RUSSIAN)], "icon groups %r" % list(groups))
    g = groups.get((RT_GROUP_ICON, 128, RUSSIAN))
    if not g:
        return
    _, kind, count = struct.unpack_from("<HHH", g, 0)
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, iid = struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i)
        image = res.get((RT_ICON, iid, RUSSIAN), b"")
        images.append((w, h, colours, planes, bits, size, len(image)))
    expect(kind == 1 and images == [(32, 32, 16, 1, 4, 744, 744), (16, 16, 16, 1, 4, 296, 296)],
           "icon images %r" % images)


def check_string(res):
    block = res.get((RT_STRING, 101 // 16 + 1, US_ENGLISH))
    if not expect(block, "no US English string block of 101"):
        return
    at = 0
    for i in range(16):
        n = struct.unpack_from("<H", block, at)[0]
        text = block[at + 2:at + 2 + 2 * n].decode("utf-16-le")
        if i == 101 % 16:
            expect(text == "&About VelmoModemConfig...", "string 101 %r" % text)
        at += 2 + 2 * n


def version_nodes(d, at, end):
    """Children of a version-record node: (key, value bytes, children range)."""
    while at < end:
        length, vlength, vtype = struct.unpack_from("<HHH", d, at)
        key_end = at + 6
        while struct.unpack_from("<H", d, key_end)[0]:
            key_end += 2
        key = d[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_len = vlength * 2 if vtype == 1 else vlength
        yield key, d[value_at:value_at + value_len], ((value_at + value_len + 3) & ~3, at + length)
        at = (at + length + 3) & ~3


def check_version(res):
    d = res.get((RT_VERSION, 1, US_ENGLISH))
    if not expect(d, "no US English version record 1"):
        return
    (root,) = list(version_nodes(d, 0, len(d)))
    key, fixed, (kids_at, kids_end) = root
    expect(key == "VS_VERSION_INFO", "version key %r" % key)
    f = struct.unpack("<13I", fixed)
    expect(f[0] == 0xFEEF04BD, "no fixed version part")
    expect(f[2:6] == (0x00010000, 0x00000001, 0x00010000, 0x00000001), "versions %r" % (f[2:6],))
    expect(f[6:13] == (0x3F, 0, 4, 1, 0, 0, 0), "fixed fields %r" % (f[6:13],))
    strings, translation = None, None
    for key, value, (a, e) in version_nodes(d, kids_at, kids_end):
        if key == "StringFileInfo":
            tables = list(version_nodes(d, a, e))
            expect([t[0] for t in tables] == ["040904B0"], "string tables %r" % [t[0] for t in tables])
            strings = [(k, v.decode("utf-16-le").rstrip("\0")) for k, v, _ in version_nodes(d, *tables[0][2])]
        elif key == "VarFileInfo":
            (tr,) = list(version_nodes(d, a, e))
            translation = (tr[0], struct.unpack("<HH", tr[1]))
    expect(translation == ("Translation", (0x0409, 0x04B0)), "translation %r" % (translation,))
    if expect(strings is not None, "no string table"):
        expect([k for k, _ in strings] == [k for k, _ in VERSION_STRINGS], "keys %r" % strings)
        for (k, v), (_, want) in zip(strings, VERSION_STRINGS):
            expect(v == want if want is not None else v != "", "%s = %r" % (k, v))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    with open(sys.argv[1], "rb") as f:
        pe = Pe(f.read())
    expect(pe.machine == 0x14C and pe.magic == 0x10B, "not a 32-bit x86 PE")
    expect(pe.subsystem == 2, "subsystem %d, want the Windows GUI (2)" % pe.subsystem)
    imports = pe.imports()
    expect(set(imports) <= SYSTEM_DLLS, "non-system DLLs %r" % sorted(set(imports) - SYSTEM_DLLS))
    # The registry API: RegOpenKeyExW and its kin (RegisterClass is not).
    registry = [f for fs in imports.values() for f in fs
                if f.startswith("Reg") and not f.startswith("Register")]
    expect(not registry, "registry functions imported: %r" % registry)
    res = pe.resources()
    dialog = res.get((RT_DIALOG, 102, RUSSIAN))
    if expect(dialog, "no Russian dialog template 102"):
        check_dialog(dialog)
    dlginit = res.get((RT_DLGINIT, 102, RUSSIAN))
    if expect(dlginit, "no Russian dialog init data 102"):
        check_dlginit(dlginit)
    expect((RT_DIALOG, 100, RUSSIAN) in res or any(k[:2] == (RT_DIALOG, 100) for k in res),
           "no About template 100")
    check_icons(res)
    check_string(res)
    check_version(res)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("PASS: %s" % sys.argv[1])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
