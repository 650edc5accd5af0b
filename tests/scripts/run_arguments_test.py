"""scripts/run's arguments: a --port without a number from 1 to 65535 (an
empty one included: the last argument, "", --port=) ends the script with
status 2 and says what --port takes, before it installs, builds or stages
anything, rather than starting on the port kept in the install directory.

The script runs from a copy of the checkout's scripts/ whose setup and build
steps are stand-ins that note that they ran and fail: a case that reaches
them has let the argument through.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run")
# The script ends at its argument check within milliseconds; one that went
# on to its steps ends at the first stand-in.
END_LIMIT = 30.0
PORT_ERROR = "scripts/run: --port takes a number from 1 to 65535\n"


class RunScriptArgumentsTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="tav-run-arguments-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.scripts = os.path.join(self.base, "checkout", "scripts")
        os.makedirs(self.scripts)
        shutil.copy2(RUN_SCRIPT, os.path.join(self.scripts, "run"))
        self.steps = os.path.join(self.base, "steps")
        for step in ("setup", "build"):
            path = os.path.join(self.scripts, step)
            with open(path, "w", encoding="utf-8") as script:
                script.write(f"#!/bin/sh\necho {step} >>{shlex.quote(self.steps)}\nexit 1\n")
            os.chmod(path, 0o755)
        self.stage = os.path.join(self.base, "stage")

    def run_script(self, arguments):
        """The script's end, with the steps file of an earlier run gone."""
        if os.path.exists(self.steps):
            os.remove(self.steps)
        return subprocess.run(["bash", os.path.join(self.scripts, "run"), *arguments], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=END_LIMIT,
                              env=dict(os.environ, TMPDIR=self.base))

    def test_a_port_that_is_no_number_from_1_to_65535_ends_the_script_before_any_step(self):
        cases = [
            ("--port as the last argument", ["--port"]),
            ("--port as the last argument after the install directory", ["STAGE", "--port"]),
            ("--port with an empty value", ["--port", ""]),
            ("--port with an empty value before the install directory", ["--port", "", "STAGE"]),
            ("--port= with nothing after it", ["--port="]),
            ("--port= with nothing after it before the install directory", ["--port=", "STAGE"]),
            ("port 0", ["--port", "0", "STAGE"]),
            ("port 65536", ["--port=65536", "STAGE"]),
            ("a port with a sign", ["--port", "+80", "STAGE"]),
            ("a port that is a word", ["--port", "http", "STAGE"]),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                result = self.run_script([self.stage if argument == "STAGE" else argument for argument in arguments])
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stderr, PORT_ERROR)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(self.steps), "a step ran")
                self.assertFalse(os.path.exists(self.stage), "the install directory was made")

    def test_a_whole_port_in_range_goes_on_to_the_steps(self):
        # The stand-in package check fails, so the script ends there, with its
        # status, after the argument check let the port through.
        for port in ("1", "4471", "65535", "08080"):
            with self.subTest(port):
                result = self.run_script(["--port", port, self.stage])
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertNotIn("--port", result.stderr)
                with open(self.steps, encoding="utf-8") as steps:
                    self.assertEqual(steps.read().splitlines(), ["setup"])


if __name__ == "__main__":
    unittest.main()
