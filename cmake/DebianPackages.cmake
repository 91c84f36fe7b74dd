# `cpack -G DEB` in a build tree configured for /usr: one package per install component.
#   libtessik0, libkorvex1   one shared library each (soname, shlibs, symbols, ldconfig trigger)
#   libtessik-dev            headers, linker names, find_package and pkg-config files, docs
#   tessik-tools             tessikctl, tessik-sim, quorl-keys with their man pages
#   ovra-server              the device server, its systemd unit, config and maintainer scripts
#   python3-tessik           the Python package (architecture all)
# Every package carries the machine-readable copyright and the changelog. scripts/package.sh
# builds them and checks them with lintian and by installing them into a scratch root.
set(TK_PACKAGE_MAINTAINER "tessik developers <tessik-maintainers@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME tessik)
set(CPACK_PACKAGE_VENDOR "tessik developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tessik)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL libtessik0 libkorvex1 dev python)
if(TK_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools server)
endif()
# The first line is the package's summary.
set(CPACK_COMPONENT_LIBTESSIK0_DESCRIPTION "device library for the tessik resistance meter
tessik opens the instrument over a serial port, UDP or an ovra network device
server, sends its commands and reads and writes device profiles as JSON.")
set(CPACK_COMPONENT_LIBKORVEX1_DESCRIPTION "bridge library for devices behind an ovra server
korvex reaches one device behind an ovra network device server over the
encrypted and authenticated quorl node network, in bridge protocols 1 to 3.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of the tessik and korvex libraries
The headers tessik.h and korvex.h, the files for find_package(tessik) and
find_package(korvex) (targets tessik::tessik, korvex::korvex) and for
pkg-config (tessik.pc, korvex.pc), the examples' sources and the libraries'
documentation.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command line and simulator for the tessik resistance meter
tessikctl sends every device command and reads and writes profiles,
tessik-sim simulates an instrument on UDP and a pseudo-terminal and
quorl-keys manages the key databases of quorl nodes; with their man pages.")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "network device server for tessik instruments
ovra-server offers serial and UDP instruments, and simulated ones, to bridge
clients over the quorl node network. The package runs it as the systemd
service ovra-server.service under a system user of its own, with its
configuration in /etc/ovra-server and its key database in /var/lib/ovra-server.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python interface to the tessik device library
The tessik package drives the resistance meter from Python through the
installed libtessik, one method per device command.")
set(CPACK_COMPONENT_LIBTESSIK0_DEPENDS libkorvex1)
set(CPACK_COMPONENT_DEV_DEPENDS libtessik0 libkorvex1)
set(CPACK_COMPONENT_TOOLS_DEPENDS libtessik0 libkorvex1)
set(CPACK_COMPONENT_SERVER_DEPENDS libkorvex1 tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
foreach(_tk_pair IN LISTS TK_COMPONENT_PACKAGES)
  string(REPLACE "=" ";" _tk_pair "${_tk_pair}")
  list(GET _tk_pair 0 _tk_component)
  list(GET _tk_pair 1 _tk_package)
  string(TOUPPER ${_tk_component} _tk_component)
  set(CPACK_DEBIAN_${_tk_component}_PACKAGE_NAME ${_tk_package})
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE tessik)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libtessik and libkorvex in the build tree for the programs; the
# component dependencies name the packages they come from.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/tessik" "${CMAKE_BINARY_DIR}/korvex")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# The libraries' packages: CPack would add ldconfig calls to the maintainer scripts of
# any package its own dependency scan finds a library in, where Debian wants the
# trigger. So that scan is off for them, and package_control.cmake (run by cpack once the
# libraries are built) gives their Depends from dpkg-shlibdeps and their symbols files
# from dpkg-gensymbols against the reference in cmake/package.
set(TK_PACKAGE_CONTROL "${CMAKE_BINARY_DIR}/package/control")
set(_tk_shlibs_policy ">= ${PROJECT_VERSION}")
foreach(_tk_library IN ITEMS tessik korvex)
  get_target_property(_tk_soversion ${_tk_library} SOVERSION)
  set(_tk_package lib${_tk_library}${_tk_soversion})
  string(TOUPPER ${_tk_package} _tk_component)
  set(CPACK_DEBIAN_${_tk_component}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${_tk_component}_PACKAGE_SHLIBDEPS OFF)
  # Programs built against this version run on any later one of the same soname.
  file(WRITE "${TK_PACKAGE_CONTROL}/${_tk_package}/shlibs"
       "lib${_tk_library} ${_tk_soversion} ${_tk_package} (${_tk_shlibs_policy})\n")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/package/ldconfig.triggers"
                 "${TK_PACKAGE_CONTROL}/${_tk_package}/triggers" COPYONLY)
  set(CPACK_DEBIAN_${_tk_component}_PACKAGE_CONTROL_EXTRA
      "${TK_PACKAGE_CONTROL}/${_tk_package}/shlibs"
      "${TK_PACKAGE_CONTROL}/${_tk_package}/symbols"
      "${TK_PACKAGE_CONTROL}/${_tk_package}/triggers")
  set(CPACK_DEBIAN_${_tk_component}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(APPEND _tk_package_libraries "${_tk_package} $<TARGET_FILE:${_tk_library}>\n")
endforeach()
file(GENERATE OUTPUT "${TK_PACKAGE_CONTROL}/libraries.txt" CONTENT "${_tk_package_libraries}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/package/package_control.cmake.in"
               "${CMAKE_BINARY_DIR}/package/package_control.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/package/package_control.cmake")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# adduser makes the system user; deb-systemd-helper (init-system-helpers) enables the unit.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(_tk_server "${PROJECT_SOURCE_DIR}/cmake/package/ovra-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${_tk_server}/postinst" "${_tk_server}/prerm" "${_tk_server}/postrm" "${_tk_server}/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libtessik0 (${_tk_shlibs_policy})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/package/python3-tessik/postinst"
    "${PROJECT_SOURCE_DIR}/cmake/package/python3-tessik/prerm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
