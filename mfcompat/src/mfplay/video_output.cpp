#include "mfplay/video_output.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <algorithm>
#include <mutex>

#include "mfplay/sdl_host.h"
#include "mfplay/x_error_guard.h"
#include "transforms/frame_buffer.h"

namespace mfcompat::mfplay {

Placement placePicture(const VideoFormat& format, int windowWidth, int windowHeight) {
    Placement placed;
    if (format.width <= 0 || format.height <= 0 || windowWidth <= 0 || windowHeight <= 0) return placed;
    double aspectRatio = format.aspectDenominator ? double(format.aspectNumerator) / format.aspectDenominator : 1.0;
    if (aspectRatio <= 0) aspectRatio = 1.0;
    double shownWidth = format.width * aspectRatio;  // upright before the turn
    double shownHeight = format.height;
    bool sideways = format.rotation == 90 || format.rotation == 270;
    if (sideways) std::swap(shownWidth, shownHeight);
    double scale = std::min(windowWidth / shownWidth, windowHeight / shownHeight);
    int fittedWidth = std::max(1, static_cast<int>(shownWidth * scale + 0.5));
    int fittedHeight = std::max(1, static_cast<int>(shownHeight * scale + 0.5));
    fittedWidth = std::min(fittedWidth, windowWidth);
    fittedHeight = std::min(fittedHeight, windowHeight);
    placed.width = fittedWidth;
    placed.height = fittedHeight;
    placed.x = (windowWidth - fittedWidth) / 2;
    placed.y = (windowHeight - fittedHeight) / 2;
    return placed;
}

namespace {

// SDL does not ask the X server for the events of a window it did not make,
// so it would never hear that the host's window was resized or uncovered.
// Ask for them on SDL's own connection, through the X library SDL loaded
// (this platform does not link it).
void* watchForeignWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return info.info.x11.display;
    using SelectInput = int (*)(Display*, ::Window, long);
    using Flush = int (*)(Display*);
    auto selectInput = reinterpret_cast<SelectInput>(dlsym(x11, "XSelectInput"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    if (selectInput && flush) {
        selectInput(info.info.x11.display, info.info.x11.window, ExposureMask | StructureNotifyMask);
        flush(info.info.x11.display);
    }
    dlclose(x11);
    return info.info.x11.display;
}

// Whether `window` names a window of the display. Xlib ends the process on
// a request about a window that does not exist, and SDL makes several when
// it adopts one, so the question is asked first through XCB, which answers
// errors as replies. libxcb is loaded with the X library SDL loaded.
bool windowExists(uintptr_t window) {
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!xcb) return true;  // SDL is not on X: its own driver decides
    using Connect = xcb_connection_t* (*)(const char*, int*);
    using HasError = int (*)(xcb_connection_t*);
    using Ask = xcb_get_window_attributes_cookie_t (*)(xcb_connection_t*, xcb_window_t);
    using Answer = xcb_get_window_attributes_reply_t* (*)(xcb_connection_t*, xcb_get_window_attributes_cookie_t,
                                                           xcb_generic_error_t**);
    using Disconnect = void (*)(xcb_connection_t*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto ask = reinterpret_cast<Ask>(dlsym(xcb, "xcb_get_window_attributes"));
    auto answer = reinterpret_cast<Answer>(dlsym(xcb, "xcb_get_window_attributes_reply"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool exists = false;
    if (connect && hasError && ask && answer && disconnect) {
        xcb_connection_t* connection = connect(nullptr, nullptr);
        if (!hasError(connection) && window <= UINT32_MAX) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_window_attributes_reply_t* reply =
                answer(connection, ask(connection, static_cast<xcb_window_t>(window)), &error);
            exists = reply != nullptr;
            std::free(reply);
            std::free(error);
        }
        disconnect(connection);
    }
    dlclose(xcb);
    return exists;
}

}  // namespace

std::unique_ptr<VideoOutput> VideoOutput::open(HWND handle) {
    std::lock_guard guard(sdlVideoLock());
    if (!acquireSdlVideo()) return nullptr;
    if (!windowExists(reinterpret_cast<uintptr_t>(handle))) {
        releaseSdlVideo();
        return nullptr;
    }
    std::unique_ptr<VideoOutput> output(new VideoOutput());
    output->windowId = reinterpret_cast<uintptr_t>(handle);
    // Before SDL's first request about the window: it may be gone already.
    guardWindow(output->windowId, &output->windowLost);
    output->window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(handle)));
    // The window's own pixels, which every picture is drawn into.
    if (!output->window || !SDL_GetWindowSurface(output->window)) {
        if (output->window) SDL_DestroyWindow(output->window);
        output->window = nullptr;
        unguardWindow(nullptr, output->windowId);
        releaseSdlVideo();
        return nullptr;
    }
    output->display = watchForeignWindow(output->window);
    watchWindow(SDL_GetWindowID(output->window), &output->redrawWanted);
    return output;
}

VideoOutput::~VideoOutput() {
    std::lock_guard guard(sdlVideoLock());
    unwatchWindow(SDL_GetWindowID(window));
    shown = VideoFrame{};  // the decoder's buffer goes back before SDL goes
    SDL_DestroyWindow(window);
    unguardWindow(display, windowId);
    releaseSdlVideo();
}

namespace {

// Copies a plane of width x height turned clockwise by `rotation` degrees.
void turnPlane(const uint8_t* from, int stride, int width, int height, UINT32 rotation, uint8_t* to) {
    switch (rotation) {
    case 90:  // rows become columns, the last row the first column
        for (int y = 0; y < width; ++y)
            for (int x = 0; x < height; ++x) to[y * height + x] = from[(height - 1 - x) * stride + y];
        break;
    case 180:
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) to[y * width + x] = from[(height - 1 - y) * stride + (width - 1 - x)];
        break;
    default:  // 270
        for (int y = 0; y < width; ++y)
            for (int x = 0; x < height; ++x) to[y * height + x] = from[x * stride + (width - 1 - y)];
        break;
    }
}

bool isTurned(UINT32 rotation) { return rotation == 90 || rotation == 180 || rotation == 270; }

// How a picture without an AVFrame of its own (a packed buffer) is coded:
// its stream's tags, else the convention by size.
colour::YuvCoding codingOfStream(const colour::StreamColour& stream, int width, int height) {
    colour::YuvCoding coding;
    coding.fullRange = stream.range == MFNominalRange_0_255;
    switch (stream.matrix) {
    case MFVideoTransferMatrix_BT709: coding.matrix = AVCOL_SPC_BT709; break;
    case MFVideoTransferMatrix_BT601: coding.matrix = AVCOL_SPC_SMPTE170M; break;
    default: coding.matrix = width >= 1280 || height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M; break;
    }
    return coding;
}

// The layout libswscale writes for a surface's pixels (SDL's packed
// layouts are words in the machine's byte order, as FFmpeg's RGB32 are).
AVPixelFormat writtenLayoutOf(Uint32 surfaceFormat) {
    switch (surfaceFormat) {
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_RGB888: return AV_PIX_FMT_RGB32;
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_BGR888: return AV_PIX_FMT_BGR32;
    case SDL_PIXELFORMAT_RGB565: return AV_PIX_FMT_RGB565;
    case SDL_PIXELFORMAT_BGR565: return AV_PIX_FMT_BGR565;
    case SDL_PIXELFORMAT_RGB24: return AV_PIX_FMT_RGB24;
    case SDL_PIXELFORMAT_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
    }
}

// Black everywhere in the surface but the picture's rectangle.
void fillBars(SDL_Surface* surface, const Placement& picture) {
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    if (picture.width <= 0 || picture.height <= 0) {
        SDL_FillRect(surface, nullptr, black);
        return;
    }
    const int right = picture.x + picture.width, bottom = picture.y + picture.height;
    const SDL_Rect bars[4] = {
        {0, 0, surface->w, picture.y},
        {0, bottom, surface->w, surface->h - bottom},
        {0, picture.y, picture.x, picture.height},
        {right, picture.y, surface->w - right, picture.height},
    };
    for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black);
}

}  // namespace

// An HDR or wide-gamut picture, mapped by the colour path into I420 coded
// BT.709, limited range; null for pictures drawn as they are.
const AVFrame* VideoOutput::mapColour(const AVFrame* picture, const VideoFormat& f) {
    const colour::PictureColour pictureColour = colour::colourOf(picture, f.colour);
    if (!colour::needsColourPath(pictureColour) || !colour::ColourPath::reads(picture->format) ||
        ((picture->width | picture->height) & 1))
        return nullptr;
    const colour::YuvCoding coding{AVCOL_SPC_BT709, false};
    if (!mapped) return nullptr;
    if (mapped->width != picture->width || mapped->height != picture->height || !mapped->data[0]) {
        av_frame_unref(mapped.get());
        mapped->format = AV_PIX_FMT_YUV420P;
        mapped->width = picture->width;
        mapped->height = picture->height;
        if (av_frame_get_buffer(mapped.get(), 0) < 0) return nullptr;
    }
    if (!colourPath.convert(picture, pictureColour, picture->width, picture->height, colour::Target::Yuv420,
                            mapped->data, mapped->linesize, coding))
        return nullptr;
    return mapped.get();
}

// The planes of the shown picture as they are stored, with their coding;
// `f` gets the size they have. A packed buffer stays locked in `bytes`.
bool VideoOutput::planesOf(VideoFormat& f, PlanarPicture& p, LockedSampleBytes& bytes) {
    ComPtr<IFrameBuffer> holder;
    if (const AVFrame* source = colourSourceOf(shown.sample.get(), holder)) {
        const AVFrame* picture = mapColour(source, f);
        if (picture) {
            p.coding = {AVCOL_SPC_BT709, false};
        } else {
            picture = holder->frame();
            const colour::PictureColour own = colour::colourOf(picture, f.colour);
            p.coding = {own.matrix, own.fullRange};
        }
        if (picture->width <= 0 || picture->height <= 0) return false;
        // The decoder's own planes, at the size this picture has.
        f.width = f.frameWidth = picture->width;
        f.height = f.frameHeight = picture->height;
        for (int i = 0; i < 3; ++i) {
            p.planes[i] = picture->data[i];
            p.strides[i] = picture->linesize[i];
        }
        return true;
    }
    if (f.width <= 0 || f.height <= 0 || FAILED(bytes.lock(shown.sample.get()))) return false;
    // A packed buffer: planes one after another, rows unpadded.
    p.coding = codingOfStream(f.colour, f.width, f.height);
    const int chromaStride = (f.frameWidth + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(f.frameWidth) * f.frameHeight;
    const size_t chromaBytes = static_cast<size_t>(chromaStride) * ((f.frameHeight + 1) / 2);
    if (bytes.length < lumaBytes + 2 * chromaBytes) return false;
    p.planes[0] = bytes.data;
    p.planes[1] = bytes.data + lumaBytes;
    p.planes[2] = bytes.data + lumaBytes + chromaBytes;
    p.strides[0] = f.frameWidth;
    p.strides[1] = p.strides[2] = chromaStride;
    return true;
}

// Turned here rather than by the scaler, which cannot: exact, and the
// planes are the picture's own size, never the window's.
void VideoOutput::turnUpright(const VideoFormat& f, PlanarPicture& p) {
    p.width = f.width;
    p.height = f.height;
    if (!isTurned(f.rotation)) return;
    const bool sideways = f.rotation != 180;
    const int chromaWidth = (f.width + 1) / 2, chromaHeight = (f.height + 1) / 2;
    const size_t turnedLuma = static_cast<size_t>(f.width) * f.height;
    const size_t turnedChroma = static_cast<size_t>(chromaWidth) * chromaHeight;
    turned.resize(turnedLuma + 2 * turnedChroma);
    uint8_t* to[3] = {turned.data(), turned.data() + turnedLuma, turned.data() + turnedLuma + turnedChroma};
    turnPlane(p.planes[0], p.strides[0], f.width, f.height, f.rotation, to[0]);
    turnPlane(p.planes[1], p.strides[1], chromaWidth, chromaHeight, f.rotation, to[1]);
    turnPlane(p.planes[2], p.strides[2], chromaWidth, chromaHeight, f.rotation, to[2]);
    for (int i = 0; i < 3; ++i) p.planes[i] = to[i];
    p.strides[0] = sideways ? f.height : f.width;
    p.strides[1] = p.strides[2] = sideways ? chromaHeight : chromaWidth;
    if (sideways) std::swap(p.width, p.height);
}

bool VideoOutput::drawPicture(SDL_Surface* surface) {
    VideoFormat f = shown.format;
    PlanarPicture picture;
    LockedSampleBytes bytes;
    if (!planesOf(f, picture, bytes)) return false;
    placed = placePicture(f, surface->w, surface->h);
    if (placed.width <= 0 || placed.height <= 0) return false;
    turnUpright(f, picture);
    PixelTarget target;
    target.pixels = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(placed.y) * surface->pitch +
                    static_cast<ptrdiff_t>(placed.x) * surface->format->BytesPerPixel;
    target.pitch = surface->pitch;
    target.width = placed.width;
    target.height = placed.height;
    target.format = writtenLayoutOf(surface->format->format);
    if (target.format != AV_PIX_FMT_NONE) return scaler.draw(picture, target);
    // Another layout: SDL converts from one libswscale writes.
    PixelTarget own = target;
    own.format = AV_PIX_FMT_RGB32;
    own.pitch = placed.width * 4;
    converted.resize(static_cast<size_t>(own.pitch) * placed.height);
    own.pixels = converted.data();
    return scaler.draw(picture, own) &&
           SDL_ConvertPixels(placed.width, placed.height, SDL_PIXELFORMAT_ARGB8888, own.pixels, own.pitch,
                             surface->format->format, target.pixels, target.pitch) == 0;
}

void VideoOutput::draw() {
    // Made again by SDL after the window changed size.
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || !surface->pixels) return;
    if (hasPicture && !drawPicture(surface)) {
        hasPicture = false;
        shown = VideoFrame{};
    }
    fillBars(surface, hasPicture ? placed : Placement{});
    SDL_UpdateWindowSurface(window);
}

void VideoOutput::show(const VideoFrame& frame) {
    std::lock_guard guard(sdlVideoLock());
    if (lost()) return;
    shown = frame;
    hasPicture = shown.sample.get() != nullptr;
    draw();
}

void VideoOutput::redraw() {
    std::lock_guard guard(sdlVideoLock());
    if (lost()) return;
    draw();
}

bool VideoOutput::pollRedraw() {
    std::lock_guard guard(sdlVideoLock());
    pumpWindowEvents();
    return redrawWanted.exchange(false);
}

}  // namespace mfcompat::mfplay
