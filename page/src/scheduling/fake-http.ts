// For unit tests: plays the host's HTTP client on a fake bridge. Each GET goes to `serve`, whose
// answer comes back through http:fetch, http:fetch_send and http:fetch_read_body the way the
// host sends it. `serve` may throw a HostFailure to make the request fail as a refusal would.

import type { FakeBridge } from "../host/fake-bridge";

export interface FakeAnswer {
  status?: number;
  headers?: [string, string][];
  body?: Uint8Array | string;
}

export type Serve = (url: string) => FakeAnswer | Promise<FakeAnswer>;

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Answers the page's GETs through `serve`; returns the list of URLs asked for, in order. */
export function serveHttp(fake: FakeBridge, serve: Serve): string[] {
  const urls: string[] = [];
  const pending = new Map<number, { url: string }>();
  const bodies = new Map<number, Uint8Array>();
  let next = 1;
  fake.respond("http:fetch", (args) => {
    const url = String(args?.url);
    urls.push(url);
    const rid = next++;
    pending.set(rid, { url });
    return rid;
  });
  fake.respond("http:fetch_send", async (args) => {
    const request = pending.get(Number(args?.rid));
    if (!request) throw new Error("fetch_send of an unknown request");
    const answer = await serve(request.url);
    const rid = next++;
    const body = answer.body ?? "";
    bodies.set(rid, typeof body === "string" ? new TextEncoder().encode(body) : body);
    return { status: answer.status ?? 200, headers: answer.headers ?? [], rid };
  });
  fake.respond("http:fetch_read_body", (args) => {
    const body = bodies.get(Number(args?.rid));
    if (!body) throw new Error("fetch_read_body of an unknown body");
    return { base64: toBase64(body) };
  });
  return urls;
}
