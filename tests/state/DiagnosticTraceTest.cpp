/*
 * Checks that the process-wide diagnostic trace reports itself enabled.
 */
#include "state/DiagnosticTrace.h"

#include <gtest/gtest.h>

TEST (DiagnosticTrace, Placeholder)
{
    EXPECT_TRUE (zarn::DiagnosticTrace::instance().isEnabled());
}
