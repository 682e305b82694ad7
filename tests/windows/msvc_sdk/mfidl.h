// Stand-in for the SDK's <mfidl.h> (see windows.h here): corvane.h only
// passes media-source pointers through.
#pragma once

struct IMFMediaSource;
