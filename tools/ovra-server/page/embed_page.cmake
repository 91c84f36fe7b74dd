# cmake -DHTML=... -DSCRIPT=... -DOUT=... -P embed_page.cmake: the page's files as C++
# raw string literals.
file(READ "${HTML}" html)
file(READ "${SCRIPT}" script)
foreach(text IN ITEMS "${html}" "${script}")
  string(FIND "${text}" ")ovra_page\"" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the page's files may not hold )ovra_page\"")
  endif()
endforeach()
file(WRITE "${OUT}.new" "// Generated from tools/ovra-server/page by embed_page.cmake.
#include \"status_page.h\"

namespace ovra {

const char* const kStatusPageHtml = R\"ovra_page(${html})ovra_page\";
const char* const kStatusPageScript = R\"ovra_page(${script})ovra_page\";

}  // namespace ovra
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
