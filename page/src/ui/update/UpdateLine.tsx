import Typography from "antd/es/typography";
import type { LocaleTable } from "../../locales/types";

// The line under the about panel that tells whether a newer release exists. Until the release
// check is in place it reports the state it would reach with no newer release known.
export function UpdateLine({ locale }: { locale: LocaleTable | undefined }) {
  return (
    <Typography.Text type="secondary" className="update-line">
      {locale?.upModal.textA[2] ?? ""}
    </Typography.Text>
  );
}
