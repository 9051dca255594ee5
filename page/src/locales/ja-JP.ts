import type { Messages } from "../i18n";

export default {
  Title: "Dusklight",
  Light: "ライト",
  Dark: "ダーク",
} satisfies Messages;
