// Appending big-endian values to byte vectors.
#ifndef KORVEX_CLIENT_BVECTOR_H
#define KORVEX_CLIENT_BVECTOR_H

#include <cstddef>
#include <vector>

#include "korvex.h"

// The low n bytes of value, most significant first; bytes above the 32 bits of value are 0.
std::vector<unsigned char>& add_value_2_bvector_net_order(std::vector<unsigned char>& vector,
                                                          unsigned int value, size_t n);
std::vector<unsigned char>& add_uint32_2_bvector(std::vector<unsigned char>& vector,
                                                 unsigned int value);
std::vector<unsigned char>& add_uint16_2_bvector(std::vector<unsigned char>& vector,
                                                 unsigned short value);
// reserve, VID, PID, id: the bytes of a big-endian HexIDev3.
std::vector<unsigned char>& add_dev_id_bvector_net_order(std::vector<unsigned char>& vector,
                                                         const korvex_device_t& dev);

#endif
