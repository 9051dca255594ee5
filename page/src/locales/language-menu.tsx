import Button from "antd/es/button";
import Dropdown from "antd/es/dropdown";
import type { MenuProps } from "antd/es/menu";
import { useRef, useState, type MouseEvent } from "react";
import type { AppData } from "../scheduling/settings-store";
import { LANGUAGES, languageLabel, languageTag, tableFor } from "./languages";

/**
 * The languages as a list of choices of which one is taken: the stored one is marked checked.
 * Each language's name is written in that language, and is read out so.
 */
function menuItems(language: string): NonNullable<MenuProps["items"]> {
  const current = tableFor(language) !== undefined ? language : undefined;
  return LANGUAGES.map(({ key, label, tag }) => ({
    key,
    role: "menuitemradio",
    "aria-checked": key === current,
    label: <span lang={tag}>{label}</span>,
  }));
}

export interface LanguageMenuProps {
  /** The stored language key, as `AppData` holds it. */
  language: string;
  setData: (update: Partial<AppData>) => void;
}

/**
 * The language row's control: a button naming the stored language that opens the list of
 * languages on hover. A key the list does not know leaves the button blank until the user picks
 * one; the texts meanwhile come from the English table.
 *
 * From the keyboard, Enter or Space on the button opens the list with the focus in it (arrows
 * move, Enter picks) and Escape closes it; either way the focus comes back to the button.
 */
export function LanguageMenu({ language, setData }: LanguageMenuProps) {
  const [open, setOpen] = useState(false);
  // Only a list opened from the keyboard takes the focus: one opened by hovering must leave it
  // where it is, or it would be lost when the pointer moves on and the list closes.
  const [fromKeyboard, setFromKeyboard] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  // A pick made with Enter gives the focus back to the button while the key is still down, and
  // the same key press would then click the button and open the list again. Until that key
  // comes up, a keyboard click on the button is the pick's own and opens nothing.
  const pickingKey = useRef<string | null>(null);

  const onClick: MenuProps["onClick"] = ({ key, domEvent }) => {
    // Storing the same key again would only rewrite the record; nothing would reload anyway.
    if (key !== language) setData({ language: key });
    if ("key" in domEvent) {
      const pressed = domEvent.key;
      pickingKey.current = pressed;
      const release = (event: KeyboardEvent) => {
        if (event.key !== pressed) return;
        pickingKey.current = null;
        window.removeEventListener("keyup", release, true);
      };
      window.addEventListener("keyup", release, true);
    }
    // A pick closes the list and gives the focus back to the button, whatever the toolkit's own
    // closing makes of the re-render the new language brings.
    onOpenChange(false);
  };
  function onOpenChange(next: boolean) {
    setOpen(next);
    if (next) return;
    setFromKeyboard(false);
    // A pick made in the list leaves the focus on an entry that is about to disappear.
    if (document.activeElement?.closest(".ant-dropdown")) button.current?.focus();
  }
  const openFromButton = (event: MouseEvent<HTMLButtonElement>) => {
    // A click the keyboard made (Enter, Space) has no pointer position and counts no clicks.
    if (event.detail === 0) {
      if (pickingKey.current !== null) return;
      setFromKeyboard(true);
    }
    setOpen(true);
  };

  return (
    <Dropdown
      menu={{ items: menuItems(language), onClick }}
      placement="bottom"
      arrow
      open={open}
      onOpenChange={onOpenChange}
      autoFocus={fromKeyboard}
    >
      <Button
        ref={button}
        color="default"
        variant="filled"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={openFromButton}
      >
        <span lang={languageTag(language)}>{languageLabel(language)}</span>
      </Button>
    </Dropdown>
  );
}
