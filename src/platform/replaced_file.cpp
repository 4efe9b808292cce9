/*
 * Splits a path by its text alone, without asking the file system whether anything is there.
 */
#include "platform/replaced_file.h"

namespace dravolk {

bool splitReplacedPath(std::string_view path, std::string_view separators, std::string& directory,
                       std::string& name) {
  // With "/" as separator, "/a/b" gives "/a/" and "b", and "b" gives "" and "b".
  const std::size_t slash = path.find_last_of(separators);
  directory = slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
  name = slash == std::string_view::npos ? std::string(path) : std::string(path.substr(slash + 1));
  // The replacement's name must fit as well.
  return !name.empty() && name != "." && name != ".." && name.size() + replacementSuffix.size() <= 255;
}

}  // namespace dravolk
