import { describe, expect, it } from "vitest";
import { clockDistance, readPlace, sunDay, type Place } from "./sun-position";

const BEIJING: Place = { lat: 39.90499, lon: 116.40529, tz: "Asia/Shanghai" };
const BERLIN: Place = { lat: 52.52437, lon: 13.41053, tz: "Europe/Berlin" };
const SYDNEY: Place = { lat: -33.86785, lon: 151.20732, tz: "Australia/Sydney" };
const REYKJAVIK: Place = { lat: 64.13548, lon: -21.89541, tz: "Atlantic/Reykjavik" };
const QUITO: Place = { lat: -0.22985, lon: -78.52495, tz: "America/Guayaquil" };
const TROMSO: Place = { lat: 69.6489, lon: 18.95508, tz: "Europe/Oslo" };

/** Noon of that date in the place's zone, roughly: the local day the times are asked for. */
const middayOf = (date: string, place: Place) =>
  Date.parse(`${date}T12:00:00Z`) - (place.lon / 15) * 3600000;

describe("sunDay", () => {
  // Published tables, each time as the table gives it, in the city's clock on that date. A year
  // apart, a rise or set moves by less than a minute.
  const published: [string, Place, string, string, string][] = [
    ["Beijing, winter", BEIJING, "2026-01-01", "07:37", "17:00"],
    ["Beijing, summer", BEIJING, "2026-07-01", "04:49", "19:47"],
    ["Berlin, winter solstice", BERLIN, "2024-12-21", "08:15", "15:55"],
    ["Berlin, March", BERLIN, "2026-03-01", "06:55", "17:45"],
    ["Berlin, in summer time", BERLIN, "2026-06-01", "04:51", "21:20"],
    ["Sydney, in summer time", SYDNEY, "2026-01-01", "05:48", "20:10"],
    ["Sydney, winter", SYDNEY, "2026-07-01", "07:02", "16:57"],
    ["Reykjavik, winter solstice", REYKJAVIK, "2020-12-21", "11:22", "15:31"],
    ["Reykjavik, sunset after midnight", REYKJAVIK, "2026-06-21", "02:55", "00:04"],
    ["Quito, December", QUITO, "2018-12-21", "06:08", "18:16"],
    ["Quito, June", QUITO, "2018-06-21", "06:13", "18:19"],
  ];
  it.each(published)(
    "%s is within 2 minutes of the published table",
    (_, place, date, rise, set) => {
      const sun = sunDay(place, middayOf(date, place));
      expect(sun.kind).toBe("day");
      if (sun.kind !== "day") return;
      expect(clockDistance(sun.rise, rise)).toBeLessThanOrEqual(2);
      expect(clockDistance(sun.set, set)).toBeLessThanOrEqual(2);
    },
  );

  it("tells the polar night and the midnight sun, with the sun's highest and lowest time", () => {
    const winter = sunDay(TROMSO, middayOf("2026-12-21", TROMSO));
    expect(winter.kind).toBe("polar-night");
    if (winter.kind === "polar-night") expect(clockDistance(winter.noon, "11:44")).toBeLessThan(5);
    const summer = sunDay(TROMSO, middayOf("2026-06-21", TROMSO));
    expect(summer.kind).toBe("polar-day");
    if (summer.kind === "polar-day")
      expect(clockDistance(summer.midnight, "00:44")).toBeLessThan(5);
  });

  it("takes the date of the city's clock, not the machine's", () => {
    // 23:30 in Berlin on 20 March is already 21 March in Sydney; Sydney's day is the 21st's.
    const late = Date.parse("2026-03-20T22:30:00Z");
    const fromBerlin = sunDay(SYDNEY, late);
    const ofThe21st = sunDay(SYDNEY, middayOf("2026-03-21", SYDNEY));
    expect(fromBerlin).toEqual(ofThe21st);
  });
});

describe("readPlace", () => {
  it.each([
    [
      "39.90499",
      "116.40529",
      "Asia/Shanghai",
      { lat: 39.90499, lon: 116.40529, tz: "Asia/Shanghai" },
    ],
    ["-33.9", "151.2", undefined, { lat: -33.9, lon: 151.2, tz: undefined }],
    ["", "116.4", "Asia/Shanghai", null],
    ["91", "0", "UTC", null],
    ["10", "181", "UTC", null],
    ["north", "0", "UTC", null],
    [39.9, 116.4, "Asia/Shanghai", null],
    [undefined, undefined, undefined, null],
  ])("%j, %j, %j", (lat, lon, tz, place) => {
    expect(readPlace(lat, lon, tz)).toEqual(place);
  });

  it("gives the machine's clock for a zone Intl does not know", () => {
    const place = readPlace("52.5", "13.4", "Mars/Olympus");
    expect(place).not.toBeNull();
    expect(() => sunDay(place!, Date.now())).not.toThrow();
  });
});
