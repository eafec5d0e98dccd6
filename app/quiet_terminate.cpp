// What std::terminate does in Keybeat.exe: abort, as it would anyway, without first printing
// the exception's demangled type to standard error.
//
// A GUI program has no standard error to print to, and the runtime's verbose handler would
// bring the C++ demangler and a printf along: some 70 KB, a quarter of the program. Every
// event handler and the entry catch what they throw (platform/), so this is reached only by an
// exception escaping a noexcept function or thrown while another unwinds.
//
// NOTE: the runtime installs __gnu_cxx::__verbose_terminate_handler as the default handler;
// defining it here keeps the library's own from being linked in. Only the program links this
// file: the test programs are console programs and keep the verbose one.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
