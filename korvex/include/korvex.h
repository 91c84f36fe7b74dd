/* korvex: the bridge library's C API. It opens a connection to one device behind a
 * network device server ("ovra" server), exchanges raw request and response bytes with
 * it, lists the devices a server offers, and negotiates which of the bridge protocol
 * versions 1 to 3 the server speaks. The traffic travels over the library's own
 * encrypted, authenticated node network (port 49150).
 *
 * Results. Every function that returns unsigned int returns 0 (KORVEX_OK) on success or
 * one of the KORVEX_ERR_* codes below; korvex_get_err_expl gives the sentence for a code.
 * Codes that a protocol 3 server sends in an error reply reach the caller unchanged, so
 * a caller must expect codes outside this list too. No C++ exception leaves any function
 * of this header; a failed allocation gives KORVEX_ERR_PROTOCOL (1).
 *
 * Waiting. A function that talks to a server blocks for: the TCP connection to the
 * server (as long as the operating system takes to refuse or time out; an empty host
 * means discovery by UDP broadcast, up to 5 s), the link handshake (up to 5 s of
 * silence), and up to 3000 ms for each reply. Opening a device and enumerating try up to
 * three protocol versions, so a server that accepts links but never answers holds the
 * caller for about 9 s before KORVEX_ERR_RECEIVE_TIMEOUT.
 *
 * Links that end. When a connection's link ends (the server stops, the network breaks),
 * a call waiting for its reply returns KORVEX_ERR_CONNECTION at once. Each later call on
 * the connection makes one attempt to open a link and the device again (the TCP
 * connection and the handshake each within 5 s, the open's reply within 3000 ms) before
 * its own request; when that fails it returns KORVEX_ERR_CONNECTION. A call that gets no
 * reply in time drops its link the same way, so that a late reply is never taken for the
 * next request's. The record's conn_id stays the same. Only the first failure of such a
 * run writes an error line.
 *
 * Threads. Different connections may be used at the same time from different threads.
 * Calls on one connection must not overlap: serialise them (a connection serves one
 * exchange at a time). Closing a connection while another thread is in an exchange on
 * it is not allowed. korvex_set_base_protocol_version is meant to be called before any
 * connection is opened; it takes no lock.
 *
 * Users. The library's node authenticates its links as the built-in root user (keys are
 * a build setting). When the environment variable KORVEX_KEY_FILE names a key database
 * (made with quorl-keys), the node opens that database instead and its links
 * authenticate as the database's master user. The variable is read once, when the first
 * connection creates the node; a database that cannot be opened, or that has no master,
 * gives KORVEX_ERR_NETWORK_INIT (4) and an error line naming the file on standard
 * error, and the next connection tries again.
 *
 * Besides the functions declared here, the Linux build exports korvex_version (C++),
 * its classes and the logging kit's operations (zf_log_*). Warnings and errors are
 * written to standard error. */
#ifndef KORVEX_H
#define KORVEX_H

#include <stdint.h>

#if defined(_WIN32)
#define KORVEX_API __declspec(dllexport)
#else
#define KORVEX_API __attribute__((visibility("default")))
#define KORVEX_CXX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KORVEX_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define KORVEX_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Result codes. 0 is success. */
#define KORVEX_OK 0u
#define KORVEX_ERR_PROTOCOL 1u            /* no such protocol version or operation; out of memory */
#define KORVEX_ERR_CONNECTION 2u          /* no link opened, or the connection is not open */
#define KORVEX_ERR_SEND_TIMEOUT 3u        /* has a text, never produced */
#define KORVEX_ERR_NETWORK_INIT 4u        /* the node cannot be created (see KORVEX_KEY_FILE) */
#define KORVEX_ERR_SEND 5u                /* the request could not be handed to the link */
#define KORVEX_ERR_RECEIVE_TIMEOUT 7u     /* no reply within 3000 ms */
#define KORVEX_ERR_OTHER_PROTOCOL 8u      /* internal: the server answered in another version */
#define KORVEX_ERR_NULL_POINTER 9u        /* a required pointer argument is null */
#define KORVEX_ERR_CONNECTION_SETTING 10u /* the host cannot be reached or is not acceptable */
#define KORVEX_ERR_INVALID_FORMAT 12u     /* malformed reply; a URI that does not parse */
#define KORVEX_ERR_INVALID_PACKET 13u     /* unexpected reply type */
#define KORVEX_ERR_DEVICE_LOST 0xFFFBu    /* the server reports the device gone */
#define KORVEX_ERR_DEVICE_NOT_OPENED 0xFFBCu
#define KORVEX_ERR_UNKNOWN_COMMAND 0xFFFAu /* sent by protocol 3 servers */
#define KORVEX_ERR_BAD_PARAMETERS 0xFFF9u  /* sent by protocol 3 servers */

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* A protocol version {version, 0, 0} or the library version. */
typedef struct korvex_version_t {
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
} korvex_version_t;

/* Identity of one device behind a device server, 12 bytes. */
typedef struct korvex_device_t {
    uint32_t reserve;
    uint16_t VID;
    uint16_t PID;
    uint32_t id;
} korvex_device_t;

/* One open connection: allocate exactly these 7 bytes. conn_id 0 means none. */
typedef struct korvex_conn_t {
    uint32_t conn_id;
    korvex_version_t proto_ver;
} korvex_conn_t;

/* A device URI taken apart: "ovra://HOST/DIGITS". */
typedef struct korvex_parsed_uri {
    char scheme[16];
    char host[64];
    korvex_device_t device;
} korvex_parsed_uri;

#pragma pack(pop)

KORVEX_STATIC_ASSERT(sizeof(korvex_version_t) == 3, "korvex_version_t is 3 bytes");
KORVEX_STATIC_ASSERT(sizeof(korvex_device_t) == 12, "korvex_device_t is 12 bytes");
KORVEX_STATIC_ASSERT(sizeof(korvex_conn_t) == 7, "korvex_conn_t is 7 bytes");
KORVEX_STATIC_ASSERT(sizeof(korvex_parsed_uri) == 92, "korvex_parsed_uri is 92 bytes");

/* Opens the device that uri names, "ovra://HOST/DIGITS": HOST is a dotted IPv4 address
 * or a host name of at most 63 characters (empty: the first server that answers a UDP
 * broadcast), DIGITS up to 24 hexadecimal digits, padded on the left with zeros: 8 for
 * reserve, 4 VID, 4 PID, 8 id (so "ovra://h/4D2" is the device with id 0x4D2). Leading
 * blanks and tabs are skipped.
 * Tries the base protocol version first and, after a reply time-out, the next in the
 * order 1, 3, 2 (three attempts, each on a new link); a server that answers in another
 * version is reconnected once in that version.
 * conn: required; cleared first, filled only on success.
 * Returns 0; 9 null conn; 12 uri null or not such a URI (nothing is opened); 4, 10, 2
 * the link cannot be opened (10: nothing listens at HOST, or it is unknown; 2: the
 * handshake failed, for example the server does not know the user); 7 no reply to three
 * attempts; 65468 the server refuses to open the device; 65531 it reports the device
 * lost; 12 or 13 a malformed reply; 1 out of memory. On failure nothing stays open.
 * Blocks: see "Waiting" above (up to three reply waits of 3000 ms). */
KORVEX_API unsigned int korvex_open_device_connection(const char* uri, korvex_conn_t* conn);

/* Closes the device and its link and frees the connection. Returns 0 in every case
 * (null conn: 9), also when the server did not answer the close (one reply wait of up to
 * 3000 ms) or when conn names no open connection. conn itself is not changed. */
KORVEX_API unsigned int korvex_close_device_connection(const korvex_conn_t* conn);

/* Sends the req_len bytes of req (a 4-letter command code and its payload) to the
 * device and waits up to 3000 ms for the reply. The reply's bytes start with the
 * device's result code (signed 32-bit little-endian) followed by the response payload.
 * Copies min(resp_len, reply length) bytes into resp; bytes of resp beyond the reply
 * are left as they were, and so is all of resp when nothing came. resp may be null when
 * resp_len is 0 (resp_len is also passed to the server as the expected length). req may
 * be null only when req_len is 0.
 * Returns 0; 9 null conn, or null req with req_len > 0; 2 conn names no open
 * connection; 5 the link is gone (for example the server ended it); 7 no reply; 12 or 13
 * a malformed reply; 65531 device lost; a protocol 3 server's own code (such as 65530,
 * 65529); 1 out of memory. */
KORVEX_API unsigned int korvex_device_request_response(const korvex_conn_t* conn,
                                                       const unsigned char* req,
                                                       unsigned int req_len, unsigned char* resp,
                                                       unsigned int resp_len);

/* The sentence for a code, a static text; null for 0 and for codes without one (6, 11,
 * the codes a server may invent). */
KORVEX_API const char* korvex_get_err_expl(unsigned int code);

/* Lists the devices that the server at addr offers, as device URIs that
 * korvex_open_device_connection accepts: "ovra://" addr "/" and 24 upper-case hex
 * digits. addr is a plain host (not a URI) of at most 64 characters, "" for discovery
 * by broadcast; adapter is the local adapter address or null (at most 64 characters).
 * result, count: required; set to null and 0 first. With devices, *result is one block
 * allocated here: each URI followed by a NUL, and one more NUL after the last, owned by
 * the caller, who frees it with korvex_free_enumerate_devices; *count is the number of
 * URIs. No devices: 0 with *result null and *count 0.
 * Returns 0; 9 null result or count; 10 addr null or addr/adapter longer than 64
 * characters (refused, nothing is sent), or nothing listens at addr; 4, 2 the link
 * cannot be opened; 1 no tried version can enumerate (protocol 2 cannot), or out of
 * memory; 7 no reply; 12 or 13 a malformed reply; a protocol 3 server's error code. On
 * failure *result is null and *count 0.
 * Blocks: like korvex_open_device_connection (up to three attempts). */
KORVEX_API unsigned int korvex_enumerate_adapter_devices(const char* addr, const char* adapter,
                                                         char** result, unsigned int* count);

/* Frees a list from korvex_enumerate_adapter_devices; null does nothing. */
KORVEX_API void korvex_free_enumerate_devices(char* result);

/* The highest protocol version this library speaks: {3, 0, 0}. */
KORVEX_API korvex_version_t korvex_get_last_protocol_version(void);

/* The version that new connections try first: {1, 0, 0}, {2, 0, 0} or {3, 0, 0}.
 * Returns 0, or 1 for any other value (the base stays). Default {1, 0, 0}. Not locked:
 * call it before opening connections. */
KORVEX_API unsigned int korvex_set_base_protocol_version(korvex_version_t ver);

/* {version, 0, 0} of the open connection conn names; the base version when conn names
 * no open connection (for example after its close); {0, 0, 0} for a null conn. */
KORVEX_API korvex_version_t korvex_get_connection_protocol_version(const korvex_conn_t* conn);

/* Asks the server at addr (a plain host as for korvex_enumerate_adapter_devices, at
 * most 64 characters, "" for broadcast) for its protocol version, with a protocol 3
 * version request on a link of its own, closed before returning (one reply wait of up
 * to 3000 ms).
 * ver: required; on 0 it holds {server version, 0, 0}. When the server answers with a
 * protocol 3 error reply, the result is that reply's code and ver holds its low byte.
 * Returns 0; 9 null ver; 10 addr null or too long, or nothing listens; 4, 2 no link; 7
 * no reply; 1 the reply could not be read, or out of memory. */
KORVEX_API unsigned int korvex_get_server_last_protocol_version(const char* addr,
                                                                korvex_version_t* ver);

#ifdef __cplusplus
}

#if !defined(_WIN32)
/* The library version, {1, 1, 6}. Linux build only, C++ linkage. */
KORVEX_CXX_API korvex_version_t korvex_version();
#endif
#endif

#endif
