// Dates shown on the page, formatted for the page's locale. Each formatter is made once: building one
// loads the locale's data, which costs far more than formatting a date with it, and the activity view
// formats a date per row on every draw.

let dateTime: Intl.DateTimeFormat | null = null;
let time: Intl.DateTimeFormat | null = null;

/** A date and time, as `Date.prototype.toLocaleString` writes it. */
export function formatDateTime(timestamp: string): string {
  dateTime ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return format(dateTime, timestamp);
}

/** A time of day, as `Date.prototype.toLocaleTimeString` writes it. */
export function formatTime(timestamp: string): string {
  time ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
  return format(time, timestamp);
}

// The formatter refuses a date that is not one, where `toLocaleString` writes "Invalid Date".
function format(formatter: Intl.DateTimeFormat, timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? "Invalid Date" : formatter.format(date);
}
