// Cutting 8-bit paths at their separators. In a double-byte ANSI code page
// (932, 936, 949, 950) the second byte of a character may be the byte of "\"
// (code page 932 writes "ソ" as 0x83 0x5C): a path is cut only at a separator
// that is a character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether `byte` begins a double-byte character of the ANSI code page (never
// on POSIX, whose UTF-8 has no such second bytes).
using LeadByteTest = bool (*)(unsigned char byte);
bool isAnsiLeadByte(unsigned char byte);

// The positions of every `separator` of `path` that is a character of its own.
std::vector<std::size_t> separatorPositions(const std::string& path, char separator,
                                            LeadByteTest isLead = isAnsiLeadByte);

// The position of the last such separator; npos when there is none.
std::size_t lastSeparator(const std::string& path, char separator,
                          LeadByteTest isLead = isAnsiLeadByte);

// Takes every trailing separator away (so C:\Temp\\ becomes C:\Temp), but
// never the second byte of a double-byte character.
void removeTrailingSeparators(std::string& path, char separator,
                              LeadByteTest isLead = isAnsiLeadByte);

// The levels of `path` from the top that createDirectoryPath makes one after
// the other, each with its trailing separator, the last one `path` itself. A
// drive (C:\) and, on Windows, the server and share of a UNC path
// (\\server\share\) are no levels of their own.
std::vector<std::string> directoryLevels(const std::string& path, char separator,
                                         LeadByteTest isLead = isAnsiLeadByte);
