#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a handful of
valid inputs each (and a few near misses), in the input layout each target decodes.
Rerun after changing a target's layout; the files are small and committed."""
import shutil
import sqlite3
import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


# --- bridge_packets_fuzz: field codec scripts (see fuzz/bridge/field_script.cpp) ---
STOP = b"\xff"


def word(v, le=0):
    return bytes([0, le]) + u32(v)


def identity(id_=0, pid=0, vid=0, reserve=0):
    return bytes([1]) + u32(id_) + u32(reserve) + u16(pid) + u16(vid)


def raw(data):
    return bytes([2, len(data)]) + data


def zeros(count):
    return bytes([3, count])


def header3(type_, dev=(0, 0, 0, 0)):
    return word(3) + word(type_) + word(0) + identity(*dev) + zeros(8)


def header12(version, type_, number):
    return word(version) + word(type_) + word(0) + word(number) + zeros(8)


READ_BACK = (bytes([0, 0])           # a word
             + bytes([1])            # an identity
             + bytes([3]) + u16(8)   # take 8 bytes
             + bytes([0, 1])         # a little-endian word
             + bytes([2]) + u16(0xFFFF))  # a skip past the end
ROUND_TRIP = u32(0x1234) + u32(0) + u16(0x5678) + u16(0x9ABC) + u32(1) + u32(10) + u16(6) + b"abcd\x01\x02"


def packet_script(ops):
    return ops + STOP + READ_BACK + STOP + ROUND_TRIP


def bridge_seeds():
    dev = (0x1234, 0x5678, 0x9ABC, 0)
    return {
        "p3_open_reply": packet_script(header3(255, dev) + word(1)),
        "p3_command_reply": packet_script(header3(253, dev) + word(4) + raw(b"gsts")),
        "p3_enum_reply": packet_script(header3(252) + word(2) + identity(1, 2, 3, 4) + identity(5, 6, 7, 8)),
        "p3_error_reply": packet_script(header3(250) + word(0xFFFA)),
        "p3_command_request": packet_script(header3(3, dev) + word(4) + raw(b"ginf") + word(40)),
        "p2_command_request": packet_script(header12(2, 3, 7) + raw(b"gsts") + word(1)),
        "p1_enum_reply": packet_script(word(1) + word(253) + word(0) + word(1)
                                       + word(42, 1) + zeros(176)),
        "p1_close_reply": packet_script(header12(1, 254, 7) + word(1)),
        "p1_device_lost": packet_script(header12(1, 4, 7)),
    }


# --- frames_fuzz / handshake_fuzz: peer scripts (see fuzz/quorl/peer_script.cpp) ---
FRAME, FRAME_SMALL, FRAME_EMPTY, FRAME_LARGE, LYING_HEADER, FLIPPED_BIT, RAW_BYTES, REPLAY, DROP, CUT_SHORT = range(10)


def frame(type_, body=b""):
    return bytes([FRAME, type_, len(body)]) + body


IV = bytes(range(16))


def frames_seeds():
    return {
        "data_frames": IV + frame(0, b"hello") + bytes([FRAME_EMPTY, 0]) + frame(4, bytes(20)),
        "large_frame": IV + bytes([FRAME_LARGE, 0]) + u16(40000) + b"\x07" + frame(0, b"after"),
        "replayed": IV + frame(0, b"x") + bytes([REPLAY, 0]),
        "lying_header": IV + frame(0, b"x") + bytes([LYING_HEADER, 0]) + u32(0xFFFFFFF0) + b"\x04abcd",
        "flipped_bit": IV + bytes([FLIPPED_BIT, 0, 2]) + b"hi" + u16(30) + b"\x03",
        "dropped": IV + bytes([DROP, 0, 1]) + b"a" + frame(0, b"b"),
        "cut_short": IV + bytes([CUT_SHORT, 0, 8]) + b"12345678" + u16(30),
        "close_request": IV + frame(254) + frame(0, b"ignored"),
    }


def handshake_seeds():
    good = frame(1) + frame(3)
    return {
        "known_user": b"\x01" + good,
        "known_user_own_iv": b"\x03" + IV + frame(1, b"client-name") + frame(3) + frame(0, b"data"),
        "reflected_reply": b"\x01" + frame(2) + frame(3),
        "finish_first": b"\x01" + frame(3) + frame(1),
        "unknown_user": b"\x00" + b"root-user".ljust(32, b"\x00") + good,
        "cut_auth": b"\x05" + bytes([40]),
        "broken_request": b"\x01" + bytes([FLIPPED_BIT, 1, 0]) + u16(3) + b"\x00" + frame(3),
    }


# --- hardened_opening_fuzz: flags, then the opening (see fuzz/quorl/hardened_opening_fuzz.cpp) ---
def hardened_opening_seeds():
    return {
        "made_message": b"\x05" + bytes([4]) + b"name",
        "made_message_and_more": b"\x05" + bytes([0]) + bytes(range(40)),
        "bad_mark": b"\x07" + bytes([3, 0x10, 0]),
        "unknown_user": b"\x04" + b"root-user".ljust(32, b"\x00") + bytes([0]),
        "raw_short_length": b"\x01" + u16(3) + b"abc",
        "raw_long_length": b"\x01" + u16(65535) + bytes(64),
    }


# --- keydb targets ---
def record(name, key_byte):
    return name.ljust(32, b"\x00") + bytes([key_byte]) * 16


def old_config_seeds():
    return {
        "one_master": record(b"root-user", 1),
        "master_and_user": record(b"root-user", 1) + record(b"alice", 2),
        "trailing_partial": record(b"root-user", 1) + record(b"bob", 3) + b"\x01\x02\x03\x04",
        "same_key_twice": record(b"root-user", 1) + record(b"eve", 1),
        "full_length_name": record(b"n" * 32, 9),
    }


SCHEMA = [
    "CREATE TABLE Users (uuid TEXT UNIQUE NOT NULL PRIMARY KEY, name TEXT NOT NULL, role INTEGER "
    "NOT NULL, key BLOB (16) NOT NULL UNIQUE);",
    "CREATE TRIGGER SingleMasterInsert BEFORE INSERT ON Users FOR EACH ROW WHEN NEW.role = 1 BEGIN "
    "SELECT RAISE (ABORT, 'master already exists') WHERE EXISTS(SELECT 1 FROM Users WHERE role = 1); END;",
    "CREATE TRIGGER SingleMasterUpdate BEFORE UPDATE OF role ON Users FOR EACH ROW WHEN NEW.role = 1  "
    "BEGIN SELECT RAISE (ABORT, 'master already exists') WHERE EXISTS(SELECT 1 FROM Users WHERE role = 1); END;",
]


def keyfile(path, rows, schema=SCHEMA):
    db = sqlite3.connect(path)
    db.execute("PRAGMA page_size=512;")
    for statement in schema:
        db.execute(statement)
    db.executemany("INSERT INTO Users VALUES (?, ?, ?, ?);", rows)
    db.commit()
    db.execute("VACUUM;")
    db.close()


def uid(name):
    return name.ljust(32, b"\x00")


def keyfile_seeds(folder):
    keyfile(folder / "exported_user", [(uid(b"alice"), "alice", 1, bytes([7]) * 16)])
    keyfile(folder / "two_users", [(uid(b"bob"), "bob", 2, bytes([8]) * 16),
                                   (uid(b"carol"), "carol", 1, bytes([9]) * 16)])
    keyfile(folder / "short_values", [(b"abc", "short", 2, b"12345")])
    keyfile(folder / "text_values", [("text-id", b"\xffblob-name", "role", "text-key")])
    keyfile(folder / "builtin_clash", [(uid(b"root-user"), "root-user", 1, bytes([1]) * 16)])
    keyfile(folder / "no_triggers", [(uid(b"dave"), "dave", 5, bytes([5]) * 16)], SCHEMA[:1])


# Rows for keyfile_fuzz's other input form (see fuzz/keydb/keyfile_rows.cpp): a table
# shape, a row count, then per value a kind byte and its data.
def blob32(data):
    return b"\x04" + data.ljust(32, b"\x00")


def blob16(data):
    return b"\x0a" + data.ljust(16, b"\x00")


def text(data):
    return b"\x03" + bytes([len(data)]) + data


def integer(v):
    return b"\x01" + u32(v)


def keyfile_row_seeds():
    return {
        "rows_one_user": b"\x00\x01" + blob32(b"alice") + text(b"alice") + integer(1) + blob16(b"k1"),
        "rows_loose_types": b"\x01\x03" + b"\x00" + text(b"nul") + integer(2) + blob16(b"k2")
                            + text(b"text-id") + b"\x02" + u32(70) + text(b"x") + b"\x85\x05abcde"
                            + blob32(b"bob") + text(b"bob") + integer(7) + blob16(b"k3"),
        "rows_no_key_column": b"\x03\x01" + blob32(b"carol") + text(b"carol") + integer(2),
        "rows_clash_with_builtin": b"\x02\x01" + blob32(b"root-user") + text(b"root-user") + integer(2)
                                   + blob16(b"k4"),
    }


def uri_seeds():
    return {
        "serial": b"com:///dev/ttyACM0",
        "serial_opaque": b"com:COM3",
        "udp": b"udp://192.0.2.7:5000",
        "udp_path_param": b" \tudp://host/path?name=value",
        "ovra": b"ovra://000100AB0000123400000000",
        "host_colon_in_path_form": b"udp://host:12/x",
        "no_host": b"com://",
        "negative_port": b"udp://h:-5",
    }


PROFILE = (b'{\n  "adc_gain": {\n    "GainValues": [1,2]\n  },\n'
           b'  "calibration_settings": {\n    "Reserved": [0,0,0,0]\n  }\n}\n')


def profile_seeds():
    return {
        "written_profile": PROFILE,
        "empty_object": b"{}",
        "gain_only": b'{"adc_gain":{"GainValues":[255,256]}}',
        "odd_numbers": b'{"calibration_settings":{"Reserved":[300,-1,1.5e3,18446744073709551615]}}',
        "wrong_shapes": b'{"adc_gain":{"GainValues":[1,2,3]},"calibration_settings":[1]}',
        "top_level_array": b"[1,2]",
        "nested": b'{"a":[[[{"b":{"c":[]}}]]],"adc_gain":{}}',
        "trailing_text": b'{} trailing',
    }


# --- request_handler_fuzz: packets on links (see fuzz/ovra_server/request_handler_fuzz.cpp) ---
def be_words(*values):
    return b"".join(struct.pack(">I", v) for v in values)


def long_header(type_, dev=(0, 0, 0, 0), word3=0):
    reserve, vid, pid, id_ = dev
    return be_words(3, type_, word3, reserve) + struct.pack(">HH", vid, pid) + be_words(id_, 0, 0)


def on_link(link, packet):
    return bytes([link]) + u16(len(packet)) + packet


def request_handler_seeds():
    one = (0, 0, 0, 1)
    gsts = b"gsts"
    command = long_header(3, one) + be_words(4) + gsts + be_words(9)
    return {
        "v3_version": on_link(0, long_header(6)),
        "v3_enumerate": on_link(1, long_header(4)),
        "v3_open_command_close": on_link(0, long_header(1, one)) + on_link(0, command)
        + on_link(0, long_header(2, one)),
        "v3_command_unopened": on_link(2, command),
        "v1_enumerate": on_link(0, be_words(1, 3, 0, 0, 0, 0, 0)),
        "v1_open_command": on_link(3, be_words(1, 1, 0, 1, 0, 0))
        + on_link(3, be_words(1, 0, 0, 1, 0, 0) + gsts),
        "v2_open_command": on_link(1, be_words(2, 1, 0, 2, 0, 0))
        + on_link(1, be_words(2, 3, 0, 2, 0, 0) + gsts + be_words(9)),
        "v3_identity": on_link(0, long_header(1, (0xA1, 0x1234, 0x0005, 0x12))),
    }


# --- config_fuzz: first byte even for a configuration file, odd for a model file ---
def config_seeds():
    return {
        "config_full": b"\x00" + b'{"devices": [{"id": "2", "uri": "com:///dev/ttyUSB0"}, '
        b'{"id": "0000000012340005000000A1", "uri": "udp://192.0.2.7:5000"}], '
        b'"simulate": ["1"], "keys": "", "versions": [1, 2, 3]}',
        "config_unknown_member": b"\x00" + b'{"device": []}',
        "config_wrong_kind": b"\x00" + b'{"versions": "1"}',
        "model_empty": b"\x01" + b"{}",
        "model_wrong_shape": b"\x01" + b'{"identity": [1, 2]}',
    }


# --- reply_framing_fuzz: request and response lengths, then the device's reads ---
def framing_seeds():
    def chunk(data):
        return bytes([len(data) * 4]) + data

    crc_of_nothing = b"\xff\xff"
    return {
        "answer_in_one": bytes([0, 0]) + chunk(b"gsts"),
        "answer_with_payload": bytes([0, 2]) + chunk(b"gsts") + chunk(b"\x01\x02" + crc_of_nothing),
        "leading_zeroes_then_errv": bytes([3, 0]) + chunk(b"\x00\x00errv"),
        "silence_then_sync": bytes([1, 4]) + bytes([1] * 8) + chunk(b"\x00"),
        "port_failure": bytes([0, 1]) + bytes([3]),
    }


def write_all(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    write_all("uri_fuzz", uri_seeds())
    write_all("profile_fuzz", profile_seeds())
    write_all("bridge_packets_fuzz", bridge_seeds())
    write_all("old_config_fuzz", old_config_seeds())
    write_all("frames_fuzz", frames_seeds())
    write_all("handshake_fuzz", handshake_seeds())
    write_all("hardened_opening_fuzz", hardened_opening_seeds())
    keyfiles = CORPUS / "keyfile_fuzz"
    keyfiles.mkdir(parents=True)
    keyfile_seeds(keyfiles)
    write_all("keyfile_fuzz", keyfile_row_seeds())
    write_all("request_handler_fuzz", request_handler_seeds())
    write_all("config_fuzz", config_seeds())
    write_all("reply_framing_fuzz", framing_seeds())


if __name__ == "__main__":
    main()
