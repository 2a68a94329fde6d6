# src/text/ stands below every layer and reaches no part of the system: its
# files include each other and the standard library's headers, none of the
# system's own (a name with ".h" or a folder) nor one of the library's that
# reaches files, streams, clocks, the environment or threads.
#
#   cmake -DSOURCE_DIR=<the source folder> -P StandsAlone.cmake
file(GLOB sources ${SOURCE_DIR}/src/text/*.h ${SOURCE_DIR}/src/text/*.cpp)
if(NOT sources)
  message(FATAL_ERROR "no files in ${SOURCE_DIR}/src/text")
endif()
set(reaching "filesystem|fstream|iostream|cstdio|cstdlib|ctime|chrono|thread|clocale|locale|csignal|random")
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" name "${line}")
    if(name MATCHES "^\"text/[A-Za-z0-9]+\\.h\"$")
      continue()
    endif()
    if(name MATCHES "^<[a-z_]+>$" AND NOT name MATCHES "^<(${reaching})>$")
      continue()
    endif()
    message(SEND_ERROR "${source}: ${name} is not for src/text/")
  endforeach()
endforeach()
