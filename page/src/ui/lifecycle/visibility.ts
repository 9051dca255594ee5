// Whether the page's document can be seen. While it cannot, the root view draws nothing: the
// program spends most of its life hidden in the tray and should cost nothing there.
import { useEffect, useState } from "react";

function documentVisible(): boolean {
  return document.visibilityState === "visible";
}

/**
 * The visibility flag and its setter (the start rule raises it when it shows the window). A page
 * woken to be shown starts with it raised, to draw before its window comes up.
 */
export function usePageVisibility(raised = false): [boolean, (visible: boolean) => void] {
  const [visible, setVisible] = useState(() => raised || documentVisible());
  useEffect(() => {
    const onChange = () => {
      if (documentVisible()) {
        console.log("页面变得可见");
        setVisible(true);
      } else {
        console.log("页面变得不可见");
        setVisible(false);
      }
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return [visible, setVisible];
}
