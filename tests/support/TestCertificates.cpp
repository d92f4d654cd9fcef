// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestCertificates.h"

#include <stdio.h>
#include <sys/wait.h>

#include <stdexcept>

// Runs shell commands and uses them to have openssl make a small authority and the server
// certificates tests present. One script builds the whole set in a temporary folder on the first
// call of get(), and the accessors then only name files in that folder. runShell reads the
// command's output to its end before pclose, so the command cannot block on a full pipe, and
// returns -1 when popen fails or the command did not exit normally.
int runShell(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) {
            output->append(buffer, n);
        }
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const TestCertificates& TestCertificates::get() {
    // Built on the first call and kept until the program ends, when its folder is removed. If the
    // constructor throws, the next call tries again.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    const std::string d = m_dir.path().string();
    const std::string key = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
    const std::string script =
        "set -e; cd '" + d + "'; " + key + "ca.key; " + key + "loop.key; " + key + "other.key; " +
        key + "self.key; " +
        "openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj '/CN=Quarvel Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign; "
        "openssl req -new -key loop.key -out loop.csr -subj '/CN=127.0.0.1'; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > loop.ext; "
        "openssl x509 -req -in loop.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out loop.pem "
        "-days 30 -extfile loop.ext; "
        "openssl req -new -key other.key -out other.csr -subj '/CN=other.example'; "
        "printf 'subjectAltName=DNS:other.example\\n' > other.ext; "
        "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem "
        "-days 30 -extfile other.ext; "
        "openssl req -x509 -new -key self.key -out self.pem -days 30 -subj '/CN=127.0.0.1' "
        "-addext subjectAltName=IP:127.0.0.1; " +
        // Self-signed ones with their dates set: openssl's ca takes any start and end.
        key + "dated.key; " +
        "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\nnew_certs_dir=.\\n"
        "serial=serial\\ndefault_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\n"
        "commonName=supplied\\n' > ca.cnf; touch index.txt; echo 01 > serial; "
        "openssl req -new -key dated.key -out expired.csr -subj '/CN=other.example'; "
        "openssl ca -batch -notext -config ca.cnf -selfsign -keyfile dated.key -in expired.csr "
        "-out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z -extfile other.ext "
        "2>/dev/null; "
        "openssl req -new -key dated.key -out future.csr -subj '/CN=127.0.0.1'; "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > future.ext; "
        "openssl ca -batch -notext -config ca.cnf -selfsign -keyfile dated.key -in future.csr "
        "-out future.pem -startdate 20990101000000Z -enddate 20990201000000Z -extfile future.ext "
        "2>/dev/null; "
        "chmod 755 .; chmod 644 *";
    std::string output;
    if (runShell(script, &output) != 0) {
        throw std::runtime_error("test certificates could not be made: " + output);
    }
}

std::string TestCertificates::authority() const {
    return m_dir.file("ca.pem");
}

TestCertificates::Pair TestCertificates::expiredSelfSignedForOtherName() const {
    return {m_dir.file("expired.pem"), m_dir.file("dated.key")};
}

TestCertificates::Pair TestCertificates::selfSignedNotYetValid() const {
    return {m_dir.file("future.pem"), m_dir.file("dated.key")};
}

TestCertificates::Pair TestCertificates::signedForLoopback() const {
    return {m_dir.file("loop.pem"), m_dir.file("loop.key")};
}

TestCertificates::Pair TestCertificates::signedForOtherName() const {
    return {m_dir.file("other.pem"), m_dir.file("other.key")};
}

TestCertificates::Pair TestCertificates::selfSigned() const {
    return {m_dir.file("self.pem"), m_dir.file("self.key")};
}

std::string TestCertificates::fingerprint(const std::string& certificate) {
    std::string output;
    if (runShell("openssl x509 -noout -fingerprint -sha256 -in '" + certificate + "'", &output) !=
        0) {
        throw std::runtime_error("openssl x509 failed: " + output);
    }
    const auto equals = output.find('=');
    // Keeps what follows the '=' of a line such as "sha256 Fingerprint=AB:CD". Without an '=',
    // npos + 1 wraps to 0 and the whole output is kept.
    std::string value = output.substr(equals + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}
