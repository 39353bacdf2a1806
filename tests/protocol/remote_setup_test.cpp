// The setup page address by page type.
#include "protocol/remote_setup.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteSetupAddress, ByPageType) {
    struct Case {
        int devType;
        const char* address;
        int webPort;
        const char* page;
    } cases[] = {
        {1, "192.0.2.7", 80, "http://192.0.2.7:80/index.html?client"},
        {2, "192.0.2.7", 80, "http://192.0.2.7:80/cgi-bin/websetup.cgi"},
        {0, "rec.example", 8080, "http://rec.example/index.html?setup"},  // no port on this page
        {-1, "rec.example", 65535, "http://rec.example:65535/cgi-bin/websetup.cgi"},
        {7, "", 80, "http://:80/cgi-bin/websetup.cgi"},  // the caller refuses what this makes
    };
    for (const Case& c : cases)
        EXPECT_EQ(remotesetup::setupPageAddress(c.devType, c.address, c.webPort), c.page) << c.devType;
}

}  // namespace
