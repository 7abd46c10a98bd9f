/*
 * Feeds query strings to parseQuery and looks at the resulting table through countPairs, listPairs
 * and takeValue. Items stay in the order sent and undecoded, and names are matched without regard
 * to case. Taking a value also removes its item, so the order of the calls matters in these tests.
 */
#include "net/query_table.h"

#include <gtest/gtest.h>

namespace {

// Every "&" starts another item, even an empty one, so "&&" gives 3 and an empty query 1. Only the
// first "=" splits: "k=v=w" has the value "v=w". A missing value is listed as (null), an empty one
// as nothing.
TEST(QueryTable, ParsesItemsAsSent) {
    struct {
        const char* query;
        int count;
        const char* list;
    } cases[] = {
        {"command=show&patid=1", 2, "command -> show | patid -> 1"},
        {"command=show&patid=1&", 3, "command -> show | patid -> 1 |  -> (null)"},
        {"", 1, " -> (null)"},
        {"a&b=&=c", 3, "a -> (null) | b ->  |  -> c"},
        {"k=v=w&x==", 2, "k -> v=w | x -> ="},
        {"p=%41+b&q=a%2", 2, "p -> %41+b | q -> a%2"},
        {"patid=1&patid=2", 2, "patid -> 1 | patid -> 2"},
        {"&&", 3, " -> (null) |  -> (null) |  -> (null)"},
    };
    for (const auto& c : cases) {
        QueryTable table;
        parseQuery(table, c.query);
        EXPECT_EQ(countPairs(table), c.count) << c.query;
        EXPECT_EQ(listPairs(table), c.list) << c.query;
    }
}

TEST(QueryTable, KeepsThirtyTwoItemsAndDropsTheRest) {
    std::string query;
    for (int i = 1; i <= 32; ++i)
        query += "k" + std::to_string(i) + "=" + std::to_string(i) + "&";
    QueryTable table;
    // These would be items 33 and 34. The table keeps the first 32, so "command" is lost although
    // the query has it.
    parseQuery(table, query + "command=show&more=1");
    EXPECT_EQ(countPairs(table), 32);
    EXPECT_EQ(takeValue(table, "command"), std::nullopt);
    EXPECT_EQ(takeValue(table, "k32"), "32");

    // Exactly 32 items with a trailing "&": the empty 33rd item is dropped too.
    parseQuery(table, query);
    EXPECT_EQ(countPairs(table), 32);
}

TEST(QueryTable, TakeRemoveAndClear) {
    QueryTable table;
    parseQuery(table, "PatID=a&patid=b&flag&User=RemoteSystemUserX&x=1");
    // Each call takes the first match only: five items become four, then three. The third call
    // finds none, and "flag" leaves two.
    EXPECT_EQ(takeValue(table, "patid"), "a");
    EXPECT_EQ(takeValue(table, "PATID"), "b");
    EXPECT_EQ(takeValue(table, "patid"), std::nullopt);
    EXPECT_EQ(takeValue(table, "flag"), std::nullopt); // found, but has no value
    EXPECT_EQ(countPairs(table), 2);                   // and was removed all the same
    EXPECT_EQ(listPairs(table), "User -> RemoteSystemUserX | x -> 1");

    parseQuery(table, "a=1&A=2&b=3&a");
    // Removes "a=1", "A=2" and the bare "a" in one call.
    removeAll(table, "a");
    EXPECT_EQ(listPairs(table), "b -> 3");
    clearTable(table);
    EXPECT_EQ(countPairs(table), 0);
    // A cleared table has no items, unlike one parsed from an empty query, which has one.
    EXPECT_EQ(listPairs(table), "");
}

TEST(QueryTable, ParsingReplacesTheOldItems) {
    QueryTable table;
    parseQuery(table, "a=1&b=2&c=3");
    // Fewer items than before, so that a leftover "b" or "c" would show.
    parseQuery(table, "d=4");
    EXPECT_EQ(listPairs(table), "d -> 4");
}

TEST(QueryTable, EscapedListKeepsItsSeparators) {
    QueryTable table;
    parseQuery(table, "<b>=\"x\"&a&b=<script>alert(1)</script>");
    // Names and values are escaped one by one; the ">" of the arrow between them stays raw.
    EXPECT_EQ(
        listPairs(table, true),
        "&lt;b&gt; -> &quot;x&quot; | a -> (null) | b -> &lt;script&gt;alert(1)&lt;/script&gt;");
}

TEST(QueryTable, HtmlEscape) {
    // The apostrophe is left alone, so the result fits text and double-quoted attributes.
    EXPECT_EQ(htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(htmlEscape(std::string("\xe4\0z", 3)), std::string("\xe4\0z", 3));
    EXPECT_EQ(htmlEscape(""), "");
}

} // namespace
