// A fixture for main window tests on the full stand-in streaming library: a
// hosted main window and the stand-in loaded and reset before each test, the
// library released after it.
#pragma once

#include <gtest/gtest.h>

#include "MainWindowHost.h"
#include "PluginManager.h"
#include "TravenetStub.h"
#include "test_paths.h"

class StandinMainWindowTest : public ::testing::Test {
protected:
    StandinMainWindowTest(int width, int height, int wndtype) : host(width, height, wndtype) {}

    // A derived SetUp calls this first and returns on HasFatalFailure().
    void SetUp() override
    {
        ASSERT_TRUE(host.created);
        ASSERT_EQ(0, GetPluginManager()->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        stub.Reset();
    }
    // A derived TearDown calls this last.
    void TearDown() override { GetPluginManager()->GetTravenetDso().FiniLib(); }

    MainWindowHost host;
    TravenetStubControl stub;
};
