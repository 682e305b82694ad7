#include "mfplay/video_output.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>

#include "mfplay/sdl_host.h"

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
    // SDL turns the rectangle about its centre: give it the unturned shape.
    if (sideways) std::swap(fittedWidth, fittedHeight);
    placed.width = fittedWidth;
    placed.height = fittedHeight;
    placed.x = (windowWidth - fittedWidth) / 2;
    placed.y = (windowHeight - fittedHeight) / 2;
    return placed;
}

std::unique_ptr<VideoOutput> VideoOutput::open(HWND handle) {
    std::lock_guard guard(sdlVideoLock());
    if (!acquireSdlVideo()) return nullptr;
    std::unique_ptr<VideoOutput> output(new VideoOutput());
    output->window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(handle)));
    if (output->window)
        output->renderer = SDL_CreateRenderer(output->window, -1, SDL_RENDERER_SOFTWARE);
    if (!output->renderer) {
        if (output->window) SDL_DestroyWindow(output->window);
        output->window = nullptr;
        releaseSdlVideo();
        return nullptr;
    }
    watchWindow(SDL_GetWindowID(output->window), &output->redrawWanted);
    return output;
}

VideoOutput::~VideoOutput() {
    std::lock_guard guard(sdlVideoLock());
    unwatchWindow(SDL_GetWindowID(window));
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    releaseSdlVideo();
}

bool VideoOutput::upload(const VideoFrame& frame) {
    const VideoFormat& f = frame.format;
    if (!texture || f.width != textureFormat.width || f.height != textureFormat.height) {
        if (texture) SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
        if (!texture) return false;
    }
    textureFormat = f;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(frame.sample->GetBufferByIndex(0, buffer.put()))) return false;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&bytes, nullptr, &length))) return false;
    size_t lumaBytes = static_cast<size_t>(f.frameWidth) * f.frameHeight;
    size_t chromaBytes = lumaBytes / 4;
    bool whole = length >= lumaBytes + 2 * chromaBytes;
    if (whole) {
        const BYTE* u = bytes + lumaBytes;
        const BYTE* v = u + chromaBytes;
        SDL_UpdateYUVTexture(texture, nullptr, bytes, f.frameWidth, u, f.frameWidth / 2, v, f.frameWidth / 2);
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
        if (textureFormat.rotation == 0) SDL_RenderCopy(renderer, texture, nullptr, &target);
        else SDL_RenderCopyEx(renderer, texture, nullptr, &target, textureFormat.rotation, nullptr, SDL_FLIP_NONE);
    }
    SDL_RenderPresent(renderer);
}

void VideoOutput::show(const VideoFrame& frame) {
    std::lock_guard guard(sdlVideoLock());
    hasPicture = upload(frame);
    draw();
}

void VideoOutput::redraw() {
    std::lock_guard guard(sdlVideoLock());
    draw();
}

bool VideoOutput::pollRedraw() {
    std::lock_guard guard(sdlVideoLock());
    pumpWindowEvents();
    return redrawWanted.exchange(false);
}

}  // namespace mfcompat::mfplay
