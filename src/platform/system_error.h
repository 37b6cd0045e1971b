#pragma once
// The one place per platform where system error codes become texts.

#include <string>
#include <string_view>

namespace platform {

// The system's description of `code` (errno on POSIX, GetLastError() on
// Windows), e.g. "No such file or directory".
std::string SystemErrorText(int code);

// "<operation> <path>: <description>", the usual form of a failed file call.
std::string PathErrorText(std::string_view operation, std::string_view path, int code);

// The code of the last failed system call of this thread.
int LastSystemError();

}  // namespace platform
