# The Windows zip: both programs, the manual pages as text and a README for
# Windows, unpacked into one folder.
#   cmake --build build-win && (cd build-win && cpack -G ZIP)
install(TARGETS veltar RUNTIME DESTINATION .)
foreach(tool veltar-bbs veltar_bbs)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION .)
  endif()
endforeach()
