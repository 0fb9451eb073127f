#pragma once

#include <string>

namespace hexar::render_testing {

// The X display the render tests draw on: QORVAN_TEST_DISPLAY when set,
// otherwise a private Xvfb started for this test program. Empty when neither
// is available (Xvfb not installed); Reason() says why.
const std::string& TestDisplay();
const std::string& TestDisplayReason();

}  // namespace hexar::render_testing
