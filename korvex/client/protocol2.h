// Bridge protocol version 2: the version 1 header, command code and response length
// carried in the command request.
#ifndef KORVEX_CLIENT_PROTOCOL2_H
#define KORVEX_CLIENT_PROTOCOL2_H

#include "aprotocol.h"

class Protocol2 : public AProtocol {
public:
    enum : unsigned int {
        PT_COMMAND = 3,
        PT_COMMAND_REPLY = 253,
    };
    // Length of a device command code.
    static constexpr size_t _VREL_CID_SIZE = 4;

    Protocol2(unsigned int* last_error, bool is_server);

    bool is_device_id_extended() const override { return false; }
    std::vector<unsigned char> create_client_request(
        unsigned int type, const DevId& dev, unsigned int word3,
        const std::vector<unsigned char>* data) override;
    std::vector<unsigned char> create_client_request(unsigned int type, unsigned int number,
                                                     unsigned int word3,
                                                     const std::vector<unsigned char>* data);
    std::vector<unsigned char> create_cmd_request(const DevId& dev, unsigned int timeout,
                                                  const std::vector<unsigned char>* data,
                                                  unsigned int resp_len) override;
    unsigned int version() override { return 2; }
    const _sm_t* get_cmd_schema() override { return _cmd_schemas; }
    bool get_spec_data(MBuf& packet, std::vector<unsigned char>& extra,
                       std::vector<unsigned char>& body, unsigned int type) override;

    // Server role: a reply for dev (required) with value as its first word.
    std::vector<unsigned char> create_server_response(unsigned int type, unsigned int value,
                                                      const DevId* dev,
                                                      const std::vector<unsigned char>* data);
    // Server role: code receives the command code, resp_len the response length minus 4.
    bool get_data_from_request(MBuf& packet, std::vector<unsigned char>& code,
                               std::vector<unsigned char>& payload, DevId& dev,
                               unsigned int& resp_len);

    static const _sm_t _cmd_schemas[];

private:
    bool get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool get_server_data(MBuf& packet, std::vector<unsigned char>& code,
                         std::vector<unsigned char>& body, unsigned int type);
};

#endif
