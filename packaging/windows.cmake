# The Windows zip: the programs, the library with its header and import
# libraries, the dialog, and a README for users, in one folder.
set(ff_zip_name folioforge-${PROJECT_VERSION}-windows-x64)
set(ff_zip_dir ${CMAKE_BINARY_DIR}/zip/${ff_zip_name})
set(ff_zip ${CMAKE_BINARY_DIR}/${ff_zip_name}.zip)
set(ff_zip_targets folioforge tavorsim kst)
if(TARGET folioforge_dialog)
  list(APPEND ff_zip_targets folioforge_dialog)
endif()
set(ff_zip_copy)
foreach(target IN LISTS ff_zip_targets)
  list(APPEND ff_zip_copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${ff_zip_dir}/)
endforeach()
add_custom_command(OUTPUT ${ff_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${ff_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ff_zip_dir}
  ${ff_zip_copy}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:kst> ${CMAKE_BINARY_DIR}/kst.lib
          ${PROJECT_SOURCE_DIR}/devlib/kst.h ${ff_zip_dir}/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
          ${ff_zip_dir}/README.txt
  # The same files give the same zip: fixed times, names in a fixed order.
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${ff_zip} --format=zip "--mtime=2000-01-01 00:00:00 UTC"
          ${ff_zip_name}
  DEPENDS ${ff_zip_targets} ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
          ${PROJECT_SOURCE_DIR}/devlib/kst.h
  COMMENT "Packing ${ff_zip_name}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${ff_zip})
