# `make package`: one Debian package per install component. The console
# package carries no GUI toolkit; the dialog package adds the module and
# depends on the console package of the same version. dpkg-shlibdeps fills
# in the shared libraries each package needs.
# Each package's description: its first line is the summary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME folioforge)
set(CPACK_PACKAGE_VENDOR "Folioforge developers")
set(CPACK_PACKAGE_CONTACT "Folioforge developers <dev@folioforge.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# The packages put files where this build looks for them: the program finds
# its dialog module under the install prefix it was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console simulator dialog library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME folioforge)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
  "web image tool for Tavorlink network modules (console)
Packs a directory into a module's web image, merges it into firmware, finds
modules on the local network and uploads or clears their web image. This
package holds the console program; folioforge-dialog adds its dialog.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME tavorsim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
  "Tavorlink module simulator
Answers the search, the commands, the login and the web image upload the
way a module does, with faults on request, and serves the uploaded pages
over HTTP: develop and test tools without hardware.")

set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME folioforge-dialog)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "folioforge (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DIALOG_DESCRIPTION
  "web image tool for Tavorlink network modules (dialog)
The dialog that folioforge shows when it is started from a desktop menu,
with its desktop entry and icon.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkst1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "Tavorlink device access library
Finds Tavorlink network modules, logs in to them and uploads web images,
through a plain C interface that other languages can load.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkst-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkst1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Tavorlink device access library (development files)
The header kst.h, the link to libkst.so and the pkg-config file kst.pc.")

include(CPack)
