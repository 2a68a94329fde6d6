# The Windows zip: both programs, the manual pages as text, a README for
# Windows and a sample script for the nightly task, in one folder.
#   cmake --build build-win && cpack --config build-win/CPackConfig.cmake -G ZIP
install(TARGETS veltar RUNTIME DESTINATION .)
foreach(tool veltar-bbs veltar_bbs)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION .)
  endif()
endforeach()

# Text files get CR LF line ends, as Windows editors expect.
set(VELTAR_WINDOWS_TEXT ${CMAKE_BINARY_DIR}/package-text)
function(veltar_windows_text source name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${VELTAR_WINDOWS_TEXT}/${name} "${text}")
  install(FILES ${VELTAR_WINDOWS_TEXT}/${name} DESTINATION .)
endfunction()
veltar_windows_text(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt README.txt)
veltar_windows_text(${CMAKE_SOURCE_DIR}/packaging/windows/veltar-nightly.cmd
                    veltar-nightly.cmd)

# The manual pages, with the version filled in as for Linux, rendered as
# plain text at build time.
set(VERSION ${PROJECT_VERSION})
set(VELTAR_MAN_SOURCES)
foreach(page veltar.1 veltar-bbs.1 veltar.cfg.5)
  if(EXISTS ${CMAKE_SOURCE_DIR}/man/${page})
    configure_file(${CMAKE_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    list(APPEND VELTAR_MAN_SOURCES ${CMAKE_BINARY_DIR}/man/${page})
  endif()
endforeach()
find_program(VELTAR_GROFF groff)
if(VELTAR_MAN_SOURCES AND VELTAR_GROFF)
  set(manual_texts)
  foreach(page ${VELTAR_MAN_SOURCES})
    get_filename_component(name ${page} NAME)
    set(text ${VELTAR_WINDOWS_TEXT}/manual/${name}.txt)
    # Plain ASCII (the console and old editors read nothing else), no
    # overstrikes or colours, CR LF.
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELTAR_WINDOWS_TEXT}/manual
      COMMAND sh -c "'${VELTAR_GROFF}' -t -man -Tascii -P-cbou '${page}' | sed 's/$/\\r/' > '${text}'"
      DEPENDS ${page}
      VERBATIM)
    list(APPEND manual_texts ${text})
  endforeach()
  add_custom_target(veltar_manual_text ALL DEPENDS ${manual_texts})
  install(FILES ${manual_texts} DESTINATION manual)
elseif(VELTAR_MAN_SOURCES)
  message(WARNING "groff not found: the Windows zip goes without its manual")
endif()

set(CPACK_PACKAGE_NAME veltar)
set(CPACK_PACKAGE_VENDOR "veltar")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Nightly account-expiry run for a multi-node host BBS")
set(CPACK_PACKAGE_FILE_NAME veltar-${PROJECT_VERSION}-windows-x64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
