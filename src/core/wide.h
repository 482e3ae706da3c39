// Windows only: UTF-8 texts of the program to and from the system's UTF-16.
#pragma once

#include <string>

namespace orv {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace orv
