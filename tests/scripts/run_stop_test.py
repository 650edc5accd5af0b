"""scripts/run stopped by a signal sent to the script alone, as a supervisor,
`kill` or a closed terminal sends it: the service stops cleanly, nothing of
the install directory keeps running or serving the port, and the script's
exit status names the signal. So does a Ctrl-C at a terminal, which signals
the script's whole process group.

The script runs from a copy of the checkout's scripts/ whose setup and build
steps are stand-ins (everything is installed; the build is this build tree,
which ctest has built), so it stages this build tree into a temporary install
directory and starts tavsvc there as it does for a person. It runs in a
session of its own, so only the signals the test sends reach it.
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

RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run")
# Staging the build tree and the service's start, on a busy machine.
START_LIMIT = 120.0
# A clean stop takes about a second; a script that leaves the service
# running, or ignores the signal, never ends or ends at once without it.
STOP_LIMIT = 30.0
# The log follower ends once the script has killed it.
LEFTOVER_LIMIT = 5.0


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


def port_is_served(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(1.0)
        return sock.connect_ex(("127.0.0.1", port)) == 0


class RunScriptStopTest(unittest.TestCase):
    def setUp(self):
        build = os.environ.get("TAV_BUILD_DIR")
        if not build:
            raise sandbox.SandboxError("TAV_BUILD_DIR is not set: run the test through ctest")
        self.base = tempfile.mkdtemp(prefix="tav-run-script-")
        scripts = os.path.join(self.base, "checkout", "scripts")
        os.makedirs(scripts)
        shutil.copy2(RUN_SCRIPT, os.path.join(scripts, "run"))
        sandbox.write_file(os.path.join(scripts, "setup"), "#!/bin/sh\nexit 0\n", mode=0o755)
        sandbox.write_file(os.path.join(scripts, "build"), f"#!/bin/sh\necho {shlex.quote(build)}\n", mode=0o755)
        self.stage = os.path.join(self.base, "stage") + "/"
        # The script finds cmake on PATH: the one ctest was configured with first.
        cmake_dir = os.path.dirname(os.environ.get("TAV_CMAKE_COMMAND", "/usr/bin/cmake"))
        self.environment = dict(os.environ, PATH=cmake_dir + os.pathsep + os.environ.get("PATH", ""))

    def tearDown(self):
        self.kill_leftovers()
        shutil.rmtree(self.base, ignore_errors=True)

    def kill_leftovers(self):
        """Kills what a failed case left running in the install directory:
        the service or the log follower its own script started."""
        for pid in processes_inside(self.stage):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def start(self, port, output_path):
        output = open(output_path, "w", encoding="utf-8")
        self.addCleanup(output.close)
        script = subprocess.Popen(["bash", os.path.join(self.base, "checkout", "scripts", "run"), "--port",
                                   str(port), self.stage], stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=subprocess.STDOUT, env=self.environment, start_new_session=True)
        self.addCleanup(lambda: script.poll() is None and (script.kill(), script.wait()))
        answering = sandbox.wait_until(
            lambda: script.poll() is not None or sandbox.rest("GET", f"http://127.0.0.1:{port}/mon", limit=1.0)[0]
            == 200, START_LIMIT, step=0.2)
        if not answering or script.poll() is not None:
            self.fail(f"tavsvc did not answer within {START_LIMIT} s:\n{self.output(output_path)}")
        return script

    @staticmethod
    def output(path):
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()

    def test_a_stop_signal_to_the_script_stops_the_service_cleanly(self):
        # Each signal to the script alone, and a Ctrl-C at a terminal, which
        # signals the whole group: the service, tee and the log follower too.
        cases = ((signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGINT, False), (signal.SIGINT, True))
        for stop, whole_group in cases:
            with self.subTest(signal=stop.name, whole_group=whole_group):
                port = sandbox.free_loopback_port()
                output_path = os.path.join(self.base, f"run-{stop.name}{'-group' if whole_group else ''}.out")
                log_path = os.path.join(self.stage, "log", "tavsvc.log")
                if os.path.exists(log_path):
                    os.remove(log_path)
                script = self.start(port, output_path)

                if whole_group:
                    os.killpg(script.pid, stop)
                else:
                    os.kill(script.pid, stop)
                try:
                    status = script.wait(STOP_LIMIT)
                except subprocess.TimeoutExpired:
                    status = None
                leftovers = sandbox.wait_until(lambda: not processes_inside(self.stage), LEFTOVER_LIMIT)
                freed = sandbox.wait_until(lambda: not port_is_served(port), LEFTOVER_LIMIT)
                left = processes_inside(self.stage)
                self.kill_leftovers()
                diagnosis = self.output(output_path)

                self.assertTrue(leftovers, f"still running in the install directory: {left}\n{diagnosis}")
                self.assertTrue(freed, f"port {port} is still served")
                self.assertEqual(status, 128 + stop.value, diagnosis)
                self.assertIn("TavService: <stop> Tarvello stopped.", self.output(log_path), diagnosis)
                self.assertIn(f"scripts/run: SIG{stop.name[3:]}: tavsvc stopped with status 0", diagnosis)


if __name__ == "__main__":
    unittest.main(verbosity=2)
