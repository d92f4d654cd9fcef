// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// Errors that end a command and reach the user through the command-error report.
// Foreseen failures (a file that cannot be opened, a failed upload) are results instead.
class CException : public std::exception {
public:
    // The text the report shows; nothing for an error without a description.
    virtual std::optional<std::string> description() const = 0;
    const char* what() const noexcept override { return "command error"; }
};

// A file failed after it was opened; the description names the file's full path.
class CFileException : public CException {
public:
    explicit CFileException(std::string description) : m_description(std::move(description)) {}
    std::optional<std::string> description() const override { return m_description; }

    static CFileException diskFull(const std::string& fullPath) {
        return CFileException("Disk full while accessing " + fullPath + ".");
    }
    static CFileException unknownError(const std::string& fullPath) {
        return CFileException("An unknown error occurred while accessing " + fullPath + ".");
    }

private:
    std::string m_description;
};

// An FTP client error: a code and, where one is known, a description.
class CInternetException : public CException {
public:
    CInternetException(std::uint32_t code, std::optional<std::string> description)
        : m_code(code), m_description(std::move(description)) {}
    std::uint32_t code() const { return m_code; }
    std::optional<std::string> description() const override { return m_description; }

private:
    std::uint32_t m_code;
    std::optional<std::string> m_description;
};

// The silent kind: the command ends and nothing is shown.
class CUserException : public CException {
public:
    std::optional<std::string> description() const override { return std::nullopt; }
};
