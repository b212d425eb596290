#!/usr/bin/env python3
"""The Debian packages of a release (release_test.py --keep-dist), as Debian's
own tools see them.

  package_test.py lint DIST --version 1.0.0.1 --shown 1.01
      lintian --pedantic -I on both packages: no error and no warning, and
      every other tag it reports listed with its reason in
      packaging/debian/NOTES.md (and nothing listed there that it no longer
      reports); hardening-check, readelf and objdump (the stack's page
      probes) on both programs.
  package_test.py install DIST --version 1.0.0.1 --shown 1.01
      (root only) both packages installed with apt, each program run from
      /usr/bin and hardening-check on it, the manual page of each shown by
      man, both removed again.

Exit status 0 passed, 1 failed, 77 skipped (the reason on stdout).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import release_test as rt  # noqa: E402

NOTES = os.path.join(ROOT, "packaging", "debian", "NOTES.md")
SKIP = 77


def skip(reason):
    print("SKIP:", reason)
    sys.exit(SKIP)


def debs_of(dist, version):
    # Absolute paths: apt-get takes a name without a slash for a package name.
    debs = [os.path.abspath(os.path.join(dist, "%s_%s_amd64.deb" % (name, version)))
            for name in rt.PACKAGES]
    missing = [d for d in debs if not os.path.exists(d)]
    if missing:
        sys.exit("no release to test: %s (release_reproducible makes it)" % ", ".join(missing))
    return debs


def accepted_tags():
    """The tags NOTES.md accepts: the `tag` at the start of each item of its
    section "Lintian tags left"."""
    tags, inside = set(), False
    with open(NOTES, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## Lintian tags left"
            elif inside:
                m = re.match(r"- `([a-z0-9+.-]+)`", line)
                if m:
                    tags.add(m.group(1))
    return tags


def lint(debs):
    if not shutil.which("lintian"):
        skip("lintian is not installed (scripts/install-deps.sh installs it)")
    r = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0", *debs],
                       capture_output=True, text=True)
    print(r.stdout, end="")
    reported, errors = set(), 0
    for line in r.stdout.splitlines():
        m = re.match(r"([EWIPXO]): ([^:]+): (\S+)", line)
        if not m:
            continue
        kind, _, tag = m.groups()
        if kind in "EW":
            errors += 1
            rt.expect(False, "lintian: " + line)
        else:
            reported.add(tag)
    rt.expect(r.returncode == 0 or errors,
              "lintian itself failed, status %d: %s" % (r.returncode, r.stderr[-500:]))
    accepted = accepted_tags()
    for tag in sorted(reported - accepted):
        rt.expect(False, "lintian reports %s, which packaging/debian/NOTES.md does not explain"
                  % tag)
    for tag in sorted(accepted - reported):
        rt.expect(False, "packaging/debian/NOTES.md explains %s, which lintian no longer reports"
                  % tag)


# What readelf must show of a hardened program: what, readelf's options, and
# a test of its output.
READELF_CHECKS = [
    ("a position-independent executable (DYN)", ["-h"],
     lambda out: "DYN (Position-Independent Executable file)" in out),
    ("every symbol bound at start-up (BIND_NOW, FLAGS_1 NOW PIE)", ["-d"],
     lambda out: re.search(r"\(FLAGS\)\s+.*BIND_NOW", out)
     and re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bPIE\b", out)),
    ("relocations read-only after start-up (GNU_RELRO)", ["-lW"],
     lambda out: "GNU_RELRO" in out),
    ("the stack protector (__stack_chk_fail)", ["--dyn-syms", "-W"],
     lambda out: "__stack_chk_fail@" in out),
    ("checked C library calls (__*_chk)", ["--dyn-syms", "-W"],
     lambda out: re.search(r"\b__\w+_chk@GLIBC", out)),
    ("no .comment section among its sections", ["-SW"],
     lambda out: ".comment" not in out),
]


# Stack clash protection, which hardening-check knows only by the probe loop
# of a frame whose size is not known at compile time (it says "unknown"
# without one): a frame of a page or more grows a page at a time, each page
# written to before the next; without it, one subtraction moves the stack
# pointer past the guard page at once.
STACK_STEP = re.compile(r"\tsub\s+rsp,(0x[0-9a-f]+)\n([^\n]*)")
PAGE_PROBE = re.compile(r"\tor\s+QWORD PTR \[rsp\],0x0$")


def unprobed_frames(exe):
    """How many steps of a page or more the program's code moves its stack
    pointer by, and those of them that are not a page followed by a probe."""
    code = subprocess.run(["objdump", "-d", "-M", "intel", exe], capture_output=True,
                          text=True, check=True).stdout
    large = [(int(size, 16), then) for size, then in STACK_STEP.findall(code)
             if 0x1000 <= int(size, 16) < 1 << 63]  # not an addition written as -n
    return len(large), [hex(size) for size, then in large
                        if size != 0x1000 or not PAGE_PROBE.search(then)]


def hardening_check(exe):
    """hardening-check on a program, every test it has and no line of its
    output left out: it must find all of them."""
    r = subprocess.run(["hardening-check", exe], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    print(r.stdout, end="")
    rt.expect(r.returncode == 0, "hardening-check %s: %s" % (exe, r.stdout))


def hardening(debs):
    if not shutil.which("hardening-check"):
        skip("hardening-check is not installed (devscripts; scripts/install-deps.sh)")
    root = tempfile.mkdtemp(prefix="velmo-hardening-")
    try:
        for deb in debs:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for name in rt.PACKAGES:
            exe = os.path.join(root, "usr/bin", name)
            hardening_check(exe)
            large, unprobed = unprobed_frames(exe)
            rt.expect(large and not unprobed,
                      "%s: of %d stack steps of a page or more, not probed page by page: %s"
                      % (name, large, unprobed))
            for what, options, test in READELF_CHECKS:
                out = subprocess.run(["readelf", *options, exe], capture_output=True,
                                     text=True, check=True).stdout
                rt.expect(test(out), "%s: readelf %s does not show %s"
                          % (name, " ".join(options), what))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def dpkg_status(name):
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", name],
                       capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *args],
                          capture_output=True, text=True, env=env)


def install(debs, version, shown):
    if os.geteuid() != 0:
        skip("installing with apt needs root; run as root (as CI does) to test it")
    if not shutil.which("apt-get"):
        skip("apt-get is not here: not a Debian system")
    for name in rt.PACKAGES:
        if dpkg_status(name).startswith("install ok installed"):
            skip("%s is installed already (%s); the test would replace and then remove it"
                 % (name, dpkg_status(name)))
    tmp = tempfile.mkdtemp(prefix="velmo-install-")
    try:
        r = apt("install", "--no-install-recommends", *debs)
        if not rt.expect(r.returncode == 0, "apt-get install: %s" % (r.stdout + r.stderr)[-2000:]):
            return
        for name in rt.PACKAGES:
            print("%s: %s" % (name, dpkg_status(name)))
            rt.expect(dpkg_status(name) == "install ok installed " + version,
                      "%s after apt-get install: %r" % (name, dpkg_status(name)))
        # The programs from /usr/bin, the simulator briefly against the tool.
        rt.check_programs("/", shown, version, tmp)
        if shutil.which("hardening-check"):
            for name in rt.PACKAGES:
                hardening_check(os.path.join("/usr/bin", name))
        for name in rt.PACKAGES:
            r = subprocess.run(["man", name], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8",
                                        MAN_DISABLE_SECCOMP="1"))
            rt.expect(r.returncode == 0 and re.search(r"^NAME\n\s+%s " % re.escape(name),
                                                      r.stdout, re.M),
                      "man %s: %d %r" % (name, r.returncode, (r.stdout + r.stderr)[:300]))
    finally:
        installed = [n for n in rt.PACKAGES if dpkg_status(n).startswith("install ok")]
        if installed:
            r = apt("remove", *installed)
            rt.expect(r.returncode == 0, "apt-get remove: %s" % (r.stdout + r.stderr)[-2000:])
        for name in rt.PACKAGES:
            rt.expect(not dpkg_status(name).startswith("install ok"),
                      "%s after apt-get remove: %r" % (name, dpkg_status(name)))
            rt.expect(not os.path.exists(os.path.join("/usr/bin", name)),
                      "/usr/bin/%s is left after apt-get remove" % name)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["lint", "install"])
    ap.add_argument("dist")
    ap.add_argument("--version", required=True)
    ap.add_argument("--shown", required=True)
    args = ap.parse_args()
    debs = debs_of(args.dist, args.version)
    if args.what == "lint":
        lint(debs)
        hardening(debs)
    else:
        install(debs, args.version, args.shown)
    for f in rt.failures:
        print("FAIL:", f)
    print("PASS" if not rt.failures else "%d failures" % len(rt.failures))
    return 1 if rt.failures else 0


if __name__ == "__main__":
    sys.exit(main())
