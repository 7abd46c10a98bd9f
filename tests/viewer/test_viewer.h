// A stand-in for the ORVANE viewer, as far as the starter can tell: it records
// its command line and what reaches it, answers the control port and the pipe,
// and closes on the platform's close request (or ignores it).
//
// Settings come from the environment, because the starter composes the
// command line itself:
//   ORVANE_TEST_RECORD        file the viewer appends its record lines to
//   ORVANE_TEST_PORT          TCP control port on 127.0.0.1 (none when unset)
//   ORVANE_TEST_ACK           byte | close | never: how a message is acknowledged
//   ORVANE_TEST_PIPE          pipe to serve: the pipe name on Windows, the
//                             socket file on POSIX (none when unset)
//   ORVANE_TEST_REPLY         length of the pipe's reply (default 16); -1 never replies
//   ORVANE_TEST_IGNORE_CLOSE  1: ignore SIGTERM / WM_CLOSE
//   ORVANE_TEST_LIFETIME      seconds after which it ends on its own (default 60)
//
// A build whose file holds "exit-at-start=N" ends with exit code N before it
// serves anything, one that holds "abort-at-start!" aborts (after its first
// record lines).
//
// Record lines are "WORD VALUE", the value percent-encoded (bytes below 0x21,
// "%" and bytes from 0x7F on): pid, name, arg (one per argument), cmdline
// (Windows), tag, ready, message, pipe, close, window, nowindow, exit.
#pragma once

#include <string>

struct ViewerSettings {
    std::string record;
    int port = 0;
    std::string ack = "byte";
    std::string pipe;
    int replyLength = 16;
    bool ignoreClose = false;
    int lifetimeSeconds = 60;
};

void record(const char* word, const std::string& value = "");
// The reply of `length` bytes: "R", then the letters a to z over and over.
std::string replyText(int length);

// Platform part: runs the viewer until it is closed; the exit code.
int runViewer(const ViewerSettings& settings, int argc, char** argv);
