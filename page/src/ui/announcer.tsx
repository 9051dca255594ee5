// What the window says to a screen reader without moving the focus: errors, and what busy
// controls are doing and what came of it. The host says it through the window where it can (a
// screen reader may not follow a web view's live regions at all); where it leaves the words to
// the page, they go into one of two live regions, one polite and one urgent, drawn (empty, and
// not visible) with the view before anything is said into them: assistive technology announces
// a change inside a region it already knows, not a region that appears with its text.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ReactElement,
} from "react";
import { announce as announceThroughHost } from "../host";

export type Urgency = "polite" | "assertive";

export type Announce = (text: string, urgency?: Urgency) => void;

/** Hands the view's `announce` to the controls deep inside it. */
export const AnnounceContext = createContext<Announce>(() => {});

/** Says `text` through the window or the view's live regions; outside a view it goes nowhere. */
export function useAnnounce(): Announce {
  return useContext(AnnounceContext);
}

/**
 * How long words said stay in their region: as long as a pop-up message stays, so that they leave
 * the page with it and are not come across later, out of their time, when the page is read.
 */
export const SAID_FOR_MS = 3000;

/** Empties a region once its words have stayed their time. */
function useFading(said: Said | null, clear: () => void) {
  useEffect(() => {
    if (said === null) return;
    const timer = setTimeout(clear, SAID_FOR_MS);
    return () => clearTimeout(timer);
  }, [said, clear]);
}

interface Said {
  text: string;
  /** Each saying is a node of its own, so that the same words said twice are said twice. */
  serial: number;
}

/** The view's `announce`, and its two regions to draw for as long as the view is drawn. */
export function useAnnouncer(): readonly [Announce, ReactElement] {
  const [polite, setPolite] = useState<Said | null>(null);
  const [urgent, setUrgent] = useState<Said | null>(null);
  const serial = useRef(0);
  const announce = useCallback<Announce>((text, urgency = "polite") => {
    if (!text) return;
    const intoRegion = () => {
      serial.current += 1;
      const said = { text, serial: serial.current };
      if (urgency === "assertive") setUrgent(said);
      else setPolite(said);
    };
    // Said once: by the window, or else by the page, never by both.
    announceThroughHost(text).then((said) => {
      if (said !== true) intoRegion();
    }, intoRegion);
  }, []);
  useFading(
    polite,
    useCallback(() => setPolite(null), []),
  );
  useFading(
    urgent,
    useCallback(() => setUrgent(null), []),
  );
  const regions = (
    <>
      <div className="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
        {polite && <p key={polite.serial}>{polite.text}</p>}
      </div>
      <div className="visually-hidden" role="alert" aria-live="assertive" aria-atomic="true">
        {urgent && <p key={urgent.serial}>{urgent.text}</p>}
      </div>
    </>
  );
  return [announce, regions] as const;
}
