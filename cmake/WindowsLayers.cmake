# The Windows platform layers alone (every platform-win32.cpp beside its POSIX twin),
# compiled with the mingw-w64 toolchain so that they cannot rot unseen while the Windows
# build of the whole libraries needs dependencies this machine does not have for Windows.
file(GLOB_RECURSE _tk_windows_layers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
     "${PROJECT_SOURCE_DIR}/logkit/platform-win32.cpp"
     "${PROJECT_SOURCE_DIR}/tessik/*/platform-win32.cpp"
     "${PROJECT_SOURCE_DIR}/korvex/*/platform-win32.cpp")
add_library(windows_platform_layers OBJECT ${_tk_windows_layers})
tk_warnings(windows_platform_layers)
target_compile_definitions(windows_platform_layers PRIVATE _WIN32_WINNT=0x0601)
target_include_directories(windows_platform_layers PRIVATE
  "${PROJECT_SOURCE_DIR}/logkit" "${PROJECT_SOURCE_DIR}/tessik"
  "${PROJECT_SOURCE_DIR}/tessik/include" "${PROJECT_SOURCE_DIR}/korvex/include")
# Each layer finds its own headers beside it, as it does in the libraries.
foreach(_tk_layer IN LISTS _tk_windows_layers)
  get_filename_component(_tk_dir "${PROJECT_SOURCE_DIR}/${_tk_layer}" DIRECTORY)
  set_source_files_properties("${_tk_layer}" PROPERTIES INCLUDE_DIRECTORIES "${_tk_dir}")
endforeach()
list(LENGTH _tk_windows_layers _tk_count)
message(STATUS "Windows platform layers: ${_tk_count}")
