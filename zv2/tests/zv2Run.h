// zv2 started as a real process, with no display and no standard input.
#pragma once

#include "zvRunProgram.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Zv2Result = TProgramResult;

// home: HOME and the settings folder (home/config) of the run, and where its
// standard error is kept. extraEnv: "NAME=value" lines added to the few the run
// gets. asUser: run as that user id (the tests run as root; a file only root
// can read is then unreadable for zv2).
Zv2Result RunZv2(const std::vector<std::string>& args, const std::filesystem::path& home,
                 const std::vector<std::string>& extraEnv = {}, int asUser = -1);

// A whole file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& p);
// Writes a file (making its folders) with this modification time (Unix seconds).
void Write(const std::filesystem::path& p, const std::string& text, int64_t seconds);
