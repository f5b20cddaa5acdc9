# Shared build settings and helpers for every component.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(LANE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
elseif(LANE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=thread)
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

find_package(Threads REQUIRED)
