import type { Messages } from "../i18n";

export default {
  Title: "Dusklight",
  Light: "Light",
  Dark: "Dark",
} satisfies Messages;
