// The plain command-line parser. Options are matched in table order, exactly
// and case-sensitively; the blank at the end of an option belongs to it.
#include "request/command_line.h"

#include "request/option_table.h"
#include "support/log.h"

#include <cstring>

// A global outside StartOptions: "-epichash " writes it whichever object is being parsed, and a
// new StartOptions does not reset it.
std::string epicHash;

namespace {

using O = StartOptions;

// Returns 0, so that parsing goes on and further unsupported options are listed as well.
int unsupported(StartOptions& o, const char* name) {
    o.addUnsupported(name);
    return 0;
}

// The first rule that matches is used, so the order counts when one name begins like another. A
// handler returns 0 to go on; any other value ends parseCommandLine with that result. An option
// given twice overwrites its field, except where a handler appends.
const OptionRule options[] = {
    wordOption("-acc ", &O::accessionNumber),
    valueOption("-siuid ", &O::studyUids),
    valueOption("-patid ", &O::patientId),
    specialOption("-host ",
                  [](O& o, OptionCursor& c) {
                      o.viewerHost = c.word();
                      o.remoteViewer = true;
                      return 0;
                  }),
    specialOption("-port ",
                  [](O& o, OptionCursor& c) {
                      // Read into a local first, so `viewerPort` keeps its old value when the port
                      // is refused.
                      std::int32_t port;
                      if (!readPort(c, "Invalid port %d", port))
                          return 1;
                      o.viewerPort = port;
                      return 0;
                  }),
    wordOption("-user ", &O::remoteSystemUser),
    specialOption("-group ",
                  [](O& o, OptionCursor& c) {
                      // Appends, so each further "-group " adds a group.
                      o.groups.push_back(c.value());
                      return 0;
                  }),
    specialOption("-key ",
                  [](O& o, OptionCursor& c) {
                      o.key = c.word();
                      // The word ends at `pos`; the blanks before it are not the key.
                      o.keyValueRanges.push_back({c.pos - o.key.size(), c.pos});
                      return 0;
                  }),
    flagOption("-terminate", &O::terminate),
    flagOption("-cdviewer", &O::cdViewer),
    specialOption("-nop", [](O&, OptionCursor&) { return 0; }),
    specialOption("-import",
                  [](O& o, OptionCursor& c) {
                      o.importPath = c.value(); // present, even when empty
                      return 0;
                  }),
    valueOption("-folder ", &O::folder),
    valueOption("-application_version ", &O::applicationVersion),
    specialOption("-test",
                  [](O& o, OptionCursor&) {
                      // The same field as "-application_version ", so the later of the two wins.
                      o.applicationVersion = "test";
                      return 0;
                  }),
    specialOption("-epicfolder ",
                  [](O& o, OptionCursor& c) {
                      // Keeps "given" apart from the value, which may be empty.
                      o.epicFolderGiven = true;
                      o.epicFolder = c.value();
                      return 0;
                  }),
    specialOption("-epichash ",
                  [](O&, OptionCursor& c) {
                      epicHash = c.value();
                      return 0;
                  }),
    specialOption("-httpbridgeport", readHttpBridgePort),
    // Accepted but unsupported: listed, and the run stops unless the site allows them.
    specialOption("-ris_pat_id ",
                  [](O& o, OptionCursor& c) {
                      // The value still lands in the field that "-patid " fills, although the
                      // option is listed as unsupported.
                      o.patientId = c.value();
                      return unsupported(o, "-ris_pat_id ");
                  }),
    specialOption("-ris_exam_id ",
                  [](O& o, OptionCursor& c) {
                      o.accessionNumber = c.value();
                      return unsupported(o, "-ris_exam_id ");
                  }),
    // No value: only the option and its blank are consumed. The blank is left
    // for the loop's one-character step, so the next option is read whole.
    specialOption("-batch ",
                  [](O& o, OptionCursor& c) {
                      // In "-batch -acc 1" the match ends at 7, on the next dash. Stepping back to
                      // 6 lets the loop arrive at 7 again; otherwise it would go on at 8 and take
                      // "acc" for a positional value.
                      --c.pos;
                      return unsupported(o, "-batch ");
                  }),
    specialOption("-mode ",
                  [](O& o, OptionCursor& c) {
                      // The value is passed over, not stored; left in place, it would be read as a
                      // positional value.
                      c.skip();
                      return unsupported(o, "-mode ");
                  }),
    specialOption("-passwd ",
                  [](O& o, OptionCursor& c) {
                      c.skip();
                      return unsupported(o, "-passwd ");
                  }),
    specialOption("-server ",
                  [](O& o, OptionCursor& c) {
                      c.skip();
                      return unsupported(o, "-server ");
                  }),
};

} // namespace

// Walks the text once with `pos`, which the option handlers and value readers move forward.
// Returns 0 at the end of the text or after "--", 1 for one positional value too many, 3 for an
// unknown option, or a handler's own result. What was stored before a failure stays. A null text
// counts as an empty one.
int StartOptions::parseCommandLine(const char* argumentText) {
    if (argumentText == nullptr)
        return 0;
    const char* text = argumentText;
    std::size_t len = std::strlen(text);
    rawArguments = std::string_view(text, len);
    // The ranges are offsets into `rawArguments`, so those of an earlier text mean nothing once it
    // is replaced.
    keyValueRanges.clear();
    std::size_t pos = 0;
    while (pos < len) {
        char c = text[pos];
        // Has to come before the option match, where "--" would be an unknown parameter.
        if (c == '-' && pos + 1 < len && text[pos + 1] == '-') {
            pos += 2;
            while (pos < len && text[pos] == ' ')
                ++pos;
            // The rest is taken as it stands, options included: "-- a -acc 1" passes on "a -acc
            // 1".
            passThroughArgs.assign(text + pos, len - pos);
            return 0;
        }
        if (c == '-') {
            ++optionCount;
            std::size_t start = pos;
            int result = applyFirstMatchingOption(options, *this, text, pos, len);
            if (result == noOptionMatched) {
                showMessage("Unknown parameter %s", escapeForLog(text + start).c_str());
                return 3;
            }
            if (result != 0)
                return result;
        } else if (c != ' ') {
            // Tested before the value is read, so that the index below stays inside `positional`
            // and the message can quote the surplus text from its start.
            if (positionalCount == static_cast<std::int32_t>(positional.size())) {
                showMessage("Unknown parameter %s", escapeForLog(text + pos).c_str());
                return 1;
            }
            positional[static_cast<std::size_t>(positionalCount++)] = readValue(text, pos, len);
        }
        // Steps over a blank, or over the one that ended a value: in "-acc 1 -terminate" the value
        // ends at 6 and the next round starts at 7. This character is skipped unread, so a handler
        // must not leave `pos` on the next dash.
        ++pos;
    }
    return 0;
}
