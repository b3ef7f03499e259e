// UTF-8, the program's own text, to and from the UTF-16 that Windows's wide
// calls take: file names, the command line and the environment. Windows only
// (WideTextWin32.cpp).
#pragma once

#include <string>

// An ill-formed sequence becomes U+FFFD in either direction.
std::wstring wideOf(const std::string& utf8);
std::string utf8Of(const std::wstring& wide);
