// A reply of the connect sequence read off a real connection by the view
// object's recvRTSP: any bytes, then the recorder closes. Input: a byte for
// the request that the reply answers, then what the recorder sends.
#include "fuzz_dialog.h"
#include "fuzz_input.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Dialog& fd = fuzz::dialog();
    fuzz::Input in(data, size);
    fd.resetSession(fuzz::commandOf(in.u8()));
    fd.d->m_connect_success = 0;
    const std::vector<uint8_t> bytes = in.rest();

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::send(sv[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;  // the rest does not fit the connection: it never arrives
        off += size_t(w);
    }
    ::close(sv[1]);  // the recorder closes after what it sent

    const int saved = fd.d->m_socks[0];
    fd.d->m_socks[0] = sv[0];
    const int r = fd.d->recvRTSP(0);
    fd.d->m_socks[0] = saved;
    ::close(sv[0]);
    fuzz::check(r == 0 || r == -1 || r == -3);
    fd.checkFields();
    return 0;
}
