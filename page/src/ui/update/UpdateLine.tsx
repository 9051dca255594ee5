import Typography from "antd/es/typography";
import type { LocaleTable } from "../../locales/types";
import type { AppData } from "../../scheduling/settings-store";

export interface UpdateLineProps {
  locale: LocaleTable | undefined;
  /** The running program's version. */
  version: string;
  data: AppData;
  setData: (update: Partial<AppData>) => void;
}

// The line under the about panel that tells whether a newer release exists. Until the release
// check is in place it reports the state it would reach with no newer release known.
export function UpdateLine({ locale }: UpdateLineProps) {
  return (
    <Typography.Text type="secondary" className="update-line">
      {locale?.upModal.textA[2] ?? ""}
    </Typography.Text>
  );
}
