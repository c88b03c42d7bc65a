#pragma once

#include <string>

namespace horalis::platform {

// Windows speaks UTF-16; our programs speak UTF-8. Invalid sequences become
// U+FFFD either way.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

// The system's text for a Win32 error code, without the trailing line break.
std::string Win32ErrorMessage(unsigned long code);

} // namespace horalis::platform
