// Validation of GenApi documents against the GenApi 1.1 schema with xmllint.
// The schema is not part of the project: its path comes from the environment
// variable QZ_GENAPI_SCHEMA, else from the build (CMake cache variable of
// the same name). Where the schema or xmllint is missing the tests skip
// with the reason, unless QZ_REQUIRE_GENAPI_SCHEMA=1 makes that a failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qztest {

// The schema file the tests validate against.
std::string genApiSchemaPath();

// Why validation cannot run here (no readable schema, no xmllint); empty
// when it can.
std::string schemaValidationUnavailable();

// True when the run demands validation: QZ_REQUIRE_GENAPI_SCHEMA=1.
bool schemaValidationRequired();

// Validates `document`; false with xmllint's messages in `output` when it
// does not follow the schema (or xmllint could not run).
bool validatesAgainstGenApiSchema(const std::string& document, std::string& output);

} // namespace qztest

// In a test body: skips (or fails, where validation is required) when the
// schema or xmllint is missing.
#define QZ_SKIP_UNLESS_SCHEMA_VALIDATION()                                                          \
    do {                                                                                            \
        const std::string qzSchemaMissing = qztest::schemaValidationUnavailable();                  \
        if (!qzSchemaMissing.empty()) {                                                             \
            if (qztest::schemaValidationRequired())                                                 \
                FAIL() << qzSchemaMissing << " (QZ_REQUIRE_GENAPI_SCHEMA=1 requires validation)";  \
            GTEST_SKIP() << qzSchemaMissing;                                                        \
        }                                                                                           \
    } while (0)
