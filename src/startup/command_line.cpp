// The plain command-line parser. Options are matched in table order, exactly
// and case-sensitively; the blank at the end of an option belongs to it.
#include "startup/command_line.h"

#include "startup/option_readers.h"
#include "startup/start_options.h"
#include "support/log.h"

#include <cstring>

// Walks the argument text from left to right and fills a StartOptions record. Each dash sends
// parseCommandLine to applyOption, whose table entry reads its value through a cursor and stores
// it in the record, or here in the case of `-epichash`, the one value kept in a global. Words
// without a dash fill the positional slots, and `--` ends the walk by handing over the rest
// unparsed. A nonzero result from an entry stops the walk at once, with the fields read so far
// already set.
std::string epicHash;

namespace {

using Apply = int (*)(StartOptions&, OptionCursor&);

// `apply` returns 0 to go on; another value ends the parse and becomes its result. 3 is taken:
// parseCommandLine reads it as "no entry matched", so an entry must not return it.
struct Option {
    const char* text;
    Apply apply;
};

// Returns 0, so an unsupported option is noted by name and parsing goes on. The entry must move
// past its own value, or the loop would read that as a positional.
int unsupported(StartOptions& o, const char* name) {
    o.addUnsupported(name);
    return 0;
}

const Option options[] = {
    {"-acc ",
     [](StartOptions& o, OptionCursor& c) {
         o.accessionNumber = c.word();
         return 0;
     }},
    {"-siuid ",
     [](StartOptions& o, OptionCursor& c) {
         o.studyUids = c.value();
         return 0;
     }},
    {"-patid ",
     [](StartOptions& o, OptionCursor& c) {
         o.patientId = c.value();
         return 0;
     }},
    {"-host ",
     [](StartOptions& o, OptionCursor& c) {
         o.viewerHost = c.word();
         o.remoteViewer = true;
         return 0;
     }},
    {"-port ",
     [](StartOptions& o, OptionCursor& c) {
         std::int32_t port = toNumber(c.word());
         // 65535 is refused as well as 0: `-port 65535` shows "Invalid port 65535" and ends the
         // parse with 1.
         if (port < 1 || port > 65534) {
             showMessage("Invalid port %d", port);
             return 1;
         }
         o.viewerPort = port;
         return 0;
     }},
    {"-user ",
     [](StartOptions& o, OptionCursor& c) {
         o.remoteSystemUser = c.word();
         return 0;
     }},
    {"-group ",
     [](StartOptions& o, OptionCursor& c) {
         // Repeated `-group` options add up, while for the single-valued options the last one
         // wins.
         o.groups.push_back(c.value());
         return 0;
     }},
    {"-key ",
     [](StartOptions& o, OptionCursor& c) {
         o.key = c.word();
         return 0;
     }},
    {"-terminate",
     [](StartOptions& o, OptionCursor&) {
         o.terminate = true;
         return 0;
     }},
    {"-cdviewer",
     [](StartOptions& o, OptionCursor&) {
         o.cdViewer = true;
         return 0;
     }},
    {"-nop", [](StartOptions&, OptionCursor&) { return 0; }},
    {"-import",
     [](StartOptions& o, OptionCursor& c) {
         o.importPath = c.value();
         return 0;
     }},
    {"-folder ",
     [](StartOptions& o, OptionCursor& c) {
         o.folder = c.value();
         return 0;
     }},
    {"-application_version ",
     [](StartOptions& o, OptionCursor& c) {
         o.applicationVersion = c.value();
         return 0;
     }},
    {"-test",
     [](StartOptions& o, OptionCursor&) {
         // Shares its field with `-application_version`, so whichever stands later in the text
         // decides.
         o.applicationVersion = "test";
         return 0;
     }},
    {"-epicfolder ",
     [](StartOptions& o, OptionCursor& c) {
         // The flag is set apart from the value, so that an empty folder can still be told from an
         // option that was not given.
         o.epicFolderGiven = true;
         o.epicFolder = c.value();
         return 0;
     }},
    {"-epichash ",
     [](StartOptions&, OptionCursor& c) {
         epicHash = c.value();
         return 0;
     }},
    {"-httpbridgeport",
     [](StartOptions& o, OptionCursor& c) {
         std::int32_t port = toNumber(c.word());
         if (port < 1 || port > 65534) {
             showMessage("Invalid httpbridgeport %d", port);
             return 1;
         }
         // The range check above makes the narrowing lossless.
         o.httpBridgePort = static_cast<std::uint16_t>(port);
         return 0;
     }},
    {"-ris_pat_id ",
     [](StartOptions& o, OptionCursor& c) {
         o.patientId = c.value();
         return unsupported(o, "-ris_pat_id ");
     }},
    {"-ris_exam_id ",
     [](StartOptions& o, OptionCursor& c) {
         o.accessionNumber = c.value();
         return unsupported(o, "-ris_exam_id ");
     }},
    // No value: only the option and its blank are consumed. The blank is left
    // for the loop's one-character step, so the next option is read whole.
    {"-batch ",
     [](StartOptions& o, OptionCursor& c) {
         // In `-batch -acc 1` the match leaves `pos` at 7, the dash of `-acc`. Going back to 6
         // lets the loop step to 7; without it the loop would land on `acc` and read a positional.
         --c.pos;
         return unsupported(o, "-batch ");
     }},
    {"-mode ",
     [](StartOptions& o, OptionCursor& c) {
         c.skip();
         return unsupported(o, "-mode ");
     }},
    {"-passwd ",
     [](StartOptions& o, OptionCursor& c) {
         c.skip();
         return unsupported(o, "-passwd ");
     }},
    {"-server ",
     [](StartOptions& o, OptionCursor& c) {
         c.skip();
         return unsupported(o, "-server ");
     }},
};

// Applies the first option of the table that matches at `pos`; 3 when none does.
int applyOption(StartOptions& record, const char* text, std::size_t& pos, std::size_t len) {
    // The first match wins, so an entry whose text begins another entry's text must stand after
    // it.
    for (const Option& option : options) {
        if (matchOption(option.text, text, pos, len)) {
            OptionCursor cursor{text, pos, len};
            return option.apply(record, cursor);
        }
    }
    return 3;
}

} // namespace

int StartOptions::parseCommandLine(const char* argumentText) {
    // No arguments at all count as success, and the record stays untouched.
    if (argumentText == nullptr)
        return 0;
    const char* text = argumentText;
    std::size_t len = std::strlen(text);
    rawArguments = std::string_view(text, len);
    std::size_t pos = 0;
    while (pos < len) {
        char c = text[pos];
        // Must come before the single-dash case, which would look up `--` in the table. For `-acc
        // 12 -- -x 1` the pass-through text is `-x 1`; with nothing after the dashes it is empty.
        if (c == '-' && pos + 1 < len && text[pos + 1] == '-') {
            pos += 2;
            while (pos < len && text[pos] == ' ')
                ++pos;
            passThroughArgs.assign(text + pos, len - pos);
            return 0;
        }
        if (c == '-') {
            // Counted before the lookup, so unknown and unsupported options count too.
            ++optionCount;
            // Kept because the lookup may move `pos`; the message shows the text from this dash to
            // the end.
            std::size_t start = pos;
            int result = applyOption(*this, text, pos, len);
            if (result == 3)
                showMessage("Unknown parameter %s", text + start);
            if (result != 0)
                return result;
        } else if (c != ' ') {
            // The slots are fixed in number and filled in order. One word too many ends the parse
            // with 1, not with the 3 of an unknown option.
            if (positionalCount == static_cast<std::int32_t>(positional.size())) {
                showMessage("Unknown parameter %s", text + pos);
                return 1;
            }
            positional[static_cast<std::size_t>(positionalCount++)] = readValue(text, pos, len);
        }
        // Steps over the blank that ends an option or a value, or over one between them.
        ++pos;
    }
    return 0;
}
