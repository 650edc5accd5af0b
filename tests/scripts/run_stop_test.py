"""scripts/run stopped by a signal, sent to the script alone (a supervisor,
`kill`, a closed terminal) or to its whole process group (a Ctrl-C at a
terminal, a supervisor that stops the group): the script ends whole at any
step. While it serves, the service stops cleanly and nothing of the install
directory keeps running or serving the port; before that, the package step
and the install are left to finish, and the build is stopped with everything
it started. Either way the script's exit status names the signal, its
temporary folder is gone, and the files a person edited in the install
directory are as they were.

The script runs from a copy of the checkout's scripts/ whose setup and build
steps are stand-ins (everything is installed; the build is this build tree,
which ctest has built), so it stages this build tree into a temporary install
directory and starts tavsvc there as it does for a person. A case that stops
it during a step puts a stand-in there that waits; the install's stand-in is
a `cmake` first on PATH that runs the real install and then waits. The script
runs in a session of its own, so only the signals the test sends reach it.
"""

import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import sandbox  # noqa: E402

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RUN_SCRIPT = os.path.join(CHECKOUT, "scripts", "run")
# Staging the build tree and the service's start, on a busy machine.
START_LIMIT = 120.0
# A clean stop takes about a second; a script that leaves the service
# running, or ignores the signal, never ends or ends at once without it.
STOP_LIMIT = 30.0
# The log follower ends once the script has killed it.
LEFTOVER_LIMIT = 5.0
# How long a waiting stand-in step waits to be released: a bound, so that
# nothing of a failed case runs on for long.
STEP_WAIT_LIMIT = 60

# The files of the install directory the script keeps, each with the edit a
# person made: (shipped file, text replaced, its replacement).
KEPT_EDITS = {
    "conf/telva.conf": ("platform/config/conf/telva.conf", "[telva]\n", "; edited by hand\n[telva]\n"),
    "conf/client.conf": ("platform/config/conf/client.conf", "[haltsvc]\n", "; edited by hand\n[haltsvc]\n"),
    "conf/devices.json": ("platform/config/conf/devices.json", '"Tarvello Sim 1200"', '"Tarvello Sim 1200 edited"'),
    "simulator/devices.json": ("platform/device/simulator/devices.json", '"vInput": 127.0', '"vInput": 126.5'),
}


def processes_inside(folder):
    """The pids of the processes whose program or working folder lies in
    `folder`: the service and whatever else the script started there."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        for link in ("exe", "cwd"):
            try:
                target = os.readlink(f"/proc/{entry}/{link}")
            except OSError:
                continue
            if target.startswith(folder):
                found.append(int(entry))
                break
    return found


def is_running(pid):
    """Whether the process runs: a zombie only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def port_is_served(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(1.0)
        return sock.connect_ex(("127.0.0.1", port)) == 0


def waiting_step(name, reached, release, steps):
    """A stand-in step that says it was reached, waits until the test
    releases it (boundedly), and notes its end in the steps file."""
    return (f"touch {shlex.quote(reached)}\n"
            f"i=0\nwhile [ ! -e {shlex.quote(release)} ] && [ $i -lt {STEP_WAIT_LIMIT * 10} ]; do\n"
            f"  sleep 0.1; i=$((i + 1))\ndone\n"
            f"echo {shlex.quote(name + ' ended')} >>{shlex.quote(steps)}\n")


class RunScriptStopTest(unittest.TestCase):
    def setUp(self):
        self.build = os.environ.get("TAV_BUILD_DIR")
        if not self.build:
            raise sandbox.SandboxError("TAV_BUILD_DIR is not set: run the test through ctest")
        self.base = tempfile.mkdtemp(prefix="tav-run-script-")
        self.scripts = os.path.join(self.base, "checkout", "scripts")
        os.makedirs(self.scripts)
        shutil.copy2(RUN_SCRIPT, os.path.join(self.scripts, "run"))
        self.stage = os.path.join(self.base, "stage") + "/"
        # The script's own temporary folder goes here, and must not stay.
        self.tmp = os.path.join(self.base, "tmp")
        os.makedirs(self.tmp)
        # The script finds cmake on PATH: the one ctest was configured with first.
        self.cmake = os.environ.get("TAV_CMAKE_COMMAND", "/usr/bin/cmake")
        self.environment = dict(os.environ, TMPDIR=self.tmp,
                                PATH=os.path.dirname(self.cmake) + os.pathsep + os.environ.get("PATH", ""))
        self.cases = []
        self.new_case()

    def tearDown(self):
        self.kill_leftovers()
        # Whatever a case's end, a stand-in that waits is released.
        for case in self.cases:
            open(os.path.join(case, "release"), "a").close()
        shutil.rmtree(self.base, ignore_errors=True)

    def new_case(self):
        """Plain stand-in steps, the person's edits in the install directory,
        and a folder of the case's own for what its stand-ins note."""
        self.case = os.path.join(self.base, f"case-{len(self.cases) + 1}")
        os.makedirs(self.case)
        self.cases.append(self.case)
        self.steps = os.path.join(self.case, "steps")
        self.release = os.path.join(self.case, "release")
        self.stand_in("setup", "exit 0\n")
        self.stand_in("build", f"echo {shlex.quote(self.build)}\n")
        for path, (shipped, text, edited) in KEPT_EDITS.items():
            os.makedirs(os.path.dirname(self.stage + path), exist_ok=True)
            with open(os.path.join(CHECKOUT, shipped), encoding="utf-8") as file:
                content = file.read()
            self.assertIn(text, content, shipped)
            sandbox.write_file(self.stage + path, content.replace(text, edited, 1))

    def stand_in(self, step, body):
        """scripts/<step> of the copy: notes that it ran, then runs `body`."""
        sandbox.write_file(os.path.join(self.scripts, step),
                           f"#!/bin/sh\necho {step} >>{shlex.quote(self.steps)}\n{body}", mode=0o755)

    def steps_run(self):
        try:
            with open(self.steps, encoding="utf-8") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def kill_leftovers(self):
        """Kills what a failed case left running in the install directory:
        the service or the log follower its own script started."""
        for pid in processes_inside(self.stage):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def launch(self, port, output_path, environment=None):
        output = open(output_path, "w", encoding="utf-8")
        self.addCleanup(output.close)
        script = subprocess.Popen(["bash", os.path.join(self.scripts, "run"), "--port", str(port), self.stage],
                                  stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                  env=environment or self.environment, start_new_session=True)
        self.addCleanup(lambda: script.poll() is None and (script.kill(), script.wait()))
        return script

    def start(self, port, output_path):
        script = self.launch(port, output_path)
        answering = sandbox.wait_until(
            lambda: script.poll() is not None or sandbox.rest("GET", f"http://127.0.0.1:{port}/mon", limit=1.0)[0]
            == 200, START_LIMIT, step=0.2)
        if not answering or script.poll() is not None:
            self.fail(f"tavsvc did not answer within {START_LIMIT} s:\n{self.output(output_path)}")
        return script

    @staticmethod
    def send(script, stop, whole_group):
        if whole_group:
            os.killpg(script.pid, stop)
        else:
            os.kill(script.pid, stop)

    @staticmethod
    def end_of(script):
        try:
            return script.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            return None

    @staticmethod
    def output(path):
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def problems_after(self, status, stop):
        """What is wrong once the script has ended on `stop`: the exit status
        names the signal; nothing runs in the install directory, the
        temporary folder is gone and every edit is there. All of them, so
        that a failure shows the whole state."""
        problems = []
        if status != 128 + stop.value:
            problems.append(f"exit status {status}, not {128 + stop.value}")
        if not sandbox.wait_until(lambda: not processes_inside(self.stage), LEFTOVER_LIMIT):
            problems.append(f"still running in the install directory: {processes_inside(self.stage)}")
        self.kill_leftovers()
        if os.listdir(self.tmp):
            problems.append(f"left in TMPDIR: {os.listdir(self.tmp)}")
            # Each case tells only its own.
            for entry in os.listdir(self.tmp):
                shutil.rmtree(os.path.join(self.tmp, entry), ignore_errors=True)
        for path, (_, _, edited) in KEPT_EDITS.items():
            with open(self.stage + path, encoding="utf-8") as file:
                if edited not in file.read():
                    problems.append(f"{path} lost its edit")
        return problems

    def test_a_stop_signal_to_the_script_stops_the_service_cleanly(self):
        # Each signal to the script alone, and to the whole group as a Ctrl-C
        # at a terminal or a supervisor sends it: the service, tee and the log
        # follower get it too.
        cases = ((signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGINT, False), (signal.SIGINT, True),
                 (signal.SIGTERM, True), (signal.SIGHUP, True))
        for stop, whole_group in cases:
            with self.subTest(signal=stop.name, whole_group=whole_group):
                port = sandbox.free_loopback_port()
                output_path = os.path.join(self.base, f"run-{stop.name}{'-group' if whole_group else ''}.out")
                log_path = os.path.join(self.stage, "log", "tavsvc.log")
                if os.path.exists(log_path):
                    os.remove(log_path)
                script = self.start(port, output_path)

                self.send(script, stop, whole_group)
                status = self.end_of(script)
                freed = sandbox.wait_until(lambda: not port_is_served(port), LEFTOVER_LIMIT)
                diagnosis = self.output(output_path)

                problems = self.problems_after(status, stop)
                if not freed:
                    problems.append(f"port {port} is still served")
                if "TavService: <stop> Tarvello stopped." not in self.output(log_path):
                    problems.append("no clean stop in the log")
                if f"scripts/run: SIG{stop.name[3:]}: tavsvc stopped with status 0" not in diagnosis:
                    problems.append("the script did not say that tavsvc stopped with status 0")
                self.assertEqual(problems, [], diagnosis)

    def test_a_stop_signal_before_the_service_ends_the_script_once_the_step_allows(self):
        # The package step and the install (which overwrites the kept files
        # before it puts them back) run to their end; the build is stopped
        # with the grandchild its stand-in started.
        cases = (("setup", signal.SIGTERM, True), ("build", signal.SIGTERM, False), ("build", signal.SIGINT, True),
                 ("build", signal.SIGHUP, False), ("install", signal.SIGTERM, True),
                 ("install", signal.SIGHUP, False))
        for step, stop, whole_group in cases:
            with self.subTest(step=step, signal=stop.name, whole_group=whole_group):
                self.new_case()
                reached = os.path.join(self.case, "reached")
                grandchild = os.path.join(self.case, "grandchild")
                environment = self.environment
                if step == "setup":
                    self.stand_in("setup", waiting_step("setup", reached, self.release, self.steps))
                    expected_steps = ["setup", "setup ended"]
                elif step == "build":
                    self.stand_in("build", f"sleep {STEP_WAIT_LIMIT} &\necho $! >{shlex.quote(grandchild)}\n"
                                  f"touch {shlex.quote(reached)}\nwait\n")
                    expected_steps = ["setup", "build"]
                else:
                    self.stand_in_cmake(reached)
                    environment = dict(self.environment, PATH=os.path.join(self.case, "bin") + os.pathsep +
                                       self.environment["PATH"])
                    expected_steps = ["setup", "build", "install", "install ended"]
                output_path = os.path.join(self.case, "run.out")
                script = self.launch(sandbox.free_loopback_port(), output_path, environment)
                if not sandbox.wait_until(lambda: os.path.exists(reached) or script.poll() is not None,
                                          START_LIMIT, step=0.1) or script.poll() is not None:
                    self.fail(f"the {step} step was not reached:\n{self.output(output_path)}")
                if step == "build":
                    with open(grandchild, encoding="utf-8") as file:
                        sleeper = int(file.read())
                    self.addCleanup(lambda: is_running(sleeper) and os.kill(sleeper, signal.SIGKILL))

                self.send(script, stop, whole_group)
                open(self.release, "w").close()
                status = self.end_of(script)
                diagnosis = self.output(output_path)

                problems = self.problems_after(status, stop)
                if self.steps_run() != expected_steps:
                    problems.append(f"steps {self.steps_run()}, not {expected_steps}")
                if step == "build" and not sandbox.wait_until(lambda: not is_running(sleeper), LEFTOVER_LIMIT):
                    problems.append(f"the build's grandchild {sleeper} still runs")
                self.assertEqual(problems, [], diagnosis)

    def stand_in_cmake(self, reached):
        """A cmake first on PATH that runs the real install and then waits:
        the kept files are overwritten by then."""
        folder = os.path.join(self.case, "bin")
        os.makedirs(folder)
        sandbox.write_file(os.path.join(folder, "cmake"),
                           f"#!/bin/sh\necho install >>{shlex.quote(self.steps)}\n"
                           f"{shlex.quote(self.cmake)} \"$@\" || exit\n" +
                           waiting_step("install", reached, self.release, self.steps), mode=0o755)


if __name__ == "__main__":
    unittest.main(verbosity=2)
