// Listening on loopback for the fake services: one HTTPS server on 127.0.0.1 (waiting a while
// for the port when an earlier run still holds it) and, where the machine has it, one on ::1 at
// the same port, since the host's HTTP client and the webview may try a "localhost" name there
// first.

import { once } from "node:events";
import { createServer } from "node:https";

async function listen(server, address, port) {
  server.listen(port, address);
  await once(server, "listening");
  return server.address().port;
}

/**
 * Starts the servers; resolves with the port and a `close()` that ends them and their
 * connections. `waitMs` is how long a port in use is tried again.
 */
export async function listenOnLoopback(
  tls,
  onRequest,
  { port, address = "127.0.0.1", waitMs = 0 },
) {
  const deadline = Date.now() + waitMs;
  const servers = [];
  let bound;
  for (;;) {
    const server = createServer(tls, onRequest);
    try {
      bound = await listen(server, address, port);
      servers.push(server);
      break;
    } catch (error) {
      server.close();
      if (error.code !== "EADDRINUSE" || Date.now() > deadline) throw error;
      await new Promise((done) => setTimeout(done, 250));
    }
  }
  if (address === "127.0.0.1") {
    const v6 = createServer(tls, onRequest);
    try {
      await listen(v6, "::1", bound);
      servers.push(v6);
    } catch {
      v6.close();
    }
  }
  return {
    port: bound,
    close: () =>
      Promise.all(
        servers.map(
          (server) =>
            new Promise((done) => {
              server.close(() => done());
              server.closeAllConnections();
            }),
        ),
      ),
  };
}
