#!/usr/bin/env python3
"""The release: scripts/release.sh run twice, into two folders at two times.

  release_test.py --version 1.0.0.1 --shown 1.01 [--win32-build DIR] [--keep-dist DIR]

Checks that both runs give byte-identical files (the two .debs, the zip,
SHA256SUMS, and the executables before packing), what each Debian package
holds and declares, its changelog and README, that its programs run (from the
unpacked packages, with the simulated modem), and the Windows executables:
size, stripped, no link time stamp, system DLLs only, still the GUI and
console subsystems.
With --win32-build (a Release cross build of the same tree, the one the GUI
end-to-end suite runs), its executables must be the very bytes released.
With --keep-dist the first run's release is kept there, for package_test.py.
Standard library, dpkg-deb and zip's readers only; nothing is installed.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from check_exe import Pe, SYSTEM_DLLS  # noqa: E402

GUI_LIMIT = 150_000   # bytes
CLI_LIMIT = 512_000
# The console also lists the ports: SetupAPI and the registry (advapi32),
# both part of every Windows.
CLI_DLLS = SYSTEM_DLLS | {"advapi32.dll", "setupapi.dll", "ws2_32.dll"}  # ws2_32: rfc2217:// ports
SUCCESS = "Настройка модема успешно завершена!"

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run_release(base, env_extra):
    env = dict(os.environ, **env_extra)
    env.pop("SOURCE_DATE_EPOCH", None)  # the script takes the commit's
    out, work = os.path.join(base, "dist"), os.path.join(base, "work")
    os.makedirs(base, exist_ok=True)
    log = os.path.join(base, "release.log")
    with open(log, "w") as f:
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "release.sh"),
                            "--out", out, "--work", work],
                           stdout=f, stderr=subprocess.STDOUT, env=env)
    if r.returncode != 0:
        with open(log) as f:
            sys.stderr.write(f.read()[-4000:])
        sys.exit("release.sh failed with status %d" % r.returncode)
    return out, work


def first_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        da, db = fa.read(), fb.read()
    if len(da) != len(db):
        return "sizes %d and %d" % (len(da), len(db))
    at = next(i for i in range(len(da)) if da[i] != db[i])
    return "first difference at byte %#x" % at


def compare_runs(a, b):
    dist_a, work_a = a
    dist_b, work_b = b
    names = sorted(os.listdir(dist_a))
    expect(names == sorted(os.listdir(dist_b)),
           "dist folders hold %r and %r" % (names, sorted(os.listdir(dist_b))))
    built = ["win32/src/app/VelmoModemConfig.exe", "win32/src/cli/velmo-modem-config.exe",
             "linux/src/cli/velmo-modem-config", "linux/tools/modem-sim/velmo-modem-sim"]
    pairs = [(os.path.join(dist_a, n), os.path.join(dist_b, n)) for n in names]
    pairs += [(os.path.join(work_a, p), os.path.join(work_b, p)) for p in built]
    for pa, pb in pairs:
        if expect(os.path.exists(pa) and os.path.exists(pb), "missing %s" % pa):
            same = open(pa, "rb").read() == open(pb, "rb").read()
            expect(same, "%s differs between the runs: %s"
                   % (os.path.basename(pa), "" if same else first_difference(pa, pb)))


def check_sums(dist):
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        listed = dict(reversed(line.split()) for line in f if line.strip())
    files = sorted(n for n in os.listdir(dist) if n != "SHA256SUMS")
    expect(sorted(listed) == files, "SHA256SUMS lists %r for %r" % (sorted(listed), files))
    for name, digest in listed.items():
        with open(os.path.join(dist, name), "rb") as f:
            expect(hashlib.sha256(f.read()).hexdigest() == digest, "wrong sum of " + name)


def package_of(library):
    """The Debian package that holds a shared library, from the dpkg database."""
    r = subprocess.run(["dpkg-query", "-S", "*/" + library], capture_output=True, text=True)
    return {line.split(":")[0].strip() for line in r.stdout.splitlines()
            if line.split(":")[0].strip()}


# What each package holds besides its folders: path -> mode.
PACKAGES = {
    "velmo-modem-config": {
        "./usr/bin/velmo-modem-config": "-rwxr-xr-x",
        "./usr/share/man/man1/velmo-modem-config.1.gz": "-rw-r--r--",
        "./usr/share/doc/velmo-modem-config/README.md": "-rw-r--r--",
        "./usr/share/doc/velmo-modem-config/changelog.gz": "-rw-r--r--",
        "./usr/share/doc/velmo-modem-config/copyright": "-rw-r--r--",
    },
    "velmo-modem-sim": {
        "./usr/bin/velmo-modem-sim": "-rwxr-xr-x",
        "./usr/share/man/man1/velmo-modem-sim.1.gz": "-rw-r--r--",
        "./usr/share/doc/velmo-modem-sim/changelog.gz": "-rw-r--r--",
        "./usr/share/doc/velmo-modem-sim/copyright": "-rw-r--r--",
    },
}


def control_fields(deb):
    info = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                          check=True).stdout
    fields = {}
    for line in info.splitlines():
        if line[:1] not in (" ", "") and ":" in line:
            k, v = line.split(":", 1)
            fields[k] = v.strip()
    return fields


def check_deb(deb, name, version, root):
    """One package: its control fields, its files, its programs' libraries;
    unpacked into root."""
    fields = control_fields(deb)
    expect(fields.get("Package") == name, "Package %r, want %s" % (fields.get("Package"), name))
    expect(fields.get("Version") == version, "%s: Version %r, want %s"
           % (name, fields.get("Version"), version))
    expect("@" in fields.get("Maintainer", ""), "%s: Maintainer %r has no address"
           % (name, fields.get("Maintainer")))
    depends = {d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()}
    expect("libc6" in depends, "%s: Depends %r without libc6" % (name, fields.get("Depends")))
    if name == "velmo-modem-config":
        expect(fields.get("Suggests") == "velmo-modem-sim",
               "velmo-modem-config: Suggests %r" % fields.get("Suggests"))

    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    files = {}
    for line in listing.splitlines():
        cols = line.split()
        if not cols[0].startswith("d"):
            files[cols[-1]] = cols[0]
    expect(files == PACKAGES[name], "%s holds %r, want %r" % (name, files, PACKAGES[name]))
    owners = {line.split()[1] for line in listing.splitlines()}
    expect(owners == {"root/root"}, "%s: owners %r" % (name, owners))

    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    for path in PACKAGES[name]:
        if not path.startswith("./usr/bin/"):
            continue
        exe = os.path.join(root, path)
        head = subprocess.run(["objdump", "-h", exe], capture_output=True, text=True).stdout
        expect(".symtab" not in head and ".debug_info" not in head, "%s not stripped" % exe)
        needed = [l.split()[1] for l in subprocess.run(["objdump", "-p", exe],
                  capture_output=True, text=True).stdout.splitlines() if l.strip().startswith("NEEDED")]
        for lib in needed:
            expect(package_of(lib) & depends,
                   "%s needs %s (package %s), not in Depends %r"
                   % (os.path.basename(exe), lib, sorted(package_of(lib)), sorted(depends)))

    doc = os.path.join(root, "usr/share/doc", name)
    r = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(doc, "changelog.gz"),
                        "-S", "Version"], capture_output=True, text=True)
    expect((r.returncode, r.stdout.strip()) == (0, version),
           "%s: the changelog's newest entry is %r, want %s %s"
           % (name, r.stdout.strip(), version, r.stderr[:200]))


def check_readme(path, tree):
    """The installed README speaks of the installed programs: no build
    folders, no scripts of the source tree, no links into it, and no name
    of a file or folder of the tree (the copy the release was built from)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = tree_names(tree)
    for line_no, line in enumerate(text.splitlines(), 1):
        for bad in ("build/", "scripts/", "](tools/", "](bench/", "](src/"):
            expect(bad not in line, "README.md line %d names %r: %s" % (line_no, bad, line))
        found = sorted(name for name, pattern in names if pattern.search(line))
        expect(not found, "README.md line %d names %s of the source tree, which is not "
               "installed: %s" % (line_no, ", ".join(found), line))
    expect("velmo-modem-config --device" in text, "README.md lost its examples")


def tree_names(tree):
    """How a text could point into the source tree at `tree`: each file and
    folder by its path from the top (a folder at the top only with its slash,
    "bench/": alone it is a word), and each file with an extension by its own
    name (README.md excepted: the installed README has that name); each with
    the pattern that finds it as a name of its own, not inside another path
    such as /usr/share/doc/."""
    names = set()
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        rel = os.path.relpath(folder, tree)
        for d in dirs:
            names.add(d + "/" if rel == "." else os.path.join(rel, d))
        for f in files:
            if not f.startswith("."):
                names.add(f if rel == "." else os.path.join(rel, f))
                if "." in f:
                    names.add(f)
    names.discard("README.md")
    before, after = r"(?<![\w./-])", r"(?![\w-])"
    return [(n, re.compile(before + re.escape(n) + ("" if n.endswith("/") else after)))
            for n in sorted(names)]


def check_programs(root, shown, version, tmp):
    cli = os.path.join(root, "usr/bin/velmo-modem-config")
    sim = os.path.join(root, "usr/bin/velmo-modem-sim")
    for exe, name in [(cli, "velmo-modem-config"), (sim, "velmo-modem-sim")]:
        r = subprocess.run([exe, "--version"], capture_output=True, text=True)
        want = "%s %s (%s)\n" % (name, shown, version)
        expect((r.returncode, r.stdout) == (0, want),
               "%s --version: %r, want %r" % (name, (r.returncode, r.stdout), want))
        r = subprocess.run([exe, "--help"], capture_output=True, text=True)
        expect(r.returncode == 0 and r.stdout.startswith("usage: " + name),
               "%s --help: %r" % (name, r.stdout[:80]))
    run_against_sim(cli, sim, tmp)

    for page, name in [("velmo-modem-config.1.gz", "velmo-modem-config"),
                       ("velmo-modem-sim.1.gz", "velmo-modem-sim")]:
        path = os.path.join(root, "usr/share/man/man1", page)
        if shutil.which("man"):
            r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_DISABLE_SECCOMP="1"))
            expect(r.returncode == 0 and name in r.stdout and "SYNOPSIS" in r.stdout,
                   "man %s: %r" % (page, r.stderr[:200]))
            expect(not r.stderr.strip(), "man %s warns: %r" % (page, r.stderr[:300]))


def run_against_sim(cli, sim, tmp):
    link = os.path.join(tmp, "ttyMODEM")
    proc = subprocess.Popen([sim, "--rate", "115200", "--link", link],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        proc.stdout.readline()  # the slave's path: the modem is ready
        r = subprocess.run([cli, "--device", link, "--rate", "9600"], capture_output=True,
                           text=True, timeout=90)
        expect(r.returncode == 0 and SUCCESS in r.stdout,
               "run against the simulator: %d %r %r" % (r.returncode, r.stdout, r.stderr[-300:]))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def pe_header(data):
    pe = int.from_bytes(data[0x3C:0x40], "little")
    stamp = int.from_bytes(data[pe + 8:pe + 12], "little")
    symbols = int.from_bytes(data[pe + 12:pe + 16], "little")
    return stamp, symbols


def check_zip(path, shown):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        expect(names == ["VelmoModemConfig.exe", "velmo-modem-config.exe", "README.txt"],
               "zip holds %r" % names)
        for name, limit, subsystem, dlls in [
                ("VelmoModemConfig.exe", GUI_LIMIT, 2, SYSTEM_DLLS),
                ("velmo-modem-config.exe", CLI_LIMIT, 3, CLI_DLLS)]:
            if name not in names:
                continue
            data = z.read(name)
            print("%s: %d bytes (limit %d)" % (name, len(data), limit))
            expect(len(data) <= limit, "%s is %d bytes, over %d" % (name, len(data), limit))
            pe = Pe(data)
            expect(pe.machine == 0x14C and pe.subsystem == subsystem,
                   "%s: machine %#x subsystem %d" % (name, pe.machine, pe.subsystem))
            stamp, symbols = pe_header(data)
            expect(stamp == 0, "%s carries a link time stamp %#x" % (name, stamp))
            expect(symbols == 0, "%s has a symbol table (not stripped)" % name)
            imports = set(pe.imports())
            expect(imports <= dlls,
                   "%s imports non-system DLLs %r" % (name, sorted(imports - dlls)))
            build_paths = [p.encode() for p in (ROOT, tempfile.gettempdir() + "/")]
            expect(not any(p in data for p in build_paths), "%s names a build path" % name)
        if "README.txt" in names:
            text = z.read("README.txt").decode("utf-8-sig")
            expect("версия %s" % shown in text and "version %s" % shown in text,
                   "README.txt without the version %s" % shown)


def check_same_as_tested(zip_path, win32_build):
    cache = os.path.join(win32_build, "CMakeCache.txt")
    if not os.path.exists(cache) or "CMAKE_BUILD_TYPE:STRING=Release\n" not in open(cache).read():
        print("%s is not a Release build: not compared" % win32_build)
        return
    with zipfile.ZipFile(zip_path) as z:
        for name, built in [("VelmoModemConfig.exe", "src/app/VelmoModemConfig.exe"),
                            ("velmo-modem-config.exe", "src/cli/velmo-modem-config.exe")]:
            path = os.path.join(win32_build, built)
            expect(os.path.exists(path) and open(path, "rb").read() == z.read(name),
                   "%s differs from the tested %s (rebuild it: the e2e suite runs that one)"
                   % (name, path))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--shown", required=True)
    ap.add_argument("--win32-build", default="")
    ap.add_argument("--keep-dist", default="",
                    help="copy the release here for the tests of the packages")
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="velmo-release-")
    try:
        first = run_release(os.path.join(tmp, "first"), {})
        time.sleep(1.5)  # a later second: any time stamp would differ
        second = run_release(os.path.join(tmp, "a", "second", "deeper"),
                             {"TZ": "Asia/Novosibirsk", "LANG": "ru_RU.UTF-8"})
        compare_runs(first, second)
        dist = first[0]
        check_sums(dist)
        debs = sorted(n for n in os.listdir(dist) if n.endswith(".deb"))
        zips = [n for n in os.listdir(dist) if n.endswith(".zip")]
        want = sorted("%s_%s_amd64.deb" % (name, args.version) for name in PACKAGES)
        expect(debs == want, "packages %r, want %r" % (debs, want))
        expect(zips == ["VelmoModemConfig-%s-win32.zip" % args.version], "archives %r" % zips)
        root = os.path.join(tmp, "deb")
        for name in PACKAGES:
            deb = os.path.join(dist, "%s_%s_amd64.deb" % (name, args.version))
            if os.path.exists(deb):
                check_deb(deb, name, args.version, root)
        if debs == want:
            check_readme(os.path.join(root, "usr/share/doc/velmo-modem-config/README.md"),
                         os.path.join(first[1], "src"))
            check_programs(root, args.shown, args.version, tmp)
        if zips:
            check_zip(os.path.join(dist, zips[0]), args.shown)
            if args.win32_build:
                check_same_as_tested(os.path.join(dist, zips[0]), args.win32_build)
        if args.keep_dist:
            shutil.rmtree(args.keep_dist, ignore_errors=True)
            shutil.copytree(dist, args.keep_dist)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
