"""The sandbox of the end-to-end tests, for the tests written in Python.

The same sandbox as sandbox.h: an install directory staged from this build
tree with `cmake --install` into a temporary directory of its own, the
simulated UPS inside it, programs started from it and stopped by their own
pid, and headless Chromium for the web page. Nothing touches the machine's
configuration, lock files or fixed ports.

CTest gives the build tree in TAV_BUILD_DIR and the cmake program in
TAV_CMAKE_COMMAND.
"""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


class SandboxError(Exception):
    """The sandbox cannot do what the test asked."""


def require(package, path):
    """Fails, naming the Debian package, when `path` is missing."""
    if not os.path.exists(path):
        raise SandboxError(f"{path} is missing: install the Debian package {package} (scripts/setup does)")


def _ports_outside_ephemeral_range():
    """The ports the kernel never hands out by itself: the larger stretch
    below or above its range for outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
            low, high = (int(value) for value in ranges.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    below, above = (10000, low - 1), (high + 1, 65535)
    return below if below[1] - below[0] >= above[1] - above[0] else above


def free_loopback_port():
    """A TCP port on the loopback address that nobody listens on right now.

    A port the kernel chose for a bind to port 0 lies in its ephemeral range,
    which it also hands to every outgoing connection on the machine: some
    client's connect could take it before the program under test binds it.
    Outside that range only an explicit bind takes a port, and the random
    pick keeps parallel tests apart."""
    first, last = _ports_outside_ephemeral_range()
    pick = random.SystemRandom()
    for _ in range(1000):
        port = pick.randint(first, last)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            try:
                sock.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise SandboxError("no free loopback port")


def wait_until(condition, limit=5.0, step=0.05):
    """Polls `condition` until it gives a true value or `limit` seconds pass;
    returns that value, or None."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def write_file(path, text, mode=0o644):
    """Writes a file as an editor saves it: a new file renamed over the old."""
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


def _set_ini_value(path, key, value):
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    lines = [f"{key}={value}" if line.startswith(key + "=") else line for line in lines]
    write_file(path, "\n".join(lines) + "\n")


class InstallDir:
    """`cmake --install` of this build tree into a new temporary directory,
    with the shipped conf/ and simulator/, a free loopback port for the
    service in conf/telva.conf and conf/client.conf, and an empty log/.
    Removed by close()."""

    def __init__(self):
        build = os.environ.get("TAV_BUILD_DIR")
        if not build:
            raise SandboxError("TAV_BUILD_DIR is not set: run the test through ctest")
        cmake = os.environ.get("TAV_CMAKE_COMMAND", "cmake")
        self.path = tempfile.mkdtemp(prefix="tav-sandbox-") + "/"
        self.port = free_loopback_port()
        installed = subprocess.run([cmake, "--install", build, "--prefix", self.path],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        if installed.returncode != 0:
            shutil.rmtree(self.path, ignore_errors=True)
            raise SandboxError(f"cmake --install of {build} failed (build the whole tree first):\n{installed.stdout}")
        os.makedirs(self.file("log"), exist_ok=True)
        _set_ini_value(self.file("conf/telva.conf"), "tcp.port", self.port)
        _set_ini_value(self.file("conf/client.conf"), "web.port", self.port)

    def file(self, relative):
        return self.path + relative

    @property
    def url(self):
        """The service's address."""
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class SimulatedUps:
    """The simulated UPS devices of an install directory: the state file the
    driver reads on every call, and the journal of the commands they got."""

    def __init__(self, install_dir):
        self.state_path = install_dir.file("simulator/devices.json")
        self.journal_path = install_dir.file("simulator/journal.jsonl")

    def read(self):
        with open(self.state_path, encoding="utf-8") as file:
            return json.load(file)

    def write(self, state):
        # The driver takes the file only when nobody else may write it.
        write_file(self.state_path, json.dumps(state, indent=4))

    def update(self, device_id, status=None, readings=None):
        """Sets (1) or clears (0) status bits and sets measurements of one
        device, keeping the rest."""
        state = self.read()
        device = next(d for d in state["devices"] if d["id"] == device_id)
        device.setdefault("status", {}).update(status or {})
        device.setdefault("vars", {}).update(readings or {})
        self.write(state)

    def fail_mains(self, device_id):
        """The mains gone: on battery, no input voltage."""
        self.update(device_id, status={"opBattery": 1, "noVInput": 1}, readings={"vInput": 0.0})

    def journal(self):
        if not os.path.exists(self.journal_path):
            return []
        with open(self.journal_path, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]


class Program:
    """A program started by the test, stopped by its own pid: SIGTERM, a
    bounded wait, then SIGKILL. Its output and error output go to
    `output_path`. Its standard input is a pipe that stays open while it
    runs, so that a program that ends when its input closes does not outlive
    the test."""

    def __init__(self, argv, output_path, cwd=None):
        self.argv = argv
        self.output_path = output_path
        self._output = open(output_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=self._output,
                                        stderr=subprocess.STDOUT)

    def stop(self, limit=10.0):
        """Stops it and gives its exit status (negative: the signal)."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(limit)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(limit)
        self.process.stdin.close()
        self._output.close()
        return self.process.returncode

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as file:
            return file.read()


def rest(method, url, body=None, limit=5.0):
    """One REST call: (status, answer as JSON or None). Connection failures
    give status 0."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data else {})
    # Straight to the loopback service, never through a proxy.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=limit) as answer:
            status, text = answer.status, answer.read()
    except urllib.error.HTTPError as error:
        status, text = error.code, error.read()
    except OSError:
        return 0, None
    try:
        return status, json.loads(text) if text else None
    except ValueError:
        return status, None


def wait_for_service(url, program, limit=20.0):
    """Waits until GET /mon answers; fails when the program ends first."""
    def answering():
        if program.process.poll() is not None:
            raise SandboxError(f"{program.argv[0]} ended with {program.process.returncode}:\n{program.output()}")
        return rest("GET", url + "/mon", limit=1.0)[0] == 200
    if not wait_until(answering, limit, step=0.1):
        raise SandboxError(f"{program.argv[0]} did not answer GET /mon within {limit} s")


def connection_report(pid, port):
    """What tells a hung HTTP exchange apart: the kernel's view of every TCP
    connection of the port (bytes a side has not read yet: Recv-Q; not sent
    yet: Send-Q) and the thread stacks of the serving program."""
    def run(argv):
        try:
            done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
            return done.stdout
        except (OSError, subprocess.TimeoutExpired) as error:
            return f"{argv[0]}: {error}"
    sockets = run(["ss", "-tanpio", f"( sport = :{port} or dport = :{port} )"])
    stacks = run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"])
    return f"connections of port {port}:\n{sockets}\nthreads of {pid}:\n{stacks}"


class Browser:
    """Headless Chromium driven by Selenium through Debian's chromedriver,
    with its console and network logs. It resolves no host name, so a page
    that needs anything outside the machine fails visibly; the `loopback_names`
    alone lead to 127.0.0.1, as a name under someone else's DNS would after a
    rebinding."""

    CHROMIUM = "/usr/bin/chromium"
    CHROMEDRIVER = "/usr/bin/chromedriver"

    def __init__(self, width=1100, height=1300, loopback_names=(), net_log=None):
        require("chromium", self.CHROMIUM)
        require("chromium-driver", self.CHROMEDRIVER)
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as error:
            raise SandboxError("Selenium is missing: install the Debian package python3-selenium "
                               "(scripts/setup does)") from error
        self._profile = tempfile.mkdtemp(prefix="tav-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = self.CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         f"--window-size={width},{height}", f"--user-data-dir={self._profile}",
                         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-default-apps",
                         "--host-resolver-rules=" + "".join(f"MAP {name} 127.0.0.1, " for name in loopback_names)
                         + "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
            options.add_argument(argument)
        if net_log:
            # The network stack's own log: sockets, their pools and each request's steps.
            options.add_argument(f"--log-net-log={net_log}")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(self.CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)
        # Requests by the browser's id, from their sending until a look gives
        # them with their answer, and when each was sent (the browser's clock).
        self._requests = {}
        self._sent = {}
        # The browser's events of each such request, by name.
        self._events = {}

    def open(self, url):
        """Shows `url` in place of the page shown, with logs that hold only
        the new page's. The page before is left for a blank one first: until
        a navigation commits, the page before still runs and sends calls, and
        a call cut off by its unloading never gets an answer in the log."""
        self.driver.get("about:blank")
        self.console_errors()
        self.forget_network()
        self.driver.get(url)

    def console_errors(self):
        """The console's error lines since the last look."""
        return [entry["message"] for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def forget_network(self):
        """Drops every request logged so far, answered or not: what a page
        before sent is not the next page's."""
        self.driver.get_log("performance")
        self._requests.clear()
        self._sent.clear()
        self._events.clear()

    def network(self, settle_within=None):
        """The requests since the last look, in the order they were sent, each
        as {"method", "url", "status", "mimeType", "failure"}. A request
        without an answer yet has status and mimeType None and is given again
        at the next look, with its answer if it came; "failure" is the
        browser's error text for one that ended without an answer.

        With `settle_within` (seconds) the look waits until every request it
        holds has its answer or its failure; requests sent meanwhile are left
        for the next look. A request still open at the bound is an error."""
        self._read_log()
        taken = list(self._requests)
        if settle_within is not None:
            unsettled = lambda: [key for key in taken
                                 if self._requests[key]["status"] is None and self._requests[key]["failure"] is None]

            def settled():
                self._read_log()
                return not unsettled()

            if not wait_until(settled, settle_within):
                now = time.time()
                open_calls = [dict(self._requests[key], sent_seconds_ago=round(now - (self._sent.get(key) or now), 3),
                                   browser_events=self._events.get(key))
                              for key in unsettled()]
                raise SandboxError(f"no answer within {settle_within} s to {open_calls}")
        given = [self._requests[key] for key in taken]
        for key in taken:
            request = self._requests[key]
            if request["status"] is not None or request["failure"] is not None:
                del self._requests[key]
                self._sent.pop(key, None)
                self._events.pop(key, None)
        return [dict(request) for request in given]

    def _read_log(self):
        # The page sends several calls at once: the answer to one may be
        # logged after a later call's, and after the look that saw it sent.
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            known = self._requests.get(params.get("requestId"))
            if params.get("requestId") in self._events:
                self._events[params["requestId"]].append(message["method"])
            if message["method"] == "Network.requestWillBeSent":
                request = params["request"]
                self._requests[params["requestId"]] = {"method": request["method"], "url": request["url"],
                                                       "status": None, "mimeType": None, "failure": None}
                self._sent[params["requestId"]] = params.get("wallTime")
                self._events[params["requestId"]] = [message["method"]]
            elif message["method"] == "Network.responseReceived" and known:
                response = params["response"]
                known.update(status=response["status"], mimeType=response["mimeType"])
            elif message["method"] == "Network.loadingFailed" and known and known["status"] is None:
                known["failure"] = params.get("errorText") or "failed"

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)
