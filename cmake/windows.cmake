# Dusklight for Windows, cross-built with MinGW-w64 and tested under Wine (the windows-test and
# windows-release presets).
#
# What is built: src/platform/windows/ (the Win32 code behind the platform interfaces and the
# WebView2 window), the portable core of src/app/, src/shell/ and src/config/ over it, and
# dusklight.exe with its resources. The HTTP client's transport is WinHTTP here; Debian ships Brotli
# for Linux only, so the page is embedded uncompressed.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  message(FATAL_ERROR "The Windows backend is cross-built: configure with the windows-test preset")
endif()

# Debian's header-only C++ libraries serve any target. Only their own folders are put on the
# include path: /usr/include as a whole would hide MinGW's C library behind glibc's.
set(HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${HOST_HEADERS}")
# Boost's folder carries Boost.URL, the scope checks' URL reader, which the core compiles itself.
foreach(library nlohmann spdlog fmt asio asio.hpp cxxopts.hpp boost)
  if(NOT EXISTS "/usr/include/${library}")
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${library}" "${HOST_HEADERS}/${library}" SYMBOLIC)
endforeach()

# spdlog and fmt compiled into our sources (Debian's libraries are Linux builds); spdlog's file
# names wide, as Windows names files.
add_library(dusklight_header_libraries INTERFACE)
target_include_directories(dusklight_header_libraries SYSTEM INTERFACE "${HOST_HEADERS}")
target_compile_definitions(dusklight_header_libraries INTERFACE FMT_HEADER_ONLY SPDLOG_HEADER_ONLY
                                                                SPDLOG_WCHAR_FILENAMES ASIO_NO_DEPRECATED)

# --- The WebView2 SDK: the NuGet package, restored by the dotnet client into the build tree when
# the build is configured. Only its native headers are used: the runtime is found and started by
# our own code (src/platform/windows/webview2_loader.cpp), so dusklight.exe needs no loader DLL.
# Nothing of the package is kept in the repository.
set(WEBVIEW2_VERSION 1.0.2903.40)
set(WEBVIEW2_PACKAGES "${CMAKE_BINARY_DIR}/nuget")
set(WEBVIEW2_NATIVE "${WEBVIEW2_PACKAGES}/microsoft.web.webview2/${WEBVIEW2_VERSION}/build/native")
if(NOT EXISTS "${WEBVIEW2_NATIVE}/include/WebView2.h")
  find_program(DOTNET dotnet)
  if(NOT DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the dotnet client, which is missing: install the .NET SDK "
                        "(https://dot.net), then configure again")
  endif()
  # A project with nothing in it but the package, for the framework of the SDK at hand: restoring it
  # fetches the package, no more.
  execute_process(COMMAND "${DOTNET}" --version OUTPUT_VARIABLE dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
  set(restore_project "${WEBVIEW2_PACKAGES}/restore/webview2.csproj")
  file(WRITE "${restore_project}" "<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>net${dotnet_major}.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${WEBVIEW2_VERSION}\" /></ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_VERSION} with ${DOTNET}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                          DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                          "${DOTNET}" restore "${restore_project}" --packages "${WEBVIEW2_PACKAGES}"
                  RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restored EQUAL 0 OR NOT EXISTS "${WEBVIEW2_NATIVE}/include/WebView2.h")
    message(FATAL_ERROR "dotnet could not restore Microsoft.Web.WebView2 ${WEBVIEW2_VERSION}:\n${restore_output}")
  endif()
endif()
add_library(dusklight_webview2_sdk INTERFACE)
# MinGW has no EventToken.h: ours (one struct) is found first.
target_include_directories(dusklight_webview2_sdk SYSTEM INTERFACE "${CMAKE_SOURCE_DIR}/src/platform/windows/sdk"
                                                                   "${WEBVIEW2_NATIVE}/include")

# --- System DLLs that are not KnownDLLs (version, dwmapi, winhttp) are delay-loaded: a load-time
# import of one is looked for in the program's own folder first, where a file dropped into
# Downloads beside it would be taken. Loaded at their first call instead, after the program has
# limited the search to System32 (limit_library_search in src/platform/windows/system.cpp, the
# first thing main.cpp does). The delay-load libraries are made with MinGW's dlltool from the
# lists of the functions we call (src/platform/windows/delay_load/).
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "MinGW's dlltool is missing: install binutils-mingw-w64-x86-64")
endif()
set(DELAY_LOAD_LIBRARIES)
foreach(dll version dwmapi winhttp)
  set(definition "${CMAKE_SOURCE_DIR}/src/platform/windows/delay_load/${dll}.def")
  set(library "${CMAKE_BINARY_DIR}/delay-load/lib${dll}_delayed.a")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/delay-load"
    COMMAND "${CMAKE_DLLTOOL}" --input-def "${definition}" --dllname ${dll}.dll --output-delaylib "${library}"
    DEPENDS "${definition}"
    COMMENT "Making the delay-load library of ${dll}.dll"
    VERBATIM)
  list(APPEND DELAY_LOAD_LIBRARIES "${library}")
endforeach()
add_custom_target(dusklight_delay_load DEPENDS ${DELAY_LOAD_LIBRARIES})

file(GLOB WINDOWS_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
add_library(dusklight_platform_windows STATIC ${WINDOWS_SOURCES})
add_dependencies(dusklight_platform_windows dusklight_delay_load)
target_include_directories(dusklight_platform_windows PUBLIC src)
# Every executable of ours enters at wmain, with its command line in UTF-16.
target_link_options(dusklight_platform_windows INTERFACE -municode)
target_link_libraries(dusklight_platform_windows PUBLIC dusklight_header_libraries dusklight_webview2_sdk advapi32
                                                        user32 gdi32 shell32 ole32 uuid ws2_32 mswsock shlwapi
                                                        ${DELAY_LOAD_LIBRARIES}
                                                 PRIVATE dusklight_warnings)

# --- The settings page: the page build is turned into a table by the embedding tool, built for the build machine. The table stores the
# files as served: Windows has no Brotli decoder of its own and Debian's is a Linux library.
find_program(HOST_CXX NAMES g++ c++ REQUIRED)
set(EMBED_TOOL "${CMAKE_BINARY_DIR}/host/dusklight_embed_page")
add_custom_command(
  OUTPUT "${EMBED_TOOL}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/host"
  COMMAND "${HOST_CXX}" -std=c++23 -O1 -o "${EMBED_TOOL}" "${CMAKE_SOURCE_DIR}/src/config/tools/embed_page.cpp"
          -lbrotlienc
  DEPENDS "${CMAKE_SOURCE_DIR}/src/config/tools/embed_page.cpp"
  COMMENT "Building the page-embedding tool for the build machine"
  VERBATIM)
set(PAGE_TABLE "${CMAKE_BINARY_DIR}/generated/page_table.cpp")
set(PAGE_STAMP "${CMAKE_BINARY_DIR}/generated/page.stamp")
# The page built here with this build's settings, or the one another build made (`make test` runs
# the Linux test build first).
include(cmake/page.cmake)
dusklight_page_stamp("${PAGE_STAMP}")
add_custom_command(
  OUTPUT "${PAGE_TABLE}"
  COMMAND "${EMBED_TOOL}" "${DUSKLIGHT_PAGE_DIST}" "${CMAKE_SOURCE_DIR}/icons/icon" "${PAGE_TABLE}" --stored
  DEPENDS "${EMBED_TOOL}" "${PAGE_STAMP}" "${CMAKE_SOURCE_DIR}/icons/icon"
  COMMENT "Embedding the settings page (${DUSKLIGHT_PAGE_DIST})"
  VERBATIM)

# --- The portable core over the Windows backend.
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS src/app/*.cpp src/shell/*.cpp src/config/*.cpp)
add_library(dusklight_core_windows STATIC ${CORE_SOURCES} "${PAGE_TABLE}")
target_include_directories(dusklight_core_windows PUBLIC src)
target_compile_definitions(dusklight_core_windows PRIVATE DUSKLIGHT_WEATHER_DOMAIN="${DUSKLIGHT_WEATHER_DOMAIN}"
                                                          DUSKLIGHT_EXTRA_CA_FILE="${DUSKLIGHT_EXTRA_CA_FILE}"
                                                          DUSKLIGHT_HOOK_TIME_LIMIT=${DUSKLIGHT_HOOK_TIME_LIMIT})
target_link_libraries(dusklight_core_windows PUBLIC dusklight_platform_windows PRIVATE dusklight_warnings)
# The backend and the core call each other: the linker reads both twice.
set_property(TARGET dusklight_core_windows APPEND PROPERTY INTERFACE_LINK_LIBRARIES dusklight_platform_windows)

# --- dusklight.exe: a windowed program (no console of its own) and its resources, alone.
set(WINDOWS_RESOURCES "${CMAKE_SOURCE_DIR}/src/platform/windows/resources")
set(ICON_TOOL "${CMAKE_BINARY_DIR}/host/dusklight_make_icon")
set(ICON_FILE "${CMAKE_BINARY_DIR}/generated/dusklight.ico")
add_custom_command(
  OUTPUT "${ICON_TOOL}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/host"
  COMMAND "${HOST_CXX}" -std=c++23 -O1 -o "${ICON_TOOL}" "${WINDOWS_RESOURCES}/make_icon.cpp"
  DEPENDS "${WINDOWS_RESOURCES}/make_icon.cpp"
  COMMENT "Building the icon tool for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT "${ICON_FILE}"
  COMMAND "${ICON_TOOL}" "${CMAKE_SOURCE_DIR}/icons/icon" "${ICON_FILE}"
  DEPENDS "${ICON_TOOL}" "${CMAKE_SOURCE_DIR}/icons/icon"
  COMMENT "Making the program's icon"
  VERBATIM)
configure_file("${WINDOWS_RESOURCES}/dusklight.rc.in" "${CMAKE_BINARY_DIR}/generated/dusklight.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/dusklight.rc" PROPERTIES
                            OBJECT_DEPENDS "${ICON_FILE};${WINDOWS_RESOURCES}/dusklight.manifest")
enable_language(RC)
add_executable(dusklight WIN32 src/main.cpp "${CMAKE_BINARY_DIR}/generated/dusklight.rc")
target_link_libraries(dusklight PRIVATE dusklight_core_windows dusklight_warnings)
set_target_properties(dusklight PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
# A release build carries no symbols: half the size.
target_link_options(dusklight PRIVATE $<$<CONFIG:Release>:-s>)

if(DUSKLIGHT_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built for this target.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  include(GoogleTest)

  # Small programs the tests start as other processes: a window that counts broadcasts, and a
  # later launch of the single instance.
  file(GLOB WINDOWS_HELPER_SOURCES CONFIGURE_DEPENDS tests/host/windows/helpers/*.cpp)
  set(WINDOWS_HELPERS)
  foreach(source ${WINDOWS_HELPER_SOURCES})
    get_filename_component(helper "${source}" NAME_WE)
    add_executable(${helper} "${source}")
    target_link_libraries(${helper} PRIVATE dusklight_platform_windows dusklight_warnings)
    set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/helpers")
    list(APPEND WINDOWS_HELPERS ${helper})
  endforeach()

  # A stand-in for the WebView2 Runtime's client library, which the tests install where a real
  # runtime lives (tests/host/windows/fake_runtime/).
  add_library(fake_webview2_runtime SHARED tests/host/windows/fake_runtime/embedded_browser_webview.cpp
                                           tests/host/windows/fake_runtime/version.rc)
  target_link_libraries(fake_webview2_runtime PRIVATE dusklight_webview2_sdk ole32 uuid dusklight_warnings)
  target_link_options(fake_webview2_runtime PRIVATE -static)
  set_target_properties(fake_webview2_runtime PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
                                                         RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fake-runtime")

  # A library that tells when it is loaded, dropped beside dusklight.exe under system names.
  add_library(planted_library SHARED tests/host/windows/planted/planted_library.cpp)
  target_link_options(planted_library PRIVATE -static)
  set_target_properties(planted_library PROPERTIES PREFIX "" OUTPUT_NAME planted RUNTIME_OUTPUT_DIRECTORY
                                                   "${CMAKE_BINARY_DIR}/planted")

  # The runtime's objects as the window meets them, written in C (tests/host/windows/doubles/).
  enable_language(C)
  add_library(webview2_doubles STATIC tests/host/windows/doubles/webview2_doubles.c)
  target_include_directories(webview2_doubles PUBLIC tests/host/windows/doubles)
  target_link_libraries(webview2_doubles PUBLIC dusklight_webview2_sdk uuid)

  file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS tests/host/windows/*.cpp)
  # The URL-scope table holds on both platforms, whichever URL reader each one has.
  list(APPEND WINDOWS_TEST_SOURCES tests/host/url_scope_test.cpp)
  add_executable(dusklight_windows_tests ${WINDOWS_TEST_SOURCES})
  target_link_libraries(dusklight_windows_tests PRIVATE dusklight_core_windows webview2_doubles crypt32 GTest::gtest
                                                        GTest::gmock dusklight_warnings)
  # The program itself is started and read by the tests, with the stand-in runtime.
  add_dependencies(dusklight_windows_tests ${WINDOWS_HELPERS} dusklight fake_webview2_runtime planted_library)
  set_target_properties(dusklight_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  # Listed when CTest runs, inside the Wine prefix scripts/test-windows.sh prepares, not at build time.
  # One at a time: the tests share the user's registry and hear each other's broadcasts.
  gtest_discover_tests(dusklight_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-WindowsLocalTimeInZone.*"
                       WORKING_DIRECTORY "${CMAKE_BINARY_DIR}" PROPERTIES TIMEOUT 90 RUN_SERIAL TRUE)
  # Local time in zones with daylight saving. Wine takes the zone from the Linux TZ variable of the
  # process it starts, which cannot be changed from inside: the suite runs once for each zone, apart.
  foreach(zone Europe/Berlin America/St_Johns)
    add_test(NAME "WindowsLocalTimeInZone.${zone}" COMMAND dusklight_windows_tests
                                                           "--gtest_filter=WindowsLocalTimeInZone.*")
    set_tests_properties("WindowsLocalTimeInZone.${zone}" PROPERTIES ENVIRONMENT "TZ=${zone}" WORKING_DIRECTORY
                         "${CMAKE_BINARY_DIR}" TIMEOUT 90 RUN_SERIAL TRUE)
  endforeach()
endif()
