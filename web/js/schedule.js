// The on and off schedule: the body the service takes and the next instants
// it needs. The engine compares the local hour and minute with the schedule
// itself; `utcoff` and `utcon` are the next switch-off and switch-on instants
// in epoch seconds, which it uses to program the wake-up when it shuts the
// UPS down. A schedule whose `utcoff` is 0 is not taken, so every schedule
// sent here has a real next switch-off.

// The first local instant after `from` at hour:minute on an allowed weekday
// (0 Sunday to 6 Saturday) of an allowed month (0 January to 11 December);
// null when no day is allowed. A year and a week cover every combination.
export function nextWeeklyInstant(from, hour, minute, weekDays, months) {
  for (let day = 0; day <= 372; ++day) {
    const candidate = new Date(from.getFullYear(), from.getMonth(), from.getDate() + day, hour, minute, 0, 0);
    if (candidate > from && weekDays.has(candidate.getDay()) && months.has(candidate.getMonth())) {
      return candidate;
    }
  }
  return null;
}

export const epochSeconds = (date) => Math.floor(date.getTime() / 1000);

// "HH:MM" into [hour, minute]; null when it is not a time of day.
export function parseTime(text) {
  const match = /^(\d{1,2}):(\d{2})/.exec(text || "");
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour < 24 && minute < 60 ? [hour, minute] : null;
}

// The request body for a schedule, from what the form holds:
//   { specific, date: "YYYY-MM-DD", weekDays: Set, months: Set, off: "HH:MM", on: "HH:MM" }
// Returns { body, off, on } with the two instants as dates, or { error }.
export function scheduleRequest(choice, now = new Date()) {
  const off = parseTime(choice.off);
  const on = parseTime(choice.on);
  if (!off || !on) return { error: "Informe as horas de desligar e de ligar." };
  const times = { houroff: off[0], minoff: off[1], houron: on[0], minon: on[1] };

  if (choice.specific) {
    const date = /^(\d{4})-(\d{2})-(\d{2})$/.exec(choice.date || "");
    if (!date) return { error: "Escolha a data." };
    const [year, month, day] = date.slice(1).map(Number);
    const offAt = new Date(year, month - 1, day, off[0], off[1]);
    const onAt = new Date(year, month - 1, day, on[0], on[1]);
    if (offAt <= now) return { error: "Essa data e hora de desligar já passaram." };
    return {
      off: offAt,
      on: onAt,
      body: {
        option: true, year, month, day, ...times,
        utcoff: epochSeconds(offAt), utcon: epochSeconds(onAt), allweekday: [], allmonth: [],
      },
    };
  }

  if (choice.weekDays.size === 0) return { error: "Escolha ao menos um dia da semana." };
  if (choice.months.size === 0) return { error: "Escolha ao menos um mês." };
  const offAt = nextWeeklyInstant(now, off[0], off[1], choice.weekDays, choice.months);
  const onAt = nextWeeklyInstant(now, on[0], on[1], choice.weekDays, choice.months);
  // The service reads the days and months as their numbers: Sunday and
  // January are 1.
  const numbers = (set) => [...set].sort((a, b) => a - b).map((index) => index + 1);
  return {
    off: offAt,
    on: onAt,
    body: {
      option: false, year: 0, month: 0, day: 0, ...times,
      utcoff: epochSeconds(offAt), utcon: epochSeconds(onAt),
      allweekday: numbers(choice.weekDays), allmonth: numbers(choice.months),
    },
  };
}

// The indexes of the bits set in a mask the service answers with.
export function maskIndexes(mask, count) {
  const indexes = new Set();
  for (let bit = 0; bit < count; ++bit) {
    if (mask & (1 << bit)) indexes.add(bit);
  }
  return indexes;
}
