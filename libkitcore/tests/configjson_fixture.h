/*
 * Shared set-up of the configuration document tests: a board of its own (the
 * builders read the schema file and the zone under its root), a zeroed shared
 * record prepared by the case, a builder of each edition, the log.
 */
#ifndef CONFIGJSON_FIXTURE_H
#define CONFIGJSON_FIXTURE_H

#include "ConfigJson.h"
#include "TempBoardRoot.h"
#include "shmem.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

class ConfigJsonTest : public ::testing::Test {
  protected:
    ConfigJsonTest() : state_(new shared_memory_s) { std::memset(state_.get(), 0, sizeof(shared_memory_s)); }

    /* The record a case prepares and hands to the builders. */
    shared_memory_s &state() { return *state_; }

    /* A device row, as the reflection leaves it for a learned device. */
    Devices_s &device(int globalId, uint32_t deviceType, uint8_t localId, uint8_t learned = 1,
                      uint32_t serialNumber = 0)
    {
        Devices_s &row = state_->Devices[globalId];
        row.deviceType = deviceType;
        row.localId = localId;
        row.status._learned = learned;
        row.serialNumber = serialNumber;
        return row;
    }

    /* Copies a text into a fixed field, NUL-terminated when it fits. */
    template <size_t N> static void setText(char (&field)[N], const char *text)
    {
        std::memset(field, 0, N);
        std::strncpy(field, text, N);
    }

    paneltest::TempBoardRoot board_;
    vtllog::Capture log_;
    ConfigJsonQubp qubp_;
    ConfigJsonXel xel_;

  private:
    std::unique_ptr<shared_memory_s> state_;
};

#endif
