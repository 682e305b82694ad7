// The picture of a player: decoded I420 frames drawn through SDL2 into the
// host's X11 window (SDL_CreateWindowFrom), fitted into the window with the
// display aspect kept — pixel aspect and rotation applied, black bars
// around, never stretched.
//
// Used by one thread (the player's presenter); SDL calls are made under
// the process-wide SDL video lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "mfcompat/comptr.h"
#include "mfcompat/mfobjects.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace mfcompat::mfplay {

// The geometry of decoded frames as the source reader delivers them.
struct VideoFormat {
    int frameWidth = 0;   // the buffer's rows: stride of the luma plane
    int frameHeight = 0;  // rows of the luma plane
    int width = 0;        // the picture, top-left in the frame
    int height = 0;
    UINT32 aspectNumerator = 1;  // pixel aspect
    UINT32 aspectDenominator = 1;
    UINT32 rotation = 0;  // clockwise degrees that make the picture upright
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

private:
    VideoOutput() = default;
    bool upload(const VideoFrame& frame);
    void draw();

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SIZE textureSize{};
    VideoFormat textureFormat;
    std::vector<uint8_t> turned;  // the planes of a turned picture
    bool hasPicture = false;
    std::atomic<bool> redrawWanted{false};
};

}  // namespace mfcompat::mfplay
