// The bridge's query text split into unescaped name and value pairs.
#include "net/query_table.h"

#include <cctype>

namespace {

// "a=b=c" gives name "a" and value "b=c"; "a=" gives an empty value, while "a" alone gives none, a
// difference listPairs shows.
QueryPair splitItem(std::string_view item) {
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
        return {std::string(item), std::nullopt};
    return {std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))};
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 127 can have, hence
        // the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Works in one pass over the input, so the "&" of an inserted reference is not escaped again. A
// single quote passes unchanged.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void clearTable(QueryTable& table) {
    for (auto& slot : table)
        slot.reset();
}

// "a=1&&b" fills three slots, the middle one with an empty name. An empty text still fills one
// slot, and a trailing "&" adds an empty item if a slot is left.
void parseQuery(QueryTable& table, std::string_view text) {
    clearTable(table);
    for (auto& slot : table) {
        std::size_t ampersand = text.find('&');
        if (ampersand == std::string_view::npos) {
            slot = splitItem(text);
            return;
        }
        slot = splitItem(text.substr(0, ampersand));
        text.remove_prefix(ampersand + 1);
    }
}

// Emptied slots stay as gaps and later ones do not move up. Calling again with the same name
// yields the next duplicate.
std::optional<std::string> takeValue(QueryTable& table, std::string_view name) {
    for (auto& slot : table) {
        if (slot && equalsIgnoringCase(slot->name, name)) {
            // The value has to be moved out before reset() destroys the pair that holds it.
            std::optional<std::string> value = std::move(slot->value);
            slot.reset();
            return value;
        }
    }
    return std::nullopt;
}

void removeAll(QueryTable& table, std::string_view name) {
    for (auto& slot : table) {
        if (slot && equalsIgnoringCase(slot->name, name))
            slot.reset();
    }
}

// Looks at all slots, because taking values can leave gaps between filled ones.
int countPairs(const QueryTable& table) {
    int count = 0;
    for (const auto& slot : table)
        count += slot.has_value();
    return count;
}

std::string listPairs(const QueryTable& table, bool escaped) {
    std::string list;
    for (const auto& slot : table) {
        if (!slot)
            continue;
        if (!list.empty())
            list += " | ";
        // The view refers to the table's own string or to the literal, both of which outlive this
        // pass of the loop.
        std::string_view value = slot->value ? std::string_view(*slot->value) : "(null)";
        list += escaped ? htmlEscape(slot->name) : slot->name;
        list += " -> ";
        list += escaped ? htmlEscape(value) : std::string(value);
    }
    return list;
}
