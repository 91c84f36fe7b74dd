// Base of the three bridge protocol versions: builds request packets, parses replies and
// records failures in the last-error word of the connection that owns the object.
// A client-role object serves one exchange on one thread; the schema tables are constant.
#ifndef KORVEX_CLIENT_APROTOCOL_H
#define KORVEX_CLIENT_APROTOCOL_H

#include <vector>

#include "cmd_schema.h"
#include "dev_id.h"
#include "mbuf.h"

// Failure codes a protocol object records.
enum : unsigned int {
    KVX_ERR_INVALID_FORMAT = KORVEX_ERR_INVALID_FORMAT,
    KVX_ERR_INVALID_PACKET = KORVEX_ERR_INVALID_PACKET,
    KVX_ERR_DEVICE_LOST = KORVEX_ERR_DEVICE_LOST,
};

// Packet types shared by the versions; the others are named where they are used.
enum : unsigned int {
    KVX_PT_OPEN = 1,
    KVX_PT_CLOSE = 2,
    KVX_PT_CLOSE_REPLY = 254,
    KVX_PT_OPEN_REPLY = 255,
};

class AProtocol {
public:
    AProtocol(unsigned int* last_error, bool is_server);
    virtual ~AProtocol() = default;
    AProtocol(const AProtocol&) = delete;
    AProtocol& operator=(const AProtocol&) = delete;

    virtual bool is_device_id_extended() const = 0;
    virtual std::vector<unsigned char> create_client_request(
        unsigned int type, const DevId& dev, unsigned int word3,
        const std::vector<unsigned char>* data) = 0;
    // The unsigned int of the builders is the caller's receive time-out; no packet carries it.
    // Open is type 1 and close type 2 in every version.
    virtual std::vector<unsigned char> create_open_request(const DevId& dev, unsigned int timeout);
    virtual std::vector<unsigned char> create_close_request(const DevId& dev, unsigned int timeout);
    // Empty: the version has no such request.
    virtual std::vector<unsigned char> create_version_request(unsigned int timeout);
    virtual std::vector<unsigned char> create_enum_request(unsigned int timeout);
    virtual std::vector<unsigned char> create_cmd_request(const DevId& dev, unsigned int timeout,
                                                          const std::vector<unsigned char>* data,
                                                          unsigned int resp_len) = 0;
    // Whether the last parsed reply reported success (result value 1).
    virtual bool translate_response(unsigned int type, const std::vector<unsigned char>& bytes);
    virtual unsigned int version() = 0;
    virtual const _sm_t* get_cmd_schema() = 0;
    // The type-dependent part of a parse, with the cursor after the device part.
    virtual bool get_spec_data(MBuf& packet, std::vector<unsigned char>& extra,
                               std::vector<unsigned char>& body, unsigned int type) = 0;

    // Parses one received packet; type receives its packet type on success.
    bool get_data_from_quorl_callback(MBuf& packet, std::vector<unsigned char>& extra,
                                      std::vector<unsigned char>& body, unsigned int& type);
    // Open or close result, enumerate count, server version or error code of the last parse.
    unsigned int get_result_error() const { return _result; }
    bool is_server() const { return _is_server; }

    // Low byte of the version field; 0 for a packet shorter than 4 bytes.
    static unsigned int get_version_of_cmd(const std::vector<unsigned char>& packet);
    // The packet type field; 0 for a packet shorter than 8 bytes.
    static unsigned int get_pckt_of_cmd(const std::vector<unsigned char>& packet);

protected:
    void set_last_error(unsigned int code);

    // A writable buffer for a header and payload_len more bytes.
    static MBuf packet_buffer(size_t payload_len);
    // The bytes written, or nothing when the packet did not fit.
    static std::vector<unsigned char> packet_bytes(const MBuf& packet);
    static void write_bytes(MBuf& packet, const std::vector<unsigned char>* data);
    // Version, type, 0, number, 0, 0: the header of versions 1 and 2.
    static void write_short_header(MBuf& packet, unsigned int version, unsigned int type,
                                   unsigned int number);

    // Skips the two zero words; then exactly one word must remain, the result.
    bool parse_word_reply(MBuf& packet);
    // Skips the two zero words; the rest, possibly nothing, is the body.
    bool parse_rest_reply(MBuf& packet, std::vector<unsigned char>& body);
    // A request without payload must still hold the two zero words that end its header.
    bool require_header_end(const MBuf& packet);
    // Sets 12 when the packet is broken; returns whether it is whole.
    bool check_whole(const MBuf& packet);

    const bool _is_server;
    unsigned int _result = 0;

private:
    unsigned int* const _last_error;
};

#endif
