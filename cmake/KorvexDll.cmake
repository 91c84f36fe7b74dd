# korvex.dll: the ten C functions of korvex.h and what they reach, taken from the static
# korvex library member by member, so the DLL carries the client side of the node network
# and not the rest. Its import library is libkorvex.dll.a.
set(_korvex_exports
  korvex_open_device_connection korvex_close_device_connection korvex_device_request_response
  korvex_get_err_expl korvex_enumerate_adapter_devices korvex_free_enumerate_devices
  korvex_get_last_protocol_version korvex_set_base_protocol_version
  korvex_get_connection_protocol_version korvex_get_server_last_protocol_version)
# The library's load-time set-up (logging level, first protocol version) is its own
# source here, so it runs when the DLL loads.
add_library(korvex_dll SHARED
  "${PROJECT_SOURCE_DIR}/korvex/library_load.cpp" "${PROJECT_SOURCE_DIR}/korvex/dll_main-win32.cpp")
tk_warnings(korvex_dll)
set_target_properties(korvex_dll PROPERTIES OUTPUT_NAME korvex)
target_include_directories(korvex_dll PRIVATE "${PROJECT_SOURCE_DIR}/korvex/client")
target_include_directories(korvex_dll PUBLIC "${PROJECT_SOURCE_DIR}/korvex/include")
target_link_libraries(korvex_dll PRIVATE korvex)
foreach(_export IN LISTS _korvex_exports)
  target_link_options(korvex_dll PRIVATE "LINKER:--undefined=${_export}")
endforeach()

# A program linked with the static library gets the same load-time set-up: the member
# that holds it is pulled in although nothing calls into it.
target_link_options(korvex INTERFACE "LINKER:--undefined=_ZN19Korvex_library_load7at_loadE")
