// Bridge protocol version 3: 32-byte header with the whole device identity, enumerate,
// version and error replies.
#ifndef KORVEX_CLIENT_PROTOCOL3_H
#define KORVEX_CLIENT_PROTOCOL3_H

#include "aprotocol.h"

// Speaks version 3 of the bridge protocol in either role, fixed when the object is made. The
// create_ methods return a finished packet, while get_spec_data parses one whose header has been
// read up to the end of the identity. A server calls get_data_from_request, which reads that part
// and then uses get_spec_data itself. Parsing keeps counts and codes in the object's _result, so a
// later packet overwrites them.
class Protocol3 : public AProtocol {
public:
    // A request and its reply add up to 256: 3 with 253, 4 with 252, 5 with 251. PT_ERROR_REPLY
    // has no request of its own.
    enum : unsigned int {
        PT_COMMAND = 3,
        PT_ENUM = 4,
        PT_VERSION = 5,
        PT_ERROR_REPLY = 250,
        PT_VERSION_REPLY = 251,
        PT_ENUM_REPLY = 252,
        PT_COMMAND_REPLY = 253,
    };
    // Bytes one device takes in an enumerate reply; create_server_response divides by it to get
    // the record count.
    static constexpr size_t IDENTITY_SIZE = 12;

    Protocol3(unsigned int* last_error, bool is_server);

    bool is_device_id_extended() const override { return true; }
    // word3 goes to offset 8.
    std::vector<unsigned char> create_client_request(
        unsigned int type, const DevId& dev, unsigned int word3,
        const std::vector<unsigned char>* data) override;
    std::vector<unsigned char> create_version_request(unsigned int timeout) override;
    std::vector<unsigned char> create_enum_request(unsigned int timeout) override;
    std::vector<unsigned char> create_cmd_request(const DevId& dev, unsigned int timeout,
                                                  const std::vector<unsigned char>* data,
                                                  unsigned int resp_len) override;
    bool translate_response(unsigned int type, const std::vector<unsigned char>& bytes) override;
    unsigned int version() override { return 3; }
    const _sm_t* get_cmd_schema() override { return _cmd_schemas; }
    // extra is left untouched in this version; a command's bytes go to body whole.
    bool get_spec_data(MBuf& packet, std::vector<unsigned char>& extra,
                       std::vector<unsigned char>& body, unsigned int type) override;

    // Server role: a reply for dev (zero identity when null).
    std::vector<unsigned char> create_server_response(unsigned int type, unsigned int value,
                                                      const DevId* dev,
                                                      const std::vector<unsigned char>* data);
    std::vector<unsigned char> create_enum_response(const std::vector<DevId>& devices);
    // Server role: resp_len receives the expected response length of a command request.
    bool get_data_from_request(MBuf& packet, std::vector<unsigned char>& payload, DevId& dev,
                               unsigned int& resp_len);

    static const _sm_t _cmd_schemas[];

private:
    bool get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    bool get_server_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type);
    // Appends to body without clearing it, unlike parse_command_reply, which replaces the
    // contents.
    bool parse_enum_reply(MBuf& packet, std::vector<unsigned char>& body);
    bool parse_command_reply(MBuf& packet, std::vector<unsigned char>& body);
};

#endif
