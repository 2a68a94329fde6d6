# src/cli/ stands beside run/, below app/ and tool/: it includes its own
# headers, dos/'s and text/'s and the standard library's, and nothing below
# the programs includes it (the night never reads a command line).
#
#   cmake -DSOURCE_DIR=<the source folder> -P StandsBesideRun.cmake
file(GLOB sources ${SOURCE_DIR}/src/cli/*.h ${SOURCE_DIR}/src/cli/*.cpp)
if(NOT sources)
  message(FATAL_ERROR "no files in ${SOURCE_DIR}/src/cli")
endif()
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" name "${line}")
    if(name MATCHES "^\"(cli|dos|text)/[A-Za-z0-9]+\\.h\"$" OR name MATCHES "^<[a-z_]+>$")
      continue()
    endif()
    message(SEND_ERROR "${source}: ${name} is not for src/cli/")
  endforeach()
endforeach()
foreach(layer text dos bbsdata msgbase run sample)
  file(GLOB below ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cpp)
  foreach(source ${below})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"cli/")
    if(includes)
      message(SEND_ERROR "${source} includes src/cli/")
    endif()
  endforeach()
endforeach()
