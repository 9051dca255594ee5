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
    /** Under the city, while the sun times in force were worked out on the machine. */
    sunComputed: string;
    TabsOptionB: string;
    Autostart: string;
    StartShow: string;
    /** The button that confirms a range in the time picker's pop-up. */
    pickerOk: string;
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
  /**
   * What assistive technology calls the controls that show no text of their own (icon buttons,
   * the slider, the search box, the picker's two ends). Never drawn.
   */
  a11y: {
    /** The title bar's light/dark control, and its two segments. */
    mode: string;
    dark: string;
    light: string;
    /** The window buttons. */
    minimize: string;
    close: string;
    /** The question mark beside the deviation slider, and the slider. */
    deviationHelp: string;
    deviation: string;
    /** The city's search box, and the button that takes the city the weather site finds. */
    citySearch: string;
    locate: string;
    /** The two ends of the day-time range picker, and its button that empties it. */
    rangeStart: string;
    rangeEnd: string;
    rangeClear: string;
    /** The hour and minute lists in the time picker's pop-up. */
    hourSelect: string;
    minuteSelect: string;
    /**
     * Said while the sun times are fetched, while the city is looked for, and when it was not
     * found (the city found is said by its row's label and name).
     */
    sunLoading: string;
    locating: string;
    notLocated: string;
  };
}
