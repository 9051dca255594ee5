// The line under the about panel that tells whether a newer release exists. It checks each time
// it is built, which is each time the page becomes visible, and opens the release-notes dialog
// by itself for a new version the user has not chosen to skip.
import Button from "antd/es/button";
import Flex from "antd/es/flex";
import Typography from "antd/es/typography";
import { useCallback, useEffect, useRef, useState } from "react";
import type { LocaleTable } from "../../locales/types";
import type { AppData } from "../../scheduling/settings-store";
import { useAnnounce } from "../announcer";
import { UpdateDialog } from "./UpdateDialog";
import { checkForUpdate, type UpdateChecker, type UpdateInfo } from "./update-checker";

export interface UpdateLineProps {
  locale: LocaleTable | undefined;
  /** The running program's version. */
  version: string;
  data: AppData;
  setData: (update: Partial<AppData>) => void;
  /** The release check; tests hand in a stand-in. */
  check?: UpdateChecker;
  /** Changes when the button must be built anew to be read in a new language. */
  namesKey?: number;
}

export function UpdateLine({
  locale,
  version,
  data,
  setData,
  check = checkForUpdate,
  namesKey = 0,
}: UpdateLineProps) {
  // Checking from the first frame: the line is built only to check, and should not flash
  // "up to date" before the check has begun.
  const [checking, setChecking] = useState(true);
  const [info, setInfo] = useState<UpdateInfo | undefined>(undefined);
  const [dialogOpen, setDialogOpen] = useState(false);

  // The skipped version as stored when the check ends, not when it began.
  const skipped = useRef(data.Skipversion);
  useEffect(() => {
    skipped.current = data.Skipversion;
  }, [data.Skipversion]);
  // A check that ends after the line is gone changes nothing.
  const alive = useRef(true);

  const finish = useCallback((result: UpdateInfo | undefined) => {
    if (!alive.current) return;
    setInfo(result);
    if (result && result.latestVersion !== skipped.current) setDialogOpen(true);
    setChecking(false);
  }, []);

  // The check made on building; the line starts out checking.
  useEffect(() => {
    alive.current = true;
    void check(version).then(finish);
    return () => {
      alive.current = false;
    };
  }, [check, version, finish]);

  // The line's status is said when it comes of a check the user asked for, and whenever a newer
  // version is found; a check made on building that finds none passes in silence, as the window
  // is shown often.
  const announce = useAnnounce();
  const asked = useRef(false);
  const texts = locale?.upModal;
  const said = useRef<string | undefined>(undefined);
  const state = checking ? 0 : info ? 1 : 2;
  useEffect(() => {
    if (checking) return;
    const status = texts?.textA[state];
    if (status === said.current) return;
    said.current = status;
    if (asked.current || info) announce(status ?? "");
    asked.current = false;
  }, [checking, info, state, texts, announce]);

  const checkAgain = () => {
    asked.current = true;
    said.current = texts?.textA[0];
    announce(said.current ?? "");
    setChecking(true);
    void check(version).then(finish);
  };

  return (
    <Flex justify="center" align="center" gap={8} className="update-line">
      {state === 2 ? (
        <Typography.Text type="secondary">{texts?.textA[2] ?? ""}</Typography.Text>
      ) : (
        <Typography.Text>{texts?.textA[state] ?? ""}</Typography.Text>
      )}
      <Button
        key={namesKey}
        variant="link"
        color={info ? "yellow" : "primary"}
        className={info ? "update-available" : ""}
        loading={checking}
        onClick={() => {
          if (checking) return;
          if (info) setDialogOpen(true);
          else checkAgain();
        }}
      >
        {texts?.textB[state] ?? ""}
      </Button>
      {info && (
        <UpdateDialog
          open={dialogOpen}
          info={info}
          locale={locale}
          onSkip={(skip) => setData({ Skipversion: skip })}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </Flex>
  );
}
