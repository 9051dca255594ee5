# The Windows backend, cross-built with MinGW-w64 and tested under Wine (the windows-test preset).
#
# What is built: src/platform/windows/ (the Win32 code behind the platform interfaces), the
# colour-mode command of src/app/ that runs over it, and their tests. The WebView2 window is not
# built: its SDK cannot be had on our build machines. Neither are the parts of the core that stand
# on libcurl and Brotli, which Debian ships for Linux only.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  message(FATAL_ERROR "The Windows backend is cross-built: configure with the windows-test preset")
endif()

# Debian's header-only C++ libraries serve any target. Only their own folders are put on the
# include path: /usr/include as a whole would hide MinGW's C library behind glibc's.
set(HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${HOST_HEADERS}")
foreach(library nlohmann)
  if(NOT EXISTS "/usr/include/${library}")
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${library}" "${HOST_HEADERS}/${library}" SYMBOLIC)
endforeach()

file(GLOB WINDOWS_SOURCES CONFIGURE_DEPENDS src/platform/windows/*.cpp)
add_library(dusklight_platform_windows STATIC ${WINDOWS_SOURCES})
target_include_directories(dusklight_platform_windows PUBLIC src)
# Every executable of ours enters at wmain, with its command line in UTF-16.
target_link_options(dusklight_platform_windows INTERFACE -municode)
target_link_libraries(dusklight_platform_windows PUBLIC advapi32 user32 gdi32 shell32 ole32 uuid
                                                 PRIVATE dusklight_warnings)

# The part of the core built here: the colour-mode command, over the Win32 store.
add_library(dusklight_core_windows STATIC src/app/theme.cpp)
target_include_directories(dusklight_core_windows PUBLIC "${HOST_HEADERS}")
target_link_libraries(dusklight_core_windows PUBLIC dusklight_platform_windows PRIVATE dusklight_warnings)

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

  file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS tests/host/windows/*.cpp)
  add_executable(dusklight_windows_tests ${WINDOWS_TEST_SOURCES})
  target_link_libraries(dusklight_windows_tests PRIVATE dusklight_core_windows GTest::gtest GTest::gmock
                                                        dusklight_warnings)
  add_dependencies(dusklight_windows_tests ${WINDOWS_HELPERS})
  set_target_properties(dusklight_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  # Listed when CTest runs, inside the Wine prefix scripts/test-windows.sh prepares, not at build time.
  # One at a time: the tests share the user's registry and hear each other's broadcasts.
  gtest_discover_tests(dusklight_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY "${CMAKE_BINARY_DIR}" PROPERTIES TIMEOUT 90 RUN_SERIAL TRUE)
endif()
