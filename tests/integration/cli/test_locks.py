#!/usr/bin/env python3
"""The lock folder and the report file when other users have planted
something there: named pipes, links, files of their own; a lock folder
that cannot be used; minicom holding the port through a link.

Each test uses a lock folder of its own (VELMO_LOCK_DIR, and minicom's
"pu lock"), made like /var/lock: every user may write to it, with the
sticky bit. Where a test needs another user (nobody) to plant something and
root to run, it is skipped when not run as root.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_locks.py --list        prints the test ids, one a line
  test_locks.py [ID ...]      runs them (all when none is given)
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402

CLI = base.CLI
SUCCESS = base.SUCCESS
NOBODY = 65534
WARNING = r"^velmo-modem-config: warning: no lock file for (.+) \((.+)\); the run goes on without one"


def lock_name(path):
    """The lock file's name for a path, as minicom names it."""
    if path.startswith("/dev/"):
        return "LCK.." + path[5:].replace("/", "_")
    return "LCK.." + os.path.basename(path)


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class LockTestCase(base.CliTestCase):
    """A lock folder of the test's own, made like /var/lock."""

    def setUp(self):
        super().setUp()
        # Anyone may enter the test's folder: nobody plants files in it.
        os.chmod(self.tmp.name, 0o755)
        self.lock_dir = self.shared_folder("lock")

    def shared_folder(self, name):
        """A folder like /var/lock and /tmp: every user may write, sticky."""
        path = os.path.join(self.tmp.name, name)
        os.mkdir(path)
        os.chmod(path, 0o1777)
        return path

    def env(self, lock_dir=None):
        env = dict(os.environ)
        env["VELMO_LOCK_DIR"] = lock_dir or self.lock_dir
        return env

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: nobody plants, root runs")

    def plant(self, command):
        """Runs a shell command as nobody."""
        subprocess.run(["sh", "-c", command], check=True, preexec_fn=as_nobody,
                       cwd="/")

    def start(self, *args, env=None):
        proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env or self.env())

        def stop():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        self.addCleanup(stop)
        return proc


class LockFolderTests(LockTestCase):
    def test_pipes_planted_at_the_lock_paths_hold_no_run(self):
        # nobody makes a named pipe at each lock path of the port; root's run
        # must neither block on one nor leave anything behind, and every
        # signal must end it at once.
        self.need_root()

        def planted_sim(*args):
            link = os.path.join(self.tmp.name, "ttyBENCH%d" % len(self.sims))
            sim = self.start_sim("--link", link, *args)
            for name in (lock_name(sim.path), lock_name(link)):
                self.plant("mkfifo " + os.path.join(self.lock_dir, name))
            return link

        link = planted_sim()
        run = base.run_cli("--device", link, env=self.env())
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), self.context(run))
        self.assertEqual(os.listdir(self.lock_dir), [])

        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                link = planted_sim("--silent-at", "AT")  # the walk waits 11 s
                proc = self.start("--device", link)
                time.sleep(0.5)
                proc.send_signal(sig)
                sent = time.monotonic()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.fail("%s did not end the run" % sig.name)
                elapsed = time.monotonic() - sent
                err = proc.stderr.read().decode()
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertLess(elapsed, 1.0, err)
                self.assertEqual(os.listdir(self.lock_dir), [], err)

    def test_a_report_that_is_no_regular_file_is_refused_before_any_port(self):
        # A named pipe that nobody made, where the report is to go: every
        # mode refuses it at once, with status 2, before a port is opened.
        self.need_root()
        report = os.path.join(self.shared_folder("tmp"), "report.jsonl")
        self.plant("mkfifo " + report)
        sim = self.start_sim()
        for mode in ([], ["--port", "auto"], ["--all"], ["--watch"]):
            with self.subTest(mode=mode):
                run = base.run_cli(*mode, "--device", sim.path, "--report", report,
                                   env=self.env())
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertIn("cannot open the report file %s: a named pipe, not a "
                              "regular file" % report, run.err, ctx)
                self.assertLess(run.elapsed, 5, ctx)
                self.assertNotRegex(run.err, r"looking for the modem|probing", ctx)
                self.assertEqual(os.listdir(self.lock_dir), [], ctx)

    def test_a_report_path_planted_by_another_user_is_not_followed(self):
        # In a folder like /tmp, nobody's link to root's file, and nobody's
        # link to a file that does not exist yet: root neither appends to
        # the one nor makes the other. A link of root's own there is fine.
        self.need_root()
        shared = self.shared_folder("tmp")
        private = os.path.join(self.tmp.name, "private")
        os.mkdir(private, 0o700)
        victim = os.path.join(private, "victim")
        with open(victim, "w") as f:
            f.write("root's own\n")
        missing = os.path.join(private, "made-through-the-link")
        self.plant("ln -s %s %s/to-victim && ln -s %s %s/to-missing"
                   % (victim, shared, missing, shared))
        sim = self.start_sim()
        for name in ("to-victim", "to-missing"):
            with self.subTest(link=name):
                report = os.path.join(shared, name)
                run = base.run_cli("--device", sim.path, "--report", report, env=self.env())
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertIn("cannot open the report file %s: a link that uid %d made in %s"
                              % (report, NOBODY, shared), run.err, ctx)
        with open(victim) as f:
            self.assertEqual(f.read(), "root's own\n")
        self.assertFalse(os.path.exists(missing))

        own = os.path.join(shared, "own")
        os.symlink(os.path.join(private, "report.jsonl"), own)
        run = base.run_cli("--device", sim.path, "--report", own, env=self.env())
        self.assertEqual(run.status, 0, self.context(run))
        with open(os.path.join(private, "report.jsonl")) as f:
            self.assertEqual(len(f.readlines()), 1)

    def test_a_record_that_cannot_be_made_durable_is_not_written(self):
        # A regular file that takes the write but cannot be synced: the
        # process's own name in /proc (a record's first bytes become its
        # name, the sync fails with EINVAL). Said, and the exit status 1.
        sim = self.start_sim()
        run = base.run_cli("--device", sim.path, "--report", "/proc/self/comm",
                           env=self.env())
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, SUCCESS + "\n"), ctx)
        self.assertIn("the report record was not written: /proc/self/comm: ", run.err, ctx)

    def test_a_lock_folder_that_cannot_be_used_is_a_warning(self):
        # No folder (as root), a folder one may not write to (as nobody):
        # every mode says so once, naming the device and the folder, and
        # goes on.
        self.assertIn("VELMO_LOCK_DIR", base.run_cli("--help").out)
        missing = os.path.join(self.tmp.name, "no-such-folder")
        read_only = os.path.join(self.tmp.name, "read-only")
        os.mkdir(read_only, 0o555)
        drop = base.as_ordinary_user()
        cases = [(missing, None, "No such file or directory")]
        if drop:
            cases.append((read_only, drop, "Permission denied"))
        for folder, user, why in cases:
            for mode in ([], ["--port", "auto"], ["--all"]):
                with self.subTest(folder=folder, mode=mode):
                    sim = self.start_sim()
                    if user:
                        os.chmod(sim.path, 0o666)
                    proc = subprocess.run(
                        [base.program_for(user), *mode, "--device", sim.path],
                        stdin=subprocess.DEVNULL, capture_output=True,
                        timeout=base.RUN_TIMEOUT, env=self.env(folder), preexec_fn=user)
                    out, err = proc.stdout.decode(), proc.stderr.decode()
                    self.assertEqual(proc.returncode, 0, err)
                    self.assertIn(SUCCESS, out, err)
                    warnings = re.findall(WARNING, err, re.M)
                    self.assertEqual(warnings, [(sim.path, folder + ": " + why)], err)


class LockLifeTests(LockTestCase):
    """No lock outlives the run, whatever its exit status; two ports are
    two locks, whatever their links are called."""

    def test_no_lock_is_left_when_descriptors_run_out(self):
        # A hundred ports and few descriptors (exit status 3): the ports
        # that opened let their locks go though none is left to spare.
        import resource
        sim = self.start_sim()
        devices = ["--device", sim.path]
        for _ in range(99):
            master, slave = os.openpty()
            self.addCleanup(os.close, master)
            devices += ["--device", os.ttyname(slave)]
            os.close(slave)
        for mode, files in (("--all", 24), ("--port auto", 24), ("--all", 40)):
            with self.subTest(mode=mode, files=files):
                proc = subprocess.run(
                    [CLI, *mode.split(), *devices], stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=base.RUN_TIMEOUT, env=self.env(),
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                          (files, files)))
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 3, err[-3000:])
                self.assertEqual(os.listdir(self.lock_dir), [], err[-3000:])

    def test_links_of_one_name_to_two_ports_are_two_ports(self):
        # /a/ttyM and /b/ttyM: neither locks the other out, and neither is
        # said to be held by another program.
        links = []
        for folder, rate in (("a", "9600"), ("b", "2400")):
            os.mkdir(os.path.join(self.tmp.name, folder))
            links.append(os.path.join(self.tmp.name, folder, "ttyM"))
            self.start_sim("--link", links[-1], "--rate", rate)
        run = base.run_cli("--all", "--device", links[0], "--device", links[1],
                           env=self.env())
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("2 modems: 2 configured", run.out, ctx)
        self.assertNotIn("another program", run.err, ctx)
        self.assertEqual(os.listdir(self.lock_dir), [], ctx)


class MinicomTests(LockTestCase):
    """minicom, given a link to the port, locks the link's name; the tool,
    given the same link, must lock that name too. minicom is pointed at the
    test's lock folder by a configuration of its own (its "pu lock")."""

    def setUp(self):
        super().setUp()
        if not shutil.which("minicom"):
            self.fail("minicom is not installed (scripts/install-deps.sh)")
        home = os.path.join(self.tmp.name, "home")
        os.mkdir(home)
        with open(os.path.join(home, ".minirc.velmo"), "w") as f:
            f.write("pu lock %s\n" % self.lock_dir)
        self.minicom_env = dict(os.environ, HOME=home, TERM="vt100")
        self.link = os.path.join(self.tmp.name, "ttyMINICOM")
        self.link_lock = os.path.join(self.lock_dir, lock_name(self.link))

    def minicom(self):
        """minicom on the link, with a pseudo-terminal of its own as its
        screen; stopped at the end of the test."""
        master, slave = os.openpty()
        proc = subprocess.Popen(["minicom", "-D", self.link, "velmo"], stdin=slave,
                                stdout=slave, stderr=slave, env=self.minicom_env,
                                start_new_session=True)
        os.close(slave)
        os.set_blocking(master, False)

        def stop():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            os.close(master)
        self.addCleanup(stop)
        return proc, master

    @staticmethod
    def screen(master):
        try:
            return os.read(master, 65536).decode(errors="replace")
        except BlockingIOError:
            return ""

    def test_minicom_and_the_tool_keep_each_other_out_through_a_link(self):
        sim = self.start_sim("--link", self.link, "--silent-at", "AT")
        # minicom first: the tool given the link is refused and names it.
        proc, _ = self.minicom()
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link_lock) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.link_lock), "minicom made no lock")
        run = base.run_cli("--device", self.link, env=self.env())
        self.assertOutcome(run, 1, "", base.error_box(base.OPEN_FAILED), base.HINT_BUSY)
        self.assertIn(str(proc.pid), run.err, self.context(run))
        proc.terminate()
        proc.wait(timeout=5)
        self.assertFalse(os.path.exists(self.link_lock))

        # The tool first (no modem answers: its walk lasts 11 s): minicom is
        # refused.
        tool = self.start("--device", self.link)
        device_lock = os.path.join(self.lock_dir, lock_name(os.path.realpath(sim.path)))
        deadline = time.monotonic() + 10
        while (not all(map(os.path.exists, (self.link_lock, device_lock)))
               and time.monotonic() < deadline):
            time.sleep(0.05)
        for path in (self.link_lock, device_lock):
            with open(path) as f:
                self.assertEqual(int(f.read()), tool.pid, path)
        second, master = self.minicom()
        self.assertEqual(second.wait(timeout=10), 1)
        self.assertIn("is locked", self.screen(master))
        tool.send_signal(signal.SIGTERM)
        tool.wait(timeout=5)
        self.assertEqual(tool.returncode, 128 + signal.SIGTERM)
        for path in (self.link_lock, device_lock):
            self.assertFalse(os.path.exists(path), path + " left behind")


if __name__ == "__main__":
    base.main(sys.modules[__name__])
