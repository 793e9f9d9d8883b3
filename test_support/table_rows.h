// Tables of cases. A row is a struct whose first member, `const char* name`, says
// what the row is. A loop over rows opens each with SCOPED_TRACE(row.name); a
// parameterised suite names its tests after the rows with RowName, so those names
// hold letters and digits only.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};
