// The order in which folder listings are used: by name, as a person reads the names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlind {

// Natural order of file names: letters compared without regard to case (ASCII), runs of digits by
// their value, so "photo2" comes before "Photo10". Names equal that way are ordered by their bytes, so
// the order is total and the same on every machine.
bool naturalLess(std::string_view a, std::string_view b);

void sortNatural(std::vector<std::string>& names);

// Whether `name` ends in `suffix` (lower case), in any case.
bool endsWithNoCase(std::string_view name, std::string_view suffix);

}  // namespace vorlind
