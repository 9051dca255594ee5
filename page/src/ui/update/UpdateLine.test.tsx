import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import enUS from "../../locales/en-US";
import type { AppData } from "../../scheduling/settings-store";
import type { UpdateInfo } from "./update-checker";
import { UpdateDialog, giteeLatestRelease } from "./UpdateDialog";
import { UpdateLine } from "./UpdateLine";

const update: UpdateInfo = {
  latestVersion: "1.6.0",
  releaseNotes:
    "- faster start\n- [details](https://example.org/notes) and [bad](javascript:alert(1))\n\n<b>raw</b>",
  releaseUrl: "https://github.example/dusklight/Dusklight/releases/tag/v1.6.0",
};

// A check the test ends by hand.
function pendingChecks() {
  const pending: ((info: UpdateInfo | undefined) => void)[] = [];
  const check = vi.fn(
    () => new Promise<UpdateInfo | undefined>((resolve) => pending.push(resolve)),
  );
  const finish = async (info: UpdateInfo | undefined) => {
    await act(async () => {
      pending.shift()?.(info);
      await Promise.resolve();
    });
  };
  return { check, finish };
}

function renderLine(Skipversion = "") {
  const checks = pendingChecks();
  const setData = vi.fn<(update: Partial<AppData>) => void>();
  const data = { Skipversion } as AppData;
  const view = render(
    <UpdateLine locale={enUS} version="1.5.1" data={data} setData={setData} check={checks.check} />,
  );
  return { ...checks, setData, view };
}

const button = () => document.querySelector<HTMLElement>(".update-line > button")!;
const dialog = () => screen.queryByRole("dialog");

describe("UpdateLine", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.respond("opener:open_url", () => null);
  });
  afterEach(() => bridge.uninstall());

  it("checks on building and shows the three states", async () => {
    const { check, finish } = renderLine();
    expect(check).toHaveBeenCalledWith("1.5.1");
    expect(screen.getByText("Checking for updates...")).toBeTruthy();
    expect(button().textContent).toContain("Updating...");
    expect(button().className).toContain("ant-btn-loading");

    await finish(undefined);
    expect(screen.getByText("Up to date").className).toContain("ant-typography-secondary");
    expect(button().textContent).toBe("Check for updates");
    expect(button().className).toContain("ant-btn-color-primary");

    // Nothing known: a click checks again.
    await userEvent.click(button());
    expect(check).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Checking for updates...")).toBeTruthy();
    await finish(update);
    expect(screen.getByText("New version available")).toBeTruthy();
    expect(button().textContent).toBe("View update");
    expect(button().className).toContain("ant-btn-color-yellow");
    expect(dialog()).toBeTruthy();
  });

  it("ignores clicks while checking", async () => {
    const { check } = renderLine();
    await userEvent.click(button());
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("opens the dialog by itself for a new version, with heading, notes and buttons", async () => {
    const { finish } = renderLine();
    await finish(update);
    const modal = dialog()!;
    expect(within(modal).getByText("New version available:1.6.0")).toBeTruthy();
    expect(within(modal).getByRole("heading", { level: 4 }).textContent).toBe("Update Log :");
    expect(within(modal).getByText("faster start").tagName).toBe("LI");
    // Raw HTML is shown as text; a javascript: link loses its target.
    expect(modal.textContent).toContain("<b>raw</b>");
    expect(modal.querySelector("b")).toBeNull();
    const links = [...modal.querySelectorAll(".release-notes a")];
    expect(
      links.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target")]),
    ).toEqual([
      ["details", "https://example.org/notes", "_blank"],
      ["bad", null, "_blank"],
    ]);
    const footer = [...modal.querySelectorAll(".ant-modal-footer button")].map(
      (b) => b.textContent,
    );
    expect(footer).toEqual(["Skip this update", "Update (Gitee)", "Update (GitHub)"]);
  });

  it.each([
    ["Update (Gitee)", giteeLatestRelease],
    ["Update (GitHub)", update.releaseUrl],
  ])("%s opens its release page through the host and closes", async (label, url) => {
    const { finish, setData } = renderLine();
    await finish(update);
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(bridge.calls.filter((c) => c.cmd === "opener:open_url").map((c) => c.args)).toEqual([
      { url },
    ]);
    expect(setData).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { hidden: true }).closest(".ant-modal-wrap")).toHaveProperty(
      "style.display",
      "none",
    );
  });

  it("skip stores the version; the close control stores nothing; a mask click does not close", async () => {
    const { finish, setData, view } = renderLine();
    await finish(update);
    const mask = view.baseElement.querySelector(".ant-modal-wrap")!;
    await userEvent.click(mask);
    expect(dialog()).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(setData).not.toHaveBeenCalled();
    await userEvent.click(button());
    await userEvent.click(screen.getByRole("button", { name: "Skip this update" }));
    expect(setData).toHaveBeenCalledWith({ Skipversion: "1.6.0" });
  });

  it("a skipped version opens no dialog by itself, but the button still offers it", async () => {
    const { finish } = renderLine("1.6.0");
    await finish(update);
    expect(screen.getByText("New version available")).toBeTruthy();
    expect(button().className).toContain("ant-btn-color-yellow");
    expect(dialog()).toBeNull();
    await userEvent.click(button());
    expect(dialog()).toBeTruthy();
  });

  it("a check that ends after the line is gone changes nothing", async () => {
    const { finish, view } = renderLine();
    view.unmount();
    await finish(update);
    expect(dialog()).toBeNull();
  });
});

describe("links in the release notes", () => {
  it.each([
    ["https://example.org/a", "https://example.org/a"],
    ["http://example.org/a", "http://example.org/a"],
    ["mailto:team@example.org", "mailto:team@example.org"],
    ["irc://irc.example.org/dusklight", "irc://irc.example.org/dusklight"],
    ["ircs://irc.example.org/dusklight", "ircs://irc.example.org/dusklight"],
    ["xmpp:team@example.org", "xmpp:team@example.org"],
    // Without a scheme a link points into the release's own page, not into the settings page.
    [
      "../compare/v1.5.1...v1.6.0",
      "https://github.example/dusklight/Dusklight/releases/compare/v1.5.1...v1.6.0",
    ],
    ["#fixes", "https://github.example/dusklight/Dusklight/releases/tag/v1.6.0#fixes"],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["vbscript:msgbox", null],
  ])("[x](%s) links to %s", (href, expected) => {
    render(
      <UpdateDialog
        open
        info={{ ...update, releaseNotes: `[x](${href})` }}
        locale={enUS}
        onSkip={() => {}}
        onClose={() => {}}
      />,
    );
    const link = screen.getByRole("dialog").querySelector(".release-notes a")!;
    expect(link.getAttribute("href")).toBe(expected);
    expect(link.getAttribute("target")).toBe("_blank");
  });
});
