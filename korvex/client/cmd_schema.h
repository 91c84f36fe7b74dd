// Packet layouts as short templates: one letter per field, '_' as separator.
//   v version, p packet type, 0 zero word, d device number, b result word 0 or 1,
//   u any word, I 12-byte identity, l length word and that many bytes, x the rest.
#ifndef KORVEX_CLIENT_CMD_SCHEMA_H
#define KORVEX_CLIENT_CMD_SCHEMA_H

#include <vector>

#include "dev_id.h"

struct _sm_t {
    unsigned int pckt_type;
    // Null in the entry that ends a table.
    const char* schema;

    // The first entry of table with that type, or the end entry.
    static const _sm_t* get_schema(unsigned int type, const _sm_t* table);

    // Bytes of a generated packet; 0xFFFFFFFF when the template cannot be generated.
    unsigned int get_plain_command_length() const;
    // Empty when the template cannot be generated.
    std::vector<unsigned char> gen_plain_command(unsigned int version, const DevId& dev,
                                                 unsigned int b, unsigned int u) const;
    // Bytes after the last field are accepted.
    bool is_match(const unsigned char* data, int len, unsigned int version, const DevId& dev) const;
};

#endif
