// mkdtemp for the Windows build of the tests, which make private temporary folders the
// POSIX way: the X's of the pattern are replaced and the folder is created.
#ifndef TESTS_WINDOWS_MKDTEMP_H
#define TESTS_WINDOWS_MKDTEMP_H

#ifdef _WIN32
#include <cstring>
#include <direct.h>
#include <io.h>

inline char* mkdtemp(char* pattern) {
    if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0) return nullptr;
    return _mkdir(pattern) == 0 ? pattern : nullptr;
}
#endif

#endif
