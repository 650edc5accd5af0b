// The page: reads the service every 3 seconds and shows each nobreak, its
// countdown, events and history; sends the commands and settings a person
// confirms. Texts from the service (names, commands) go into the page as
// text only, never as markup.
import { api, ApiError } from "./api.js";
import { HistoryChart } from "./history.js";
import { maskIndexes, scheduleRequest } from "./schedule.js";
import {
  FAULT_WORDS, NOT_MAINS, STATUS_WORDS, WARNING_STATUS, WITHHELD, causeText, eventText, isWarningEvent, refusalText,
  shutdownStandsText,
} from "./texts.js";

const REFRESH_MS = 3000;
const HISTORY_REFRESH_MS = 30000;
const EVENTS_SHOWN = 20;

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const numberFormat = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 1 });
const dateTimeFormat = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "medium" });
const shortDateTimeFormat = new Intl.DateTimeFormat("pt-BR", {
  weekday: "short", day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit",
});

// Remaining time as m:ss, or h:mm:ss from an hour on.
function durationText(milliseconds) {
  const total = Math.ceil(milliseconds / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

// ---- Messages and confirmation

// Errors stay until closed; a success goes by itself.
const SUCCESS_SHOWN_MS = 8000;
let noticeTimer = 0;

function showNotice(text, kind = "error") {
  clearTimeout(noticeTimer);
  $("#notice-text").textContent = text;
  $("#notice").className = `notice notice-${kind}`;
  $("#notice").hidden = false;
  if (kind === "ok") noticeTimer = setTimeout(() => { $("#notice").hidden = true; }, SUCCESS_SHOWN_MS);
}

$("#notice-close").addEventListener("click", () => { $("#notice").hidden = true; });

// What went wrong, in words a person can act on. Refusals and shutdowns
// that stand are said by their cause, never by the service's English text.
function failureText(error) {
  if (!(error instanceof ApiError)) return `Erro na página: ${error.message}`;
  if (error.status === 403) {
    const refusal = refusalText(error.cause, location.port || 80);
    if (refusal) return refusal;
  }
  if (error.status === 0) return "Sem resposta do serviço Tarvello. Verifique se ele está em execução.";
  // A shutdown that stands against the command: a cancel too late, a start
  // while a zero is held.
  if (error.status === 409) return shutdownStandsText(error.cause);
  return `O serviço não atendeu o pedido: ${error.message}`;
}

// Resolves to true when the person confirms.
function confirmAction(text, okLabel = "Confirmar") {
  const dialog = $("#confirm-dialog");
  $("#confirm-text").textContent = text;
  $("#confirm-ok").textContent = okLabel;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
    dialog.returnValue = "";
    dialog.showModal();
  });
}

// Asks, sends and tells the outcome; true when the service took it.
async function confirmAndSend(question, okLabel, send, doneText) {
  if (!(await confirmAction(question, okLabel))) return false;
  try {
    await send();
  } catch (error) {
    showNotice(failureText(error));
    // Refused in part, a command may still have changed something.
    refreshSoon();
    return false;
  }
  showNotice(doneText, "ok");
  refreshSoon();
  return true;
}

// ---- State

const state = {
  devices: new Map(),  // id → { summary, detail, caps, fetchedAt, card }
  selected: null,
  period: "hour",
  historyLoadedAt: 0,
  forms: { policy: null, schedule: null, mail: null },
};

let refreshTimer = 0;
let chart = null;

function selectedEntry() {
  return state.devices.get(state.selected);
}

function deviceName(entry) {
  const summary = entry.summary;
  return summary.userName || summary.name || summary.id;
}

// Countdowns run for the device.
function policyEnabled(entry) {
  return Number((entry.detail.shutdown || {}).enabled) === 1;
}

// A countdown that ends shuts something down: the computer, the nobreak or
// both. Countdowns that end with neither protect nothing.
function shutsSomethingDown(policy) {
  return Number(policy.cliShutEnabled) === 1 || Number(policy.devShutEnabled) === 1;
}

function protectionOn(entry) {
  return policyEnabled(entry) && shutsSomethingDown(entry.detail.shutdown || {});
}

const PROTECTION_OFF = "Proteção desativada: nenhuma contagem para desligar este computador começa, nem na falta de " +
  "energia. Ative-a em Configurações › Política de desligamento.";
const NOTHING_SHUT_DOWN = "Proteção desativada: as contagens correm, mas ao fim nem este computador nem o nobreak " +
  "são desligados. Escolha o que desligar em Configurações › Política de desligamento.";

// ---- Device cards

function createCard(id) {
  const card = element("article", "device-card");
  card.dataset.id = id;
  card.innerHTML = `
    <header class="card-head">
      <h3><button type="button" class="select link name"></button></h3>
      <span class="pill link-state"></span>
    </header>
    <p class="sub muted"></p>
    <div class="countdown" role="alert" hidden>
      <p class="countdown-label">Desligamento em</p>
      <p class="countdown-time"></p>
      <p class="countdown-cause"></p>
      <button type="button" class="countdown-cancel">Cancelar</button>
    </div>
    <p class="protection" hidden></p>
    <ul class="words"></ul>
    <dl class="measures"></dl>`;
  $(".select", card).addEventListener("click", () => select(id));
  $(".countdown-cancel", card).addEventListener("click", () => cancelShutdown(id));
  $("#device-list").append(card);
  return card;
}

function renderCard(entry) {
  const { summary, detail, card } = entry;
  const connected = Boolean(summary.connected);
  card.classList.toggle("selected", summary.id === state.selected);
  $(".name", card).textContent = deviceName(entry);
  const linkState = $(".link-state", card);
  linkState.textContent = connected ? "Conectado" : "Desconectado";
  linkState.className = `pill link-state ${connected ? "pill-ok" : "pill-bad"}`;
  const portInfo = summary.port || {};
  const portType = portInfo.type ? ` (${portInfo.type})` : "";
  const port = portInfo.name ? ` · porta ${portInfo.name}${portType}` : "";
  const product = summary.userProd ? `${summary.userProd} · ` : "";
  // The model once: a nobreak without a name of its own is headed by it.
  const model = summary.name || "Modelo desconhecido";
  const shownModel = model === deviceName(entry) ? "" : `${model} · `;
  $(".sub", card).textContent = `${product}${shownModel}ID ${summary.id}${port}`;
  const protection = $(".protection", card);
  protection.hidden = !connected || protectionOn(entry);
  protection.textContent = policyEnabled(entry) ? NOTHING_SHUT_DOWN : PROTECTION_OFF;
  renderWords(card, detail, connected);
  renderMeasures(card, entry, connected);
}

function renderWords(card, detail, connected) {
  const list = $(".words", card);
  list.replaceChildren();
  if (!connected) return;
  const status = detail.status || {};
  const failures = detail.failures || {};
  const add = (text, kind) => list.append(element("li", `word word-${kind}`, text));
  if (!NOT_MAINS.some((bit) => status[bit])) add("Modo Rede", "ok");
  for (const [bit, text] of Object.entries(STATUS_WORDS)) {
    if (status[bit]) add(text, WARNING_STATUS.has(bit) ? "warn" : "info");
  }
  const faults = Object.entries(FAULT_WORDS).filter(([bit]) => failures[bit]);
  for (const [, text] of faults) add(text, "bad");
  if (faults.length === 0) add("Nenhuma falha", "ok");
}

function renderMeasures(card, entry, connected) {
  const list = $(".measures", card);
  list.replaceChildren();
  const vars = entry.detail.vars;
  if (!connected || !vars) return;
  const caps = entry.caps || {};
  const rows = [
    ["Entrada", vars.vInput, "V"],
    ["Saída", vars.vOutput, "V"],
    ["Carga", vars.pOutput, "%"],
    ["Bateria", vars.cBattery, "%"],
    ["Frequência", vars.fOutput, "Hz"],
  ];
  // A model without a sensor reports a temperature that means nothing.
  if (caps.hasTemperature) rows.push(["Temperatura", vars.temperature, "°C"]);
  for (const [label, value, unit] of rows) {
    const item = element("div", "measure");
    item.append(element("dt", "", label), element("dd", "", `${numberFormat.format(Number(value) || 0)} ${unit}`));
    list.append(item);
  }
}

// Shows the device's countdown; gives its time text, "" when none runs.
function renderCountdown(entry) {
  const box = $(".countdown", entry.card);
  const regressive = entry.detail.regressive || {};
  if (!regressive.active) {
    box.hidden = true;
    return "";
  }
  box.hidden = false;
  const remaining = Math.max(0, Number(regressive.value) - (Date.now() - entry.fetchedAt));
  const atZero = regressive.inShutdown || remaining === 0;
  const time = atZero ? "Desligando" : durationText(remaining);
  $(".countdown-time", box).textContent = time;
  $(".countdown-cause", box).textContent = causeText(regressive.cause);
  return time;
}

// The first running countdown also goes into the window's title, which shows
// in the task bar and the browser's tab while the page is out of sight.
const PAGE_TITLE = document.title;

function renderCountdowns() {
  let running = "";
  for (const entry of state.devices.values()) running = renderCountdown(entry) || running;
  document.title = running ? `${running} para desligar · ${PAGE_TITLE}` : PAGE_TITLE;
}

// ---- The selected device's sections

// Makes `id` the device the lower sections are about; closes its forms, so
// that they load again for the new device.
function choose(id) {
  state.selected = id;
  state.historyLoadedAt = 0;
  state.forms = { policy: null, schedule: null, mail: null };
  $$("details").forEach((section) => { section.open = false; });
}

function select(id) {
  if (state.selected === id) return;
  choose(id);
  renderAll();
  refreshSelected();
}

function renderCommands(entry) {
  const connected = Boolean(entry.summary.connected);
  const enabled = policyEnabled(entry);
  const regressive = entry.detail.regressive || {};
  const shutdown = entry.detail.shutdown || {};
  const caps = entry.caps || {};
  $("#cmd-shutdown").disabled = !connected || !enabled;
  $("#cmd-shutdown-hint").textContent = !enabled
    ? "Ative a proteção (Política de desligamento) para usar."
    : `Começa uma contagem de ${shutdown.counterManual} s; ao fim, o computador é desligado.`;
  $("#cmd-cancel").disabled = !regressive.active;
  $("#cmd-discharge").disabled = !connected || !caps.hasSetDischargeBattery;
  $("#cmd-discharge-hint").textContent =
    caps.hasSetDischargeBattery ? "" : "Este modelo não oferece o teste de bateria.";
  $("#cmd-color").disabled = !connected;
  $("#cmd-clear-events").disabled = !connected;
}

function renderAll() {
  for (const entry of state.devices.values()) renderCard(entry);
  renderCountdowns();
  $("#no-devices").hidden = state.devices.size > 0;
  const entry = selectedEntry();
  $("#selected").hidden = !entry;
  if (!entry) return;
  $$(".device-name").forEach((span) => { span.textContent = state.devices.size > 1 ? `· ${deviceName(entry)}` : ""; });
  renderCommands(entry);
}

function renderEvents(events) {
  const list = $("#event-list");
  list.replaceChildren();
  // Rows come oldest first; of two in one instant the later one is newer.
  const newest = [...events].reverse().sort((a, b) => b.dateTime - a.dateTime).slice(0, EVENTS_SHOWN);
  for (const event of newest) {
    const item = element("li", isWarningEvent(event.event) ? "event event-warn" : "event");
    const time = element("time", "", dateTimeFormat.format(new Date(event.dateTime)));
    time.dateTime = new Date(event.dateTime).toISOString();
    item.append(time, element("span", "", eventText(event.event)));
    list.append(item);
  }
  $("#no-events").hidden = newest.length > 0;
}

async function loadHistory() {
  const { selected: id, period } = state;
  const samples = await api.history(id, period);
  // Another device or period chosen meanwhile has its own load.
  if (id !== state.selected || period !== state.period) return;
  state.historyLoadedAt = Date.now();
  if (!chart) chart = new HistoryChart($("#history-chart"));
  chart.show(samples, period);
  $("#no-history").hidden = samples.length > 0;
}

async function refreshSelected() {
  const id = state.selected;
  if (!id) return;
  try {
    const events = await api.events(id);
    if (id === state.selected) renderEvents(events);
    if (Date.now() - state.historyLoadedAt >= HISTORY_REFRESH_MS) await loadHistory();
  } catch (error) {
    showNotice(failureText(error));
  }
}

for (const tab of $$(".tab")) {
  tab.addEventListener("click", () => {
    state.period = tab.dataset.period;
    $$(".tab").forEach((other) => other.setAttribute("aria-pressed", String(other === tab)));
    loadHistory().catch((error) => showNotice(failureText(error)));
  });
}

// ---- Refresh

function setServiceState(answering) {
  // What the page shows stays, dimmed, until the service answers again.
  document.body.classList.toggle("stale", !answering);
  const pill = $("#service-state");
  pill.textContent = answering ? "Serviço em execução" : "Sem resposta do serviço";
  pill.className = `pill ${answering ? "pill-ok" : "pill-bad"}`;
}

async function loadComputer() {
  const computer = await api.computer();
  const host = computer.hostname ? `Computador ${computer.hostname} · ` : "";
  $("#computer").textContent = `${host}Tarvello ${computer.monVersion || ""}`.trim();
}

async function refreshDevices() {
  const list = await api.devices();
  const seen = new Set();
  await Promise.all(list.map(async (summary) => {
    let detail;
    try {
      detail = await api.detail(summary.id);
    } catch (error) {
      // Gone between the two reads: the next round no longer lists it.
      if (error instanceof ApiError && error.status === 404) return;
      throw error;
    }
    seen.add(summary.id);
    let entry = state.devices.get(summary.id);
    if (!entry) {
      entry = { card: createCard(summary.id), caps: null };
      state.devices.set(summary.id, entry);
    }
    Object.assign(entry, { summary, detail, fetchedAt: Date.now() });
    if (!entry.caps) entry.caps = ((await api.config(summary.id)).config || {}).caps || {};
  }));
  for (const [id, entry] of state.devices) {
    if (!seen.has(id)) {
      entry.card.remove();
      state.devices.delete(id);
    }
  }
  // In the order of their ids, however the answers came in.
  for (const id of [...state.devices.keys()].sort()) $("#device-list").append(state.devices.get(id).card);
  if (!state.devices.has(state.selected)) choose([...state.devices.keys()].sort()[0] || null);
  renderAll();
}

async function refresh() {
  clearTimeout(refreshTimer);
  try {
    const wasAnswering = $("#service-state").classList.contains("pill-ok");
    await refreshDevices();
    if (!wasAnswering) await loadComputer();
    setServiceState(true);
    await refreshSelected();
  } catch (error) {
    setServiceState(!(error instanceof ApiError && error.status === 0));
    if (!(error instanceof ApiError && error.status === 0)) showNotice(failureText(error));
  } finally {
    refreshTimer = setTimeout(refresh, REFRESH_MS);
  }
}

// After a command: look again at once instead of waiting for the next round.
function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(refresh, 300);
}

// ---- Commands

// The service's next read after the answer shows what the cancel did.
async function cancelShutdown(id) {
  const entry = state.devices.get(id);
  if (!entry) return;
  await confirmAndSend(`Cancelar o desligamento de ${deviceName(entry)}?`, "Cancelar desligamento",
    () => api.cancelShutdown(id), "Desligamento cancelado.");
}

$("#cmd-cancel").addEventListener("click", () => cancelShutdown(state.selected));

$("#cmd-shutdown").addEventListener("click", () => {
  const entry = selectedEntry();
  const seconds = (entry.detail.shutdown || {}).counterManual;
  confirmAndSend(`Desligar ${deviceName(entry)} agora? Depois de ${seconds} s o computador será desligado, ` +
    "a não ser que você cancele.", "Desligar", () => api.shutdown(state.selected),
  "Desligamento pedido: a contagem começa em instantes.");
});

$("#cmd-discharge").addEventListener("click", () => {
  const mode = Number($("#cmd-discharge-mode").value);
  confirmAndSend(`Iniciar o teste ${mode === 2 ? "rápido" : "normal"} de bateria de ${deviceName(selectedEntry())}? ` +
    "O nobreak passa a usar a bateria durante o teste.", "Iniciar teste",
  () => api.discharge(state.selected, mode), "Teste de bateria pedido.");
});

$("#cmd-color").addEventListener("click", () => {
  const hex = $("#cmd-color-value").value;
  const random = $("#cmd-color-random").checked;
  const [red, green, blue] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  confirmAndSend(`Mudar a cor do LED de ${deviceName(selectedEntry())}${random ? " para cores aleatórias" : ""}?`,
    "Mudar cor", () => api.color(state.selected, red, green, blue, random), "Cor do LED enviada ao nobreak.");
});

$("#cmd-clear-events").addEventListener("click", () => {
  confirmAndSend(`Limpar os eventos recentes de ${deviceName(selectedEntry())} guardados para os aplicativos e a ` +
    "nuvem?", "Limpar eventos", () => api.clearEvents(state.selected), "Eventos recentes limpos.");
});

// ---- Settings forms

const fields = (form) => $$("input[name]", form);

// Loads the record of a form once per selection, when its section opens.
function onOpen(sectionId, load) {
  $(sectionId).addEventListener("toggle", (event) => {
    if (event.target.open) load().catch((error) => showNotice(failureText(error)));
  });
}

// A secret the service withholds from this page: null. (A mail password
// left out is an empty one, which reads leave out.)
const isWithheld = (record, key) => record[key] === null;

// Shows in an empty field, and in its hint, that the service withholds its
// secret, or takes that mark away.
function markWithheld(input, withheld) {
  if (input.dataset.ownPlaceholder === undefined) input.dataset.ownPlaceholder = input.placeholder;
  input.classList.toggle("withheld", withheld);
  input.placeholder = withheld ? WITHHELD[input.name].placeholder : input.dataset.ownPlaceholder;
  const hint = $(`[data-withheld-hint="${input.name}"]`, input.form);
  hint.textContent = WITHHELD[input.name].hint;
  hint.hidden = !withheld;
}

// Shutdown policy: every field under its own key; what the form does not
// show is sent back as it was read. A command the service withholds is never
// sent back empty, which would erase it.
async function loadPolicy() {
  const policy = await api.shutCfg(state.selected);
  state.forms.policy = policy;
  for (const input of fields($("#policy-form"))) {
    if (input.type === "checkbox") input.checked = Number(policy[input.name]) === 1;
    else input.value = policy[input.name] ?? "";
  }
  markWithheld($("#policy-form").elements.cliRun, isWithheld(policy, "cliRun"));
}

onOpen("#policy-section", loadPolicy);

$("#policy-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  if (!form.reportValidity()) return;
  const loaded = state.forms.policy || {};
  const policy = { ...loaded, id: state.selected };
  for (const input of fields(form)) {
    if (input.type === "checkbox") policy[input.name] = input.checked ? 1 : 0;
    else if (input.type === "number") policy[input.name] = Number(input.value);
    else policy[input.name] = input.value;
  }
  // Null keeps the command the service withheld; one typed replaces it.
  if (isWithheld(loaded, "cliRun") && !policy.cliRun) policy.cliRun = null;
  const name = deviceName(selectedEntry());
  let question = `Gravar a política de desligamento de ${name}?`;
  if (!policy.enabled) {
    question = `Desativar a proteção de ${name}? Nenhuma falta de energia desligará este computador.`;
  } else if (!shutsSomethingDown(policy)) {
    question = `Gravar a política de ${name} sem desligar nada? Ao fim de uma contagem nem este computador nem o ` +
      "nobreak serão desligados.";
  }
  if (await confirmAndSend(question, "Gravar", () => api.saveShutCfg(state.selected, policy),
    "Política de desligamento gravada.")) {
    await loadPolicy().catch((error) => showNotice(failureText(error)));
  }
});

// Schedule.
const WEEKDAY_NAMES = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];
const pad = (number) => String(number).padStart(2, "0");

function showScheduleKind() {
  const specific = $("#schedule-form").elements.option.value === "specific";
  $$("[data-for]", $("#schedule-form")).forEach((part) => {
    part.hidden = part.dataset.for !== (specific ? "specific" : "weekly");
  });
}

$$("input[name=option]", $("#schedule-form")).forEach((radio) => radio.addEventListener("change", showScheduleKind));

async function loadSchedule() {
  const schedule = await api.schedule(state.selected);
  state.forms.schedule = schedule;
  const form = $("#schedule-form");
  const specific = Number(schedule.option) === 1;
  form.elements.option.value = specific ? "specific" : "weekly";
  form.elements.date.value = specific && schedule.year
    ? `${schedule.year}-${pad(schedule.month)}-${pad(schedule.day)}` : "";
  const weekDays = maskIndexes(Number(schedule.allweekday) || 0, 7);
  const months = maskIndexes(Number(schedule.allmonth) || 0, 12);
  const stored = Number(schedule.utcoff) > 0;
  $$("input[name=weekday]", form).forEach((box) => { box.checked = weekDays.has(Number(box.value)); });
  // A new weekly schedule starts with every month.
  $$("input[name=month]", form).forEach((box) => { box.checked = !stored || months.has(Number(box.value)); });
  form.elements.off.value = stored ? `${pad(schedule.houroff)}:${pad(schedule.minoff)}` : "";
  form.elements.on.value = stored ? `${pad(schedule.houron)}:${pad(schedule.minon)}` : "";
  const days = [...weekDays].map((day) => WEEKDAY_NAMES[day]).join(", ");
  $("#schedule-current").textContent = !stored
    ? "Nenhuma agenda gravada."
    : `Agenda gravada: desligar às ${form.elements.off.value} e ligar às ${form.elements.on.value}, ` +
      (specific ? `em ${pad(schedule.day)}/${pad(schedule.month)}/${schedule.year}.` : `toda semana (${days}).`);
  showScheduleKind();
}

onOpen("#schedule-section", loadSchedule);

$("#schedule-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  if (!form.reportValidity()) return;
  const checked = (name) => new Set($$(`input[name=${name}]:checked`, form).map((box) => Number(box.value)));
  const request = scheduleRequest({
    specific: form.elements.option.value === "specific",
    date: form.elements.date.value,
    weekDays: checked("weekday"),
    months: checked("month"),
    off: form.elements.off.value,
    on: form.elements.on.value,
  });
  if (request.error) {
    showNotice(request.error);
    return;
  }
  const body = { ...request.body, id: state.selected };
  if (await confirmAndSend(`Gravar a agenda? Próximo desligamento: ${shortDateTimeFormat.format(request.off)}; ` +
    `próxima ligação: ${shortDateTimeFormat.format(request.on)}.`, "Gravar",
  () => api.saveSchedule(state.selected, body), "Agenda gravada.")) {
    await loadSchedule().catch((error) => showNotice(failureText(error)));
  }
});

// Mail. The password is never put into the page: a blank field keeps the
// stored one, sending back what was read, or null for one the service
// withheld.
const RECIPIENT_KEYS = ["to1", "to2", "to3", "to4", "to5"];

async function loadMail() {
  const mail = await api.mailCfg(state.selected);
  state.forms.mail = mail;
  for (const input of fields($("#mail-form"))) {
    if (input.type === "checkbox") input.checked = Number(mail[input.name]) === 1;
    else if (input.name === "to") input.value = RECIPIENT_KEYS.map((key) => mail[key]).filter(Boolean).join(", ");
    else if (input.name !== "password") input.value = mail[input.name] ?? "";
  }
  $("#mail-form").elements.password.value = "";
  markWithheld($("#mail-form").elements.password, isWithheld(mail, "password"));
}

onOpen("#mail-section", loadMail);

$("#mail-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = event.target;
  if (!form.reportValidity()) return;
  const recipients = form.elements.to.value.split(/[,;]/).map((address) => address.trim()).filter(Boolean);
  if (recipients.length > RECIPIENT_KEYS.length) {
    showNotice("Informe no máximo 5 destinatários.");
    return;
  }
  const loaded = state.forms.mail || {};
  const mail = { ...loaded, id: state.selected };
  for (const input of fields(form)) {
    if (input.type === "checkbox") mail[input.name] = input.checked ? 1 : 0;
    else if (input.type === "number") mail[input.name] = Number(input.value);
    else if (input.name !== "to") mail[input.name] = input.value;
  }
  if (!mail.password) mail.password = isWithheld(loaded, "password") ? null : loaded.password || "";
  RECIPIENT_KEYS.forEach((key, index) => { mail[key] = recipients[index] || ""; });
  if (await confirmAndSend(`Gravar os avisos por e-mail de ${deviceName(selectedEntry())}?`, "Gravar",
    () => api.saveMailCfg(state.selected, mail), "Configuração de e-mail gravada.")) {
    await loadMail().catch((error) => showNotice(failureText(error)));
  }
});

$("#mail-test").addEventListener("click", () => {
  confirmAndSend("Enviar um e-mail de teste com a configuração gravada?", "Enviar",
    () => api.mailTest(state.selected), "E-mail de teste pedido.");
});

// ---- Start

setInterval(renderCountdowns, 500);
refresh();
