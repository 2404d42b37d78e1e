#pragma once
// Diagnostics. Three outputs, kept apart:
//  - debug(): a console line in quoted debug form ("text") on stdout;
//  - nslog(): the formatted log on stderr, with a timestamp and the process;
//  - error(): the logging facility (spdlog) at its error level, to the loggers
//    added by addConsoleLogger() and addSystemLogger().
#include <string_view>

namespace platform::log {

void debug(std::string_view text);
void nslog(std::string_view text);

void addConsoleLogger();
void addSystemLogger();  // a missing syslog daemon is no error
void error(std::string_view text);

}  // namespace platform::log
