# Shared build settings and helpers for every component.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(LANE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(LANE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=thread)
  # Tests run the programs as child processes and end them with a signal, so
  # a child's report would never reach a test's result. During a ctest run
  # every instrumented process writes its reports into one folder instead
  # (TSAN_OPTIONS gains a log_path), which ctest empties before the tests and
  # checks after them: a report there fails the run and is printed.
  set(TSAN_REPORT_DIR "${CMAKE_BINARY_DIR}/tsan-reports")
  set(TSAN_REPORTS "${CMAKE_COMMAND} -DDIR=${TSAN_REPORT_DIR} -DACTION")
  set(TSAN_REPORT_SCRIPT "-P ${CMAKE_CURRENT_LIST_DIR}/tsan-reports.cmake")
  file(WRITE "${CMAKE_BINARY_DIR}/tsan-log-path.cmake"
       "set(ENV{TSAN_OPTIONS} \"\$ENV{TSAN_OPTIONS}:log_path=${TSAN_REPORT_DIR}/report:log_exe_name=1\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/tsan-log-path.cmake")
  file(WRITE "${CMAKE_BINARY_DIR}/CTestCustom.cmake"
       "set(CTEST_CUSTOM_PRE_TEST \"${TSAN_REPORTS}=clear ${TSAN_REPORT_SCRIPT}\")\n"
       "set(CTEST_CUSTOM_POST_TEST \"${TSAN_REPORTS}=check ${TSAN_REPORT_SCRIPT}\")\n")
endif()

if(NOT WIN32 AND NOT LANE STREQUAL "bench")
  find_package(GTest REQUIRED)
endif()

# add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s] [RESOURCES lock...])
# One CTest entry per test program: a program is one group of related cases, so a
# real peer it needs is started once for the whole group.
function(add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_RESOURCES)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCES}")
  endif()
endfunction()

# test_without_md5(NAME TARGET FILTER [LABELS label...] [TIMEOUT s]): runs the
# FILTER cases of test program TARGET where OpenSSL offers no MD5 (only its
# null provider), once the openssl tool shows the setting takes MD5 away.
function(test_without_md5 name target filter)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${name}
    COMMAND sh -c "! openssl md5 </dev/null >/dev/null 2>&1 && exec \"$0\" --gtest_color=no --gtest_filter=$1"
            $<TARGET_FILE:${target}> ${filter})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT OPENSSL_CONF=${PROJECT_SOURCE_DIR}/cmake/openssl-null.cnf)
endfunction()

# test_locale(TARGET LOCALE TESTS test...): builds LOCALE (such as de_DE.UTF-8)
# with localedef into a folder of the build and points the tests' LOCPATH at
# it, whatever locales the machine has installed.
function(test_locale target locale)
  cmake_parse_arguments(L "" "" "TESTS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/locales)
  string(REGEX MATCH "^[^.]+" source ${locale})
  string(REGEX REPLACE "^[^.]+[.]" "" charmap ${locale})
  add_custom_command(OUTPUT ${dir}/${locale}/LC_CTYPE
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "localedef -c -i ${source} -f ${charmap} \"$0\" >/dev/null 2>&1 || test -e \"$0/LC_CTYPE\""
            ${dir}/${locale}
    VERBATIM)
  add_custom_target(${target} DEPENDS ${dir}/${locale}/LC_CTYPE)
  foreach(test ${L_TESTS})
    add_dependencies(${test} ${target})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LOCPATH=${dir}")
  endforeach()
endfunction()

find_package(Threads REQUIRED)
