// The shape of one language's texts. Every table in this folder has exactly these keys; the
// page's views read them by key and never hold a text of their own.

export interface LocaleTable {
  Title: string;
  quit: string;
  show: string;
  Time: string;
  dark: string;
  light: string;
  switch: string;
  main: {
    open: string;
    language: string;
    citiTitle: string;
    citiError: string;
    citiPlaceholder: string;
    winBgEffect: string;
    Mica: string;
    Acrylic: string;
    Default: string;
    TabsOptionA: string;
    TabsOptionAError: string;
    TabsOptionB: string;
    Autostart: string;
    StartShow: string;
    deviationTitle: string;
    deviationPrompt: string;
  };
  upModal: {
    /** Status of the update line: checking, newer version known, up to date. */
    textA: [string, string, string];
    /** Its button in the same three states. */
    textB: [string, string, string];
    title: string;
    cancelText: string;
    okText: string;
    upData: string;
    noText: string;
  };
  /** Weather, About, the credit line, the label before the project links. */
  doc: [string, string, string, string];
}
