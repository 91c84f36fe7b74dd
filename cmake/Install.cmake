# What `cmake --install` puts where (GNUInstallDirs), in components that are also the
# Debian packages (cmake/DebianPackages.cmake): libtessik0 and libkorvex1 (one shared
# library each), dev (public headers, linker names, find_package and pkg-config files,
# examples, the library docs), tools and server (the programs, their man pages and docs;
# the server's systemd unit and configuration in tools/ovra-server/service) and python
# (the Python package). Tests, benchmarks and the internal static libraries install
# nothing.
include(CMakePackageConfigHelpers)

include(InstallRpath)

# tk_install_library(target DESCRIPTION text HEADER file VERSION v [DEPENDS packages...]):
# the library with its soname links, its one public header, its exported target
# <target>::<target> with a package config and version file, and <target>.pc.
function(tk_install_library target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;HEADER;VERSION" "DEPENDS" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TK_LIBRARY_RPATH}")
  # The runtime component is named as Debian names the library's package.
  get_target_property(soversion ${target} SOVERSION)
  set(runtime lib${target}${soversion})
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${runtime} NAMELINK_COMPONENT dev
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${runtime}
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
  install(FILES "${ARG_HEADER}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev)

  set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${target}")
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION "${cmake_dir}"
          COMPONENT dev)
  set(TK_PACKAGE ${target})
  # Libraries of this tree depend on each other in exactly the version built with them.
  set(TK_PACKAGE_DEPENDENCIES "")
  set(requires "")
  foreach(dependency IN LISTS ARG_DEPENDS)
    get_target_property(dependency_version ${dependency} VERSION)
    string(APPEND TK_PACKAGE_DEPENDENCIES
           "find_dependency(${dependency} ${dependency_version} EXACT)\n")
    list(APPEND requires "${dependency} = ${dependency_version}")
  endforeach()
  set(out "${CMAKE_BINARY_DIR}/package/${target}")
  configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/package/Config.cmake.in"
    "${out}/${target}Config.cmake" INSTALL_DESTINATION "${cmake_dir}")
  write_basic_package_version_file("${out}/${target}ConfigVersion.cmake"
    VERSION "${ARG_VERSION}" COMPATIBILITY SameMajorVersion)
  install(FILES "${out}/${target}Config.cmake" "${out}/${target}ConfigVersion.cmake"
          DESTINATION "${cmake_dir}" COMPONENT dev)

  # The prefix is only known when installing (cmake --install --prefix, or the package
  # staging), so the .pc file is finished then, straight into its place: installs run at
  # the same time must not share a file of the build tree.
  set(TK_PC_PREFIX "@TK_PC_PREFIX@")
  set(TK_PACKAGE_DESCRIPTION "${ARG_DESCRIPTION}")
  set(TK_PACKAGE_VERSION "${ARG_VERSION}")
  list(JOIN requires ", " TK_PACKAGE_REQUIRES_PRIVATE)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/package/library.pc.in" "${out}/${target}.pc.in" @ONLY)
  install(CODE "
    set(TK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${target}.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${out}/${target}.pc.in\" \"\${pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")"
    COMPONENT dev)
endfunction()

tk_install_library(korvex VERSION "${KORVEX_VERSION}"
  DESCRIPTION "Bridge library: devices behind an ovra network device server"
  HEADER "${PROJECT_SOURCE_DIR}/korvex/include/korvex.h")
tk_install_library(tessik VERSION "${PROJECT_VERSION}" DEPENDS korvex
  DESCRIPTION "Device library: the resistance meter's commands over serial, UDP and ovra"
  HEADER "${TESSIK_INCLUDE_DIR}/tessik.h")

# The examples' sources, with a CMakeLists.txt that builds them against this copy.
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt"
  "${PROJECT_SOURCE_DIR}/examples/read_status.c"
  "${PROJECT_SOURCE_DIR}/examples/copy_profile.c"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples" COMPONENT dev)

# Each tool's page goes with the tools; the rest of the docs with the libraries.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}"
        COMPONENT dev)
file(GLOB _tk_docs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
foreach(_tk_doc IN LISTS _tk_docs)
  get_filename_component(_tk_doc_name "${_tk_doc}" NAME_WE)
  # The lab's report is for the project's developers; its plots stay beside it in the tree.
  if(_tk_doc_name STREQUAL "lab")
    continue()
  endif()
  set(_tk_doc_component dev)
  if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/tools/${_tk_doc_name}")
    if(NOT TK_BUILD_TOOLS)
      continue()
    endif()
    set(_tk_doc_component tools)
    if(_tk_doc_name STREQUAL "ovra-server")
      set(_tk_doc_component server)
    endif()
  endif()
  install(FILES "${_tk_doc}" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT ${_tk_doc_component})
endforeach()

# The Python package, where Debian's python3 looks for it under the prefix. Relative, so
# that cmake --install --prefix and the package's staging put it under their own prefix.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/tessik"
        DESTINATION "lib/python3/dist-packages" COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# Each package's copyright and changelog, where Debian policy puts them.
set(_tk_changelog "${CMAKE_BINARY_DIR}/package/changelog.gz")
add_custom_command(OUTPUT "${_tk_changelog}"
  COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/cmake/package/changelog" > "${_tk_changelog}"
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/package/changelog"
  COMMENT "The packages' changelog")
add_custom_target(package-changelog ALL DEPENDS "${_tk_changelog}")
# The Debian package of each component (lintian checks the libraries' against their sonames).
set(TK_COMPONENT_PACKAGES libtessik0=libtessik0 libkorvex1=libkorvex1 dev=libtessik-dev
    tools=tessik-tools server=ovra-server python=python3-tessik)
foreach(_tk_pair IN LISTS TK_COMPONENT_PACKAGES)
  string(REPLACE "=" ";" _tk_pair "${_tk_pair}")
  list(GET _tk_pair 0 _tk_component)
  list(GET _tk_pair 1 _tk_package)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/package/copyright" "${_tk_changelog}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_tk_package}" COMPONENT ${_tk_component})
endforeach()

include(DebianPackages)
