/* The public header is C: it compiles as C11 with its size checks. */
#include "korvex.h"

unsigned int korvex_header_compiles_as_c(void) {
    korvex_conn_t conn = {0, {0, 0, 0}};
    return (unsigned int)sizeof conn;
}
