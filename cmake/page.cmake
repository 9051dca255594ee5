# The settings page as a build step: `dusklight_page_stamp(STAMP)` adds the command whose output
# STAMP is new whenever the page in DUSKLIGHT_PAGE_DIST is, for the embedding step to depend on.
#
# With DUSKLIGHT_BUILD_PAGE the page is built here by Vite into DUSKLIGHT_PAGE_DIST, with this
# build's settings (the weather service, the release list, the project's links) handed to it as
# VITE_* variables.
# Without it, the page another build made is embedded again whenever one of its files changes.
function(dusklight_page_stamp stamp)
  set(page_dir "${CMAKE_SOURCE_DIR}/page")
  if(DUSKLIGHT_BUILD_PAGE)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS "${page_dir}/src/*" "${page_dir}/public/*")
    list(APPEND page_sources "${page_dir}/index.html" "${page_dir}/package.json" "${page_dir}/vite.config.ts")
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -E env
              DUSKLIGHT_PAGE_OUT=${DUSKLIGHT_PAGE_DIST}
              VITE_WEATHER_DOMAIN=${DUSKLIGHT_WEATHER_DOMAIN}
              VITE_WEATHER_GEO_HOST=${DUSKLIGHT_WEATHER_GEO_HOST}
              VITE_WEATHER_SITE_HOST=${DUSKLIGHT_WEATHER_SITE_HOST}
              VITE_WEATHER_KEY=${DUSKLIGHT_WEATHER_KEY}
              VITE_RELEASE_API_HOST=${DUSKLIGHT_RELEASE_API_HOST}
              VITE_GITHUB_SITE_HOST=${DUSKLIGHT_GITHUB_SITE_HOST}
              VITE_GITHUB_OWNER=${DUSKLIGHT_GITHUB_OWNER}
              VITE_GITHUB_REPO=${DUSKLIGHT_GITHUB_REPO}
              VITE_GITEE_SITE_HOST=${DUSKLIGHT_GITEE_SITE_HOST}
              VITE_GITEE_OWNER=${DUSKLIGHT_GITEE_OWNER}
              VITE_GITEE_REPO=${DUSKLIGHT_GITEE_REPO}
              npm run --silent build
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      WORKING_DIRECTORY "${page_dir}"
      DEPENDS ${page_sources}
      COMMENT "Building the settings page"
      VERBATIM)
  else()
    if(NOT EXISTS "${DUSKLIGHT_PAGE_DIST}/index.html")
      message(WARNING "${DUSKLIGHT_PAGE_DIST} holds no page build yet: build the Linux test preset (or run "
                      "`npm run build` in page/) before building this one")
    endif()
    file(GLOB_RECURSE page_dist_files CONFIGURE_DEPENDS "${DUSKLIGHT_PAGE_DIST}/*")
    add_custom_command(OUTPUT "${stamp}" COMMAND ${CMAKE_COMMAND} -E touch "${stamp}" DEPENDS ${page_dist_files})
  endif()
endfunction()
