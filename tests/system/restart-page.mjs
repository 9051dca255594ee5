// Starting the page again inside a running program, for tests and benches that need a given
// settings record at page start without starting the whole program anew.

import { waitFor } from "./harness.mjs";

/**
 * Starts the page again on `record` (the whole stored record), as the next start of the program
 * would. The page being replaced runs on until the new one has loaded, and a late write of its own
 * (an answer arriving meanwhile) would put its record back over `record`: its writes of "Data"
 * are dropped first. A mark on the old page tells the new one from it.
 */
export async function restartPage(app, record) {
  await app.call((text) => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key !== "Data") setItem.call(this, key, value);
    };
    setItem.call(localStorage, "Data", text);
    window.__replacedPage = true;
    location.reload();
  }, JSON.stringify(record));
  await waitFor(
    "the page to start again",
    () =>
      app
        .call(
          () =>
            window.__replacedPage === undefined &&
            document.readyState === "complete" &&
            typeof window.__DUSKLIGHT_STARTED__ === "number",
        )
        .catch(() => false),
    15_000,
  );
}
