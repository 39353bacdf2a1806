#pragma once
// Mutexes that clang's thread-safety analysis checks (-Wthread-safety, the
// VELTO_THREAD_SAFETY build): a field names the lock that guards it
// (GUARDED_BY), a function the lock its caller must hold (REQUIRES), and
// every access and call is checked against the locks held at that point.
// Under other compilers the annotations are empty and these are the
// standard mutexes with their standard costs.
//
// Lock through the guards below, not std::lock_guard or std::unique_lock:
// the analysis sees only annotated acquires and releases. A condition
// variable's predicate reads guarded fields, so its lambda carries
// REQUIRES(the lock) too.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELTO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELTO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELTO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELTO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A standard mutex (Native) that the analysis knows as a capability.
template <class N>
class CAPABILITY("mutex") BasicMutex {
public:
    using Native = N;
    void lock() ACQUIRE() { m_m.lock(); }
    void unlock() RELEASE() { m_m.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_m.try_lock(); }
    Native& native() { return m_m; }

private:
    Native m_m;
};

using Mutex = BasicMutex<std::mutex>;
// Taken again by the thread that holds it. The analysis does not know
// re-entry: a function that takes it while its caller holds it is not
// annotated REQUIRES (it would read as a second acquire).
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds m from its construction to the end of its scope.
template <class M>
class SCOPED_CAPABILITY Guard {
public:
    explicit Guard(M& m) ACQUIRE(m) : m_m(m) { m_m.lock(); }
    ~Guard() RELEASE() { m_m.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    M& m_m;
};

// Holds m like Guard, and can let it go and take it again within its scope;
// a condition variable waits on it.
template <class M>
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(M& m) ACQUIRE(m) : m_l(m.native()) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;
    void lock() ACQUIRE() { m_l.lock(); }
    void unlock() RELEASE() { m_l.unlock(); }
    std::unique_lock<typename M::Native>& native() { return m_l; }

private:
    std::unique_lock<typename M::Native> m_l;
};

// A condition variable that waits on a UniqueLock<Mutex>. The lock is held
// whenever the predicate runs.
class CondVar {
public:
    void notify_one() noexcept { m_cv.notify_one(); }
    void notify_all() noexcept { m_cv.notify_all(); }
    template <class Pred>
    void wait(UniqueLock<Mutex>& l, Pred pred) NO_THREAD_SAFETY_ANALYSIS {
        m_cv.wait(l.native(), pred);
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(UniqueLock<Mutex>& l, const std::chrono::duration<Rep, Period>& d, Pred pred)
        NO_THREAD_SAFETY_ANALYSIS {
        return m_cv.wait_for(l.native(), d, pred);
    }

private:
    std::condition_variable m_cv;
};

}  // namespace platform
