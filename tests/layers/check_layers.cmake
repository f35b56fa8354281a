# Builds each layer probe and checks the outcome: a probe marked "refused"
# must fail because its header is out of the layer's sight, one marked
# "allowed" must build (so a refusal is never the probe's own fault).
# It then scans every source under SOURCE_DIR for an include that climbs out
# of its folder ("../ui/video.h", "host/../ui/video.h"): the compiler finds
# those beside the including file or through a layer's link, past the include
# roots, so none is allowed. The parent probes are files with one include
# each, to show that the scan sees such an include however it is spelt
# ("refused") and lets an ordinary one be ("allowed").
# Called by ctest with -DBUILD_DIR=... -DPROBES="verdict:layer:target:header;..."
# -DSOURCE_DIR=... -DPARENT_PROBES="verdict:file;..."
set(failures 0)
foreach(probe IN LISTS PROBES)
  string(REPLACE ":" ";" parts "${probe}")
  list(GET parts 0 verdict)
  list(GET parts 1 layer)
  list(GET parts 2 target)
  list(GET parts 3 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(verdict STREQUAL "allowed")
    if(rc EQUAL 0)
      message(STATUS "ok: ${layer} may include ${header}")
    else()
      message(SEND_ERROR "${layer} should be able to include ${header}:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${layer} can include ${header}: the layer rule is not enforced")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "${header}: No such file or directory")
    message(SEND_ERROR "probe of ${layer} including ${header} failed for another reason:\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "ok: ${layer} cannot include ${header}")
  endif()
endforeach()

# The include lines of a file whose path has a ".." in it.
function(parent_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  set(hits "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      if("/${CMAKE_MATCH_1}/" MATCHES "/\\.\\./")
        list(APPEND hits "${line}")
      endif()
    endif()
  endforeach()
  set(${out} "${hits}" PARENT_SCOPE)
endfunction()

foreach(probe IN LISTS PARENT_PROBES)
  string(REGEX REPLACE "^([a-z]+):(.*)$" "\\1" verdict "${probe}")
  string(REGEX REPLACE "^([a-z]+):(.*)$" "\\2" file "${probe}")
  file(READ ${file} text)
  string(STRIP "${text}" text)
  parent_includes(${file} hits)
  if(verdict STREQUAL "refused" AND NOT hits)
    message(SEND_ERROR "the scan misses the parent include ${text}")
    math(EXPR failures "${failures} + 1")
  elseif(verdict STREQUAL "allowed" AND hits)
    message(SEND_ERROR "the scan refuses the ordinary include ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(climbing 0)
foreach(file IN LISTS sources)
  parent_includes(${file} hits)
  foreach(line IN LISTS hits)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    message(SEND_ERROR "${name}: ${line}: an include climbs out of its folder; "
                       "name the header from its layer (\"layer/name.h\")")
    math(EXPR climbing "${climbing} + 1")
  endforeach()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(SEND_ERROR "no sources under ${SOURCE_DIR} to scan")
  math(EXPR failures "${failures} + 1")
elseif(climbing EQUAL 0)
  message(STATUS "ok: no include climbs out of its folder in ${count} sources")
endif()
math(EXPR failures "${failures} + ${climbing}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer probe(s) or include(s) wrong")
endif()
