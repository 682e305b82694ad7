// The sample host's commands. Each takes the arguments after its name and
// returns the process exit code.
#pragma once

#include <string>
#include <vector>

int runEncode(const std::vector<std::string>& args);
int runThumbnail(const std::vector<std::string>& args);
int runTranscode(const std::vector<std::string>& args);

// Parses "WxH"; false when it is not two positive integers.
bool parseSize(const std::string& text, int& width, int& height);
