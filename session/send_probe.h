#pragma once
// Observation point of every request's send, for the tests: which thread
// wrote what on which connection, in which order. No observer is set in the
// program: each send costs one atomic load.
#include <atomic>
#include <cstdint>

namespace session {

class SendProbe {
public:
    virtual ~SendProbe() = default;
    // tcpSend begins on the calling thread, before it waits for room.
    virtual void sending(int /*sock*/) {}
    // tcpSend ends with this result, on the calling thread, before it
    // returns: after 0 every byte was handed to the connection.
    virtual void sent(int /*sock*/, const uint8_t* /*bytes*/, int /*length*/, int /*result*/) {}
};

inline std::atomic<SendProbe*> g_sendProbe{nullptr};

inline SendProbe* sendProbe() { return g_sendProbe.load(std::memory_order_acquire); }
// The observer must outlive every thread that may still send.
inline void setSendProbe(SendProbe* p) { g_sendProbe.store(p, std::memory_order_release); }

}  // namespace session
