// What the theme controller needs of the city selection and sun-data refresh: re-fetching the
// city's sunrise and sunset, and re-resolving the city itself. Until that work lands both do
// nothing, so sun mode keeps the `rawTime` it has.

export interface CityRefresh {
  /** Fetches the stored city's sunrise and sunset and stores them as `rawTime`. */
  openRc: () => void;
  /** Re-resolves the city of this id and stores it as `city`. */
  citiInit: (cityId: string) => void;
}

export const cityRefresh: CityRefresh = {
  openRc() {},
  citiInit() {},
};
