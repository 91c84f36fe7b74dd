#include "packet_table.h"

#include "korvex.h"

namespace {

constexpr PacketRow version1_rows[] = {
    {PT_OPEN, Sender::client, Layout::header, true},
    {PT_CLOSE, Sender::client, Layout::header, true},
    {PT_V1_ENUM, Sender::client, Layout::zero_word, false},
    {PT_V1_COMMAND, Sender::client, Layout::bytes, true},
    {PT_OPEN_REPLY, Sender::server, Layout::word, true},
    {PT_CLOSE_REPLY, Sender::server, Layout::word, true},
    {PT_V1_COMMAND, Sender::server, Layout::bytes, true},
    {PT_V1_DEVICE_LOST, Sender::server, Layout::device_lost, true},
    {PT_V1_ENUM_REPLY, Sender::server, Layout::number_records, false},
};

constexpr PacketRow version2_rows[] = {
    {PT_OPEN, Sender::client, Layout::header, true},
    {PT_CLOSE, Sender::client, Layout::header, true},
    {PT_V2_COMMAND, Sender::client, Layout::coded_request, true},
    {PT_OPEN_REPLY, Sender::server, Layout::word, true},
    {PT_CLOSE_REPLY, Sender::server, Layout::word, true},
    {PT_V2_COMMAND_REPLY, Sender::server, Layout::word_and_bytes, true},
};

constexpr PacketRow version3_rows[] = {
    {PT_OPEN, Sender::client, Layout::header, true},
    {PT_CLOSE, Sender::client, Layout::header, true},
    {PT_V3_COMMAND, Sender::client, Layout::sized_request, true},
    {PT_V3_ENUM, Sender::client, Layout::header, false},
    {PT_V3_VERSION, Sender::client, Layout::header, false},
    {PT_OPEN_REPLY, Sender::server, Layout::word, true},
    {PT_CLOSE_REPLY, Sender::server, Layout::word, true},
    {PT_V3_COMMAND_REPLY, Sender::server, Layout::sized_bytes, true},
    {PT_V3_ENUM_REPLY, Sender::server, Layout::identity_records, false},
    {PT_V3_VERSION_REPLY, Sender::server, Layout::version_word, false},
    {PT_V3_ERROR_REPLY, Sender::server, Layout::error_word, true},
};

template <size_t N>
constexpr size_t count_of(const PacketRow (&)[N]) {
    return N;
}

constexpr VersionTable tables[] = {
    {1, HeaderForm::number, version1_rows, count_of(version1_rows), PT_V1_COMMAND, PT_V1_ENUM,
     PT_NONE, PT_V1_DEVICE_LOST, PT_NONE, KORVEX_ERR_INVALID_PACKET, false},
    {2, HeaderForm::number, version2_rows, count_of(version2_rows), PT_V2_COMMAND, PT_NONE, PT_NONE,
     PT_NONE, PT_NONE, KORVEX_ERR_INVALID_PACKET, true},
    // Version 3 takes a reply of a type it does not have for a format error.
    {3, HeaderForm::identity, version3_rows, count_of(version3_rows), PT_V3_COMMAND, PT_V3_ENUM,
     PT_V3_VERSION, PT_V3_ERROR_REPLY, PT_V3_ERROR_REPLY, KORVEX_ERR_INVALID_FORMAT, false},
};

}  // namespace

const VersionTable* version_table(unsigned int version) {
    for (const VersionTable& table : tables)
        if (table.version == version) return &table;
    return nullptr;
}

const PacketRow* find_row(const VersionTable& table, unsigned int type, Sender sender) {
    for (size_t i = 0; i < table.row_count; ++i)
        if (table.rows[i].type == type && table.rows[i].sender == sender) return &table.rows[i];
    return nullptr;
}

size_t header_size(const VersionTable& table) {
    return table.header == HeaderForm::identity ? 32 : 24;
}
