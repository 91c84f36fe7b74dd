/*
 * Drives a Windows serial port through blocking Win32 calls. Opening sets up the line and its
 * time-outs before it hands the handle out as an integer, and the other calls cast that back, so
 * nothing is kept here between calls. Reads and writes tell through *count how far they got.
 */
#include <windows.h>

#include "port.h"
#include "vrel/vrel.h"
#include "zf_log.h"

namespace {

HANDLE handle_of(vrel_serial_handle_t port) {
    return reinterpret_cast<HANDLE>(port);
}

// Closes the half-opened port, then says why the open failed.
int fail_open(HANDLE handle, const char* message) {
    if (!CloseHandle(handle)) ZF_LOGE("error closing port: ");
    ZF_LOGE("%s", message);
    return -1;
}

}  // namespace

int vrel_serial_port_open(const char* path, vrel_serial_handle_t* port) {
    // No sharing: the system keeps every other opener out.
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed open yields INVALID_HANDLE_VALUE, not null, and leaves nothing to close, hence no
    // fail_open.
    if (handle == INVALID_HANDLE_VALUE) {
        ZF_LOGE("unable to open port %s: ", path);
        return -1;
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    // Starting from the current settings keeps the driver's values in the fields not set below;
    // the call needs DCBlength filled in first.
    if (!GetCommState(handle, &dcb)) {
        return fail_open(handle, "can't get comm state due to: ");
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // With XON/XOFF off both ways, bytes 0x11 and 0x13 pass as ordinary data.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) {
        return fail_open(handle, "can't set comm state due to: ");
    }
    // A read returns what is queued, waits for a first byte, and gives up after 500 ms.
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 500;
    // Milliseconds per byte: a 10-byte write may take 500 * 10 + 0 = 5000 ms.
    timeouts.WriteTotalTimeoutMultiplier = 500;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle, &timeouts)) {
        return fail_open(handle, "can't get comm state due to: ");
    }
    *port = reinterpret_cast<vrel_serial_handle_t>(handle);
    return 0;
}

int vrel_serial_port_close(vrel_serial_handle_t port) {
    if (!CloseHandle(handle_of(port))) {
        ZF_LOGE("error closing port: ");
        return VREL_ERROR;
    }
    return VREL_OK;
}

int vrel_serial_port_flush(vrel_serial_handle_t port) {
    if (!PurgeComm(handle_of(port), PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        ZF_LOGE("serial port flush failed: ");
        return VREL_ERROR;
    }
    return VREL_OK;
}

int vrel_read_serial_port(vrel_serial_handle_t port, uint8_t* bytes, size_t* count) {
    DWORD got = 0;
    // Silence is no failure: ReadFile then succeeds with got at 0, and the caller sees VREL_OK. A
    // real failure leaves *count unchanged.
    if (!ReadFile(handle_of(port), bytes, static_cast<DWORD>(*count), &got, nullptr)) {
        ZF_LOGE("serial port read failed: ");
        return VREL_ERROR;
    }
    *count = got;
    return VREL_OK;
}

int vrel_serial_port_write(vrel_serial_handle_t port, const uint8_t* bytes, size_t* count) {
    DWORD taken = 0;
    // A write that times out also succeeds, with taken below the request, so the caller must
    // compare *count.
    if (!WriteFile(handle_of(port), bytes, static_cast<DWORD>(*count), &taken, nullptr)) {
        ZF_LOGE("serial port write failed: ");
        return VREL_ERROR;
    }
    *count = taken;
    return VREL_OK;
}
