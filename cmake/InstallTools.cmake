# tk_install_tool(target NAME "what it is" [COMPONENT name]): installs the program in its
# component (default tools, one Debian package each) with a man page generated at build time from its --help by help2man (Debian help2man, with the
# project version, since the page must not depend on what --version prints).
# A tool with a generated bash completion script (tk_bash_completion) gets it installed
# beside the program.
include_guard(GLOBAL)
include(InstallRpath)

option(TK_BUILD_MANPAGES "Generate the tools' man pages with help2man" ON)
if(TK_BUILD_MANPAGES)
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man is needed for the tools' man pages: install the Debian "
                        "package help2man, or configure with -DTK_BUILD_MANPAGES=OFF.")
  endif()
endif()

function(tk_install_bash_completion target file component)
  install(FILES "${file}" RENAME ${target}
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" COMPONENT ${component})
endfunction()

function(tk_install_tool target)
  cmake_parse_arguments(ARG "" "NAME;COMPONENT" "" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT tools)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TK_TOOL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${ARG_COMPONENT})

  if(TARGET ${target}-completion)
    tk_install_bash_completion(${target} "${CMAKE_BINARY_DIR}/completions/${target}" ${ARG_COMPONENT})
  endif()

  if(TK_BUILD_MANPAGES)
    # The page points to the tool's whole description among the installed docs.
    set(man "${CMAKE_CURRENT_BINARY_DIR}/man")
    set(see_also "${man}/${target}.h2m")
    file(WRITE "${see_also}" "[SEE ALSO]\nThe full description of ${target}, with examples, is "
         "${CMAKE_INSTALL_FULL_DOCDIR}/${target}.md; the libraries' is "
         "${CMAKE_INSTALL_FULL_DOCDIR}/README.md.\n")
    # Compressed, as Debian installs man pages (help2man's date follows SOURCE_DATE_EPOCH).
    add_custom_command(OUTPUT "${man}/${target}.1.gz"
      COMMAND "${HELP2MAN}" --no-info "--version-string=${PROJECT_VERSION}"
              "--name=${ARG_NAME}" --source=tessik "--include=${see_also}"
              "--output=${man}/${target}.1" $<TARGET_FILE:${target}>
      COMMAND gzip -9 -n -f "${man}/${target}.1"
      DEPENDS ${target} "${see_also}"
      COMMENT "Man page of ${target}"
      VERBATIM)
    add_custom_target(${target}-manpage ALL DEPENDS "${man}/${target}.1.gz")
    install(FILES "${man}/${target}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
            COMPONENT ${ARG_COMPONENT})
  endif()
endfunction()
