// The release-notes dialog: the new version in its heading, the notes as Markdown, and the
// choices to skip this version or to open its release page on Gitee or GitHub.
import Button from "antd/es/button";
import Modal from "antd/es/modal";
import { useMemo, type ComponentProps } from "react";
import Markdown from "react-markdown";
import { giteePage } from "../../build-settings";
import { openUrl } from "../../host";
import type { LocaleTable } from "../../locales/types";
import type { UpdateInfo } from "./update-checker";

export interface UpdateDialogProps {
  open: boolean;
  info: UpdateInfo;
  locale: LocaleTable | undefined;
  /** Stores the version as skipped. */
  onSkip: (version: string) => void;
  onClose: () => void;
}

/** The latest release on Gitee; the service redirects it to the release page. */
export const giteeLatestRelease = `${giteePage}/releases/latest`;

function open(url: string): void {
  openUrl(url).catch((err: unknown) => console.error("could not open", url, err));
}

// react-markdown keeps a link's target only for no scheme or http(s), irc(s), mailto and xmpp, and
// shows raw HTML as text. Links are written out to open in a new window, which the shell hands to
// the default browser; a relative one points into the release's own page.
function NotesLink(releaseUrl: string) {
  return function Link({ href, children }: ComponentProps<"a">) {
    let target: string | undefined;
    if (href) {
      try {
        target = new URL(href, releaseUrl).href;
      } catch {
        target = undefined;
      }
    }
    return (
      <a href={target} target="_blank" rel="noreferrer">
        {children}
      </a>
    );
  };
}

export function UpdateDialog({ open: isOpen, info, locale, onSkip, onClose }: UpdateDialogProps) {
  const texts = locale?.upModal;
  const notes = `#### ${texts?.upData ?? ""} :\n ${info.releaseNotes}`;
  const components = useMemo(() => ({ a: NotesLink(info.releaseUrl) }), [info.releaseUrl]);
  return (
    <Modal
      open={isOpen}
      centered
      title={`${texts?.title ?? ""}${info.latestVersion}`}
      mask={{ closable: false }}
      // Escape and the close button dismiss it like "later"; the button is named in the page's
      // language rather than the toolkit's English.
      closable={{ "aria-label": locale?.a11y.close }}
      onCancel={onClose}
      // The page is otherwise unselectable; release notes are worth copying from.
      rootClassName="update-dialog"
      styles={{ container: { userSelect: "text", WebkitUserSelect: "text" } }}
      footer={[
        <Button
          key="skip"
          onClick={() => {
            onSkip(info.latestVersion);
            onClose();
          }}
        >
          {texts?.noText}
        </Button>,
        <Button
          key="gitee"
          type="primary"
          onClick={() => {
            open(giteeLatestRelease);
            onClose();
          }}
        >
          {`${texts?.okText ?? ""} (Gitee)`}
        </Button>,
        <Button
          key="github"
          type="primary"
          onClick={() => {
            open(info.releaseUrl);
            onClose();
          }}
        >
          {`${texts?.okText ?? ""} (GitHub)`}
        </Button>,
      ]}
    >
      <div className="release-notes">
        <Markdown components={components}>{notes}</Markdown>
      </div>
    </Modal>
  );
}
