"""The web page in a real browser: headless Chromium against a service with a
simulated UPS, in an install directory staged from this build tree.

The service is the REST server over a scripted fake service (web_test_server,
see scripted_service.h), which plays the simulated UPS's state file the way
the engine does. Everything the tests do goes through the page, the REST
interface or the simulator's state file, so the real service of the install
directory can take the fake's place: a backend class whose argv starts
`tavsvc --nodaemon` in the install directory.

The browser's screenshots and the server's error output stay in
TAV_ARTEFACT_DIR.
"""

import datetime
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import sandbox  # noqa: E402

DEVICE = "SIM1200001"  # the simulated UPS the install directory ships
DEVICE_NAME = "Tarvello Sim 1200"
ARTEFACTS = os.environ.get("TAV_ARTEFACT_DIR", os.getcwd())
# The engine and the service each take up to 3 s to see a change.
CHANGE_LIMIT = 15.0


class ScriptedService:
    """The REST server over the scripted fake, started from the install
    directory; it can pretend that requests come from another computer."""

    def __init__(self, install_dir):
        server = os.environ["TAV_WEB_TEST_SERVER"]
        self.program = sandbox.Program([server, "--install-dir", install_dir.path, "--port", str(install_dir.port)],
                                       os.path.join(ARTEFACTS, "web_test_server.log"))

    def remote_peers(self, remote):
        answer = self.program.command("remote-peers " + ("on" if remote else "off"))
        if answer != "ok":
            raise sandbox.SandboxError(f"web_test_server answered {answer!r}")

    def stop(self):
        return self.program.stop()


class PageTest(unittest.TestCase):
    """One service and one browser for every case; each case opens the page
    afresh and leaves the simulated UPS as it found it."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTEFACTS, exist_ok=True)
        cls.install = sandbox.InstallDir()
        cls.ups = sandbox.SimulatedUps(cls.install)
        cls.shipped_state = cls.ups.read()
        cls.service = ScriptedService(cls.install)
        try:
            sandbox.wait_for_service(cls.install.url, cls.service.program)
            cls.browser = sandbox.Browser()
        except BaseException:
            cls.service.stop()
            cls.install.close()
            raise
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        status = cls.service.stop()
        cls.install.close()
        # A sanitizer's report ends the server with an error status.
        if status != 0:
            raise AssertionError(f"the server ended with {status}:\n{cls.service.program.errors()}")

    def setUp(self):
        self.ups.write(self.shipped_state)
        self.addCleanup(self.ups.write, self.shipped_state)

    # ---- helpers

    def rest(self, method, path, body=None):
        status, answer = sandbox.rest(method, self.install.url + "/mon/1.1" + path, body)
        self.assertIn(status, (200, 204), f"{method} {path}: {answer}")
        return answer

    def detail(self):
        return self.rest("GET", f"/device/{DEVICE}")["device"]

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

    def card(self):
        return self.find(f'.device-card[data-id="{DEVICE}"]')

    def open_page(self):
        self.driver.get(self.install.url + "/")
        self.wait(lambda: DEVICE_NAME in self.visible_text(f'.device-card[data-id="{DEVICE}"] .name'),
                  what="the device's card")

    def confirm(self, expected_question=None):
        """Accepts the page's confirmation dialog; gives its question."""
        self.wait(lambda: self.find("#confirm-dialog").is_displayed(), limit=5, what="the confirmation")
        question = self.find("#confirm-text").text
        if expected_question:
            self.assertIn(expected_question, question)
        self.find("#confirm-ok").click()
        self.wait(lambda: not self.find("#confirm-dialog").is_displayed(), limit=5, what="the dialog to close")
        return question

    def notice(self):
        return self.visible_text("#notice-text")

    def open_section(self, section):
        details = self.find(section)
        if not details.get_attribute("open"):
            self.find(section + " summary").click()

    def set_value(self, selector, value):
        # Date and time inputs take typed keys in the browser's locale; the
        # value itself does not depend on it.
        element = self.find(selector)
        self.driver.execute_script(
            "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'));", element, value)

    # ---- cases

    def test_watches_protects_and_cancels(self):
        self.browser.console_errors()
        self.browser.network()
        self.open_page()

        card = self.card()
        self.assertEqual(card.find_element("css selector", ".link-state").text, "Conectado")
        measures = card.find_element("css selector", ".measures").text
        for reading in ("Entrada\n127 V", "Saída\n120 V", "Carga\n18 %", "Bateria\n100 %", "Temperatura\n31,5 °C"):
            self.assertIn(reading, measures)
        self.assertIn("Modo Rede", card.find_element("css selector", ".words").text)
        # Without a policy nothing protects the computer, and the page says so.
        self.assertIn("Proteção desativada", self.visible_text(f'.device-card[data-id="{DEVICE}"] .protection'))

        # A shutdown policy with "enabled" 1, stored through its form.
        self.open_section("#policy-section")
        self.wait(lambda: self.find("#policy-form [name=counterOpBattery]").get_attribute("value") == "30",
                  what="the stored policy in the form")
        self.find("#policy-form [name=enabled]").click()
        self.set_value("#policy-form [name=counterOpBattery]", "2")
        self.find("#policy-form button[type=submit]").click()
        self.confirm("Gravar a política de desligamento")
        self.wait(lambda: self.notice() == "Política de desligamento gravada.", what="the policy's confirmation")
        policy = self.rest("GET", f"/device/{DEVICE}/shutcfg")
        self.assertEqual((policy["enabled"], policy["counterOpBattery"]), (1, 2))
        self.wait(lambda: not self.visible_text(f'.device-card[data-id="{DEVICE}"] .protection'),
                  what="the protection notice to go")

        # Mains failure: the countdown shows, big, with its cause.
        self.ups.set_status(DEVICE, opBattery=1, noVInput=1)
        self.wait(lambda: self.visible_text(f'.device-card[data-id="{DEVICE}"] .countdown-time'),
                  what="the countdown")
        countdown = self.card().find_element("css selector", ".countdown")
        self.assertRegex(countdown.find_element("css selector", ".countdown-time").text, r"^[12]:[0-5]\d$")
        self.assertEqual(countdown.find_element("css selector", ".countdown-cause").text,
                         "Falta de energia: tempo de autonomia")
        self.assertIn("Modo Bateria", self.card().find_element("css selector", ".words").text)
        regressive = self.detail()["regressive"]
        self.assertTrue(regressive["active"])
        self.assertEqual(regressive["cause"], 2)
        font_px = float(countdown.find_element("css selector", ".countdown-time").value_of_css_property("font-size")[:-2])
        self.assertGreaterEqual(font_px, 40)
        self.assertRegex(self.driver.title, r"^[12]:[0-5]\d para desligar")
        self.wait(lambda: "Falta de energia" in self.find("#event-list").text, what="the mains failure event")
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "page.png"))

        # "Cancelar" cancels it, as the service's state says.
        countdown.find_element("css selector", ".countdown-cancel").click()
        self.confirm(f"Cancelar o desligamento de {DEVICE_NAME}?")
        self.assertTrue(sandbox.wait_until(lambda: not self.detail()["regressive"].get("active"), CHANGE_LIMIT),
                        "the service still counts down")
        self.wait(lambda: not self.visible_text(f'.device-card[data-id="{DEVICE}"] .countdown-time'),
                  what="the countdown to go")
        self.wait(lambda: "Desligamento cancelado" in self.find("#event-list").text, what="the cancel event")

        # The history chart draws the samples.
        points = self.wait(lambda: self.driver.execute_script(
            "const chart = Chart.getChart(document.getElementById('history-chart'));"
            "return chart ? chart.data.datasets.map((d) => d.data.length) : null;"), what="the chart")
        self.assertTrue(all(count > 0 for count in points), points)
        painted = self.driver.execute_script(
            "const canvas = document.getElementById('history-chart');"
            "const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;"
            "let painted = 0; for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) painted++;"
            "return painted / (canvas.width * canvas.height);")
        self.assertGreater(painted, 0.01)
        self.find('.tab[data-period="month"]').click()
        self.wait(lambda: self.driver.execute_script(
            "return Chart.getChart(document.getElementById('history-chart')).data.datasets[0].data.length")
            == len(self.rest("GET", f"/device/{DEVICE}/histlog/month")["logs"]), what="the month's samples")

        # Readable on a phone: nothing wider than the screen.
        self.driver.set_window_size(390, 844)
        self.wait(lambda: self.driver.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth"),
            limit=5, what="the page to fit a phone's width")
        self.driver.save_screenshot(os.path.join(ARTEFACTS, "page-phone.png"))
        self.driver.set_window_size(1100, 1300)

        self.assertEqual(self.browser.console_errors(), [])
        # Every call the page made to the interface was one of its routes:
        # a route answers JSON, the static files answer anything else.
        calls = [request for request in self.browser.network() if "/mon" in request["url"]]
        self.assertTrue(calls)
        for call in calls:
            self.assertEqual((call["mimeType"], call["status"] in (200, 204)), ("application/json", True), call)

    def test_a_command_from_another_computer_is_refused_in_plain_words(self):
        self.open_page()
        self.service.remote_peers(True)
        self.addCleanup(self.service.remote_peers, False)
        self.find("#cmd-clear-events").click()
        self.confirm("Limpar os eventos recentes")
        message = self.wait(self.notice, what="the refusal")
        self.assertIn("Comando recusado: esta página está aberta em outro computador", message)
        self.assertIn("só funcionam no próprio computador", message)
        self.assertIn(f"http://localhost:{self.install.port}/", message)

    def test_schedule_form_sends_the_next_instants(self):
        self.open_page()
        self.open_section("#schedule-section")
        self.wait(lambda: self.visible_text("#schedule-current") == "Nenhuma agenda gravada.",
                  what="the empty schedule")
        now = datetime.datetime.now()
        # Every day and month, so the next instants are today's or tomorrow's.
        for day in self.driver.find_elements("css selector", "#schedule-form [name=weekday]"):
            day.click()
        off = (now + datetime.timedelta(hours=2)).replace(second=0, microsecond=0)
        on = (now + datetime.timedelta(hours=9, minutes=30)).replace(second=0, microsecond=0)
        self.set_value("#schedule-form [name=off]", off.strftime("%H:%M"))
        self.set_value("#schedule-form [name=on]", on.strftime("%H:%M"))
        self.find("#schedule-form button[type=submit]").click()
        self.confirm("Gravar a agenda? Próximo desligamento:")
        self.wait(lambda: self.notice() == "Agenda gravada.", what="the schedule's confirmation")

        schedule = sandbox.wait_until(lambda: (lambda s: s if s["utcoff"] else None)(
            self.rest("GET", f"/device/{DEVICE}/schedule")), CHANGE_LIMIT)
        self.assertIsNotNone(schedule, "the schedule was not stored")
        self.assertEqual((schedule["option"], schedule["allweekday"], schedule["allmonth"]), (False, 0x7F, 0xFFF))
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
        self.wait(lambda: self.notice() == "Essa data e hora de desligar já passaram.", limit=5,
                  what="the refusal of a past date")


if __name__ == "__main__":
    unittest.main(verbosity=2)
