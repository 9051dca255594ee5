// Whether the desktop asks for more contrast. WebKitGTK reports it for the high-contrast GTK
// themes, WebView2 for Windows' contrast themes (which also force their own colours).
import { useEffect, useState } from "react";

export const MORE_CONTRAST_QUERY = "(prefers-contrast: more), (forced-colors: active)";

function asked(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(MORE_CONTRAST_QUERY).matches;
}

/** True while the desktop asks for more contrast; follows changes as they come. */
export function useMoreContrast(): boolean {
  const [more, setMore] = useState(asked);
  useEffect(() => {
    const query = window.matchMedia(MORE_CONTRAST_QUERY);
    const follow = () => setMore(query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
  return more;
}
