#include <windows.h>
#include <sddl.h>

#include "owner_only_file.h"

namespace quorl {
namespace {

std::string last_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result =
        size > 0 && text != nullptr ? std::string(text, size) : "error " + std::to_string(code);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

}  // namespace

FileCreation create_owner_only_file(const std::string& path, std::string& error) {
    // A protected list with one entry, full access for the owner, instead of the
    // directory's inherited rights.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = last_error_text(GetLastError());
        return FileCreation::failed;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return FileCreation::exists;
        error = last_error_text(code);
        return FileCreation::failed;
    }
    CloseHandle(file);
    return FileCreation::created;
}

}  // namespace quorl
