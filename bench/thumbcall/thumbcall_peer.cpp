// libffmpegthumbnailer's C API called the way thumbcall calls GetThumbNail2:
// one thumbnailer for the process, a JPEG to a file each call, the picture
// at full size or with its longer side fitted into the box.
//
//   thumbcall_peer SOURCE JPEG BOX CALLS
#include <libffmpegthumbnailer/videothumbnailerc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "call_timer.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: thumbcall_peer SOURCE JPEG BOX CALLS\n");
        return 2;
    }
    std::unique_ptr<video_thumbnailer, decltype(&video_thumbnailer_destroy)> thumbnailer(
        video_thumbnailer_create(), video_thumbnailer_destroy);
    if (!thumbnailer) return 1;
    thumbnailer->thumbnail_image_type = Jpeg;
    const int box = std::atoi(argv[3]);
    // Its command line's -s: the longer side, 0 for the source's own size.
    video_thumbnailer_set_size(thumbnailer.get(), box, 0);
    return thumbcall::timeCalls(std::atoi(argv[4]), [&] {
        return video_thumbnailer_generate_thumbnail_to_file(thumbnailer.get(), argv[1], argv[2]) == 0;
    });
}
