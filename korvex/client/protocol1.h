// Bridge protocol version 1: 24-byte header carrying the device number only.
#pragma once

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

    Protocol1(unsigned int* last_error, bool is_server);

    bool is_device_id_extended() const override { return false; }
    std::vector<unsigned char> create_client_request(unsigned int type, const DevId& dev,
                                                     unsigned int word3,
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

    static const _sm_t _cmd_schemas[];

private:
    bool get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool get_server_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool parse_enum_reply(MBuf& packet, std::vector<unsigned char>& body);
};
