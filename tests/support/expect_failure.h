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

// The same for messages that end in a text of the system's own (a loader's or
// the C library's error text): only their beginning is fixed.
template <class Action>
void expectFailureStartingWith(Action&& action, int code, const std::string& beginning)
{
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << code << " " << beginning;
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage().substr(0, beginning.size()), beginning);
    }
}
