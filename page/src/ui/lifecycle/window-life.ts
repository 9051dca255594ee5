// The window's life beside the tray: closing only hides it (the program lives on in the tray),
// the tray's "quit" ends it, and a focus change is how the page learns that the host has shown
// the window again.
import {
  WINDOW_STATE_ALL,
  mainWindow,
  onCloseApp,
  onCloseRequested,
  onFocusChanged,
  pageWebview,
  windowState,
} from "../../host";

/** The pause between a refused close request and hiding, so the click's own effects settle. */
export const HIDE_DELAY_MS = 22;

// The outcome of these requests is not waited for; a failure is only worth a console line.
function unobserved(request: Promise<unknown>, what: string): void {
  request.catch((err: unknown) => console.warn(`${what} failed:`, err));
}

/** Hides the window and the webview and saves the window's place, in that order, not waiting. */
export function hideToTray(): void {
  unobserved(mainWindow.hide(), "hiding the window");
  unobserved(pageWebview.hide(), "hiding the webview");
  unobserved(windowState.save(WINDOW_STATE_ALL), "saving the window state");
}

/** Every close request is refused: the window goes to the tray instead. */
export function handleCloseRequests(): void {
  onCloseRequested(() => {
    setTimeout(hideToTray, HIDE_DELAY_MS);
  }).catch((err: unknown) => console.error("could not handle the window's close request:", err));
}

/** The tray's "quit": hide and save as on close, then destroy the window; the host ends the process. */
export function handleCloseApp(): void {
  onCloseApp(() => {
    console.log("收到后端关闭指令，正在退出应用...");
    hideToTray();
    mainWindow
      .destroy()
      .catch((err: unknown) => console.error("destroying the window failed:", err));
  }).catch((err: unknown) => console.error('could not listen to "close-app":', err));
}

/** Shows the page's webview when the window is visible; hides it otherwise if `hideOtherwise`. */
export async function followWindowVisibility(hideOtherwise: boolean): Promise<void> {
  let visible: boolean;
  try {
    visible = await mainWindow.isVisible();
  } catch (err) {
    console.warn("could not ask whether the window is visible:", err);
    return;
  }
  if (visible) unobserved(pageWebview.show(), "showing the webview");
  else if (hideOtherwise) unobserved(pageWebview.hide(), "hiding the webview");
}

/** Each focus change of the window: if the window is visible, show the page's webview. */
export function showWebviewOnFocus(): void {
  onFocusChanged(() => {
    void followWindowVisibility(false);
  }).catch((err: unknown) => console.error("could not follow the window's focus:", err));
}
