// The picture of a player: decoded I420 frames drawn into the host's X11
// window (SDL_CreateWindowFrom), fitted into the window with the display
// aspect kept — pixel aspect and rotation applied, black bars around, never
// stretched. Each picture is scaled and turned into RGB in one pass straight
// into the window's surface, which SDL hands to the X server as a
// shared-memory image: no texture upload, no second copy. A window destroyed under it is noticed (X
// errors about it are taken by mfplay/x_error_guard.h) and reported by
// lost(); nothing is drawn into it after that.
//
// Used by one thread (the player's presenter); SDL calls are made under
// the process-wide SDL video lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "codec/ffmpeg_handles.h"
#include "colour/colour_path.h"
#include "mf/media_objects.h"
#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"
#include "mfplay/picture_scaler.h"

struct SDL_Window;
struct SDL_Surface;

namespace mfcompat::mfplay {

// The geometry of decoded frames as the decoder's output type gives it;
// pictures that carry their own planes (the platform's decoders) say their
// size themselves.
struct VideoFormat {
    int frameWidth = 0;   // the packed buffer's rows: width of the luma plane
    int frameHeight = 0;  // rows of the luma plane
    int width = 0;        // the picture, top-left in the frame
    int height = 0;
    UINT32 aspectNumerator = 1;  // pixel aspect
    UINT32 aspectDenominator = 1;
    UINT32 rotation = 0;  // clockwise degrees that make the picture upright
    colour::StreamColour colour;  // for pictures without tags of their own
};

struct VideoFrame {
    ComPtr<IMFSample> sample;  // one contiguous I420 buffer
    LONGLONG time = 0;
    LONGLONG duration = 0;
    VideoFormat format;
};

// The rectangle, centred in the window, that shows a picture of `format`
// upright and as large as fits into a window of the given size.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};
Placement placePicture(const VideoFormat& format, int windowWidth, int windowHeight);

class VideoOutput {
public:
    // Null when the window cannot be drawn into (no display, a bad id).
    static std::unique_ptr<VideoOutput> open(HWND window);
    ~VideoOutput();

    void show(const VideoFrame& frame);
    // Draws the last frame again (black when there was none).
    void redraw();
    // Reads the window's events; true when it must be drawn again
    // (exposed, resized).
    bool pollRedraw();
    // The window went away (or its X requests failed): drawing stopped.
    bool lost() const { return windowLost.load(); }

private:
    VideoOutput() = default;
    bool drawPicture(SDL_Surface* surface);
    bool planesOf(VideoFormat& format, PlanarPicture& picture, LockedSampleBytes& bytes);
    void turnUpright(const VideoFormat& format, PlanarPicture& picture);
    const AVFrame* mapColour(const AVFrame* picture, const VideoFormat& format);
    void draw();

    SDL_Window* window = nullptr;
    // The picture shown, kept for drawing again at another size: the
    // decoder's buffer itself, no copy.
    VideoFrame shown;
    bool hasPicture = false;
    Placement placed;  // where the picture went in the surface
    PictureScaler scaler;
    std::vector<uint8_t> turned;  // the planes of a turned picture
    std::vector<uint8_t> converted;  // for a surface of a layout libswscale does not write
    colour::ColourPath colourPath;
    ff::FramePtr mapped = ff::newFrame();  // an HDR or wide-gamut picture in BT.709
    std::atomic<bool> redrawWanted{false};
    std::atomic<bool> windowLost{false};
    uintptr_t windowId = 0;
    void* display = nullptr;  // SDL's Xlib connection
};

}  // namespace mfcompat::mfplay
