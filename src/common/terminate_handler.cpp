// What std::terminate does in the setup: end the process at once. The
// runtime's default prints the pending exception's demangled name to stderr,
// which a GUI program does not have, and the demangler and the formatted
// printing it needs would be a sixth of the setup's code. Linked into the
// executable itself (not the library) so that it is chosen over the
// runtime's own.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

} // namespace __gnu_cxx
