// The exit codes that both programs give: the caller's only report when
// standard error is not a terminal.
#pragma once

enum ExitCode : int {
    EXIT_CONVERTED = 0,     // converted, or left unchanged as not for conversion
    EXIT_USAGE = 1,         // a wrong command line
    EXIT_FILE_TROUBLE = 2,  // the file could not be read or replaced; it is as it was
};
