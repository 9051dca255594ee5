// Sunrise and sunset worked out on the machine from a place's coordinates: the solar position of
// the NOAA's calculator (the sun's declination and the equation of time from the sun's mean
// longitude and anomaly), with the sun's centre 0.833° below a level horizon (refraction and the
// sun's radius). It agrees with published tables to a minute or so between the polar circles;
// sun mode uses it when the weather site gives no usable times, and to check the site's.

const RAD = Math.PI / 180;
const MINUTES_PER_DAY = 1440;
/** The sun's centre at rising and setting: refraction at the horizon and the sun's radius. */
const HORIZON_DEGREES = -0.833;

/** A place on the earth and its clock: degrees north and east, and an IANA zone. */
export interface Place {
  lat: number;
  lon: number;
  /** The zone whose clock the times are given in; the machine's own when absent or unknown. */
  tz?: string | undefined;
}

/**
 * The sun of one local day. A day the sun never rises (polar night) or never sets (midnight sun)
 * has no rise or set; `noon` is the clock time of the sun's highest point, `midnight` of its
 * lowest.
 */
export type SunDay =
  | { kind: "day"; rise: string; set: string }
  | { kind: "polar-night"; noon: string }
  | { kind: "polar-day"; midnight: string };

/** The place's coordinates out of the look-up's texts, or null unless both read as degrees. */
export function readPlace(lat: unknown, lon: unknown, tz: unknown): Place | null {
  const degrees = (value: unknown) =>
    typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  const north = degrees(lat);
  const east = degrees(lon);
  if (!(Math.abs(north) <= 90) || !(Math.abs(east) <= 180)) return null;
  return { lat: north, lon: east, tz: typeof tz === "string" && tz !== "" ? tz : undefined };
}

/** The zone as Intl takes it: an unknown zone name counts as the machine's own. */
function knownZone(tz: string | undefined): string | undefined {
  if (tz === undefined) return undefined;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: tz });
    return tz;
  } catch {
    return undefined;
  }
}

/** The calendar date that the zone's clock shows at `instant`. */
export function localDate(
  instant: number,
  tz?: string,
): { year: number; month: number; day: number } {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: knownZone(tz),
    year: "numeric",
    month: "numeric",
    day: "numeric",
  }).formatToParts(instant);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return { year: part("year"), month: part("month"), day: part("day") };
}

/** "HH:mm" of the zone's clock at `instant`, to the nearest minute. */
export function clockText(instant: number, tz?: string): string {
  const rounded = Math.round(instant / 60000) * 60000;
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: knownZone(tz),
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).formatToParts(rounded);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "00";
  return `${part("hour")}:${part("minute")}`;
}

/** The sun's declination (radians) and the equation of time (minutes) at `instant`. */
function solar(instant: number): { declination: number; equationOfTime: number } {
  // Julian centuries since J2000.0.
  const t = (instant / 86400000 + 2440587.5 - 2451545) / 36525;
  const meanLongitude = (280.46646 + t * (36000.76983 + t * 0.0003032)) % 360;
  const meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const m = meanAnomaly * RAD;
  const centre =
    Math.sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
    Math.sin(2 * m) * (0.019993 - 0.000101 * t) +
    Math.sin(3 * m) * 0.000289;
  const node = (125.04 - 1934.136 * t) * RAD;
  const apparentLongitude = (meanLongitude + centre - 0.00569 - 0.00478 * Math.sin(node)) * RAD;
  const meanObliquity =
    23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const obliquity = (meanObliquity + 0.00256 * Math.cos(node)) * RAD;
  const declination = Math.asin(Math.sin(obliquity) * Math.sin(apparentLongitude));
  const y = Math.tan(obliquity / 2) ** 2;
  const l = meanLongitude * RAD;
  const e = eccentricity;
  const equationOfTime =
    (4 / RAD) *
    (y * Math.sin(2 * l) -
      2 * e * Math.sin(m) +
      4 * e * y * Math.sin(m) * Math.cos(2 * l) -
      0.5 * y * y * Math.sin(4 * l) -
      1.25 * e * e * Math.sin(2 * m));
  return { declination, equationOfTime };
}

/** cos of the hour angle at which the sun's centre crosses the horizon; beyond ±1 it does not. */
function horizonCosine(lat: number, declination: number): number {
  const phi = lat * RAD;
  return (
    (Math.sin(HORIZON_DEGREES * RAD) - Math.sin(phi) * Math.sin(declination)) /
    (Math.cos(phi) * Math.cos(declination))
  );
}

/**
 * The sun of the place's local date that its clock shows at `now`. Sunrise is the rising before
 * that day's solar noon and sunset the setting after it, which may fall after midnight: then its
 * clock time is early in the morning, as the weather site gives it.
 */
export function sunDay(place: Place, now: number): SunDay {
  const { year, month, day } = localDate(now, place.tz);
  const midnightUtc = Date.UTC(year, month - 1, day);
  // The sun crosses the meridian at 12:00 local mean time less the equation of time.
  const noonAt = (instant: number) =>
    midnightUtc + (720 - 4 * place.lon - solar(instant).equationOfTime) * 60000;
  const noon = noonAt(noonAt(midnightUtc + (720 - 4 * place.lon) * 60000));
  const atNoon = solar(noon);
  const cosine = horizonCosine(place.lat, atNoon.declination);
  if (cosine > 1) return { kind: "polar-night", noon: clockText(noon, place.tz) };
  if (cosine < -1) {
    return { kind: "polar-day", midnight: clockText(noon + 720 * 60000, place.tz) };
  }
  // Each event again with the sun where it stands at that event; twice settles it to seconds.
  const event = (sign: -1 | 1) => {
    let at = noon + sign * (Math.acos(cosine) / RAD) * 4 * 60000;
    for (let pass = 0; pass < 2; pass++) {
      const sun = solar(at);
      const c = Math.max(-1, Math.min(1, horizonCosine(place.lat, sun.declination)));
      const meridian = midnightUtc + (720 - 4 * place.lon - sun.equationOfTime) * 60000;
      at = meridian + sign * (Math.acos(c) / RAD) * 4 * 60000;
    }
    return at;
  };
  return { kind: "day", rise: clockText(event(-1), place.tz), set: clockText(event(1), place.tz) };
}

/** Minutes between two clock texts around the dial: "23:58" and "00:03" are 5 apart. */
export function clockDistance(a: string, b: string): number {
  const minutes = (text: string) => {
    const [h, m] = text.split(":").map(Number);
    return (h ?? 0) * 60 + (m ?? 0);
  };
  const d = Math.abs(minutes(a) - minutes(b)) % MINUTES_PER_DAY;
  return Math.min(d, MINUTES_PER_DAY - d);
}
