// The host's log records, copied into the page's console so that one place shows both halves.
import { onLog, type LogRecord, type UnlistenFn } from "../../host";

// Colour and cursor sequences that the host's terminal sink writes; the console shows them raw.
const TERMINAL_SEQUENCE =
  /[\u001b\u009b][[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]/g;

export function stripTerminalSequences(text: string): string {
  return text.replace(TERMINAL_SEQUENCE, "");
}

const WRITERS: Record<number, (message: string) => void> = {
  1: (message) => console.log(message),
  2: (message) => console.debug(message),
  3: (message) => console.info(message),
  4: (message) => console.warn(message),
  5: (message) => console.error(message),
};

/** Writes one record at its level; a record of any other level is dropped with an error line. */
export function writeLogRecord({ level, message }: LogRecord): void {
  const write = typeof level === "number" ? WRITERS[level] : undefined;
  if (!write) {
    console.error("unknown log level " + String(level));
    return;
  }
  write(stripTerminalSequences(typeof message === "string" ? message : String(message)));
}

/** Subscribes to the host's log for the life of the page. */
export function attachLogBridge(): Promise<UnlistenFn> {
  return onLog(writeLogRecord);
}
