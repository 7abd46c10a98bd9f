// The items of a bridge request's query: at most 32 name/value pairs, kept in
// query order, taken as sent (no percent-decoding, no "+" conversion).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct QueryPair {
    std::string name;
    std::optional<std::string> value; // absent when the item has no "="
};

constexpr int queryTableSlots = 32;

using QueryTable = std::array<std::optional<QueryPair>, queryTableSlots>;

// Clears the table and fills it from `text`, items separated by "&", each split at
// its first "=". Items beyond the 32nd are dropped; empty names are kept.
void parseQuery(QueryTable& table, std::string_view text);

// Removes the first item whose name equals `name` without regard to case and
// returns its value; absent when there is no such item or it has no value.
std::optional<std::string> takeValue(QueryTable& table, std::string_view name);

// Removes every item whose name equals `name` without regard to case.
void removeAll(QueryTable& table, std::string_view name);

int countPairs(const QueryTable& table);

// "name -> value | name -> (null)" over the filled slots. With `escaped` the
// names and values are HTML-escaped, the separators are not.
std::string listPairs(const QueryTable& table, bool escaped = false);

void clearTable(QueryTable& table);

// Equality of two names without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// "&", "<", ">" and the double quote as character references.
std::string htmlEscape(std::string_view text);
