// The test camera's GenApi description follows the GenApi 1.1 schema.
#include "support/GenApiSchema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Reads the description file named by QZ_GVCAMERA_DESCRIPTION and hands its whole text to the
// schema validator, whose output becomes the message if validation fails.
TEST(GvCameraDescription, ValidatesAgainstTheGenApiSchema)
{
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    std::ifstream file(QZ_GVCAMERA_DESCRIPTION);
    ASSERT_TRUE(file) << QZ_GVCAMERA_DESCRIPTION;
    std::stringstream text;
    text << file.rdbuf();
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(text.str(), output)) << output;
}
