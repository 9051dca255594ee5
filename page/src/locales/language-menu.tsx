import Button from "antd/es/button";
import Dropdown from "antd/es/dropdown";
import type { MenuProps } from "antd/es/menu";
import { useRef, useState, type MouseEvent } from "react";
import type { AppData } from "../scheduling/settings-store";
import { LANGUAGES, languageLabel, languageTag } from "./languages";

// Each language's name is written in that language, and is read out so.
const items: NonNullable<MenuProps["items"]> = LANGUAGES.map(({ key, label, tag }) => ({
  key,
  label: <span lang={tag}>{label}</span>,
}));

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

  const onClick: MenuProps["onClick"] = ({ key }) => {
    // Storing the same key again would only rewrite the record; nothing would reload anyway.
    if (key !== language) setData({ language: key });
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
    if (event.detail === 0) setFromKeyboard(true);
    setOpen(true);
  };

  return (
    <Dropdown
      menu={{ items, onClick }}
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
