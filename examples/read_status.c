/* Opens one instrument, prints its identity and status, and closes it again.
 *   read_status udp://127.0.0.1:5000
 *   read_status com:///dev/ttyUSB0 */
#include <stdio.h>

#include "tessik.h"

/* A text that fills all 16 bytes has no terminator. */
static void print_text(const char* label, const char* text) {
    /* The precision stops printf after 16 bytes, or sooner at a zero byte. */
    printf("%s: %.16s\n", label, text);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE-URI\n", argv[0]);
        return 2;
    }
    /* Set before the open, so that messages logged while opening already reach stderr. */
    tessik_set_logging_callback(tessik_logging_callback_stderr_narrow, NULL);

    int handle = tessik_open_device(argv[1]);
    /* Only a negative value means failure; 0 is a valid handle. */
    if (handle < 0) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    tessik_identity_information_t info;
    tessik_status_t status;
    int result = tessik_get_identity_information(handle, &info);
    if (result == TESSIK_OK) {
        print_text("Text1", info.Text1);
        print_text("Text2", info.Text2);
        print_text("Text3", info.Text3);
        printf("firmware %u.%u.%u, identity number %lu\n", info.Major1, info.Minor1, info.Release1,
               (unsigned long)info.IdentityNumber);
        /* Reuses result, so the check below covers both calls: if the identity failed, its code is
           still there and the unfilled status is not printed. */
        result = tessik_get_status(handle, &status);
    }
    if (result == TESSIK_OK) {
        printf("status %u %u %u %u\n", status.Status1, status.Status2, status.Status3,
               status.Status4);
    } else {
        fprintf(stderr, "command failed: %s (%d): %s\n", tessik_result_name(result), result,
                tessik_result_text(result));
    }

    /* Reached after a failed command too; result keeps that command's code for the exit status. */
    tessik_close_device(&handle);
    return result == TESSIK_OK ? 0 : 1;
}
