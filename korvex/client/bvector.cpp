/*
 * Appends integers and a device identity to a byte vector in big-endian order. The fixed-width
 * helpers go through one loop and return the vector they were given, so calls can be chained.
 */
#include "bvector.h"

std::vector<unsigned char>& add_value_2_bvector_net_order(std::vector<unsigned char>& vector,
                                                          unsigned int value, size_t n) {
    for (size_t i = n; i > 0; --i) {
        const size_t shift = 8 * (i - 1);
        // Shifting a 32-bit value by 32 or more is undefined, so those positions get a zero
        // instead: 0x1234 appends 12 34 with n 2, and 00 00 00 12 34 with n 5.
        vector.push_back(shift < 32 ? static_cast<unsigned char>(value >> shift) : 0);
    }
    return vector;
}

std::vector<unsigned char>& add_uint32_2_bvector(std::vector<unsigned char>& vector,
                                                 unsigned int value) {
    return add_value_2_bvector_net_order(vector, value, 4);
}

std::vector<unsigned char>& add_uint16_2_bvector(std::vector<unsigned char>& vector,
                                                 unsigned short value) {
    return add_value_2_bvector_net_order(vector, value, 2);
}

std::vector<unsigned char>& add_dev_id_bvector_net_order(std::vector<unsigned char>& vector,
                                                         const korvex_device_t& dev) {
    add_uint32_2_bvector(vector, dev.reserve);
    add_uint16_2_bvector(vector, dev.VID);
    add_uint16_2_bvector(vector, dev.PID);
    return add_uint32_2_bvector(vector, dev.id);
}
