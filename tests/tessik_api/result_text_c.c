/* The result texts as a C caller gets them: from the header alone, compiled as C99. */
#include "tessik.h"

const char* tessik_test_result_name_from_c(int code) {
    return tessik_result_name(code);
}

const char* tessik_test_result_text_from_c(int code) {
    return tessik_result_text(code);
}
