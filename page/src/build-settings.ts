// Values fixed when the page is built. CMake hands them to Vite as VITE_* variables (see the
// cache variables in CMakeLists.txt); a build or test run without them gets the release values.

const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const value = env[name];
  return value === undefined || value === "" ? fallback : value;
}

/** The weather service: geo interface host, web-site host and the key sent with every look-up. */
export const weather = {
  geoHost: setting("VITE_WEATHER_GEO_HOST", "geoapi.qweather.com"),
  siteHost: setting("VITE_WEATHER_SITE_HOST", "www.qweather.com"),
  key: setting("VITE_WEATHER_KEY", "4c0e7a19f2b65d83e1a09c4f7b2d6e58"),
};

/** Where the project lives: the release list the update check reads and the two project pages. */
export const project = {
  releaseApiHost: setting("VITE_RELEASE_API_HOST", "api.github.com"),
  githubSiteHost: setting("VITE_GITHUB_SITE_HOST", "github.com"),
  githubOwner: setting("VITE_GITHUB_OWNER", "dusklight"),
  githubRepo: setting("VITE_GITHUB_REPO", "Dusklight"),
  giteeSiteHost: setting("VITE_GITEE_SITE_HOST", "gitee.com"),
  giteeOwner: setting("VITE_GITEE_OWNER", "dusklight"),
  giteeRepo: setting("VITE_GITEE_REPO", "Dusklight"),
};

/** The project page on GitHub and on Gitee. */
export const githubPage = `https://${project.githubSiteHost}/${project.githubOwner}/${project.githubRepo}`;
export const giteePage = `https://${project.giteeSiteHost}/${project.giteeOwner}/${project.giteeRepo}`;
