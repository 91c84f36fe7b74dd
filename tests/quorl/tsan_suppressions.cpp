// ThreadSanitizer cannot see the reference counting of exception objects inside the
// uninstrumented C++ runtime, so an exception handed from a link thread through a
// future and freed there after the waiting thread has read it looks like a race.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif
