"""The web page in a real browser: headless Chromium against tavsvc with the
simulated UPS, in an install directory staged from this build tree.

What a browser on another computer sees comes from remote_view_server, the
service's REST server over a fake service, taking every request as one from
another computer: a test reaches tavsvc over loopback only.

The screenshots, the programs' output and the install directory's logs stay
in TAV_ARTEFACT_DIR.
"""

import datetime
import http.server
import json
import os
import shutil
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import sandbox  # noqa: E402

DEVICE = "SIM1200001"  # the simulated UPS the install directory ships
DEVICE_NAME = "Tarvello Sim 1200"
# A whole shutdown policy with the record's defaults, as a settings write
# must carry it.
DEFAULT_POLICY = {
    "id": DEVICE, "enabled": 0, "counterManual": 20, "counterOpBattery": 30, "counterLoBattery": 20,
    "counterFailure": 20, "counterTimer": 20, "counterDasko": 10, "counterBatLevel": 10, "remCtrlDelay": 1000,
    "devShutEnabled": 1, "devStandByKeep": 0, "devShutTimer": 120, "cliShutEnabled": 1, "cliHibernate": 1,
    "cliShutTimer": 5, "cliRun": "",
}
ARTEFACTS = os.environ.get("TAV_ARTEFACT_DIR", os.getcwd())
# The engine and the service's refresh each take up to 3 s to see a change,
# and the page up to 3 s more.
CHANGE_LIMIT = 20.0
# What the page does by itself (a dialog, a refusal, a layout): at once on a
# quiet machine; a busy one may hold the browser for seconds, a page that
# never does it never does.
PAGE_LIMIT = 20.0
# Names the browser takes to 127.0.0.1: a hostile site's own, and one whose
# DNS was turned to this computer (rebinding).
HOSTILE_NAME = "evil.example"
REBOUND_NAME = "rebind.example"
# What a hostile page would change in the stored policy: a command run as
# root, no time on battery.
HOSTILE_CHANGE = {"enabled": 1, "cliRun": "touch /tmp/tarvello-owned", "counterOpBattery": 0}
HOSTILE_PAGE = """<!doctype html>
<html><body>
<form id="form" method="POST" enctype="text/plain" target="sink" action="{shutcfg}">
  <input name='{form_name}' value='"}}'>
</form>
<script>
  window.outcome = {{}};
  fetch("{shutcfg}", {{method: "POST", mode: "no-cors", headers: {{"Content-Type": "text/plain"}},
                       body: '{policy}'}})
    .then(() => {{ outcome.fetch = "sent"; }}, () => {{ outcome.fetch = "failed"; }});
  fetch("{color}", {{method: "PUT", headers: {{"Content-Type": "application/json"}},
                     body: JSON.stringify({{confirm: 1, red: 1, green: 2, blue: 3}})}})
    .then((answer) => {{ outcome.put = answer.status; }}, () => {{ outcome.put = "blocked"; }});
  // The blank frame has loaded once it is in the page: the next load is the form's answer.
  const sink = document.createElement("iframe");
  sink.name = "sink";
  document.body.appendChild(sink);
  sink.addEventListener("load", () => {{ outcome.form = "answered"; }});
  document.getElementById("form").submit();
</script>
</body></html>
"""


class LoopbackServer:
    """A server of the test's own on a free loopback port, whose requests
    `handler` (a request handler class) answers."""

    def __init__(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class LoopbackSite(LoopbackServer):
    """A web site of its own on a free loopback port; `answer(path)` gives
    each GET its status, content type and body."""

    def __init__(self, answer):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                status, content_type, body = answer(self.path)
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(Handler)


class HostilePage(LoopbackSite):
    """A site that serves one page at every path."""

    def __init__(self, page):
        body = page.encode()
        super().__init__(lambda path: (200, "text/html; charset=utf-8", body))


class LeavingCallSite(LoopbackSite):
    """/leaving, a page that calls /held once it is being left, as a page
    whose poll falls between the start of the next navigation and its end
    does; /next, a plain page. /held is answered once the site closes
    (bounded, so no thread outlives the case)."""

    LEAVING = b'<!doctype html><script>addEventListener("beforeunload", () => { fetch("/held"); });</script>'
    NEXT = b"<!doctype html><p>next</p>"

    def __init__(self):
        self.release = threading.Event()
        super().__init__(self.answer)

    def answer(self, path):
        pages = {"/leaving": self.LEAVING, "/next": self.NEXT}
        if path in pages:
            return 200, "text/html", pages[path]
        if path == "/held":
            self.release.wait(CHANGE_LIMIT)
            return 200, "application/json", b"{}"
        return 404, "application/json", b"{}"

    def close(self):
        self.release.set()
        super().close()


class NonAdministratorView(LoopbackServer):
    """The service as a browser run by a user of this computer who is no
    administrator sees it, from a stub on a free loopback port: the page's
    files of the install directory, one device whose secrets are withheld
    (null), and every write refused with 403 and the cause "admin" until
    `writes_taken` is set. Keeps each write as (method, path, body)."""

    DEVICE = "UPS0000009"
    NAME = "rack"
    POLICY = dict(DEFAULT_POLICY, id=DEVICE, enabled=1, cliRun=None)
    MAIL = {"id": DEVICE, "enable": 1, "server": "smtp.example.net", "port": 587, "auth": 1, "username": "avisos",
            "password": None, "from": "nobreak@example.net", "to1": "ana@example.net"}
    REFUSAL = {"cause": "admin", "error": "Not allowed: only an administrator may change this."}

    def __init__(self, web_dir):
        self.writes = []
        self.writes_taken = False
        view = self
        device = f"/mon/1.1/device/{self.DEVICE}"
        summary = {"id": self.DEVICE, "name": self.NAME, "connected": True, "port": {"name": "ttyS0", "type": "serial"}}
        detail = dict(summary, status={"connected": 1}, failures={}, regressive={"active": 0},
                      vars={"vInput": 127, "vOutput": 120, "pOutput": 18, "cBattery": 100, "fOutput": 60},
                      shutdown=self.POLICY)
        reads = {
            "/mon/1.1": {"hostname": "stub", "monVersion": "8.10.0"},
            "/mon/1.1/device": {"devices": [summary]},
            device: {"device": detail},
            device + "/config": {"config": {"caps": {}}, "device": {}},
            device + "/log": {"logs": []},
            device + "/shutcfg": self.POLICY,
            device + "/mailcfg": self.MAIL,
            device + "/schedule": {"id": self.DEVICE},
        }
        for period in ("hour", "day", "month"):
            reads[f"{device}/histlog/{period}"] = {"logs": []}

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=web_dir, **kwargs)

            def answer(self, status, document):
                body = json.dumps(document).encode() if document is not None else b""
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path in reads:
                    self.answer(200, reads[self.path])
                elif self.path.startswith("/mon"):
                    self.answer(404, {"error": "Not found."})
                else:
                    super().do_GET()

            def write(self):
                length = int(self.headers.get("Content-Length") or 0)
                view.writes.append((self.command, self.path, json.loads(self.rfile.read(length) or b"null")))
                if view.writes_taken:
                    self.answer(200, {})
                else:
                    self.answer(403, view.REFUSAL)

            do_PUT = do_POST = do_DELETE = write

            def log_message(self, *args):
                pass

        super().__init__(Handler)


class PageTest(unittest.TestCase):
    """The services and one browser for every case; each case opens the page
    afresh and leaves the simulated UPS as it found it."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTEFACTS, exist_ok=True)
        cls.install = sandbox.InstallDir()
        cls.ups = sandbox.SimulatedUps(cls.install)
        cls.shipped_state = cls.ups.read()
        cls.programs = []
        try:
            cls.tavsvc = cls.start("tavsvc", [cls.install.file("tavsvc"), "--nodaemon"], cls.install.port)
            cls.tavsvc_pid = cls.programs[-1].process.pid
            cls.remote_view = cls.start("remote_view_server",
                                        [os.environ["TAV_REMOTE_VIEW_SERVER"], "--install-dir", cls.install.path])
            cls.browser = sandbox.Browser(loopback_names=(HOSTILE_NAME, REBOUND_NAME),
                                          net_log=os.path.join(ARTEFACTS, "chromium-netlog.json"))
        except BaseException:
            cls.stop_all()
            raise
        cls.driver = cls.browser.driver

    @classmethod
    def start(cls, name, argv, port=None):
        """Starts a service and waits until it answers; gives its address."""
        if port is None:
            port = sandbox.free_loopback_port()
            argv = argv + ["--port", str(port)]
        program = sandbox.Program(argv, os.path.join(ARTEFACTS, name + ".out"), cwd=cls.install.path)
        cls.programs.append(program)
        url = f"http://127.0.0.1:{port}"
        sandbox.wait_for_service(url, program)
        return url

    @classmethod
    def stop_all(cls):
        statuses = {os.path.basename(program.output_path): program.stop() for program in cls.programs}
        shutil.copytree(cls.install.file("log"), os.path.join(ARTEFACTS, "log"), dirs_exist_ok=True)
        cls.install.close()
        return statuses

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        # A sanitizer's report ends a program with an error status.
        for output, status in cls.stop_all().items():
            if status != 0:
                raise AssertionError(f"a service ended with {status}; see {os.path.join(ARTEFACTS, output)}")

    def setUp(self):
        self.ups.write(self.shipped_state)
        self.addCleanup(self.ups.write, self.shipped_state)

    # ---- helpers

    def rest(self, url, method, path, body=None):
        status, answer = sandbox.rest(method, url + "/mon/1.1" + path, body)
        self.assertIn(status, (200, 204), f"{method} {path}: {answer}")
        return answer

    def regressive(self, url):
        return self.rest(url, "GET", f"/device/{DEVICE}")["device"]["regressive"]

    def protection_off(self, url):
        """Turns the protection off and waits for the engine's cycle to reset
        every countdown left: one turned on again before that cycle would find
        them still running."""
        self.rest(url, "POST", f"/device/{DEVICE}/shutcfg", DEFAULT_POLICY)
        self.assertTrue(sandbox.wait_until(lambda: not self.regressive(url).get("active"), CHANGE_LIMIT),
                        "the countdowns outlived the protection")

    def wait(self, condition, limit=CHANGE_LIMIT, what="the page"):
        from selenium.common.exceptions import WebDriverException
        from selenium.webdriver.support.ui import WebDriverWait
        try:
            return WebDriverWait(self.driver, limit, poll_frequency=0.1).until(lambda driver: condition())
        except WebDriverException as error:
            self.driver.save_screenshot(os.path.join(ARTEFACTS, f"{self.id().split('.')[-1]}-failed.png"))
            raise AssertionError(f"waited {limit} s for {what}") from error

    def find(self, selector):
        return self.driver.find_element("css selector", selector)

    def visible_text(self, selector):
        elements = self.driver.find_elements("css selector", selector)
        return elements[0].text if elements and elements[0].is_displayed() else ""

    def in_card(self, selector, device=DEVICE):
        return self.visible_text(f'.device-card[data-id="{device}"] {selector}')

    def open_page(self, url, device=DEVICE, name=DEVICE_NAME):
        self.driver.set_window_size(1100, 1300)
        self.browser.open(url + "/")
        self.wait(lambda: name in self.in_card(".name", device), what="the device's card")

    def assert_clean_browser(self, refused=None):
        """No error in the console, and every call the page made to the
        interface was one of its routes: a route answers JSON, the static
        files anything else. `refused` maps the calls, as (method, path),
        expected to be refused to their status; every other call succeeded."""
        refused = refused or {}
        # The browser itself logs a refused call as an error.
        refusals = [f"/mon/1.1{path} - Failed to load resource: the server responded with a status of {status}"
                    for (_, path), status in refused.items()]
        # The page sends several calls at once and polls every 3 s: every call
        # made so far is judged once it has its answer, whatever their order;
        # then the console holds what their answers logged.
        try:
            calls = [request for request in self.browser.network(settle_within=CHANGE_LIMIT) if "/mon" in request["url"]]
        except sandbox.SandboxError as error:
            # A call the service left unanswered: where it stands now.
            raise AssertionError(f"{error}\n{sandbox.connection_report(self.tavsvc_pid, self.install.port)}") from error
        errors = self.browser.console_errors()
        self.assertEqual([error for error in errors if not any(refusal in error for refusal in refusals)], [])
        self.assertTrue(calls)
        made = [(call["method"], call["url"].split("/mon/1.1", 1)[-1]) for call in calls]
        for call, method_and_path in zip(calls, made):
            expected = refused.get(method_and_path, "2xx")
            status = "2xx" if call["status"] in (200, 204) else call["status"]
            self.assertEqual((call["failure"], call["mimeType"], status), (None, "application/json", expected), call)
        self.assertLessEqual(set(refused), set(made))

    def confirm(self, expected_question):
        """Accepts the page's confirmation dialog after checking its question."""
        self.wait(lambda: self.find("#confirm-dialog").is_displayed(), limit=PAGE_LIMIT, what="the confirmation")
        self.assertIn(expected_question, self.find("#confirm-text").text)
        self.find("#confirm-ok").click()
        self.wait(lambda: not self.find("#confirm-dialog").is_displayed(), limit=PAGE_LIMIT, what="the dialog to close")

    def notice(self):
        return self.visible_text("#notice-text")

    def open_section(self, section):
        if not self.find(section).get_attribute("open"):
            self.find(section + " summary").click()

    def set_value(self, selector, value):
        # Date and time inputs take typed keys in the browser's locale; the
        # value itself does not depend on it.
        self.driver.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'));",
                                   self.find(selector), value)

    def store_policy(self, url, minutes_on_battery):
        """Turns the protection on through the policy form."""
        self.open_section("#policy-section")
        self.wait(lambda: self.find("#policy-form [name=counterOpBattery]").get_attribute("value") != "",
                  what="the stored policy in the form")
        enabled = self.find("#policy-form [name=enabled]")
        if not enabled.is_selected():
            enabled.click()
        self.set_value("#policy-form [name=counterOpBattery]", str(minutes_on_battery))
        self.find("#policy-form button[type=submit]").click()
        self.confirm("Gravar a política de desligamento")
        self.wait(lambda: self.notice() == "Política de desligamento gravada.", what="the policy's confirmation")
        policy = self.rest(url, "GET", f"/device/{DEVICE}/shutcfg")
        self.assertEqual((policy["enabled"], policy["counterOpBattery"]), (1, minutes_on_battery))
        self.wait(lambda: not self.in_card(".protection"), what="the protection notice to go")

    def chart_points(self):
        return self.driver.execute_script(
            "const chart = Chart.getChart(document.getElementById('history-chart'));"
            "return chart ? chart.data.datasets.map((d) => d.data.length) : null;")

    # ---- cases

    def test_a_call_the_page_before_sends_as_it_is_left_is_not_the_next_pages(self):
        # Cut off by the unloading, such a call never gets its answer in the
        # log: counted as the next page's, it would be a call left open.
        site = LeavingCallSite()
        self.addCleanup(site.close)
        self.browser.open(site.url + "/leaving")
        self.browser.open(site.url + "/next")
        calls = [call["url"] for call in self.browser.network(settle_within=CHANGE_LIMIT)]
        self.assertIn(site.url + "/next", calls)
        self.assertNotIn(site.url + "/held", calls)

    def test_shows_the_device_its_protection_and_history(self):
        # The protection off, as the service starts on a new install.
        self.rest(self.tavsvc, "POST", f"/device/{DEVICE}/shutcfg", DEFAULT_POLICY)
        self.open_page(self.tavsvc)
        self.assertEqual(self.in_card(".link-state"), "Conectado")
        # A case before may have left other readings, which the service
        # replaces on its next poll of the restored simulator.
        readings = ("Entrada\n127 V", "Saída\n120 V", "Carga\n18 %", "Bateria\n100 %", "Temperatura\n31,5 °C")
        self.wait(lambda: all(reading in self.in_card(".measures") for reading in readings), what="the readings")
        self.wait(lambda: "Modo Rede" in self.in_card(".words"), what="mains operation")
        # Without a policy nothing protects the computer, and the page says so.
        self.wait(lambda: "Proteção desativada" in self.in_card(".protection"), what="the protection warning")
        self.store_policy(self.tavsvc, 2)
        # Countdowns that end with neither the computer nor the nobreak shut
        # down protect nothing either.
        nothing = dict(DEFAULT_POLICY, enabled=1, counterOpBattery=2, cliShutEnabled=0, devShutEnabled=0)
        self.rest(self.tavsvc, "POST", f"/device/{DEVICE}/shutcfg", nothing)
        self.wait(lambda: "nem este computador nem o nobreak" in self.in_card(".protection"),
                  what="the warning that nothing is shut down")
        self.rest(self.tavsvc, "POST", f"/device/{DEVICE}/shutcfg", dict(nothing, cliShutEnabled=1))
        self.wait(lambda: not self.in_card(".protection"), what="the protection notice to go")

        # The chart draws the samples.
        points = self.wait(lambda: (lambda counts: counts if counts and min(counts) > 0 else None)(
            self.chart_points()), what="the chart's samples")
        self.assertEqual(len(points), 4)
        painted = self.driver.execute_script(
            "const canvas = document.getElementById('history-chart');"
            "const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;"
            "let painted = 0; for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) painted++;"
            "return painted / (canvas.width * canvas.height);")
        self.assertGreater(painted, 0.01)
        # The day's samples, which the engine may add to meanwhile.
        day_samples = lambda: len(self.rest(self.tavsvc, "GET", f"/device/{DEVICE}/histlog/day")["logs"])
        before = day_samples()
        self.find('.tab[data-period="day"]').click()
        self.wait(lambda: self.find("#history-chart").get_attribute("data-period") == "day", what="the day's samples")
        self.assertTrue(before <= self.chart_points()[0] <= day_samples())

        # Readable on a phone: nothing wider than the screen.
        self.driver.set_window_size(390, 844)
        self.wait(lambda: self.driver.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth"),
            limit=PAGE_LIMIT, what="the page to fit a phone's width")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "page-phone.png"))
        self.assert_clean_browser()

    def test_mains_failure_shows_the_countdown_and_cancel_stops_it(self):
        service = self.tavsvc
        self.open_page(service)
        self.store_policy(service, 2)

        self.ups.fail_mains(DEVICE)
        self.wait(lambda: self.in_card(".countdown-time"), what="the countdown")
        self.assertRegex(self.in_card(".countdown-time"), r"^[12]:[0-5]\d$")
        self.assertEqual(self.in_card(".countdown-cause"), "Falta de energia: tempo de autonomia")
        self.assertIn("Modo Bateria", self.in_card(".words"))
        self.wait(lambda: "Entrada\n0 V" in self.in_card(".measures"), what="the input voltage gone")
        regressive = self.regressive(service)
        self.assertEqual((bool(regressive.get("active")), regressive["cause"]), (True, 2))
        # Big, and in the window's title too.
        time_font = self.find(f'.device-card[data-id="{DEVICE}"] .countdown-time').value_of_css_property("font-size")
        self.assertGreaterEqual(float(time_font.removesuffix("px")), 40)
        self.assertRegex(self.driver.title, r"^[12]:[0-5]\d para desligar")
        self.wait(lambda: "Falta de energia" in self.find("#event-list").text, what="the mains failure event")
        self.wait(lambda: self.chart_points(), what="the chart")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "page.png"))

        self.find(f'.device-card[data-id="{DEVICE}"] .countdown-cancel').click()
        self.confirm(f"Cancelar o desligamento de {DEVICE_NAME}?")
        self.assertTrue(sandbox.wait_until(lambda: not self.regressive(service).get("active"), CHANGE_LIMIT),
                        "the service still counts down")
        self.wait(lambda: not self.in_card(".countdown-time"), what="the countdown to go")
        self.wait(lambda: "Desligamento cancelado" in self.find("#event-list").text, what="the cancel event")
        self.assertNotIn("para desligar", self.driver.title)
        self.assert_clean_browser()

    def test_a_cancel_too_late_says_why_by_its_cause(self):
        service = self.tavsvc
        self.open_page(service)
        policy = dict(DEFAULT_POLICY, enabled=1, counterManual=3, counterDasko=600, cliShutEnabled=0)
        self.rest(service, "POST", f"/device/{DEVICE}/shutcfg", policy)
        # Protection off again afterwards: it resets every countdown left.
        self.addCleanup(self.protection_off, service)
        cancel = f'.device-card[data-id="{DEVICE}"] .countdown-cancel'
        question = f"Cancelar o desligamento de {DEVICE_NAME}?"

        # The countdown's zero ordered the UPS off: the question was asked
        # before it, the answer comes after, while the zero stands.
        orders = len([entry for entry in self.ups.journal() if entry.get("command") == "shutdown"])
        self.rest(service, "PUT", f"/device/{DEVICE}/shutdown", {"confirm": 1})
        self.wait(lambda: self.in_card(".countdown-time"), what="the manual countdown")
        self.find(cancel).click()
        self.wait(lambda: self.find("#confirm-dialog").is_displayed(), limit=PAGE_LIMIT, what="the confirmation")
        self.assertIn(question, self.find("#confirm-text").text)
        self.assertTrue(sandbox.wait_until(
            lambda: len([entry for entry in self.ups.journal() if entry.get("command") == "shutdown"]) > orders,
            CHANGE_LIMIT), "the zero ordered no shutdown")
        self.find("#confirm-ok").click()
        self.wait(lambda: self.notice() == "Tarde demais para cancelar: a contagem já chegou a zero e o desligamento "
                  "foi ordenado. Ele não pode mais ser interrompido.", what="the too-late text of the zero")
        self.find("#notice-close").click()
        self.assertTrue(sandbox.wait_until(lambda: not self.regressive(service).get("active"), CHANGE_LIMIT),
                        "the held zero never ended")

        # The UPS times a Daskor order itself.
        self.rest(service, "PUT", f"/device/{DEVICE}/daskor", {"confirm": 1, "status": 1, "restart": 1, "counter": 600})
        self.wait(lambda: self.in_card(".countdown-cause") == "Daskor", what="the Daskor countdown")
        self.find(cancel).click()
        self.confirm(question)
        self.wait(lambda: self.notice() == "Tarde demais para cancelar: o nobreak foi programado para desligar "
                  "(Daskor) e o temporizador dele continua correndo; ele desliga ao fim da contagem. As outras "
                  "contagens foram canceladas.", what="the too-late text of Daskor")
        self.assertEqual(self.in_card(".countdown-cause"), "Daskor")
        self.assert_clean_browser(refused={("DELETE", f"/device/{DEVICE}/shutdown"): 409})

    def test_a_start_refused_while_a_zero_is_held_says_why(self):
        service = self.tavsvc
        self.open_page(service)
        policy = dict(DEFAULT_POLICY, enabled=1, counterManual=3, counterDasko=3, cliShutEnabled=0)
        self.rest(service, "POST", f"/device/{DEVICE}/shutcfg", policy)
        self.addCleanup(self.protection_off, service)

        # The question is asked before the Daskor countdown's zero, the
        # answer comes while that zero is held.
        self.wait(lambda: self.find("#cmd-shutdown").is_enabled(), what="the shutdown button to be usable")
        self.find("#cmd-shutdown").click()
        self.wait(lambda: self.find("#confirm-dialog").is_displayed(), limit=PAGE_LIMIT, what="the confirmation")
        self.rest(service, "PUT", f"/device/{DEVICE}/daskor", {"confirm": 1, "status": 1, "restart": 1, "counter": 600})
        self.assertTrue(sandbox.wait_until(lambda: self.regressive(service).get("inShutdown"), CHANGE_LIMIT),
                        "the Daskor countdown's zero was never held")
        self.find("#confirm-ok").click()
        self.wait(lambda: self.notice().startswith("Desligamento não iniciado: outra contagem acabou de chegar a zero"),
                  what="the refusal of the held zero")
        self.assertTrue(sandbox.wait_until(lambda: not self.regressive(service).get("active"), CHANGE_LIMIT),
                        "the held zero never ended")
        self.assert_clean_browser(refused={("PUT", f"/device/{DEVICE}/shutdown"): 409})

    def test_schedule_form_sends_the_next_instants(self):
        from selenium.webdriver.common.keys import Keys
        service = self.tavsvc
        self.open_page(service)
        self.open_section("#schedule-section")
        self.wait(lambda: self.visible_text("#schedule-current") == "Nenhuma agenda gravada.",
                  what="the empty schedule")
        now = datetime.datetime.now()
        # Every day and month, so the next instants are today's or tomorrow's.
        # Ticked from the keyboard: the refresh above may move the form between
        # where a click is aimed and where it lands.
        days = self.driver.find_elements("css selector", "#schedule-form [name=weekday]")
        for day in days:
            day.send_keys(Keys.SPACE)
        self.assertEqual([day.is_selected() for day in days], [True] * 7)
        off = (now + datetime.timedelta(hours=2)).replace(second=0, microsecond=0)
        on = (now + datetime.timedelta(hours=9, minutes=30)).replace(second=0, microsecond=0)
        self.set_value("#schedule-form [name=off]", off.strftime("%H:%M"))
        self.set_value("#schedule-form [name=on]", on.strftime("%H:%M"))
        self.find("#schedule-form button[type=submit]").click()
        self.confirm("Gravar a agenda? Próximo desligamento:")
        self.wait(lambda: self.notice() == "Agenda gravada.", what="the schedule's confirmation")
        # Closed as a person would: it would cover the form's button below.
        self.find("#notice-close").click()

        schedule = self.rest(service, "GET", f"/device/{DEVICE}/schedule")
        self.assertEqual((bool(schedule["option"]), schedule["allweekday"], schedule["allmonth"]), (False, 0x7F, 0xFFF))
        self.assertEqual((schedule["houroff"], schedule["minoff"]), (off.hour, off.minute))
        self.assertEqual((schedule["houron"], schedule["minon"]), (on.hour, on.minute))
        self.assertEqual(schedule["utcoff"], int(off.timestamp()))
        self.assertEqual(schedule["utcon"], int(on.timestamp()))
        self.wait(lambda: self.visible_text("#schedule-current").startswith(
            f"Agenda gravada: desligar às {off:%H:%M} e ligar às {on:%H:%M}, toda semana"),
            what="the stored schedule in the form")

        # A date already gone is refused before anything is sent.
        self.find('#schedule-form [name=option][value=specific]').click()
        self.set_value("#schedule-form [name=date]", (now - datetime.timedelta(days=1)).strftime("%Y-%m-%d"))
        self.find("#schedule-form button[type=submit]").click()
        self.wait(lambda: self.notice() == "Essa data e hora de desligar já passaram.", limit=PAGE_LIMIT,
                  what="the refusal of a past date")
        self.assert_clean_browser()

    def test_commands_and_mail_settings_reach_the_service(self):
        service = self.tavsvc
        self.open_page(service)
        self.set_value("#cmd-color-value", "#ff8000")
        commands = [
            ("#cmd-color", f"Mudar a cor do LED de {DEVICE_NAME}?", "Cor do LED enviada ao nobreak."),
            ("#cmd-clear-events", f"Limpar os eventos recentes de {DEVICE_NAME}", "Eventos recentes limpos."),
        ]
        for button, question, done in commands:
            with self.subTest(button):
                self.wait(lambda: self.find(button).is_enabled(), what=f"{button} to be usable")
                self.find(button).click()
                self.confirm(question)
                self.wait(lambda: self.notice() == done, what=f"the outcome of {button}")
                # It covers the foot of the window.
                self.find("#notice-close").click()
        colours = [entry for entry in self.ups.journal() if entry.get("command") == "changeColor"]
        self.assertTrue(colours, self.ups.journal())
        self.assertEqual({key: colours[-1][key] for key in ("red", "green", "blue")},
                         {"red": 255, "green": 128, "blue": 0})

        self.open_section("#mail-section")
        self.wait(lambda: self.find("#mail-form [name=port]").get_attribute("value") != "",
                  what="the stored mail settings in the form")
        for name, value in (("server", "smtp.example.net"), ("port", "587"), ("username", "avisos"),
                            ("password", "s3gredo"), ("from", "nobreak@example.net"),
                            ("to", "ana@example.net, rui@example.net")):
            self.set_value(f"#mail-form [name={name}]", value)
        self.find("#mail-form button[type=submit]").click()
        self.confirm(f"Gravar os avisos por e-mail de {DEVICE_NAME}?")
        self.wait(lambda: self.notice() == "Configuração de e-mail gravada.", what="the mail's confirmation")
        mail = self.rest(service, "GET", f"/device/{DEVICE}/mailcfg")
        self.assertEqual((mail["server"], mail["port"], mail["from"], mail["to1"], mail["to2"], mail.get("to3")),
                         ("smtp.example.net", 587, "nobreak@example.net", "ana@example.net", "rui@example.net", None))
        # The password is kept, and never put back into the page.
        self.assertEqual(mail["password"], "s3gredo")
        self.assertEqual(self.find("#mail-form [name=password]").get_attribute("value"), "")
        self.assertNotIn("s3gredo", self.driver.page_source)
        self.assert_clean_browser()

    def test_a_command_from_another_computer_is_refused_in_plain_words(self):
        # The fake lists test devices of its own.
        self.open_page(self.remote_view, device="UPS0000001", name="rack")
        self.find("#cmd-clear-events").click()
        self.confirm("Limpar os eventos recentes")
        message = self.wait(self.notice, what="the refusal")
        self.assertIn("Comando recusado: esta página está aberta em outro computador", message)
        self.assertIn("só funcionam no próprio computador", message)
        self.assertIn(f"http://localhost:{self.remote_view.rsplit(':', 1)[1]}/", message)
        self.assert_clean_browser(refused={("PUT", "/device/UPS0000001/clearevents"): 403})

    def open_as_non_administrator(self, writes_taken=False):
        view = NonAdministratorView(self.install.file("web"))
        self.addCleanup(view.close)
        view.writes_taken = writes_taken
        self.open_page(view.url, device=view.DEVICE, name=view.NAME)
        return view

    def submit_policy(self):
        self.find("#policy-form button[type=submit]").click()
        self.confirm("Gravar a política de desligamento")

    def test_a_write_refused_to_a_non_administrator_says_who_may(self):
        view = self.open_as_non_administrator()
        self.wait(lambda: self.find("#cmd-clear-events").is_enabled(), what="the command to be usable")
        self.find("#cmd-clear-events").click()
        self.confirm("Limpar os eventos recentes")
        admin = ("Alteração recusada: só um administrador deste computador (root ou um usuário do grupo tarvello) "
                 "pode mudar configurações ou dar comandos")
        message = self.wait(self.notice, limit=PAGE_LIMIT, what="the refusal")
        self.assertTrue(message.startswith(admin), message)
        self.assertIn("sudo usermod -aG tarvello USUÁRIO", message)
        self.assertNotIn("outro computador", message)
        self.assertNotIn(NonAdministratorView.REFUSAL["error"], message)
        self.find("#notice-close").click()

        # The command the service withholds is shown as withheld, not as
        # none, and the refused write says the same.
        self.open_section("#policy-section")
        command = "#policy-form [name=cliRun]"
        self.wait(lambda: "withheld" in self.find(command).get_attribute("class"), what="the withheld command")
        self.assertEqual(self.find(command).get_attribute("value"), "")
        self.assertEqual(self.find(command).get_attribute("placeholder"), "Oculto: só um administrador vê o comando")
        self.assertEqual(self.visible_text('#policy-form [data-withheld-hint="cliRun"]'),
                         "Em branco, o comando gravado é mantido; um comando digitado o substitui.")
        self.submit_policy()
        self.wait(lambda: self.notice().startswith(admin), limit=PAGE_LIMIT, what="the policy's refusal")
        self.driver.execute_script("document.querySelector('#policy-section').scrollIntoView()")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "page-not-administrator.png"))
        self.assertEqual(view.writes[-1][2]["cliRun"], None)
        self.assert_clean_browser(refused={("PUT", f"/device/{view.DEVICE}/clearevents"): 403,
                                           ("POST", f"/device/{view.DEVICE}/shutcfg"): 403})

    def test_a_withheld_secret_goes_back_as_null_unless_one_is_typed(self):
        view = self.open_as_non_administrator(writes_taken=True)
        shutcfg = f"/mon/1.1/device/{view.DEVICE}/shutcfg"
        self.open_section("#policy-section")
        self.wait(lambda: self.find("#policy-form [name=counterOpBattery]").get_attribute("value") == "30",
                  what="the stored policy in the form")
        self.set_value("#policy-form [name=counterOpBattery]", "7")
        self.submit_policy()
        self.wait(lambda: self.notice() == "Política de desligamento gravada.", what="the policy's confirmation")
        self.assertEqual([(method, path) for method, path, _ in view.writes], [("POST", shutcfg)])
        self.assertEqual(view.writes[-1][2], dict(NonAdministratorView.POLICY, counterOpBattery=7))
        # It covers the form's button.
        self.find("#notice-close").click()

        self.set_value("#policy-form [name=cliRun]", "/usr/local/bin/save-work")
        self.submit_policy()
        self.wait(lambda: len(view.writes) == 2, limit=PAGE_LIMIT, what="the second write")
        self.assertEqual(view.writes[-1][2]["cliRun"], "/usr/local/bin/save-work")
        self.wait(lambda: self.notice() == "Política de desligamento gravada.", what="the policy's confirmation")
        self.find("#notice-close").click()

        # The mail password, never put into the page, is withheld too.
        self.open_section("#mail-section")
        self.wait(lambda: "withheld" in self.find("#mail-form [name=password]").get_attribute("class"),
                  what="the withheld password")
        self.find("#mail-form button[type=submit]").click()
        self.confirm("Gravar os avisos por e-mail")
        self.wait(lambda: len(view.writes) == 3, limit=PAGE_LIMIT, what="the mail's write")
        self.assertEqual(view.writes[-1][:2], ("POST", f"/mon/1.1/device/{view.DEVICE}/mailcfg"))
        self.assertIsNone(view.writes[-1][2]["password"])
        self.assert_clean_browser()

    def test_a_page_of_another_origin_changes_nothing(self):
        service = self.tavsvc
        port = service.rsplit(":", 1)[1]
        # The service knows the UPS once the engine has seen it: on a slow
        # machine that can come after the first test of the class.
        self.wait(lambda: sandbox.rest("GET", f"{service}/mon/1.1/device/{DEVICE}/shutcfg")[0] == 200,
                  what="the UPS's stored policy")
        stored = self.rest(service, "GET", f"/device/{DEVICE}/shutcfg")
        colours = len([entry for entry in self.ups.journal() if entry.get("command") == "changeColor"])
        shutcfg = f"{service}/mon/1.1/device/{DEVICE}/shutcfg"
        hostile_policy = dict(stored, **HOSTILE_CHANGE)
        policy = json.dumps(hostile_policy)
        # A text/plain form sends name=value: the name opens the JSON, the value closes it.
        page = HOSTILE_PAGE.format(shutcfg=shutcfg, color=f"{service}/mon/1.1/device/{DEVICE}/color",
                                   policy=policy, form_name=policy[:-1] + ', "pad": "')
        site = HostilePage(page)
        self.addCleanup(site.close)

        for origin in (f"http://127.0.0.1:{site.port}", f"http://{HOSTILE_NAME}:{site.port}"):
            with self.subTest(origin):
                self.browser.open(origin + "/")
                self.wait(lambda: self.driver.execute_script("return Object.keys(window.outcome).length") == 3,
                          limit=PAGE_LIMIT, what="the hostile page's writes")
                outcome = self.driver.execute_script("return window.outcome")
                # The browser needs a pre-flight for the PUT, which it never gets.
                self.assertEqual(outcome, {"fetch": "sent", "put": "blocked", "form": "answered"})
                writes = [(call["method"], call["status"]) for call in self.browser.network()
                          if call["url"] == shutcfg or call["url"].endswith("/color")]
                self.assertIn(("POST", 403), writes)
                self.assertNotIn(("PUT", 200), writes)
                self.assertEqual([status for method, status in writes if method == "POST"], [403, 403], writes)

        # A page whose name was turned to this computer reaches nothing: not
        # the static files, not a read of a secret, not a write.
        self.driver.get(f"http://{REBOUND_NAME}:{port}/")
        statuses = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const base = "/mon/1.1/device/""" + DEVICE + """";
            Promise.all([
              fetch(base + "/mailcfg").then((answer) => answer.status),
              fetch(base + "/shutcfg", {method: "POST", headers: {"Content-Type": "application/json"},
                                        body: JSON.stringify(arguments[0])}).then((answer) => answer.status),
              fetch(base + "/color", {method: "PUT", headers: {"Content-Type": "application/json"},
                                      body: JSON.stringify({confirm: 1, red: 1, green: 2, blue: 3})})
                .then((answer) => answer.status),
              fetch("/index.html").then((answer) => answer.status),
            ]).then(done, (error) => done(String(error)));""", hostile_policy)
        self.assertEqual(statuses, [403, 403, 403, 403])

        self.assertEqual(self.rest(service, "GET", f"/device/{DEVICE}/shutcfg"), stored)
        self.assertEqual(len([entry for entry in self.ups.journal() if entry.get("command") == "changeColor"]),
                         colours)
        # The browser's console reports the refusals; nothing else is checked there.
        self.browser.console_errors()


if __name__ == "__main__":
    unittest.main(verbosity=2)
