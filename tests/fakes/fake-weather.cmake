# Test builds talk to the fake weather service (tests/fakes/qweather.mjs) instead of the real one.
# Its certificate is made here, at configure time, in the folder of DUSKLIGHT_EXTRA_CA_FILE: the
# program reads that file when it starts and will not start without it, so it has to exist before
# any test (host, system or bench) runs the program.
option(DUSKLIGHT_FAKE_WEATHER "Make the fake weather service's certificate; trust its CA (test builds only)" OFF)
if(DUSKLIGHT_FAKE_WEATHER)
  get_filename_component(fake_weather_ca_name "${DUSKLIGHT_EXTRA_CA_FILE}" NAME)
  if(NOT fake_weather_ca_name STREQUAL "ca.pem")
    message(FATAL_ERROR "DUSKLIGHT_FAKE_WEATHER needs DUSKLIGHT_EXTRA_CA_FILE set to <folder>/ca.pem, "
                        "the folder where the fake's certificate is made (now: '${DUSKLIGHT_EXTRA_CA_FILE}')")
  endif()
  get_filename_component(fake_weather_dir "${DUSKLIGHT_EXTRA_CA_FILE}" DIRECTORY)
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/make-cert.sh" "${fake_weather_dir}"
                  RESULT_VARIABLE fake_weather_result)
  if(NOT fake_weather_result EQUAL 0)
    message(FATAL_ERROR "tests/fakes/make-cert.sh could not make the fake weather service's certificate "
                        "in ${fake_weather_dir} (is openssl installed? make deps)")
  endif()
endif()
