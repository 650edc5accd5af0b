#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qel/exception.h"

// Runs `action` and checks that it fails with a qel exception of that code
// and message, as every handler of the system reads them.
template <class Action>
void expectFailure(Action&& action, int code, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << code << " " << message;
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage(), message);
    }
}
