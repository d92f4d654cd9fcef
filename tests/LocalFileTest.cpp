// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/CurlDriver.h"
#include "platform/CurlUpload.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TempDir.h"

namespace {

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return openCurlSocket(address);
}

void append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A file that grows between its open and the end of its upload (a live log) is sent as it
// was when it was opened: the server gets those bytes and no more.
TEST(LocalFileTest, AFileThatGrowsAfterItWasOpenedIsSentAsItWasThen) {
    FtpTestServer server;
    TempDir dir;
    const std::string path = dir.file("live.log");
    // Not a whole number of upload buffers: the read that reaches the old end would also
    // take the new bytes behind it, and libcurl, past the size it was given, goes on
    // sending to the end of the file.
    const std::string original = randomBytes((1 << 20) + 12345, 7);
    writeBytes(path, original);

    const LocalFile file(path);
    ASSERT_TRUE(file.isRegular());
    EXPECT_EQ(file.size(), static_cast<curl_off_t>(original.size()));
    append(path, randomBytes(4 << 20, 8));

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    setUpCommon(curl, InternetTimeouts{}, &openSocket, nullptr);
    setUp(curl, CURLOPT_USERNAME, server.user().c_str());
    setUp(curl, CURLOPT_PASSWORD, server.password().c_str());
    setUp(curl, CURLOPT_UPLOAD, 1L);
    const std::string url = "ftp://" + server.address() + "/live.log";
    {
        CurlDriver driver(curl);
        EXPECT_EQ(uploadFile(curl, driver, url, file.fd(), 0, file.size(), nullptr), CURLE_OK);
    }
    curl_easy_cleanup(curl);
    EXPECT_TRUE(readBytes(server.root() / "live.log") == original)
        << "sent " << std::filesystem::file_size(server.root() / "live.log") << " bytes of "
        << original.size();
}

}  // namespace
