// Tables of cases. A row is a struct whose first member, `const char* name`, says
// what the row is. A loop over rows opens each with SCOPED_TRACE(row.name); a
// parameterised suite names its tests after the rows with RowName, so those names
// hold letters and digits only.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

// A row that gtest prints as its name, in a failing parameterised test's message:
// `struct Case : NamedRow<Case> { ... };`, still written `{"Name", ...}`. The
// PrintTo is a friend, so gtest finds it through the base wherever the row is
// declared, and as a plain function it wins over gtest's own byte dump.
template <typename Row>
struct NamedRow {
    // Not explicit: the row's braces give the name as they would a first member.
    NamedRow(const char* rowName) : name(rowName) {}

    const char* name;

    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};
