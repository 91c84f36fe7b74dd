// The status page's files, embedded at build time from tools/ovra-server/page
// (embed_page.cmake): no network and no build step beyond CMake.
#ifndef OVRA_SERVER_STATUS_PAGE_H
#define OVRA_SERVER_STATUS_PAGE_H

namespace ovra {

extern const char* const kStatusPageHtml;
extern const char* const kStatusPageScript;

}  // namespace ovra

#endif
