import type { Messages } from "../i18n";
import type { AppDataStore } from "../scheduling/settings-store";
import { useThemeController } from "../scheduling/use-theme-controller";
import { App } from "./App";

// The root view. The controller's state lives here, above everything that is drawn, so that it
// and the daily timers go on while the views below come and go.
export function Root({ store, messages }: { store: AppDataStore; messages: Messages }) {
  useThemeController(store);
  return <App messages={messages} />;
}
