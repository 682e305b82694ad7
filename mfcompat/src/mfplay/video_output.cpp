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
    if (output->window)
        output->renderer = SDL_CreateRenderer(output->window, -1, SDL_RENDERER_SOFTWARE);
    if (!output->renderer) {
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
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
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

// SDL decodes every YUV texture with one process-wide matrix and range
// (BT.601, limited, unless told), so an HD picture coded BT.709 drew with
// shifted hues. It is set for each picture, from what the picture says,
// before the picture is uploaded (the software renderer converts then).
// Full range is there for BT.601 alone; a full-range picture of another
// matrix keeps its range, which matters more to the eye.
SDL_YUV_CONVERSION_MODE conversionFor(const colour::YuvCoding& coding) {
    if (coding.fullRange) return SDL_YUV_CONVERSION_JPEG;
    return coding.matrix == AVCOL_SPC_BT709 ? SDL_YUV_CONVERSION_BT709 : SDL_YUV_CONVERSION_BT601;
}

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

}  // namespace

bool VideoOutput::ensureTexture(int width, int height) {
    if (texture && width == textureSize.cx && height == textureSize.cy) return true;
    if (texture) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, width, height);
    textureSize = SIZE{width, height};
    return texture != nullptr;
}

// Puts the picture of `f` upright into the texture.
void VideoOutput::uploadPlanes(const VideoFormat& f, const uint8_t* const planes[3], const int strides[3]) {
    if (f.rotation != 90 && f.rotation != 180 && f.rotation != 270) {
        SDL_UpdateYUVTexture(texture, nullptr, planes[0], strides[0], planes[1], strides[1], planes[2], strides[2]);
        return;
    }
    // Turned here rather than by the renderer: exact, and cheaper than
    // turning the scaled picture on every draw.
    bool sideways = f.rotation != 180;
    int chromaWidth = (f.width + 1) / 2, chromaHeight = (f.height + 1) / 2;
    size_t turnedLuma = static_cast<size_t>(f.width) * f.height;
    size_t turnedChroma = static_cast<size_t>(chromaWidth) * chromaHeight;
    turned.resize(turnedLuma + 2 * turnedChroma);
    uint8_t* ty = turned.data();
    uint8_t* tu = ty + turnedLuma;
    uint8_t* tv = tu + turnedChroma;
    turnPlane(planes[0], strides[0], f.width, f.height, f.rotation, ty);
    turnPlane(planes[1], strides[1], chromaWidth, chromaHeight, f.rotation, tu);
    turnPlane(planes[2], strides[2], chromaWidth, chromaHeight, f.rotation, tv);
    int lumaPitch = sideways ? f.height : f.width;
    int chromaPitch = sideways ? chromaHeight : chromaWidth;
    SDL_UpdateYUVTexture(texture, nullptr, ty, lumaPitch, tu, chromaPitch, tv, chromaPitch);
}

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

bool VideoOutput::upload(const VideoFrame& frame) {
    VideoFormat f = frame.format;
    ComPtr<IFrameBuffer> holder;
    const AVFrame* picture = colourSourceOf(frame.sample.get(), holder);
    colour::YuvCoding coding = codingOfStream(f.colour, f.width, f.height);
    if (picture) {
        const AVFrame* inTextureColours = mapColour(picture, f);
        if (!inTextureColours) {
            const colour::PictureColour own = colour::colourOf(holder->frame(), f.colour);
            coding = {own.matrix, own.fullRange};
        } else {
            coding = {AVCOL_SPC_BT709, false};
        }
        picture = inTextureColours ? inTextureColours : holder->frame();
    }
    SDL_SetYUVConversionMode(conversionFor(coding));
    if (picture && (picture->width <= 0 || picture->height <= 0)) picture = nullptr;
    if (picture) {
        // The decoder's own planes, at the size this picture has.
        f.width = f.frameWidth = picture->width;
        f.height = f.frameHeight = picture->height;
    }
    if (f.width <= 0 || f.height <= 0) return false;
    bool sideways = f.rotation == 90 || f.rotation == 270;
    if (!ensureTexture(sideways ? f.height : f.width, sideways ? f.width : f.height)) return false;
    textureFormat = f;
    if (picture) {
        const uint8_t* planes[3] = {picture->data[0], picture->data[1], picture->data[2]};
        int strides[3] = {picture->linesize[0], picture->linesize[1], picture->linesize[2]};
        uploadPlanes(f, planes, strides);
        return true;
    }
    // A packed buffer: planes one after another, rows unpadded.
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(frame.sample->GetBufferByIndex(0, buffer.put()))) return false;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&bytes, nullptr, &length))) return false;
    int chromaStride = (f.frameWidth + 1) / 2;
    size_t lumaBytes = static_cast<size_t>(f.frameWidth) * f.frameHeight;
    size_t chromaBytes = static_cast<size_t>(chromaStride) * ((f.frameHeight + 1) / 2);
    bool whole = length >= lumaBytes + 2 * chromaBytes;
    if (whole) {
        const uint8_t* planes[3] = {bytes, bytes + lumaBytes, bytes + lumaBytes + chromaBytes};
        int strides[3] = {f.frameWidth, chromaStride, chromaStride};
        uploadPlanes(f, planes, strides);
    }
    buffer->Unlock();
    return whole;
}

void VideoOutput::draw() {
    int windowWidth = 0, windowHeight = 0;
    SDL_GetRendererOutputSize(renderer, &windowWidth, &windowHeight);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (hasPicture) {
        Placement p = placePicture(textureFormat, windowWidth, windowHeight);
        SDL_Rect target{p.x, p.y, p.width, p.height};
        SDL_RenderCopy(renderer, texture, nullptr, &target);
    }
    SDL_RenderPresent(renderer);
}

void VideoOutput::show(const VideoFrame& frame) {
    std::lock_guard guard(sdlVideoLock());
    if (lost()) return;
    hasPicture = upload(frame);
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
