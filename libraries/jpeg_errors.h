// libjpeg's errors without exit(): the library's error_exit longjmps back to the caller with the
// message kept, and warnings stay quiet. Include after <jpeglib.h>.
#pragma once

#include <csetjmp>

namespace vorlind::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that the library's pointer leads back here
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void errorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

inline void quiet(j_common_ptr) {}

// The error manager for a compressor or decompressor: set it before the create call.
inline jpeg_error_mgr* useErrorManager(ErrorManager& e) {
    jpeg_error_mgr* pub = jpeg_std_error(&e.pub);
    e.pub.error_exit = errorExit;
    e.pub.output_message = quiet;
    return pub;
}

}  // namespace vorlind::jpeg
