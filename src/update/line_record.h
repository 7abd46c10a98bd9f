// The small files beside the viewer executable (the record, the refused
// builds, the stamp of a kept download) are line records: lines of text, each
// but the last ended by "\r\n". They are read whole in one bounded read and
// written whole, never in part.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// At most the first 4096 bytes of the file; a missing file reads as empty.
std::string readLineRecord(const std::string& path);

// The lines of a record's `text`, split at each "\r\n" (an empty text is one
// empty line). With `most`, at most that many: the last takes the rest of the
// text, line ends and all.
std::vector<std::string> recordLines(const std::string& text,
                                     std::size_t most = static_cast<std::size_t>(-1));

// Writes `lines` joined by "\r\n" at once; false (with an ERROR line) when the
// file cannot be written. Another starter reading it meanwhile sees the old
// or the new content, never a part.
bool writeLineRecord(const std::string& path, const std::vector<std::string>& lines);
