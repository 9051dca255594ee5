// The few places the fake weather service knows. Names, areas and countries come in the five
// languages the page asks for; ids are the service's own (its Chinese city codes, and GeoNames
// numbers abroad). Each city's `sun` is today's sunrise and sunset in its own clock, worked out
// from its coordinates as a weather site would publish them (a few minutes off the true sun at
// most): tests compare stored times with them, and the page, which checks a site's times against
// the sun it works out itself, believes them on any day of the year.

const CN = { zh: "中国", "zh-hant": "中國", en: "China", es: "China", ja: "中国" };
const US = {
  zh: "美国",
  "zh-hant": "美國",
  en: "United States of America",
  es: "Estados Unidos",
  ja: "アメリカ合衆国",
};
const ES = { zh: "西班牙", "zh-hant": "西班牙", en: "Spain", es: "España", ja: "スペイン" };
const JP = { zh: "日本", "zh-hant": "日本", en: "Japan", es: "Japón", ja: "日本" };

export const CITIES = [
  {
    id: "101010100",
    slug: "beijing",
    range: "cn",
    name: { zh: "北京", "zh-hant": "北京", en: "Beijing", es: "Pekín", ja: "北京" },
    adm2: { zh: "北京", "zh-hant": "北京", en: "Beijing", es: "Pekín", ja: "北京" },
    adm1: { zh: "北京市", "zh-hant": "北京市", en: "Beijing", es: "Pekín", ja: "北京市" },
    country: CN,
    lat: "39.90499",
    lon: "116.40529",
    tz: "Asia/Shanghai",
    utcOffset: "+08:00",
    rank: "10",
    moon: { rise: "11:02", set: "22:15", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "晴，今天白天最高气温3°，夜间最低气温-7°，北风3级。",
      en: "Sunny. High 3°, low -7° tonight. North wind, force 3.",
    },
  },
  {
    id: "101020100",
    slug: "shanghai",
    range: "cn",
    name: { zh: "上海", "zh-hant": "上海", en: "Shanghai", es: "Shanghái", ja: "上海" },
    adm2: { zh: "上海", "zh-hant": "上海", en: "Shanghai", es: "Shanghái", ja: "上海" },
    adm1: { zh: "上海市", "zh-hant": "上海市", en: "Shanghai", es: "Shanghái", ja: "上海市" },
    country: CN,
    lat: "31.23171",
    lon: "121.47264",
    tz: "Asia/Shanghai",
    utcOffset: "+08:00",
    rank: "11",
    moon: { rise: "10:31", set: "21:50", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "多云，今天白天最高气温11°，夜间最低气温4°，东北风2级。",
      en: "Cloudy. High 11°, low 4° tonight. Northeast wind, force 2.",
    },
  },
  {
    id: "101280101",
    slug: "guangzhou",
    range: "cn",
    name: { zh: "广州", "zh-hant": "廣州", en: "Guangzhou", es: "Cantón", ja: "広州" },
    adm2: { zh: "广州", "zh-hant": "廣州", en: "Guangzhou", es: "Cantón", ja: "広州" },
    adm1: { zh: "广东省", "zh-hant": "廣東省", en: "Guangdong", es: "Cantón", ja: "広東省" },
    country: CN,
    lat: "23.12517",
    lon: "113.28063",
    tz: "Asia/Shanghai",
    utcOffset: "+08:00",
    rank: "21",
    moon: { rise: "10:20", set: "22:01", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "晴，今天白天最高气温22°，夜间最低气温13°，北风2级。",
      en: "Sunny. High 22°, low 13° tonight. North wind, force 2.",
    },
  },
  {
    id: "5128581",
    slug: "new-york",
    range: "us",
    name: { zh: "纽约", "zh-hant": "紐約", en: "New York", es: "Nueva York", ja: "ニューヨーク" },
    adm2: { zh: "纽约", "zh-hant": "紐約", en: "New York", es: "Nueva York", ja: "ニューヨーク" },
    adm1: {
      zh: "纽约州",
      "zh-hant": "紐約州",
      en: "New York",
      es: "Nueva York",
      ja: "ニューヨーク州",
    },
    country: US,
    lat: "40.71427",
    lon: "-74.00597",
    tz: "America/New_York",
    utcOffset: "-05:00",
    rank: "15",
    moon: { rise: "10:45", set: "20:58", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "阴，今天白天最高气温4°，夜间最低气温-1°，西北风4级。",
      en: "Overcast. High 4°, low -1° tonight. Northwest wind, force 4.",
    },
  },
  {
    id: "5368361",
    slug: "los-angeles",
    range: "us",
    name: {
      zh: "洛杉矶",
      "zh-hant": "洛杉磯",
      en: "Los Angeles",
      es: "Los Ángeles",
      ja: "ロサンゼルス",
    },
    adm2: {
      zh: "洛杉矶",
      "zh-hant": "洛杉磯",
      en: "Los Angeles",
      es: "Los Ángeles",
      ja: "ロサンゼルス",
    },
    adm1: {
      zh: "加利福尼亚州",
      "zh-hant": "加利福尼亞州",
      en: "California",
      es: "California",
      ja: "カリフォルニア州",
    },
    country: US,
    lat: "34.05223",
    lon: "-118.24368",
    tz: "America/Los_Angeles",
    utcOffset: "-08:00",
    rank: "15",
    moon: { rise: "10:30", set: "21:12", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "晴，今天白天最高气温20°，夜间最低气温9°，西风2级。",
      en: "Sunny. High 20°, low 9° tonight. West wind, force 2.",
    },
  },
  {
    id: "3117735",
    slug: "madrid",
    range: "es",
    name: { zh: "马德里", "zh-hant": "馬德里", en: "Madrid", es: "Madrid", ja: "マドリード" },
    adm2: { zh: "马德里", "zh-hant": "馬德里", en: "Madrid", es: "Madrid", ja: "マドリード" },
    adm1: {
      zh: "马德里自治区",
      "zh-hant": "馬德里自治區",
      en: "Madrid",
      es: "Comunidad de Madrid",
      ja: "マドリード州",
    },
    country: ES,
    lat: "40.41650",
    lon: "-3.70256",
    tz: "Europe/Madrid",
    utcOffset: "+01:00",
    rank: "25",
    moon: { rise: "11:50", set: "22:40", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "晴，今天白天最高气温12°，夜间最低气温1°，北风2级。",
      en: "Sunny. High 12°, low 1° tonight. North wind, force 2.",
    },
  },
  {
    id: "3128760",
    slug: "barcelona",
    range: "es",
    name: {
      zh: "巴塞罗那",
      "zh-hant": "巴塞隆拿",
      en: "Barcelona",
      es: "Barcelona",
      ja: "バルセロナ",
    },
    adm2: {
      zh: "巴塞罗那",
      "zh-hant": "巴塞隆拿",
      en: "Barcelona",
      es: "Barcelona",
      ja: "バルセロナ",
    },
    adm1: {
      zh: "加泰罗尼亚",
      "zh-hant": "加泰隆尼亞",
      en: "Catalonia",
      es: "Cataluña",
      ja: "カタルーニャ州",
    },
    country: ES,
    lat: "41.38879",
    lon: "2.15899",
    tz: "Europe/Madrid",
    utcOffset: "+01:00",
    rank: "35",
    moon: { rise: "11:31", set: "22:19", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "多云，今天白天最高气温14°，夜间最低气温7°，西北风3级。",
      en: "Cloudy. High 14°, low 7° tonight. Northwest wind, force 3.",
    },
  },
  {
    id: "1850147",
    slug: "tokyo",
    range: "jp",
    name: { zh: "东京", "zh-hant": "東京", en: "Tokyo", es: "Tokio", ja: "東京" },
    adm2: { zh: "东京", "zh-hant": "東京", en: "Tokyo", es: "Tokio", ja: "東京" },
    adm1: { zh: "东京都", "zh-hant": "東京都", en: "Tokyo", es: "Tokio", ja: "東京都" },
    country: JP,
    lat: "35.68950",
    lon: "139.69171",
    tz: "Asia/Tokyo",
    utcOffset: "+09:00",
    rank: "11",
    moon: { rise: "10:05", set: "20:55", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "晴，今天白天最高气温10°，夜间最低气温2°，北风3级。",
      en: "Sunny. High 10°, low 2° tonight. North wind, force 3.",
    },
  },
  {
    id: "1853909",
    slug: "osaka",
    range: "jp",
    name: { zh: "大阪", "zh-hant": "大阪", en: "Osaka", es: "Osaka", ja: "大阪" },
    adm2: { zh: "大阪", "zh-hant": "大阪", en: "Osaka", es: "Osaka", ja: "大阪市" },
    adm1: { zh: "大阪府", "zh-hant": "大阪府", en: "Osaka", es: "Osaka", ja: "大阪府" },
    country: JP,
    lat: "34.69374",
    lon: "135.50218",
    tz: "Asia/Tokyo",
    utcOffset: "+09:00",
    rank: "13",
    moon: { rise: "10:21", set: "21:14", phase: { zh: "峨眉月", en: "Waxing Crescent" } },
    abstract: {
      zh: "多云，今天白天最高气温11°，夜间最低气温4°，北风2级。",
      en: "Cloudy. High 11°, low 4° tonight. North wind, force 2.",
    },
  },
];

/** The geo interface's languages; any other falls back to English, as the service does. */
export const GEO_LANGUAGES = ["zh", "zh-hant", "en", "es", "ja"];

export const cityById = (id) => CITIES.find((city) => city.id === id);

const DEGREE = Math.PI / 180;

/** The calendar date and its day of the year that the zone's clock shows at `at`. */
function dateIn(tz, at) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", {
      timeZone: tz,
      year: "numeric",
      month: "numeric",
      day: "numeric",
    })
      .formatToParts(at)
      .map(({ type, value }) => [type, Number(value)]),
  );
  const midnight = Date.UTC(parts.year, parts.month - 1, parts.day);
  return {
    midnight,
    dayOfYear: Math.round((midnight - Date.UTC(parts.year, 0, 1)) / 86400000) + 1,
  };
}

/**
 * Sunrise and sunset of the city's local day at `at`, "HH:mm" in its zone: the declination as a
 * sine of the day of the year, the equation of time as its usual three terms, and the sun's
 * centre 0.833° below the horizon.
 */
export function sunOf(city, at = Date.now()) {
  const { midnight, dayOfYear } = dateIn(city.tz, at);
  const season = (2 * Math.PI * (dayOfYear - 81)) / 365;
  const declination = 23.44 * DEGREE * Math.sin(season);
  const b = (2 * Math.PI * (dayOfYear - 81)) / 364;
  const equationOfTime = 9.87 * Math.sin(2 * b) - 7.53 * Math.cos(b) - 1.5 * Math.sin(b);
  const latitude = Number(city.lat) * DEGREE;
  const halfDay =
    Math.acos(
      (Math.sin(-0.833 * DEGREE) - Math.sin(latitude) * Math.sin(declination)) /
        (Math.cos(latitude) * Math.cos(declination)),
    ) / DEGREE;
  const noon = 720 - 4 * Number(city.lon) - equationOfTime;
  const clock = (minutes) =>
    new Intl.DateTimeFormat("en-GB", {
      timeZone: city.tz,
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    }).format(midnight + Math.round(minutes) * 60000);
  return { rise: clock(noon - 4 * halfDay), set: clock(noon + 4 * halfDay) };
}

for (const city of CITIES) {
  Object.defineProperty(city, "sun", { get: () => sunOf(city), enumerable: true });
}
