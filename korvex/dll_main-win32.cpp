// korvex.dll's entry point. Windows runs the library's static destructors after this
// function on unload; when the process is exiting (reserved is not null) every other
// thread is already gone, so the node's shutdown, which waits for its link threads,
// would wait forever.
#include <windows.h>

#include "quorl_helper.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        Quorl_helper::instance().abandon_at_process_exit();
    return TRUE;
}
