// The page's client of the weather service: the geo interface's city look-up and top-city list,
// and the city's weather page on the public web site, from which the location id, the weather
// summary and today's sunrise and sunset are scraped. Every request goes through the host's HTTP
// client. Nothing here throws or rejects: each operation answers with a Result, and the callers
// decide what the user sees.

import { gunzipSync } from "fflate";
import { weather } from "../build-settings";
import { httpGet, type HttpResponse } from "../host";

/**
 * The largest body the page will decode, before and after gunzip. A weather page is a few hundred
 * kilobytes and a look-up answer a few; anything far beyond that is not an answer worth reading,
 * and decoding it (or inflating a small gzip body to gigabytes) would stall the page.
 */
export const MAX_BODY_BYTES = 4 * 1024 * 1024;

/** Why an operation has no value. */
export type Failure =
  /** The service answered with a status outside 200-299. */
  | { kind: "status"; status: number }
  /** The top-city list needs a region, and the language names none; nothing was sent. */
  | { kind: "no-region"; language: string }
  /** No answer: the host refused the URL, or the transport failed. */
  | { kind: "unreachable"; error: unknown }
  /** An answer that cannot be read: damaged gzip, not JSON, too large, or not the kind expected. */
  | { kind: "unreadable"; error: unknown };

export type Result<T> = { ok: true; value: T } | { ok: false; failure: Failure };

const fail = <T>(failure: Failure): Result<T> => ({ ok: false, failure });

/** What fetchContent decoded: a page's text, or a parsed JSON value. */
export type Content = { kind: "text"; text: string } | { kind: "json"; value: unknown };

/** A location as the geo interface describes it; only these fields are read. */
export interface Location {
  id?: string;
  name?: string;
  adm1?: string;
  country?: string;
}

/** A look-up answer. `code` is "200" on success; the caller checks it. */
export interface LookupAnswer {
  code?: unknown;
  location?: unknown;
  topCityList?: unknown;
}

/**
 * What a weather page gave: each item is empty when the page lacks it. `rise` and `set` are absent
 * altogether when the page's sun data could not be read.
 */
export interface WeatherPage {
  hid: string;
  abstract: string;
  rise?: string;
  set?: string;
}

export const geoBase = () => `https://${weather.geoHost}`;
export const siteBase = () => `https://${weather.siteHost}`;

/** The part of `language` before the first "_". */
function primary(language: string): string {
  return language.split("_")[0] ?? "";
}

/** The geo interface's language: "zh_HK" is traditional Chinese, the rest go by their first part. */
export function geoLanguage(language: string): string {
  return language === "zh_HK" ? "zh-hant" : primary(language);
}

/** The top-city list's region: the second part of `language`, lower case; none when it has none. */
export function region(language: string): string | undefined {
  if (language === "zh_HK") return "cn";
  const part = language.split("_")[1];
  return part ? part.toLowerCase() : undefined;
}

/** The web site's language: its own pages for Chinese, the English ones for everything else. */
export function sitePrefix(language: string): string {
  return primary(language) === "zh" ? "" : "/en";
}

/** The text with each lone surrogate (half a typed character) as U+FFFD, which encodeURI takes. */
function wellFormed(text: string): string {
  let result = "";
  // Iterating by code point yields a lone surrogate as a one-unit string of its own.
  for (const char of text) {
    result += char.length === 1 && char >= "\uD800" && char <= "\uDFFF" ? "\uFFFD" : char;
  }
  return result;
}

/**
 * The search text as the service has always received it: encoded like a whole URI, so the URI's
 * own marks (& = + / ? # and the rest) pass unchanged and everything else is UTF-8 escapes.
 */
export function encodeSearchText(text: string): string {
  return encodeURI(wellFormed(text));
}

/** The URL of a look-up of `text` (the top-city list when empty), or null when none can be made. */
export function lookupUrl(text: string, language: string): string | null {
  const lang = encodeURIComponent(geoLanguage(language || "en_US"));
  const key = encodeURIComponent(weather.key);
  if (text !== "") {
    return `${geoBase()}/v2/city/lookup?location=${encodeSearchText(text)}&lang=${lang}&key=${key}`;
  }
  const range = region(language || "en_US");
  if (range === undefined) return null;
  return `${geoBase()}/v2/city/top?number=10&lang=${lang}&range=${encodeURIComponent(range)}&key=${key}`;
}

/** The URL of the weather page of location `id`, or of the site's start page when `id` is empty. */
export function weatherPageUrl(id: string, language: string): string {
  // A stored id is the service's, but it is still only text: it must not walk out of /weather/.
  const page = id === "" ? "" : `${encodeURIComponent(id)}.html`;
  return `${siteBase()}${sitePrefix(language)}/weather/${page}`;
}

/** The first header of that name, in any letter case; empty when there is none. */
function header(response: HttpResponse, name: string): string {
  const wanted = name.toLowerCase();
  const found = response.headers.find(([key]) => key.toLowerCase() === wanted);
  return found ? found[1] : "";
}

function tooLarge(bytes: number): RangeError {
  return new RangeError(`body of ${bytes} bytes is over the ${MAX_BODY_BYTES}-byte limit`);
}

/** The gzip body inflated, refusing one that says it would inflate past the limit. */
function gunzip(body: Uint8Array): Uint8Array {
  // The last four bytes of a gzip member hold its inflated size; fflate allocates that much at
  // once and never writes past it, so checking it bounds the memory used.
  if (body.length >= 18) {
    const size = new DataView(body.buffer, body.byteOffset + body.length - 4, 4).getUint32(0, true);
    if (size > MAX_BODY_BYTES) throw tooLarge(size);
  }
  return gunzipSync(body);
}

/** The body of an answer decoded as its headers say. Throws when it cannot be. */
export function decodeBody(response: HttpResponse): Content {
  const type = header(response, "Content-Type").toLowerCase();
  const encoding = header(response, "Content-Encoding").toLowerCase();
  // A gzip-encoded page is inflated too: the host hands over the bytes as they came, and the
  // encoding says nothing about whether the content is a page or JSON.
  const bytes = encoding.includes("gzip") ? gunzip(response.body) : response.body;
  const text = new TextDecoder("utf-8").decode(bytes);
  if (type.includes("text/html")) return { kind: "text", text };
  return { kind: "json", value: JSON.parse(text) as unknown };
}

/** One GET of `url` through the host, decoded. */
export async function fetchContent(url: string): Promise<Result<Content>> {
  let response: HttpResponse;
  try {
    response = await httpGet(url);
  } catch (error) {
    return fail({ kind: "unreachable", error });
  }
  if (response.status < 200 || response.status > 299) {
    return fail({ kind: "status", status: response.status });
  }
  if (response.body.length > MAX_BODY_BYTES) {
    return fail({ kind: "unreadable", error: tooLarge(response.body.length) });
  }
  try {
    return { ok: true, value: decodeBody(response) };
  } catch (error) {
    return fail({ kind: "unreadable", error });
  }
}

/**
 * Looks `text` up in the geo interface (by name or by location id), or lists the top cities of the
 * language's region when `text` is empty. An answer whose `code` is not "200" is still a value.
 */
export async function lookupCity(text: string, language: string): Promise<Result<LookupAnswer>> {
  const url = lookupUrl(text, language);
  if (url === null) return fail({ kind: "no-region", language });
  const content = await fetchContent(url);
  if (!content.ok) return content;
  const { value } = content;
  const answer = value.kind === "json" ? value.value : undefined;
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) {
    return fail({
      kind: "unreadable",
      error: new TypeError("the look-up answer is not an object"),
    });
  }
  return { ok: true, value: answer };
}

/** The weather page of location `id` (the start page when empty), scraped. */
export async function fetchWeatherPage(id: string, language: string): Promise<Result<WeatherPage>> {
  const content = await fetchContent(weatherPageUrl(id, language));
  if (!content.ok) return content;
  if (content.value.kind !== "text") {
    return fail({ kind: "unreadable", error: new TypeError("the weather page is not a page") });
  }
  return { ok: true, value: scrapeWeatherPage(content.value.text) };
}

const HID = /var\s+hid\s*=\s*"([^"]+)"/;
const ABSTRACT_OPEN = /<div\s+class="current-abstract"\s*>/;
const SUN_MOON_OPEN = /window\.sunMoon\s*=\s*\{/;

/**
 * The shortest text from the end of the first match of `open` up to the first `close` after it,
 * or null. Equal to a lazy regex `open([\s\S]*?)close`: when the first opening has no closing
 * after it, no later one can; searching it this way keeps a damaged page from costing quadratic
 * time. `keepFrom` moves the start back into the opening (to keep the brace of the sun data).
 */
function between(text: string, open: RegExp, close: string, keepFrom = 0): string | null {
  const match = open.exec(text);
  if (!match) return null;
  const start = match.index + match[0].length - keepFrom;
  const end = text.indexOf(close, match.index + match[0].length);
  return end < 0 ? null : text.slice(start, end);
}

/** The location id, the weather summary and the sun times out of a weather page's text. */
export function scrapeWeatherPage(text: string): WeatherPage {
  const hid = (HID.exec(text)?.[1] ?? "").trim();
  const abstract = (between(text, ABSTRACT_OPEN, "</div>") ?? "").trim();
  // From the opening brace up to a closing brace followed at once by ";", both braces kept.
  const sunMoon = between(text, SUN_MOON_OPEN, "};", 1);
  const sunData = sunMoon === null ? "{}" : `${sunMoon}}`;
  try {
    const parsed = JSON.parse(sunData) as unknown;
    const sun =
      typeof parsed === "object" && parsed !== null
        ? (parsed as Record<string, unknown>).sun
        : undefined;
    if (sun === undefined) return { rise: "", set: "", hid, abstract };
    if (typeof sun !== "object" || sun === null) {
      throw new TypeError(`sunMoon.sun is ${JSON.stringify(sun)}`);
    }
    const { rise, set } = sun as Record<string, unknown>;
    return { rise: asText(rise), set: asText(set), hid, abstract };
  } catch (err) {
    console.error("JSON 解析错误:", err);
    return { hid, abstract };
  }
}

/** A scraped value as text: a text as it stands, anything else (a number, null) as empty. */
function asText(value: unknown): string {
  return typeof value === "string" ? value : "";
}
