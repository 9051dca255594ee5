import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { AppDataStore, buildDefaultAppData } from "../scheduling/settings-store";
import en from "./en-US";
import { LOCALE_LOADERS, useLocale, type LocaleLoaders, type LocaleTable } from "./index";
import { LanguageMenu } from "./language-menu";
import ja from "./ja-JP";

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });

function storeWith(language: unknown) {
  const setItem = vi.fn();
  const text = JSON.stringify({ ...defaults, language });
  const store = new AppDataStore(defaults, { getItem: () => text, setItem });
  return { store, setItem };
}

function Probe({ store, loaders }: { store: AppDataStore; loaders?: LocaleLoaders }) {
  const { data } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const { locale } = useLocale(data.language, loaders);
  return (
    <>
      <LanguageMenu language={data.language} setData={store.setData} />
      <output>{locale?.main.language ?? ""}</output>
    </>
  );
}

/** Loaders that count their calls and pass on to the real tables. */
function countingLoaders() {
  const calls: string[] = [];
  const loaders = Object.fromEntries(
    Object.entries(LOCALE_LOADERS).map(([key, load]) => [
      key,
      () => {
        calls.push(key);
        return load();
      },
    ]),
  ) as unknown as LocaleLoaders;
  return { loaders, calls };
}

function deferred() {
  let resolve!: (table: LocaleTable) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<LocaleTable>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Runs `step` and lets the promise callbacks it releases, and the renders they cause, finish. */
async function settle(step: () => void) {
  await act(async () => {
    step();
    await Promise.resolve();
  });
}

const button = () => screen.getByRole("button");
const shownText = () => screen.getByRole("status").textContent;

async function choose(label: string) {
  const user = userEvent.setup();
  await user.hover(button());
  const items = await screen.findAllByRole("menuitemradio");
  // The five first languages in their old order, then the others, each under its own name.
  expect(items.map((item) => item.textContent)).toEqual([
    "简体中文",
    "繁体中文",
    "English",
    "Español",
    "日本語",
    "Deutsch",
    "Français",
    "Italiano",
    "Português (Brasil)",
    "Русский",
    "Українська",
    "Polski",
    "Nederlands",
    "Türkçe",
    "한국어",
  ]);
  await user.click(screen.getByRole("menuitemradio", { name: label }));
}

let log: MockInstance<typeof console.log>;
let errors: MockInstance<typeof console.error>;
beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("the stored language", () => {
  it.each([
    ["sv_SE", "", "Language", "en_US"],
    ["de_DE", "Deutsch", "Sprache", "de_DE"],
    ["es_MX", "Español", "Idioma", "es_ES"],
    ["zh_TW", "繁体中文", "多語言", "zh_HK"],
    ["", "English", "Language", "en_US"],
    [null, "English", "Language", "en_US"],
    ["ja_JP", "日本語", "言語", "ja_JP"],
    ["zh_HK", "繁体中文", "多語言", "zh_HK"],
  ])("%j: button %j, texts %j", async (stored, label, text, loaded) => {
    const { loaders, calls } = countingLoaders();
    render(<Probe store={storeWith(stored).store} loaders={loaders} />);
    // Drawn before any table has arrived, with no texts.
    expect(button().textContent).toBe(label);
    expect(shownText()).toBe("");
    await waitFor(() => expect(shownText()).toBe(text));
    expect(calls).toEqual([loaded]);
    expect(log).toHaveBeenCalledWith("loadLocale", expect.any(Function), stored);
  });
});

it("choosing a language stores its key and loads its table, label and texts", async () => {
  const { store } = storeWith("sv_SE");
  render(<Probe store={store} />);
  await waitFor(() => expect(shownText()).toBe("Language"));
  await choose("Español");
  expect(store.data.language).toBe("es_ES");
  await waitFor(() => expect(shownText()).toBe("Idioma"));
  expect(button().textContent).toBe("Español");
});

it("the button says whether the list is open, and the list checks the stored language", async () => {
  const { store } = storeWith("en_US");
  render(<Probe store={store} />);
  await waitFor(() => expect(shownText()).toBe("Language"));
  const checked = () =>
    screen
      .getAllByRole("menuitemradio")
      .filter((item) => item.getAttribute("aria-checked") === "true")
      .map((item) => item.textContent);
  expect(button().getAttribute("aria-expanded")).toBe("false");
  await choose("Español");
  await waitFor(() => expect(shownText()).toBe("Idioma"));
  expect(button().getAttribute("aria-expanded")).toBe("false");
  await userEvent.setup().hover(button());
  await waitFor(() => expect(button().getAttribute("aria-expanded")).toBe("true"));
  expect(checked()).toEqual(["Español"]);
});

it("choosing the stored language loads nothing and stores nothing", async () => {
  const { store, setItem } = storeWith("es_ES");
  const { loaders, calls } = countingLoaders();
  render(<Probe store={store} loaders={loaders} />);
  await waitFor(() => expect(shownText()).toBe("Idioma"));
  await choose("Español");
  expect(calls).toEqual(["es_ES"]);
  expect(setItem).not.toHaveBeenCalled();
  expect(log).toHaveBeenCalledTimes(1);
});

describe("loads in flight", () => {
  function pendingLoaders() {
    const pending = { en_US: deferred(), ja_JP: deferred(), es_ES: deferred() };
    const loaders = {
      ...LOCALE_LOADERS,
      en_US: () => pending.en_US.promise,
      ja_JP: () => pending.ja_JP.promise,
      es_ES: () => pending.es_ES.promise,
    };
    return { pending, loaders };
  }

  it("the stored language's table is current, whichever load finishes last", async () => {
    const { store } = storeWith("en_US");
    const { pending, loaders } = pendingLoaders();
    render(<Probe store={store} loaders={loaders} />);
    act(() => store.setData({ language: "ja_JP" }));
    await settle(() => pending.ja_JP.resolve(ja));
    expect(shownText()).toBe("言語");
    // The English load was started first and finishes last; it must not undo the choice.
    await settle(() => pending.en_US.resolve(en));
    expect(shownText()).toBe("言語");
    expect(button().textContent).toBe("日本語");
  });

  it("a load finishing before the next one is shown until that one arrives", async () => {
    const { store } = storeWith("en_US");
    const { pending, loaders } = pendingLoaders();
    render(<Probe store={store} loaders={loaders} />);
    await settle(() => pending.en_US.resolve(en));
    act(() => store.setData({ language: "ja_JP" }));
    expect(shownText()).toBe("Language");
    await settle(() => pending.ja_JP.resolve(ja));
    expect(shownText()).toBe("言語");
  });

  it("a failed load keeps the previous table and says which language failed", async () => {
    const { store } = storeWith("en_US");
    const { pending, loaders } = pendingLoaders();
    render(<Probe store={store} loaders={loaders} />);
    await settle(() => pending.en_US.resolve(en));
    act(() => store.setData({ language: "es_ES" }));
    const failure = new Error("chunk missing");
    await settle(() => pending.es_ES.reject(failure));
    expect(shownText()).toBe("Language");
    expect(button().textContent).toBe("Español");
    expect(errors).toHaveBeenCalledWith("Failed to load locale for es_ES:", failure);
    // Choosing again tries again.
    act(() => store.setData({ language: "ja_JP" }));
    await settle(() => pending.ja_JP.resolve(ja));
    expect(shownText()).toBe("言語");
  });

  it("a loader that throws at once is a failed load, not a crash", async () => {
    const failure = new Error("no such chunk");
    const loaders = {
      ...LOCALE_LOADERS,
      en_US: () => {
        throw failure;
      },
    };
    render(<Probe store={storeWith("en_US").store} loaders={loaders} />);
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith("Failed to load locale for en_US:", failure),
    );
    expect(shownText()).toBe("");
    expect(button().textContent).toBe("English");
  });
});
