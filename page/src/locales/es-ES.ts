import type { Messages } from "../i18n";

export default {
  Title: "Dusklight",
  Light: "Claro",
  Dark: "Oscuro",
} satisfies Messages;
