# Run by ctest in the tsan lane around the tests (see Project.cmake):
#   cmake -DDIR=<folder> -DACTION=clear|check -P tsan-reports.cmake
# clear empties the folder; check prints every report in it and fails when
# there is one.
if(ACTION STREQUAL "clear")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
elseif(ACTION STREQUAL "check")
  file(GLOB reports "${DIR}/*")
  foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("${report}:\n${text}")
  endforeach()
  list(LENGTH reports count)
  if(count GREATER 0)
    message(FATAL_ERROR "ThreadSanitizer reports from ${count} processes, in ${DIR}")
  endif()
else()
  message(FATAL_ERROR "ACTION must be clear or check")
endif()
