// The service's REST interface: every call the page makes, and nothing else.

const BASE = "/mon/1.1";

// A call that did not succeed: `status` is the HTTP status, 0 when the
// service did not answer at all; `message` is the service's own error text,
// in English; `cause` names why a shutdown under way stood against a command
// (409: a cancel too late, a start while a zero is held) or why a write was
// refused (403: "admin", a user who is no administrator), for the page to
// say it in its own words.
export class ApiError extends Error {
  constructor(status, message, cause) {
    super(message);
    this.status = status;
    this.cause = cause;
  }
}

async function call(method, path, body) {
  const options = { method, cache: "no-store", headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(BASE + path, options);
  } catch (error) {
    throw new ApiError(0, String(error));
  }
  const text = await response.text();
  let data = {};
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (error) {
      // Not one of the interface's answers: a page or a proxy's message.
      throw new ApiError(response.status, `resposta inesperada (HTTP ${response.status})`);
    }
  }
  if (!response.ok) {
    throw new ApiError(response.status, (data && data.error) || `HTTP ${response.status}`, data && data.cause);
  }
  return data;
}

const device = (id) => `/device/${encodeURIComponent(id)}`;
// Commands run only with this confirmation in their body.
const CONFIRMED = { confirm: 1 };

export const api = {
  // This computer's record: host name and versions.
  computer: () => call("GET", ""),
  devices: async () => (await call("GET", "/device")).devices || [],
  // The snapshot with "shutdown" (the policy) and "regressive" (the countdown).
  detail: async (id) => (await call("GET", device(id))).device || {},
  // {"config": catalogue record with "caps", "device": measurements}
  config: (id) => call("GET", `${device(id)}/config`),
  events: async (id) => (await call("GET", `${device(id)}/log`)).logs || [],
  // period: "hour", "day" or "month"
  history: async (id, period) => (await call("GET", `${device(id)}/histlog/${period}`)).logs || [],

  shutdown: (id) => call("PUT", `${device(id)}/shutdown`, CONFIRMED),
  cancelShutdown: (id) => call("DELETE", `${device(id)}/shutdown`, CONFIRMED),
  // mode 1: normal test, 2: fast test
  discharge: (id, mode) => call("PUT", `${device(id)}/discharge`, { ...CONFIRMED, discharge: mode }),
  color: (id, red, green, blue, random) =>
    call("PUT", `${device(id)}/color`, { ...CONFIRMED, red, green, blue, random }),
  clearEvents: (id) => call("PUT", `${device(id)}/clearevents`, CONFIRMED),

  shutCfg: (id) => call("GET", `${device(id)}/shutcfg`),
  saveShutCfg: (id, policy) => call("POST", `${device(id)}/shutcfg`, policy),
  schedule: (id) => call("GET", `${device(id)}/schedule`),
  saveSchedule: (id, schedule) => call("PUT", `${device(id)}/schedule`, schedule),
  mailCfg: (id) => call("GET", `${device(id)}/mailcfg`),
  saveMailCfg: (id, mail) => call("POST", `${device(id)}/mailcfg`, mail),
  mailTest: (id) => call("PUT", `${device(id)}/mailtest`, CONFIRMED),
};
