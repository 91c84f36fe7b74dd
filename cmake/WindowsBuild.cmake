# The Windows build (mingw-w64, preset windows): the dependency prefix that
# scripts/windows-deps.sh makes, static runtime linking, and the Windows platform layers.
#
# The C and C++ runtimes (libgcc, libstdc++, winpthread) are linked statically into each
# DLL and program, so tessik.dll and korvex.dll need nothing beside them but each other
# (tessik.dll imports korvex.dll) and Windows' own DLLs. No C++ object crosses a DLL
# boundary: both libraries offer C interfaces only.
set(TK_PLATFORM win32)

if(NOT TK_WINDOWS_DEPS OR NOT EXISTS "${TK_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "TK_WINDOWS_DEPS must name the prefix that scripts/windows-deps.sh builds "
                      "(the windows preset uses build/windows-deps); run that script first.")
endif()
get_filename_component(TK_WINDOWS_DEPS "${TK_WINDOWS_DEPS}" REALPATH)
list(PREPEND CMAKE_FIND_ROOT_PATH "${TK_WINDOWS_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${TK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Windows 7 is the oldest the layers use (condition variables, inet_pton).
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)

# Test programs are listed when the tests run (under wine), not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Programs and DLLs side by side, as Windows finds a program's DLLs in its own folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
# tessik.dll and korvex.dll, as Windows names DLLs; the import libraries keep their
# lib prefix (libtessik.dll.a, libkorvex.dll.a).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
