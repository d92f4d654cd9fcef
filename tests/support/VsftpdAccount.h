// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

// The local account the vsftpd test servers of this test program log in. It is made on
// first use, named after the program's process id, with a password drawn at random and no
// login shell, and it is removed when the program ends. Test programs running at the same
// time each have their own; accounts are made and removed under one lock on the machine,
// and an account left by a program that died is removed by the next program that makes one.
class VsftpdAccount {
public:
    // Raises std::runtime_error when the account cannot be made.
    static const VsftpdAccount& get();
    ~VsftpdAccount();
    VsftpdAccount(const VsftpdAccount&) = delete;
    VsftpdAccount& operator=(const VsftpdAccount&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& password() const { return m_password; }
    // The PAM service the servers log in through: the system's vsftpd service without its
    // check for a login shell, which these accounts do not have.
    static const char* pamService();
    // Whether `name` is the form of these accounts' names.
    static bool isAccountName(const std::string& name);

private:
    VsftpdAccount();

    std::string m_name;
    std::string m_password;
    pid_t m_owner;  // the program that made it: a forked child does not remove it
};
