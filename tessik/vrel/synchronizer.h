// The device lock: a mutex held for a whole exchange, with a reference count that lets
// destroy wait for the exchange that holds it.
#ifndef VREL_SYNCHRONIZER_H
#define VREL_SYNCHRONIZER_H

#include <condition_variable>
#include <mutex>

typedef struct vrel_synchronizer {
    std::mutex mutex;
    std::condition_variable cond;
    bool released = false;
    int acquire_counter = 1;  // the creation is one reference
} vrel_synchronizer_t;

// kept: the creator is spelt without the h, as callers know it
vrel_synchronizer_t* vrel_syncronizer_create();
// 0 with the mutex held, or 1.
int vrel_synchronizer_acquire(vrel_synchronizer_t* s);
int vrel_synchronizer_release(vrel_synchronizer_t* s);
// Waits until no exchange holds the lock, then frees it; 0 or 1.
int vrel_synchronizer_destroy(vrel_synchronizer_t* s);

#endif
