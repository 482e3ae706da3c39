// Builds ZIP archives for tests of Word documents.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orv::store::testing {

// An archive holding `entries` (name, content) in order, deflated.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// A minimal Word document whose body is `body` (WordprocessingML).
std::string MakeDocx(const std::string& body);

}  // namespace orv::store::testing
