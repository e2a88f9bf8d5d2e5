// SPDX-License-Identifier: MIT
// What a file that holds no S3 record looks like instead, so that a user who
// gave the wrong kind of file learns which kind it was.
#pragma once

#include <string_view>

namespace korvel {

// Judged from the file's first line that is neither blank, a comment nor an
// S0 header, else its first S0 header (at most its first few dozen bytes), and whether any line
// held a NUL byte: "Intel HEX", "S19 records (16-bit addresses)", "binary data", "plain text", ...
// ; "an empty file" when there was no such line.
const char* fileLookalike(std::string_view firstLine, bool binary);

}  // namespace korvel
