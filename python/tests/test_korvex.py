"""tessik.korvex: loading, the enumeration list, and the C glue against a stand-in
library built here. Hosts are loopback addresses, so even a wrongly loaded real library
would send nothing off the machine."""
import ctypes
import ctypes.util

import pytest

from tessik import _loader, korvex

def test_a_library_without_enumeration_is_refused(use_library):
    # Not libtessik: symbols are looked up through a library's dependencies too, and it
    # depends on libkorvex.
    use_library(ctypes.util.find_library("c"))
    with pytest.raises(_loader.LibraryError, match="has no korvex_enumerate_adapter_devices, "
                       "korvex_free_enumerate_devices, korvex_get_err_expl"):
        korvex.enumerate("127.0.0.1")


def test_missing_library_names_the_variable(use_library):
    use_library("/nonexistent/libkorvex.so")
    with pytest.raises(_loader.LibraryNotFound, match="KORVEX_LIBRARY=/nonexistent"):
        korvex.enumerate("127.0.0.1")


def test_enumerate_gives_the_uris_and_frees_the_list(stand_in):
    assert korvex.enumerate("127.0.0.1") == ["ovra://127.0.0.1/000000000000000000000001",
                                            "ovra://127.0.0.1/0000000000000000000004D2"]
    assert stand_in.stand_in_freed() == 1
    assert korvex.enumerate("127.0.0.3") == []  # no devices: no list


@pytest.mark.parametrize("host, adapter, code, text", [
    ("127.0.0.2", None, 2, "Cannot reach the server."),
    ("127.0.0.1", "127.0.0.9", 65000, "unknown bridge error 65000"),
])
def test_enumerate_failures_carry_code_and_text(stand_in, host, adapter, code, text):
    with pytest.raises(korvex.KorvexError) as raised:
        korvex.enumerate(host, adapter)
    assert (raised.value.code, raised.value.text, raised.value.host) == (code, text, host)
    assert text in str(raised.value)


def test_texts_with_nul_are_refused_before_the_call(stand_in):
    with pytest.raises(ValueError, match="host cannot contain NUL"):
        korvex.enumerate("127.0.0.1\0x")


@pytest.mark.parametrize("host, adapter, name", [
    (5, None, "host must be a str, not int"),
    (b"127.0.0.1", None, "host must be a str, not bytes"),
    ("127.0.0.1", 7, "adapter must be a str, not int"),
])
def test_texts_of_another_type_are_refused_before_the_call(stand_in, host, adapter, name):
    with pytest.raises(TypeError, match=name):
        korvex.enumerate(host, adapter)


def uri_list(raw):
    buffer = ctypes.create_string_buffer(raw, len(raw))
    return ctypes.addressof(buffer), buffer


# (raw list, count the library claimed, URIs read)
LISTS = [
    (b"a\0b\0\0", 2, ["a", "b"]),
    (b"a\0b\0\0", 1, ["a"]),            # never more than the count
    (b"a\0\0", 7, ["a"]),               # a count that overstates stops at the end
    (b"a\0b\0\0", 0, []),
    (b"\0\0", 3, []),
    (b"x" * 70000 + b"\0\0", 1, ["x" * 70000]),
]


@pytest.mark.parametrize("raw, count, uris", LISTS)
def test_uri_lists_are_read_within_their_bounds(raw, count, uris):
    address, _keep = uri_list(raw)
    assert korvex.parse_uri_list(address, count) == uris


def test_no_list_is_no_uris():
    assert korvex.parse_uri_list(None, 5) == []
