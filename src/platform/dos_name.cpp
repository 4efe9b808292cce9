/*
 * Joins components with single backslashes after the drive's root; without components, only "C:\"
 * remains.
 */
#include "platform/file_system.h"

namespace dravolk {

std::string dosText(const DosName& name) {
  std::string text{name.drive, ':', '\\'};
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    if (i > 0) text += '\\';
    text += name.components[i];
  }
  return text;
}

}  // namespace dravolk
