// Text as the Windows code of this tree passes it around: UTF-8 in std::string,
// UTF-16 for the system, and lines of tab-separated fields between processes.
#pragma once

#include <string>
#include <vector>

std::string ToUtf8(const std::wstring& text);
std::wstring ToWide(const std::string& text);

// "a\tb\t" gives {"a", "b", ""}: an empty field keeps its place.
std::vector<std::string> SplitFields(const std::string& line, char separator = '\t');
