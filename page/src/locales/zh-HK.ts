import type { Messages } from "../i18n";

export default {
  Title: "Dusklight",
  Light: "淺色",
  Dark: "深色",
} satisfies Messages;
