# Build options that were named TESSIK_ before every option took the TK_ prefix. CMake
# ignores an unknown -D name without a word, so an old name given on the command line stops
# the configure step and says what to write instead. One left in the cache by an earlier
# configure of the same build tree (the type an option gave it) hands its value on, unless
# the new name is set already, and leaves the cache.
include_guard(GLOBAL)

# tk_renamed_option(OLD NEW...): OLD is now NEW; with several NEW names each takes OLD's
# value where OLD switched off what they now choose apart (TESSIK_BUILD_TESTING, ANDed with
# TK_BUILD_TESTS and TK_BUILD_BENCH before, switched both off).
function(tk_renamed_option old)
  if(NOT DEFINED CACHE{${old}})
    return()
  endif()
  set(value "$CACHE{${old}}")
  get_property(type CACHE ${old} PROPERTY TYPE)
  list(JOIN ARGN " and " new_names)
  if(type STREQUAL "UNINITIALIZED")
    set(settings "")
    foreach(new IN LISTS ARGN)
      string(APPEND settings " \"-D${new}=${value}\"")
    endforeach()
    message(FATAL_ERROR "The build option ${old} is now ${new_names}: configure with${settings} "
                        "instead of -D${old}.")
  endif()
  list(LENGTH ARGN count)
  foreach(new IN LISTS ARGN)
    if(NOT DEFINED CACHE{${new}} OR (count GREATER 1 AND NOT value))
      get_property(help CACHE ${old} PROPERTY HELPSTRING)
      if(type STREQUAL "INTERNAL")
        set(type BOOL)  # what cmake_dependent_option leaves while its condition is false
      endif()
      set(${new} "${value}" CACHE ${type} "${help}" FORCE)
    endif()
  endforeach()
  unset(${old} CACHE)
  message(STATUS "${old} of an earlier configure of this tree is now ${new_names}")
endfunction()

tk_renamed_option(TESSIK_BUILD_TOOLS TK_BUILD_TOOLS)
tk_renamed_option(TESSIK_BUILD_TESTING TK_BUILD_TESTS TK_BUILD_BENCH)
tk_renamed_option(TESSIK_BUILD_MANPAGES TK_BUILD_MANPAGES)
tk_renamed_option(TESSIK_PACKAGE_MAINTAINER TK_PACKAGE_MAINTAINER)
tk_renamed_option(TESSIK_INSTALL_SERVICE TK_INSTALL_SERVICE)
