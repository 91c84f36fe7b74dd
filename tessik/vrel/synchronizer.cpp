/*
 * Serialises exchanges with a mutex and counts references under it. The count starts at 1 for the
 * creation, an acquire makes it 2 and its release 1 again, and destroy drops the last one before
 * freeing the object.
 */
#include "vrel/synchronizer.h"

#include <cassert>
#include <new>
#include <system_error>

#include "zf_log.h"

vrel_synchronizer_t* vrel_syncronizer_create() {
    try {
        return new vrel_synchronizer_t();
    } catch (const std::exception&) {
        ZF_LOGE("Can't create synchronizer");
        return nullptr;
    }
}

int vrel_synchronizer_acquire(vrel_synchronizer_t* s) {
    assert(s != NULL);
    try {
        s->mutex.lock();
    } catch (const std::system_error&) {
        ZF_LOGE("can't acquire synchronizer");
        return 1;
    }
    ++s->acquire_counter;
    return 0;
}

// Must run on the thread that acquired, since it unlocks the std::mutex.
int vrel_synchronizer_release(vrel_synchronizer_t* s) {
    assert(s != NULL && s->acquire_counter >= 1);
    if (--s->acquire_counter == 0) {
        s->released = true;
        s->cond.notify_all();
    }
    s->mutex.unlock();
    return 0;
}

int vrel_synchronizer_destroy(vrel_synchronizer_t* s) {
    assert(s != NULL);
    try {
        // The inner scope unlocks the mutex before the delete; destroying a locked std::mutex is
        // undefined.
        std::unique_lock<std::mutex> lock(s->mutex);
        --s->acquire_counter;
        s->cond.wait(lock, [s] { return s->acquire_counter == 0 || s->released; });
        assert(s->acquire_counter == 0);
    } catch (const std::system_error&) {
        ZF_LOGE("can't destroy synchronizer");
        return 1;
    }
    delete s;
    return 0;
}
