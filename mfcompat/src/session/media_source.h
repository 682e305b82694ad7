// The media source lives on the reading floor (readwrite/media_source.h), so
// that the source reader stands on it; the session's files name it here.
#pragma once

#include "readwrite/media_source.h"
