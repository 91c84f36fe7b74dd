// Pieces of the logging API that the library's own tests reach directly.
#ifndef TESSIK_LOGGING_INTERNAL_H
#define TESSIK_LOGGING_INTERNAL_H

#include <cwchar>

namespace tessik {

// The application's level for a kit level, or 0 for a level that has no mapping.
int map_kit_level(int kit_level);

// text as a new wide string (free with std::free) under the current C locale, or null
// when it does not convert or memory runs out.
wchar_t* str_to_widestr(const char* text);

}  // namespace tessik

#endif
