#pragma once

#include <string>

namespace hexar::testing_support {

// The X display the tests draw on: QORVAN_TEST_DISPLAY when set, otherwise
// a private Xvfb started for each test program that uses these functions.
// Empty when neither is available (Xvfb not installed); Reason() says why.
const std::string& TestDisplay();
const std::string& TestDisplayReason();

}  // namespace hexar::testing_support
