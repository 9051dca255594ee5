import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { giteePage, githubPage } from "../../build-settings";
import enUS from "../../locales/en-US";
import { AboutPanel } from "./AboutPanel";

const dividerTexts = (container: HTMLElement) =>
  [...container.querySelectorAll(".ant-divider-horizontal")].map((d) => d.textContent);

describe("AboutPanel", () => {
  it("shows the weather under its own divider, before the version", () => {
    const { container } = render(
      <AboutPanel locale={enUS} version="1.5.1" Weather="Cloudy, 12°C, light wind" />,
    );
    expect(dividerTexts(container)).toEqual([" Weather", " v1.5.1 "]);
    expect(screen.getByText("Cloudy, 12°C, light wind")).toBeTruthy();
  });

  it("leaves out both weather rows while there is no weather text", () => {
    const { container } = render(<AboutPanel locale={enUS} version="1.5.1" Weather="" />);
    expect(dividerTexts(container)).toEqual([" v1.5.1 "]);
    expect(container.querySelectorAll(".ant-typography-ellipsis")).toHaveLength(0);
  });

  it("links both project pages in a new window, the credit line only in the tooltip", async () => {
    const { container } = render(<AboutPanel locale={enUS} version="1.5.1" Weather="" />);
    const links = [...container.querySelectorAll("a")].map((a) => [
      a.textContent,
      a.getAttribute("href"),
      a.getAttribute("target"),
    ]);
    expect(links).toEqual([
      [" GitHub", githubPage, "_blank"],
      [" Gitee", giteePage, "_blank"],
    ]);
    expect(container.textContent).toContain(enUS.doc[3]);
    expect(container.textContent).not.toContain(enUS.doc[2]);
    await userEvent.hover(screen.getByRole("button", { name: enUS.doc[2] }));
    expect((await screen.findByRole("tooltip")).textContent).toBe(enUS.doc[2]);
  });

  it("keeps its layout without a language table", () => {
    const { container } = render(<AboutPanel locale={undefined} version="0.1.1" Weather="Sunny" />);
    expect(dividerTexts(container)).toEqual([" ", " v0.1.1 "]);
    expect(container.querySelectorAll("a")).toHaveLength(2);
  });
});
