// Routes the log to a temporary file for one test and reads back what was written.
#pragma once

#include "support/log.h"

#include <cstdio>
#include <string>

class LogCapture {
  public:
    LogCapture() : file_(std::tmpfile()) { setLogDestination(file_); }
    ~LogCapture() {
        setLogDestination(nullptr);
        if (file_ != nullptr)
            std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::string content;
        std::fflush(file_);
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            content.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return content;
    }

    // The texts of the message boxes shown since the capture began, one after another.
    std::string messages() const {
        std::string all = text(), shown;
        const std::string tag = "WARNING: MessageBox ";
        for (std::size_t at = all.find(tag); at != std::string::npos; at = all.find(tag, at)) {
            at += tag.size();
            // A message runs until the next log line's timestamp, or the end.
            std::size_t next = all.find(" WARNING: ", at);
            std::size_t end = next == std::string::npos ? all.size() : next - 24;
            std::string message = all.substr(at, end - at);
            // The line feed the log entry ends with.
            if (!message.empty() && message.back() == '\n')
                message.pop_back();
            shown += message + "|";
        }
        return shown;
    }

  private:
    std::FILE* file_;
};
