# Adds every direct subfolder that has a CMakeLists.txt, so a new tool, test group or
# benchmark needs no edit of its parent. FIRST names folders to add before the others
# (in that order), for folders that define what the others use.
function(tk_add_all_subdirectories)
  cmake_parse_arguments(ARG "" "" "FIRST" ${ARGN})
  foreach(first IN LISTS ARG_FIRST)
    add_subdirectory(${first})
  endforeach()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARG_FIRST)
      continue()
    endif()
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
