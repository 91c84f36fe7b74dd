// The sentences of the bridge error codes.
#ifndef KORVEX_CLIENT_ERR_STRINGS_H
#define KORVEX_CLIENT_ERR_STRINGS_H

// The sentence of the first table entry with code; null for KORVEX_OK and for codes not in it.
const char* korvex_err_text(unsigned int code);

#endif
