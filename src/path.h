// Lexical path work: joining, cleaning and splitting path strings without
// asking the file system, so a path names the same thing whatever exists.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qbh {

// "/"-joined non-empty parts, cleaned lexically; "" when every part is empty.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Lexical cleaning: repeated separators, "." and resolvable ".." removed.
std::string cleanPath(std::string_view path);
// The folder part of `path`, lexically: "." when it has none, "/" for a
// name right under the root.
std::string dirOf(std::string_view path);
// The last part of `path`, trailing slashes aside.
std::string_view baseOf(std::string_view path);

}  // namespace qbh
