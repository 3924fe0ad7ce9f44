# What `cmake --install` puts in place besides the programs' own targets, and
# the package (component) each file belongs to:
#   console    folioforge, its man page and completion (no GUI toolkit)
#   simulator  tavorsim, its man page and completion
#   dialog     the dialog module, the desktop entry and the icon
#   library    libkst.so.1
#   development  kst.h, libkst.so and kst.pc
# The program, the dialog module and the library are installed where they
# are built (app/, gui/, devlib/).

install(TARGETS tavorsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)

set(ff_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/man/folioforge.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT console)
install(FILES completion/folioforge DESTINATION ${ff_completions} COMPONENT console)
install(FILES ${CMAKE_BINARY_DIR}/man/tavorsim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT simulator)
install(FILES completion/tavorsim DESTINATION ${ff_completions} COMPONENT simulator)

# The icon: the dialog's own drawing, written as PNG files at the sizes it
# is drawn at. The exporter runs without a display; leak checking is off for
# it in the sanitizer build, where it is a build step and not under test.
add_executable(export_icon gui/tools/export_icon.cpp)
ff_layer_includes(export_icon gui)
target_link_libraries(export_icon PRIVATE ff_gui)
# A build step, not one of the programs at the top of the build tree.
set_target_properties(export_icon PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/cmake/packaging)
set(ff_icons ${CMAKE_BINARY_DIR}/icons/hicolor)
add_custom_command(OUTPUT ${ff_icons}/48x48/apps/folioforge.png
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ff_icons}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:export_icon> ${ff_icons}
  DEPENDS export_icon
  COMMENT "Exporting the application icon"
  VERBATIM)
add_custom_target(app_icon ALL DEPENDS ${ff_icons}/48x48/apps/folioforge.png)
install(DIRECTORY ${ff_icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        COMPONENT dialog)
install(FILES folioforge.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT dialog)
