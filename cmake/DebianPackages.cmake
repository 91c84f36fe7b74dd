# `cpack -G DEB` in a build tree: libtessik (both shared libraries), libtessik-dev
# (headers, linker names, find_package and pkg-config files, examples, docs) and
# tessik-tools (the programs with their man pages). scripts/package.sh builds them in a
# tree configured for /usr and checks them.
set(TESSIK_PACKAGE_MAINTAINER "tessik developers <tessik@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME tessik)
set(CPACK_PACKAGE_VENDOR "tessik developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tessik)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL runtime development)
if(TESSIK_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
# The first line is the package's summary.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "device and bridge libraries for the tessik resistance meter
tessik, the device library, opens the instrument over a serial port, UDP or
an ovra network device server and sends its commands; korvex, the bridge
library, reaches devices behind an ovra server over the encrypted quorl
node network.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of the tessik and korvex libraries
The headers tessik.h and korvex.h, the files for find_package(tessik) and
find_package(korvex) (targets tessik::tessik, korvex::korvex) and for
pkg-config (tessik.pc, korvex.pc), the examples' sources and the libraries'
documentation.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command line, simulator and device server for tessik
tessikctl sends every device command and reads and writes profiles,
tessik-sim simulates an instrument on UDP and a pseudo-terminal,
ovra-server offers devices to bridge clients and quorl-keys manages key
databases; with their man pages.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libtessik and libkorvex in the build tree for the tools' package;
# the component dependency below names the package they come from.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/tessik" "${CMAKE_BINARY_DIR}/korvex")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtessik)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The loader cache is refreshed through dpkg's trigger (CPack also adds an ldconfig call).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/package/libtessik/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessik-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tessik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)

include(CPack)
