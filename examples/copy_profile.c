/* Copies the profile (calibration settings and ADC gain) of one instrument to another.
 *   copy_profile udp://127.0.0.1:5000 com:///dev/ttyUSB0 */
#include <stdio.h>
#include <stdlib.h>

#include "tessik.h"

/* The library fills what this returns; the caller frees it with free. */
static char* allocate(size_t size) {
    return (char*)malloc(size);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FROM-URI TO-URI\n", argv[0]);
        return 2;
    }
    tessik_set_logging_callback(tessik_logging_callback_stderr_narrow, NULL);

    int from = tessik_open_device(argv[1]);
    int to = tessik_open_device(argv[2]);
    int result = TESSIK_ERROR;
    char* profile = NULL;
    if (from >= 0 && to >= 0 && tessik_get_profile(from, &profile, allocate) == TESSIK_OK) {
        fputs(profile, stdout);
        result = tessik_set_profile(to, profile);
    }
    if (result != TESSIK_OK) fprintf(stderr, "copying the profile failed\n");

    free(profile);
    tessik_close_device(&from);
    tessik_close_device(&to);
    return result == TESSIK_OK ? 0 : 1;
}
