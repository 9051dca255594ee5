// The page's pop-up messages, as the parts that show them need them. The root view backs this
// with the toolkit's message API, whose outlet sits inside the theme provider.

export interface Toast {
  /** Shows `text` as an error for `seconds` (the toolkit's default when left out). */
  error(text: string, seconds?: number): void;
}
