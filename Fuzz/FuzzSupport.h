// What the fuzz targets share: quiet standard output, a failing check that
// keeps its input, and the tests' fake link (Support/FakeLink.h), which
// plays back the fuzzer's bytes as the gateway's answers.
#pragma once

#include "Support/Capture.h"
#include "Support/FakeLink.h"

#include <string>

// The program prints its diagnostics to standard output; a fuzzer that
// runs millions of inputs must not drown its own report in them: each
// target keeps a CoutCapture while it runs.

// Aborts with the message: the fuzzer keeps the input that caused it.
[[noreturn]] void fuzzFail(const std::string& what);
