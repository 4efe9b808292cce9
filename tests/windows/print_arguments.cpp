// Stands in for a step of the cycle under Wine: appends the arguments it
// was given, as the C runtime split its command line, to the file that
// ARGUMENTS_FILE names, each as [word] on a line of its own, then a line
// "--"; ends with 0.
#include <cstdio>
#include <cstdlib>

// The words must reach the file as they were given, "*.msg" too.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
  const char* name = std::getenv("ARGUMENTS_FILE");
  if (name == nullptr) return 125;
  std::FILE* file = std::fopen(name, "ab");
  if (file == nullptr) return 125;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "[%s]\n", argv[i]);
  std::fputs("--\n", file);
  return std::fclose(file) == 0 ? 0 : 125;
}
