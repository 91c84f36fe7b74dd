# Run paths of installed binaries: an installed copy finds its own libraries wherever its
# prefix is moved; an install into a system library folder gets none.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _tk_system_libdir)
if(_tk_system_libdir EQUAL -1)
  file(RELATIVE_PATH _tk_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TK_LIBRARY_RPATH "$ORIGIN")
  set(TK_TOOL_RPATH "$ORIGIN/${_tk_bin_to_lib}")
else()
  set(TK_LIBRARY_RPATH "")
  set(TK_TOOL_RPATH "")
endif()
