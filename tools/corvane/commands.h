// The sample host's commands. Each takes the arguments after its name and
// returns the process exit code (messages.h: 0 done, 1 failed, 2 usage).
// A new command is a file of its own, a declaration here and a row in
// main.cpp's command table; it prints its failures through messages.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int runEncode(const std::vector<std::string>& args);
int runThumbnail(const std::vector<std::string>& args);
int runPlay(const std::vector<std::string>& args);
int runTranscode(const std::vector<std::string>& args);

// Parses "WxH"; false when it is not two whole numbers from 0 to `maxSide`.
bool parseSize(const std::string& text, int& width, int& height, int64_t maxSide);
