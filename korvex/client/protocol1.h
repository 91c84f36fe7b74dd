// Bridge protocol version 1: 24-byte header carrying the device number only.
#ifndef KORVEX_CLIENT_PROTOCOL1_H
#define KORVEX_CLIENT_PROTOCOL1_H

#include "aprotocol.h"

class Protocol1 : public AProtocol {
public:
    enum : unsigned int {
        PT_COMMAND = 0,  // request and reply
        PT_ENUM = 3,
        PT_DEVICE_LOST = 4,
        PT_ENUM_REPLY = 253,
    };
    // Bytes of one enumerate reply record after its little-endian device number.
    static constexpr int ENUM_RECORD_SKIP = 176;
    static constexpr size_t ENUM_RECORD_SIZE = 4 + ENUM_RECORD_SKIP;

    Protocol1(unsigned int* last_error, bool is_server);

    bool is_device_id_extended() const override { return false; }
    std::vector<unsigned char> create_client_request(
        unsigned int type, const DevId& dev, unsigned int word3,
        const std::vector<unsigned char>* data) override;
    std::vector<unsigned char> create_client_request(unsigned int type, unsigned int number,
                                                     unsigned int word3,
                                                     const std::vector<unsigned char>* data);
    std::vector<unsigned char> create_enum_request(unsigned int timeout) override;
    std::vector<unsigned char> create_cmd_request(const DevId& dev, unsigned int timeout,
                                                  const std::vector<unsigned char>* data,
                                                  unsigned int resp_len) override;
    unsigned int version() override { return 1; }
    const _sm_t* get_cmd_schema() override { return _cmd_schemas; }
    bool get_spec_data(MBuf& packet, std::vector<unsigned char>& extra,
                       std::vector<unsigned char>& body, unsigned int type) override;

    // Server role: a reply for dev (number 0 when null). Command reply (0): the header and
    // the data. Open and close replies: the word value. Enumerate reply (253): 16 header
    // bytes, the fourth word the record count, then the data, whole ENUM_RECORD_SIZE-byte
    // records. Device lost (4) and any other type: the header alone.
    std::vector<unsigned char> create_server_response(unsigned int type, unsigned int value,
                                                      const DevId* dev,
                                                      const std::vector<unsigned char>* data);
    // Server role: one record per device, its number little-endian and zeros after it.
    std::vector<unsigned char> create_enum_response(const std::vector<DevId>& devices);
    // Server role: dev receives the device number (the rest zero), payload the device
    // request of a command.
    bool get_data_from_request(MBuf& packet, std::vector<unsigned char>& payload, DevId& dev);

    static const _sm_t _cmd_schemas[];

private:
    bool get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool get_server_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool parse_enum_reply(MBuf& packet, std::vector<unsigned char>& body);
};

#endif
