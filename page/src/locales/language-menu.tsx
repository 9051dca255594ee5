import Button from "antd/es/button";
import Dropdown from "antd/es/dropdown";
import type { MenuProps } from "antd/es/menu";
import type { AppData } from "../scheduling/settings-store";
import { LANGUAGES, languageLabel } from "./languages";

const items: NonNullable<MenuProps["items"]> = LANGUAGES.map(({ key, label }) => ({ key, label }));

export interface LanguageMenuProps {
  /** The stored language key, as `AppData` holds it. */
  language: string;
  setData: (update: Partial<AppData>) => void;
}

/**
 * The language row's control: a button naming the stored language that opens the list of
 * languages on hover. A key the list does not know leaves the button blank until the user picks
 * one; the texts meanwhile come from the English table.
 */
export function LanguageMenu({ language, setData }: LanguageMenuProps) {
  const onClick: MenuProps["onClick"] = ({ key }) => {
    // Storing the same key again would only rewrite the record; nothing would reload anyway.
    if (key !== language) setData({ language: key });
  };
  return (
    <Dropdown menu={{ items, onClick }} placement="bottom" arrow>
      <Button color="default" variant="filled">
        {languageLabel(language)}
      </Button>
    </Dropdown>
  );
}
