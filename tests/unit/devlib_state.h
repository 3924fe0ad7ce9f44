#pragma once
// A fixture for tests that touch the library's process-wide state: every
// test starts and ends with an empty device table, the default timings, the
// module's usual TCP port and a digest login, so no test sees what an earlier
// one attached or set.
#include <gtest/gtest.h>

#include "devlib/device_table.h"
#include "devlib/tcp_commands.h"
#include "devlib/tcp_session.h"
#include "devlib/timings.h"

namespace ff::testing_devlib {

class FreshLibraryState : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

private:
    static void Reset() {
        devlib::ResetDeviceTable();
        devlib::ResetSearchTiming();
        devlib::SetTcpModulePort(devlib::kTcpPort);
        devlib::SetPlainLogin(0);
    }
};

}  // namespace ff::testing_devlib
