/*
 * Each cut rests on one forward scan that steps over a lead byte together with its second byte;
 * read from the end, a byte could not tell which of the two it is. The other functions work only
 * from the positions that scan returns, in rising order.
 */
#include "support/path_cuts.h"

std::vector<std::size_t> separatorPositions(const std::string& path, char separator,
                                            LeadByteTest isLead) {
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] == separator)
            positions.push_back(at);
        else if (isLead(static_cast<unsigned char>(path[at])))
            ++at; // its second byte is no character of its own
    }
    return positions;
}

std::size_t lastSeparator(const std::string& path, char separator, LeadByteTest isLead) {
    std::vector<std::size_t> positions = separatorPositions(path, separator, isLead);
    return positions.empty() ? std::string::npos : positions.back();
}

void removeTrailingSeparators(std::string& path, char separator, LeadByteTest isLead) {
    std::vector<std::size_t> positions = separatorPositions(path, separator, isLead);
    // Path and positions shrink together, so the last position is tested against the new end each
    // time.
    while (!positions.empty() && positions.back() + 1 == path.size()) {
        path.pop_back();
        positions.pop_back();
    }
}

std::vector<std::string> directoryLevels(const std::string& path, char separator,
                                         LeadByteTest isLead) {
    std::vector<std::size_t> positions = separatorPositions(path, separator, isLead);
    std::size_t skipped = 0;
    if (separator == '\\') {
        if (path.size() > 2 && path[1] == ':' && !positions.empty() && positions[0] == 2)
            skipped = 1; // C:\ .
        else if (path.rfind("\\\\", 0) == 0)
            skipped = 4; // \\ server\ share\ .
    }
    std::vector<std::string> levels;
    for (std::size_t i = skipped; i < positions.size(); ++i)
        if (positions[i] + 1 < path.size())
            levels.push_back(path.substr(0, positions[i] + 1));
    // \\server\share has three separators, fewer than the four skipped, and so yields no level.
    if (!path.empty() && (skipped <= positions.size()))
        levels.push_back(path);
    return levels;
}
