// The one retry of a system call that a signal interrupted, for the V4L2 calls of the capture and
// output devices.
#pragma once

#include <cerrno>

namespace vorlind::camera {

// Calls `call` again while it fails with EINTR; its last result.
template <typename Call>
int retryInterrupted(Call call) {
    int r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace vorlind::camera
