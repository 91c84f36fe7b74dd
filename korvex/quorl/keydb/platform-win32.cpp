#include <windows.h>
#include <sddl.h>

#include <vector>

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

// The SID of the user this process runs as, as text ("S-1-5-21-..."), or "" on failure.
std::string process_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    char* text = nullptr;
    const bool ok =
        size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    CloseHandle(token);
    std::string sid = ok ? text : "";
    LocalFree(text);
    return sid;
}

}  // namespace

FileCreation create_owner_only_file(const std::string& path, std::string& error) {
    // A protected list with one entry, full access for the user who makes the file,
    // instead of the directory's inherited rights. Named by the user's own SID, not as
    // "owner rights": the owner of an administrator's file is the Administrators group.
    const std::string user = process_user_sid();
    if (user.empty()) {
        error = last_error_text(GetLastError());
        return FileCreation::failed;
    }
    const std::string sddl = "D:P(A;;FA;;;" + user + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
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
