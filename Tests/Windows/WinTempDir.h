// A fresh directory for one test, with its files, through Windows's wide
// calls (names in UTF-8 as the program keeps them).
#pragma once

#include "Ground/WideText.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

// Gives a test its own directory under the Windows temporary path and removes it when the object
// goes out of scope. The constructor settles the path, and file() and listing() build on it, while
// write() and read() are static and take any full path. Text stays UTF-8 in the interface and is
// widened just before each system call.
class WinTempDir {
public:
    WinTempDir()
    {
        wchar_t base[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, base);
        // CreateDirectoryW fails on a name that exists, so the directory taken is new: if -0 is
        // there from another object in this process, -1 is tried.
        for (unsigned n = 0; n < 1000 && path.empty(); ++n) {
            const std::wstring candidate = std::wstring(base) + L"durevu-test-" + std::to_wstring(::GetCurrentProcessId())
                                           + L"-" + std::to_wstring(n);
            if (::CreateDirectoryW(candidate.c_str(), nullptr))
                path = utf8Of(candidate);
        }
    }
    ~WinTempDir()
    {
        WIN32_FIND_DATAW found{};
        const std::wstring dir = wideOf(path);
        const HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // DeleteFileW fails harmlessly on the "." and ".." entries. The files must go first
            // and the search be closed, as RemoveDirectoryW takes only an empty directory.
            do
                ::DeleteFileW((dir + L"\\" + found.cFileName).c_str());
            while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(dir.c_str());
    }
    // A copy would delete the same directory a second time, while the other object still uses it.
    WinTempDir(const WinTempDir&) = delete;
    WinTempDir& operator=(const WinTempDir&) = delete;

    // The directory, with backslashes and a drive letter.
    const std::string& name() const { return path; }
    std::string file(const std::string& leaf) const { return path + "\\" + leaf; }

    static bool write(const std::string& file, const std::string& text)
    {
        const HANDLE handle = ::CreateFileW(wideOf(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        // A short write counts as failure too.
        const bool done = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
                          && written == text.size();
        ::CloseHandle(handle);
        return done;
    }
    // The file's bytes; "(missing)" when it cannot be read.
    static std::string read(const std::string& file)
    {
        // Sharing for writing lets the open succeed while another handle still has the file open
        // for writing.
        const HANDLE handle = ::CreateFileW(wideOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return "(missing)";
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        // A successful read of 0 bytes marks the end of the file. Appending by count keeps zero
        // bytes and line ends as stored.
        while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        ::CloseHandle(handle);
        return text;
    }
    // The names in the directory, as the file system stores them, sorted.
    std::string listing() const
    {
        std::string names;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW((wideOf(path) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        std::vector<std::string> all;
        do {
            const std::string name = utf8Of(found.cFileName);
            if (name != "." && name != "..")
                all.push_back(name);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        std::sort(all.begin(), all.end());
        // The space goes in only once names holds something: "a" and "b" give "a b", an empty
        // directory gives "".
        for (const std::string& name : all)
            names += (names.empty() ? "" : " ") + name;
        return names;
    }

private:
    std::string path;
};
